// Writing a file back whole or not at all: the new content in a new file
// that takes the old one's place, or, where that would lose something the
// file has, in place with a journal; backups, and putting them back.
#include "processing/write.h"

#include <stdio.h>
#include <string.h>

#include "processing/texts.h"

const char kJournalSuffix[] = ".sivrane-undo";

namespace {

// A journal: the old content, then this trailer. A journal cut short by a
// crash has no valid trailer, and then the file was never touched. The
// file's identity tells whether the name still holds the file journaled.
const char kJournalMagic[8] = {'S', 'I', 'V', 'U', 'N', 'D', 'O', '2'};
const size_t kTrailer = 40; // magic, length, device, inode, checksum

// FNV-1a, 64 bits: enough to tell a whole journal from a torn one.
struct Checksum {
    uint64_t value = 14695981039346656037ull;
    void Add(const char *data, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            value ^= static_cast<unsigned char>(data[i]);
            value *= 1099511628211ull;
        }
    }
};

void PutLittleEndian(char *at, uint64_t value) {
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t GetLittleEndian(const char *at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(at[i]);
    return value;
}

} // namespace

// Writes `length` bytes at `offset`, a chunk at a time. With `request`,
// stops when it asks to (*cancelled set). 1 when everything was written.
int WriteAll(const FileOps *files, FileHandle file, uint64_t offset, const char *data,
             size_t length, const RunRequest *request, bool *cancelled) {
    for (size_t done = 0; done < length;) {
        if (request && Cancelled(*request)) {
            *cancelled = true;
            return 0;
        }
        uint32_t part = length - done < kChunk ? static_cast<uint32_t>(length - done) : kChunk;
        uint32_t written = 0;
        if (!files->writeAt(file, offset + done, data + done, part, &written) || written != part)
            return 0;
        done += part;
    }
    return 1;
}

namespace {

// Copies everything `from` still holds into `to` from `offset` on, through
// a buffer of the run's own, adding it to `*sum` when given. `*copied`
// receives the number of bytes.
int CopyRest(const RunRequest &request, FileHandle from, FileHandle to, uint64_t offset,
             uint64_t *copied, Checksum *sum = nullptr) {
    const size_t bufferSize = 1 << 20;
    char *buffer = static_cast<char *>(request.memory->allocate(bufferSize));
    if (!buffer)
        return 0;
    int ok = 1;
    *copied = 0;
    for (;;) {
        uint32_t got = 0;
        if (!request.files->read(from, buffer, bufferSize, &got)) {
            ok = 0;
            break;
        }
        if (got == 0)
            break;
        if (sum)
            sum->Add(buffer, got);
        if (!WriteAll(request.files, to, offset + *copied, buffer, got)) {
            ok = 0;
            break;
        }
        *copied += got;
    }
    request.memory->release(buffer);
    return ok;
}

std::string JournalPath(const std::string &path) { return path + kJournalSuffix; }

enum JournalState { JOURNAL_WHOLE, JOURNAL_TORN, JOURNAL_UNREAD };

// What a journal says of the file it was made for.
struct JournalFacts {
    uint64_t length = 0; // of the old content
    uint64_t device = 0, inode = 0;
};

// Reads the journal at `journalPath` through and checks it. JOURNAL_UNREAD
// when it could not be read to its end (it may well be whole).
int CheckJournal(const RunRequest &request, const std::string &journalPath,
                 JournalFacts *facts) {
    const FileOps *files = request.files;
    FileHandle journal = files->openPrivate(journalPath.c_str());
    if (!journal)
        return JOURNAL_UNREAD;
    uint64_t size = 0;
    int state = JOURNAL_UNREAD;
    char *buffer = static_cast<char *>(request.memory->allocate(1 << 20));
    if (buffer && files->size(journal, &size)) {
        uint64_t content = size < kTrailer ? 0 : size - kTrailer, seen = 0;
        Checksum sum;
        int ok = 1;
        while (ok && seen < content) {
            uint64_t want = content - seen < (1u << 20) ? content - seen : (1u << 20);
            uint32_t got = 0;
            ok = files->read(journal, buffer, static_cast<uint32_t>(want), &got) && got == want;
            sum.Add(buffer, got);
            seen += got;
        }
        uint32_t got = 0;
        if (size < kTrailer) {
            state = JOURNAL_TORN;
        } else if (ok && files->read(journal, buffer, kTrailer, &got) && got == kTrailer) {
            state = JOURNAL_TORN;
            if (memcmp(buffer, kJournalMagic, 8) == 0 &&
                GetLittleEndian(buffer + 8) == content &&
                GetLittleEndian(buffer + 32) == sum.value) {
                state = JOURNAL_WHOLE;
                facts->length = content;
                facts->device = GetLittleEndian(buffer + 16);
                facts->inode = GetLittleEndian(buffer + 24);
            }
        }
    }
    if (buffer)
        request.memory->release(buffer);
    files->close(journal);
    return state;
}

// Puts the old content of a whole journal back into the open `file`.
int RestoreFromJournal(const RunRequest &request, const std::string &journalPath,
                       FileHandle file, uint64_t length) {
    const FileOps *files = request.files;
    FileHandle journal = files->openPrivate(journalPath.c_str());
    if (!journal)
        return 0;
    uint64_t copied = 0;
    int ok = CopyRest(request, journal, file, 0, &copied) && copied >= length &&
             files->setLength(file, length) && files->flush(file);
    files->close(journal);
    return ok;
}

} // namespace

// A journal of ours beside the file means that an earlier run was stopped
// while it wrote the file in place. A whole one holds the file's old
// content, which goes back first, provided the name still holds the file it
// was made for; one cut short was made before the file was touched and
// goes. Anything else under that name is left alone, and so is a journal
// whose file has gone or been replaced since.
int RecoverFromJournal(const RunRequest &request, const std::string &path) {
    const FileOps *files = request.files;
    std::string journalPath = JournalPath(path);
    if (!files->nameTaken(journalPath.c_str()))
        return RECOVERY_NONE;
    FileHandle journal = files->openPrivate(journalPath.c_str());
    if (!journal)
        return RECOVERY_NONE;
    files->close(journal);
    JournalFacts facts;
    int state = CheckJournal(request, journalPath, &facts);
    if (state == JOURNAL_UNREAD)
        return RECOVERY_STUCK; // kept: it may hold the only old content
    bool recovered = false;
    if (state == JOURNAL_WHOLE) {
        FileStamp now;
        bool stamped = files->stampPath(path.c_str(), &now);
        if (!stamped && files->nameTaken(path.c_str()))
            return RECOVERY_STUCK; // there, but it cannot be looked at
        if (!stamped || now.device != facts.device || now.inode != facts.inode)
            return RECOVERY_NONE; // gone or replaced since: the journal is not its own
        FileHandle file = files->openForWrite(path.c_str());
        FileStamp opened;
        if (!file)
            return RECOVERY_STUCK; // the journal stays for the next try
        if (!files->stamp(file, &opened) || opened.device != facts.device ||
            opened.inode != facts.inode) {
            files->close(file);
            return RECOVERY_STUCK;
        }
        int restored = RestoreFromJournal(request, journalPath, file, facts.length);
        int closed = files->close(file);
        if (!restored || !closed)
            return RECOVERY_STUCK;
        recovered = true;
    }
    files->remove(journalPath.c_str());
    files->flushFolder(journalPath.c_str());
    return recovered ? RECOVERY_DONE : RECOVERY_NONE;
}

namespace {

// Backs the file up by a copy under the first free name.
int BackUpByCopy(const WriteJob &turn) {
    const FileOps *files = turn.request.files;
    for (int tries = 0; tries < 100; ++tries) {
        char backupPath[PATH_BUFFER];
        if (!ChooseBackupName(files, turn.path.c_str(), backupPath))
            return WRITE_BACK_BACKUP_FAILED;
        switch (files->copyBackup(turn.path.c_str(), backupPath, &turn.stamp)) {
        case BACKUP_DONE:
            *turn.backupMade = backupPath;
            return WRITE_BACK_DONE;
        case BACKUP_TAKEN:
            continue;
        case BACKUP_CHANGED:
            return WRITE_BACK_CHANGED;
        default:
            return WRITE_BACK_BACKUP_FAILED;
        }
    }
    return WRITE_BACK_BACKUP_FAILED;
}

} // namespace

// Puts the new file `tempPath` (open as `temp`, its content written) in
// the file's place in one step, keeping the old one as the backup
// `backupPath` (chosen free beforehand) when asked. The new file goes
// whatever happens, but for WRITE_IN_PLACE (something it would lose came to
// the file meanwhile), when it stays for the caller.
int CommitReplacement(const WriteJob &turn, FileHandle temp, const char *tempPath, bool backup,
                      char *backupPath, const char **errorText) {
    const FileOps *files = turn.request.files;
    const char *path = turn.path.c_str();
    int flushed = files->flush(temp);
    // A close that fails after the content is on the disk loses nothing.
    int closed = files->close(temp);
    auto drop = [&](int result) {
        files->remove(tempPath);
        return result;
    };
    if (!flushed) {
        *errorText = kWriteFailed;
        return drop(WRITE_BACK_FAILED);
    }
    for (int tries = 0; tries < 100; ++tries) {
        switch (files->replace(tempPath, path, &turn.stamp, backup ? backupPath : nullptr)) {
        case REPLACE_DONE:
            if (backup)
                *turn.backupMade = backupPath;
            return closed ? WRITE_BACK_DONE : WRITE_BACK_CLOSE_FAILED;
        case REPLACE_UNFLUSHED:
            // Written, but its place in the folder may not survive a power
            // cut: the same box as a close that failed after the write.
            if (backup)
                *turn.backupMade = backupPath;
            return WRITE_BACK_CLOSE_FAILED;
        case REPLACE_CHANGED:
            return drop(WRITE_BACK_CHANGED);
        case REPLACE_IN_PLACE:
            return WRITE_IN_PLACE;
        case REPLACE_BACKUP_TAKEN:
            if (!ChooseBackupName(files, path, backupPath))
                return drop(WRITE_BACK_BACKUP_FAILED);
            continue;
        case REPLACE_BACKUP_COPY: {
            int result = BackUpByCopy(turn);
            if (result != WRITE_BACK_DONE)
                return drop(result);
            backup = false;
            continue;
        }
        default:
            *errorText = kWriteFailed;
            return drop(WRITE_BACK_FAILED);
        }
    }
    return drop(WRITE_BACK_BACKUP_FAILED);
}

// A new file beside the old one for its new content, once a backup name
// is known to fit (none is worth writing otherwise). WRITE_IN_PLACE when a
// new file would lose what the file has.
int StartReplacement(const WriteJob &turn, bool backup, char *backupPath, char *tempPath,
                     FileHandle *temp, const char **errorText) {
    const FileOps *files = turn.request.files;
    const char *path = turn.path.c_str();
    if (backup && !ChooseBackupName(files, path, backupPath))
        return WRITE_BACK_BACKUP_FAILED;
    int why = 0;
    *temp = files->createTemp(path, tempPath, kTempPathBuffer, &why);
    if (*temp)
        return WRITE_BACK_DONE;
    if (why == TEMP_IN_PLACE)
        return WRITE_IN_PLACE;
    *errorText = kWriteFailed;
    return WRITE_BACK_FAILED;
}

namespace {

// The usual way: the new content in a new file beside the old one, which
// then takes its place in one step. WRITE_IN_PLACE when that would lose
// something the file has.
int WriteByReplacing(const WriteJob &turn, const char *data, size_t length, bool backup,
                     const char **errorText) {
    const RunRequest &request = turn.request;
    const FileOps *files = request.files;
    char backupPath[PATH_BUFFER];
    char tempPath[kTempPathBuffer];
    FileHandle temp = nullptr;
    int started = StartReplacement(turn, backup, backupPath, tempPath, &temp, errorText);
    if (started != WRITE_BACK_DONE)
        return started;
    bool cancelled = false;
    if (!WriteAll(files, temp, 0, data, length, &request, &cancelled)) {
        files->close(temp);
        files->remove(tempPath);
        if (cancelled)
            return WRITE_BACK_CANCELLED;
        *errorText = kWriteFailed;
        return WRITE_BACK_FAILED;
    }
    int result = CommitReplacement(turn, temp, tempPath, backup, backupPath, errorText);
    if (result == WRITE_IN_PLACE)
        files->remove(tempPath);
    return result;
}

// Copies the old content of the file, still the version read, into a new
// journal; WRITE_BACK_DONE when the journal is whole on the disk.
int WriteJournal(const WriteJob &turn, const std::string &journalPath) {
    const RunRequest &request = turn.request;
    const FileOps *files = request.files;
    FileHandle journal = files->createNew(journalPath.c_str());
    if (!journal)
        return WRITE_BACK_FAILED;
    int result = WRITE_BACK_FAILED;
    // Never made anew here: a file that has gone is no file to journal.
    FileHandle file = files->openForWrite(turn.path.c_str());
    FileStamp now;
    uint64_t copied = 0;
    Checksum sum;
    if (file && files->stamp(file, &now)) {
        if (!SameVersion(now, turn.stamp))
            result = WRITE_BACK_CHANGED;
        else if (CopyRest(request, file, journal, 0, &copied, &sum) && copied == turn.stamp.size)
            result = WRITE_BACK_DONE;
    }
    if (file)
        files->close(file);
    char trailer[kTrailer];
    memcpy(trailer, kJournalMagic, 8);
    PutLittleEndian(trailer + 8, copied);
    PutLittleEndian(trailer + 16, turn.stamp.device);
    PutLittleEndian(trailer + 24, turn.stamp.inode);
    PutLittleEndian(trailer + 32, sum.value);
    if (result == WRITE_BACK_DONE &&
        !(WriteAll(files, journal, copied, trailer, kTrailer) && files->flush(journal)))
        result = WRITE_BACK_FAILED;
    if (!files->close(journal) && result == WRITE_BACK_DONE)
        result = WRITE_BACK_FAILED;
    if (result == WRITE_BACK_DONE && !files->flushFolder(journalPath.c_str()))
        result = WRITE_BACK_FAILED;
    if (result != WRITE_BACK_DONE)
        files->remove(journalPath.c_str());
    return result;
}

} // namespace

// Where a new file cannot stand for the old one, the new content goes into
// the file itself, with the old content kept in a journal beside it until
// the new one is whole on the disk (a later run puts it back, should this
// one be stopped half way).
int WriteInPlace(const WriteJob &turn, const char *data, size_t length, bool backup,
                 const char **errorText) {
    const RunRequest &request = turn.request;
    const FileOps *files = request.files;
    if (backup) {
        int result = BackUpByCopy(turn);
        if (result != WRITE_BACK_DONE)
            return result;
    }
    *errorText = kWriteFailed;
    std::string journalPath = JournalPath(turn.path);
    int journaled = WriteJournal(turn, journalPath);
    if (journaled != WRITE_BACK_DONE)
        return journaled;
    auto dropJournal = [&] {
        files->remove(journalPath.c_str());
        files->flushFolder(journalPath.c_str());
    };
    FileHandle file = files->openForWrite(turn.path.c_str());
    FileStamp now;
    if (!file || !files->stamp(file, &now) || !SameVersion(now, turn.stamp)) {
        int changed = file != nullptr;
        if (file)
            files->close(file);
        dropJournal();
        return changed ? WRITE_BACK_CHANGED : WRITE_BACK_FAILED;
    }
    // Growing first reserves the space, so a full disk is found before any
    // old byte is overwritten.
    int ok = (length <= now.size || files->setLength(file, length)) &&
             WriteAll(files, file, 0, data, length) && files->setLength(file, length) &&
             files->flush(file);
    if (!ok) {
        int restored = RestoreFromJournal(request, journalPath, file, turn.stamp.size);
        files->close(file);
        if (!restored) {
            *errorText = kWriteDamaged; // the journal stays, for the next run
            return WRITE_BACK_FAILED;
        }
        dropJournal();
        return WRITE_BACK_FAILED;
    }
    int closed = files->close(file);
    dropJournal();
    return closed ? WRITE_BACK_DONE : WRITE_BACK_CLOSE_FAILED;
}


namespace {

// The `n`th backup name of `path` (".bac", ".bac2", ...) into `backupPath`
// (a path buffer); false when it does not fit.
bool BackupName(const char *path, unsigned long long n, char *backupPath) {
    char suffix[32];
    if (n == 1)
        strcpy(suffix, ".bac");
    else
        snprintf(suffix, sizeof suffix, ".bac%llu", n);
    size_t pathLength = strlen(path), suffixLength = strlen(suffix);
    if (pathLength + suffixLength + 1 > PATH_BUFFER)
        return false;
    memcpy(backupPath, path, pathLength);
    memcpy(backupPath + pathLength, suffix, suffixLength + 1);
    return true;
}

} // namespace

void DropBackupOfStoppedRun(const RunRequest &request, const std::string &path) {
    const FileOps *files = request.files;
    FileStamp file;
    if (!files->stampPath(path.c_str(), &file) || file.links != 2)
        return;
    // The backup names in use, as ChooseBackupName walks them.
    char name[PATH_BUFFER];
    for (unsigned long long n = 1; BackupName(path.c_str(), n, name) && files->nameTaken(name);
         ++n) {
        FileStamp backup;
        if (files->stampName(name, &backup) && backup.device == file.device &&
            backup.inode == file.inode) {
            if (files->remove(name))
                files->flushFolder(name);
            return;
        }
    }
}

int ChooseBackupName(const FileOps *files, const char *path, char *backupPath) {
    for (unsigned long long n = 1; BackupName(path, n, backupPath); ++n)
        if (!files->nameTaken(backupPath))
            return 1;
    return 0;
}

int WriteBack(const RunRequest &request, const char *path, const FileStamp &stamp,
              const char *data, size_t length, const char **errorText, std::string *backupMade) {
    std::string name = path;
    std::string made;
    WriteJob job = {request, name, stamp, backupMade ? backupMade : &made};
    *errorText = kWriteFailed;
    int result = WriteByReplacing(job, data, length, request.backup, errorText);
    if (result == WRITE_IN_PLACE)
        result = WriteInPlace(job, data, length, request.backup, errorText);
    return result;
}

int RestoreBackup(const RunRequest &request, const char *path, const char *backupPath,
                  const char **errorText) {
    const FileOps *files = request.files;
    const BlockAllocator *memory = request.memory;
    *errorText = kReadFailed;
    if (RecoverFromJournal(request, path) == RECOVERY_STUCK) {
        *errorText = kJournalStuck;
        return 0;
    }
    FileHandle backup = files->openSingle(backupPath);
    uint64_t size = 0;
    FileStamp backupStamp;
    if (!backup || !files->size(backup, &size) || size > UINT32_MAX ||
        !files->stamp(backup, &backupStamp)) {
        if (backup)
            files->close(backup);
        return 0;
    }
    if (!files->nameTaken(path)) {
        // The file has gone: a copy of the backup, with its owner, mode and
        // attributes, takes the free name (a file made anew would have the
        // defaults, and might let others read what the backup keeps from
        // them).
        files->close(backup);
        int made = files->copyBackup(backupPath, path, &backupStamp);
        if (made != BACKUP_DONE) {
            *errorText = made == BACKUP_FAILED ? kWriteFailed : kChanged;
            return 0;
        }
    } else {
        char *data = static_cast<char *>(memory->allocate(size ? static_cast<size_t>(size) : 1));
        uint32_t got = 0;
        int read =
            data && files->read(backup, data, static_cast<uint32_t>(size), &got) && got == size;
        files->close(backup);
        FileStamp stamp;
        FileHandle file = read ? files->openForRead(path) : nullptr;
        int stamped = file && files->stamp(file, &stamp);
        if (file)
            files->close(file);
        int result = WRITE_BACK_FAILED;
        if (read && !stamped)
            *errorText = kOpenFailed;
        if (read && stamped) {
            RunRequest plain = request;
            plain.backup = false;
            result = WriteBack(plain, path, stamp, data, static_cast<size_t>(size), errorText);
        }
        if (data)
            memory->release(data);
        if (result == WRITE_BACK_CHANGED)
            *errorText = kChanged;
        if (result != WRITE_BACK_DONE && result != WRITE_BACK_CLOSE_FAILED)
            return 0;
    }
    files->remove(backupPath);
    files->flushFolder(backupPath);
    return 1;
}
