#include "processing/writeback.h"

#include <string.h>

#include "platform/system/errors.h"
#include "processing/backups.h"
#include "processing/groupcommit.h"
#include "processing/journal.h"
#include "processing/swap.h"

int WriteAll(const WriteServices &services, FileHandle file, uint64_t offset, const char *data,
             size_t length, bool *cancelled) {
    for (size_t done = 0; done < length;) {
        if (cancelled && services.Cancelled()) {
            *cancelled = true;
            return 0;
        }
        uint32_t part = length - done < kChunk ? static_cast<uint32_t>(length - done) : kChunk;
        uint32_t written = 0;
        if (!services.files->writeAt(file, offset + done, data + done, part, &written) ||
            written != part)
            return 0;
        done += part;
    }
    return 1;
}

int CopyRest(const WriteServices &services, FileHandle from, FileHandle to, uint64_t offset,
             uint64_t *copied, Checksum *sum) {
    const size_t bufferSize = 1 << 20;
    char *buffer = static_cast<char *>(services.memory->allocate(bufferSize));
    if (!buffer)
        return 0;
    int ok = 1;
    *copied = 0;
    for (;;) {
        uint32_t got = 0;
        if (!services.files->read(from, buffer, bufferSize, &got)) {
            ok = 0;
            break;
        }
        if (got == 0)
            break;
        if (sum)
            sum->Add(buffer, got);
        if (!WriteAll(services, to, offset + *copied, buffer, got)) {
            ok = 0;
            break;
        }
        *copied += got;
    }
    services.memory->release(buffer);
    return ok;
}

namespace {

// Pieces for a new file wait in a buffer of this size; longer ones go
// straight from where they lie.
const size_t kBuffer = 1 << 20;

} // namespace

WriteResult Replacement::Begin(const std::string &path, const FileStamp &stamp,
                               RunError *error) {
    const FileOps *files = services_.files;
    path_ = path;
    stamp_ = stamp;
    *error = RunError::WriteFailed;
    ClearSystemError(); // a failure's reason is the write-back's own
    // No new file is worth writing before a backup name is known to fit.
    if (backup_ && !ChooseBackupName(files, path.c_str(), backupPath_))
        return WriteResult::BackupFailed;
    TempResult why = TempResult::Failed;
    temp_ = files->createTemp(path.c_str(), tempPath_, sizeof tempPath_, &why);
    if (temp_) {
        // Held while in use, so that another run tells it from a stopped
        // run's leftover.
        files->tryLock(temp_);
        buffer_ = static_cast<char *>(services_.memory->allocate(kBuffer));
        if (!buffer_) {
            *error = RunError::NoMemory;
            Abandon();
            return WriteResult::Failed;
        }
        capacity_ = kBuffer;
        route_ = Route::NewFile;
        return WriteResult::Done;
    }
    if (why == TempResult::ReadOnly)
        *error = RunError::NotWritable;
    if (why != TempResult::InPlace)
        return WriteResult::Failed;
    route_ = Route::InPlace;
    return WriteResult::Done;
}

bool Replacement::Flush() {
    if (route_ != Route::NewFile || used_ == 0)
        return !broken_;
    if (!broken_ &&
        !WriteAll(services_, temp_, length_ - used_, buffer_, used_, &cancelled_))
        broken_ = true;
    used_ = 0;
    return !broken_;
}

bool Replacement::Put(const char *piece, size_t length) {
    if (broken_ || route_ == Route::None)
        return false;
    if (route_ == Route::NewFile) {
        if (length >= kBuffer) {
            if (!Flush())
                return false;
            if (!WriteAll(services_, temp_, length_, piece, length, &cancelled_))
                broken_ = true;
            length_ += length;
            return !broken_;
        }
        if (used_ + length > capacity_ && !Flush())
            return false;
    } else if (used_ + length > capacity_) {
        // In place, the whole new content waits in memory: the file cannot
        // be touched before its journal is whole.
        if (used_ + length < used_) {
            broken_ = noMemory_ = true;
            return false;
        }
        size_t wanted = capacity_ ? capacity_ : 1 << 16;
        while (wanted < used_ + length)
            wanted = wanted > SIZE_MAX / 2 ? used_ + length : wanted * 2;
        char *grown = static_cast<char *>(
            buffer_ ? services_.memory->resize(buffer_, wanted) : services_.memory->allocate(wanted));
        if (!grown) {
            broken_ = noMemory_ = true;
            return false;
        }
        buffer_ = grown;
        capacity_ = wanted;
    }
    if (length) // an empty content may come before any buffer
        if (length) // an empty content may come before any buffer
        memcpy(buffer_ + used_, piece, length);
    used_ += length;
    length_ += length;
    return true;
}

bool Replacement::PutAnew(const char *data, size_t length) {
    if (broken_)
        return false;
    used_ = 0;
    length_ = 0;
    lent_ = nullptr;
    if (route_ == Route::NewFile && !services_.files->setLength(temp_, 0)) {
        broken_ = true;
        return false;
    }
    return Put(data, length);
}

bool Replacement::Lend(const char *data, size_t length) {
    if (route_ != Route::InPlace || length_ > 0)
        return Put(data, length);
    lent_ = data;
    length_ = length;
    return true;
}

void Replacement::Abandon() {
    const FileOps *files = services_.files;
    if (temp_) {
        files->close(temp_);
        files->remove(tempPath_);
        temp_ = nullptr;
    }
    if (buffer_)
        services_.memory->release(buffer_);
    buffer_ = nullptr;
    lent_ = nullptr;
    used_ = capacity_ = 0;
    route_ = Route::None;
}

WriteResult Replacement::Commit(std::string *backupMade, RunError *error) {
    // Without a group nothing waits: the result is in when CommitThen
    // returns.
    WriteResult result = WriteResult::Failed;
    bool over = false;
    CommitThen(backupMade, error, [&](WriteResult got) {
        result = got;
        over = true;
    });
    return over ? result : WriteResult::Failed;
}

void Replacement::CommitThen(std::string *backupMade, RunError *error, Then then) {
    backupMade_ = backupMade;
    error_ = error;
    then_ = std::move(then);
    *error = RunError::WriteFailed;
    if (noMemory_)
        *error = RunError::NoMemory;
    if (cancelled_)
        Finish(WriteResult::Cancelled);
    else if (route_ == Route::NewFile)
        SwapBegin();
    else if (route_ == Route::InPlace && !broken_)
        Finish(CommitInPlace(lent_ ? lent_ : buffer_, static_cast<size_t>(length_), backupMade,
                             error));
    else
        Finish(WriteResult::Failed);
}

void Replacement::Finish(WriteResult result) {
    if (held_)
        services_.files->close(held_);
    held_ = nullptr;
    Abandon();
    if (Written(result))
        NoteWrite(services_, path_, *backupMade_);
    Then then = std::move(then_);
    then_ = nullptr;
    then(result); // may end this replacement
}

WriteResult Replacement::Fail(WriteResult result) {
    DropBackup(services_, copied_);
    copied_.clear();
    services_.files->remove(tempPath_);
    return result;
}

// The new file, written, takes the file's place in one step, the old one
// kept as the backup when asked. Where something it would lose came to the
// file meanwhile (a second name), the content goes in place after all.
void Replacement::SwapBegin() {
    const FileOps *files = services_.files;
    GroupCommit *group = services_.group;
    if (!Flush())
        return Finish(cancelled_ ? WriteResult::Cancelled : WriteResult::Failed);
    // Nothing more goes through the buffer: it need not wait with the file.
    if (buffer_)
        services_.memory->release(buffer_);
    buffer_ = nullptr;
    capacity_ = 0;
    // In a group, the new file reaches the disk with the others, just
    // before its swap.
    if (!group && !files->flush(temp_))
        return Finish(WriteResult::Failed);
    // The new file's lock outlives the handle it was written through, until
    // the swap is over: no other run takes it, or the old file the swap
    // leaves under its name, for a stopped run's meanwhile.
    held_ = files->keepLock(temp_);
    // A close that fails after the content is on the disk loses nothing;
    // in a group, a close that fails before the flush is a failed write.
    closed_ = files->close(temp_) != 0;
    temp_ = nullptr;
    if (group && !closed_)
        return Finish(Fail(WriteResult::Failed));
    swapBackup_ = backup_;
    tries_ = 0;
    SwapTry();
}

void Replacement::SwapTry() {
    const FileOps *files = services_.files;
    GroupCommit *group = services_.group;
    for (; tries_ < 100; ++tries_) {
        const char *backupPath = swapBackup_ ? backupPath_ : nullptr;
        if (!group) {
            bool leftOver = false; // something the new file's mark names stays
            ReplaceResult result = SwapNewFile(files, tempPath_, path_.c_str(), &stamp_,
                                               backupPath, nullptr, &leftOver, held_);
            if (result == ReplaceResult::Done) {
                *backupMade_ = swapBackup_ ? std::string(backupPath_) : copied_;
                // The file is no working file any more; the old one has gone.
                if (!leftOver && held_)
                    files->unmarkWork(held_);
                return Finish(closed_ ? WriteResult::Done : WriteResult::CloseFailed);
            }
            if (!Retry(result))
                return;
            continue;
        }
        ReplaceResult result = steps_.Prepare(files, tempPath_, path_.c_str(), &stamp_, backupPath,
                                              true, held_);
        if (result == ReplaceResult::Done) {
            // With a group, the new file's flush before the swap and the
            // folder's after it are shared with the other files of the run
            // written meanwhile; the file counts as written only once both
            // are done.
            group->FlushContentOf(tempPath_, [this](bool flushed) { AfterContent(flushed); });
            return;
        }
        if (!Retry(result))
            return;
    }
    Finish(Fail(WriteResult::BackupFailed));
}

void Replacement::AfterContent(bool flushed) {
    if (!flushed) {
        steps_.Abort();
        return Finish(Fail(WriteResult::Failed));
    }
    if (gate_)
        gate_([this] { SwapNow(); });
    else
        SwapNow();
}

void Replacement::SwapNow() {
    // Asked to stop while it waited: nothing of it was swapped, so it is
    // given up whole.
    if (services_.Cancelled()) {
        steps_.Abort();
        return Finish(Fail(WriteResult::Cancelled));
    }
    // Its name joins the next group right after the swap: the group waits
    // for it, and the names of the files swapped meanwhile go with it.
    GroupCommit *group = services_.group;
    group->Expect();
    ReplaceResult result = steps_.Finish(nullptr);
    if (result != ReplaceResult::Done) {
        group->Unexpect();
        Retry(result);
        return;
    }
    *backupMade_ = swapBackup_ ? std::string(backupPath_) : copied_;
    group->FlushNameOf(path_, [this](bool named) { AfterName(named); }, true);
}

void Replacement::AfterName(bool flushed) {
    // The old file, where the swap left it: removed only now, out of the
    // way of the new files the others are making, and kept for the next run
    // to sweep where the new name may not be on the disk.
    if (!flushed)
        return Finish(WriteResult::CloseFailed); // in place, but maybe not on the disk
    // Where the old file cannot go, the mark stays, so that the next run
    // knows it for the one this swap left.
    if (services_.files->remove(tempPath_) && held_)
        services_.files->unmarkWork(held_);
    Finish(closed_ ? WriteResult::Done : WriteResult::CloseFailed);
}

// True for another try; else the replacement is over.
bool Replacement::Retry(ReplaceResult result) {
    const FileOps *files = services_.files;
    switch (result) {
    case ReplaceResult::Unflushed:
        // Written, but its place in the folder may not survive a power
        // cut: the same box as a close that failed after the write.
        *backupMade_ = swapBackup_ ? std::string(backupPath_) : copied_;
        Finish(WriteResult::CloseFailed);
        return false;
    case ReplaceResult::Changed:
        Finish(Fail(WriteResult::Changed));
        return false;
    case ReplaceResult::InPlace: {
        FileHandle temp = files->openSingle(tempPath_);
        size_t length = static_cast<size_t>(length_);
        char *content = temp && length_ < SIZE_MAX
                            ? static_cast<char *>(services_.memory->allocate(length ? length : 1))
                            : nullptr;
        uint32_t got = 0;
        bool loaded = content && length_ < UINT32_MAX &&
                      files->read(temp, content, static_cast<uint32_t>(length), &got) &&
                      got == length;
        if (temp)
            files->close(temp);
        files->remove(tempPath_);
        WriteResult written = WriteResult::Failed;
        if (loaded)
            written = CommitInPlace(content, length, backupMade_, error_);
        if (content)
            services_.memory->release(content);
        DropBackup(services_, copied_);
        Finish(written);
        return false;
    }
    case ReplaceResult::BackupTaken:
        if (!ChooseBackupName(files, path_.c_str(), backupPath_)) {
            Finish(Fail(WriteResult::BackupFailed));
            return false;
        }
        return true;
    case ReplaceResult::BackupCopy: {
        WriteResult made = BackUpByCopy(services_, path_, stamp_, &copied_);
        if (made != WriteResult::Done) {
            Finish(Fail(made));
            return false;
        }
        swapBackup_ = false;
        return true;
    }
    default:
        Finish(Fail(WriteResult::Failed));
        return false;
    }
}

// Where a new file cannot stand for the old one, the new content goes into
// the file itself, with the old content kept in a journal beside it until
// the new one is whole on the disk (a later run puts it back, should this
// one be stopped half way). The backup is made once the journal is whole
// and names it: a run stopped before then leaves no backup, and one
// stopped after leaves a backup that the next run, putting the old content
// back, finds the same as the file and drops. A backup made by a run that
// wrote nothing never stays beside the next run's own.
WriteResult Replacement::CommitInPlace(const char *data, size_t length, std::string *backupMade,
                                       RunError *error) {
    const FileOps *files = services_.files;
    for (int tries = 0; tries < 100; ++tries) {
        char backupPath[PATH_BUFFER] = "";
        if (backup_ && !ChooseBackupName(files, path_.c_str(), backupPath))
            return WriteResult::BackupFailed;
        Journal journal(services_);
        if (!journal.Create(path_, stamp_, backupPath))
            return WriteResult::Failed;
        // Never made anew here: a file that has gone is no file to journal.
        FileHandle file = files->openForWrite(path_.c_str());
        FileStamp now;
        if (!file || !files->stamp(file, &now) || !SameVersion(now, stamp_)) {
            if (file)
                files->close(file);
            journal.Abandon();
            return file ? WriteResult::Changed : WriteResult::Failed;
        }
        WriteResult journaled = journal.Fill(file, stamp_, data, length);
        // The space the write needs, and putting the old content back, is
        // had before the first byte changes.
        if (journaled == WriteResult::Done &&
            !files->reserve(file, now.size > length ? now.size : length)) {
            if (!journal.Drop(file))
                journal.Keep(); // it holds what the file holds
            journaled = WriteResult::Failed;
        }
        if (journaled != WriteResult::Done) {
            files->close(file);
            return journaled;
        }
        std::string copied;
        if (backup_) {
            // The copy reads the file by its name, which the open file's
            // lock keeps from it for the moment: the file must still be the
            // version read (its mark apart) once it is opened again.
            FileStamp marked;
            bool stamped = files->stamp(file, &marked);
            files->close(file);
            BackupResult made = stamped ? files->copyBackup(path_.c_str(), backupPath, &marked)
                                        : BackupResult::Failed;
            if (made == BackupResult::Done)
                copied = backupPath;
            file = files->openForWrite(path_.c_str());
            FileStamp again;
            bool same = file && stamped && files->stamp(file, &again) && SameVersion(again, marked);
            if (!file) {
                // The journal stays for the next run, which finds the file
                // as it was and drops the backup with it.
                journal.Keep();
                return made == BackupResult::Done ? WriteResult::Failed : WriteResult::BackupFailed;
            }
            if (made != BackupResult::Done || !same) {
                if (!journal.Drop(file))
                    journal.Keep(); // it holds what the file holds
                files->close(file);
                DropBackup(services_, copied);
                if (made == BackupResult::Taken)
                    continue; // the name went meanwhile: another, journaled anew
                if (!same || made == BackupResult::Changed)
                    return WriteResult::Changed;
                return WriteResult::BackupFailed;
            }
        }
        // Growing first reserves the space, so a full disk is found before
        // any old byte is overwritten.
        bool ok = (length <= now.size || files->setLength(file, length)) &&
                  WriteAll(services_, file, 0, data, length) && files->setLength(file, length) &&
                  files->flush(file);
        // A journal that cannot go would take the new content back at the
        // next run: the old content goes back now instead, and the write
        // has failed.
        if (!ok || !journal.Drop(file)) {
            bool restored = journal.PutBack(file);
            if (!restored || !journal.Drop(file))
                journal.Keep(); // for the next run
            files->close(file);
            if (restored)
                DropBackup(services_, copied);
            else
                *error = RunError::WriteDamaged; // the backup stays too: the old content, whole
            return WriteResult::Failed;
        }
        int closed = files->close(file);
        *backupMade = copied;
        return closed ? WriteResult::Done : WriteResult::CloseFailed;
    }
    return WriteResult::BackupFailed;
}

WriteResult WriteBack(const WriteServices &services, bool backup, const char *path,
                      const FileStamp &stamp, const char *data, size_t length,
                      RunError *error, std::string *backupMade) {
    std::string made;
    // Waited for here: with no group, nothing waits for another thread.
    WriteServices alone = services;
    alone.group = nullptr;
    Replacement replacement(alone, backup);
    WriteResult begun = replacement.Begin(path, stamp, error);
    if (begun != WriteResult::Done)
        return begun;
    replacement.Lend(data, length);
    return replacement.Commit(backupMade ? backupMade : &made, error);
}
