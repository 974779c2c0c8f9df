#include "processing/journal.h"

#include <string.h>

#include <filesystem>

#include "platform/system/fspath.h"
#include "platform/system/ownnames.h"
#include "processing/backups.h"

namespace {

// A journal: the old content, the new content, the name of the backup
// made for the write (none: empty), then this trailer. A
// journal cut short by a crash has no valid trailer, and then the file was
// never touched.
const char kMagic[8] = {'S', 'I', 'V', 'U', 'N', 'D', 'O', '3'};
// magic, old length, new length, device, inode, checksum, backup name length
const size_t kTrailer = 56;
// Room for the journal's name in a file's mark.
const size_t kMarkSize = 4096;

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

// What a whole journal says.
struct JournalFacts {
    uint64_t oldLength = 0, newLength = 0;
    std::string backup;
    uint64_t device = 0, inode = 0;
};

// A read-only view of an open file, given back when it goes.
class View {
public:
    View(const FileOps *files, FileHandle file, uint64_t size) : files_(files), size_(size) {
        if (size > 0 && size <= SIZE_MAX && !files->mapForRead(file, size, &view_))
            view_ = nullptr;
    }
    ~View() {
        if (view_)
            files_->unmap(view_, size_);
    }
    View(const View &) = delete;
    View &operator=(const View &) = delete;
    // Whether the bytes can be looked at (an empty file has none to look at).
    bool ok() const { return size_ == 0 || view_; }
    const char *data() const { return static_cast<const char *>(view_); }

private:
    const FileOps *files_;
    uint64_t size_;
    const void *view_ = nullptr;
};

enum class Whole { Yes, Torn, Unread };

// Checks the journal open as `journal` through. Unread when it could not
// be looked at (it may well be whole).
Whole ReadFacts(const FileOps *files, FileHandle journal, JournalFacts *facts) {
    uint64_t size = 0;
    if (!files->size(journal, &size))
        return Whole::Unread;
    if (size < kTrailer)
        return Whole::Torn;
    View view(files, journal, size);
    if (!view.ok())
        return Whole::Unread;
    const char *trailer = view.data() + size - kTrailer;
    uint64_t oldLength = GetLittleEndian(trailer + 8), newLength = GetLittleEndian(trailer + 16);
    uint64_t backupLength = GetLittleEndian(trailer + 48);
    if (memcmp(trailer, kMagic, 8) != 0 || oldLength > size - kTrailer ||
        newLength > size - kTrailer - oldLength ||
        backupLength != size - kTrailer - oldLength - newLength)
        return Whole::Torn;
    Checksum sum;
    sum.Add(view.data(), static_cast<size_t>(size - kTrailer));
    if (GetLittleEndian(trailer + 40) != sum.value())
        return Whole::Torn;
    facts->oldLength = oldLength;
    facts->newLength = newLength;
    facts->device = GetLittleEndian(trailer + 24);
    facts->inode = GetLittleEndian(trailer + 32);
    facts->backup.assign(view.data() + oldLength + newLength, static_cast<size_t>(backupLength));
    return Whole::Yes;
}

// Whether the file's bytes are what a write of the new content over the
// old one can have left when it was stopped: each byte old or new (pages
// reach the disk in any order), at the old length, the new one, or the
// larger one (the file grows first).
bool IsStateOfWrite(const char *file, uint64_t length, const char *oldContent,
                    uint64_t oldLength, const char *newContent, uint64_t newLength) {
    uint64_t larger = oldLength > newLength ? oldLength : newLength;
    if (length != oldLength && length != newLength && length != larger)
        return false;
    for (uint64_t i = 0; i < length; ++i) {
        char was = i < oldLength ? oldContent[i] : '\0';
        char will = i < newLength ? newContent[i] : '\0';
        if (file[i] != was && file[i] != will)
            return false;
    }
    return true;
}

// Whether the file `name` (of one name, not a link) holds the `length`
// bytes the open `file` holds.
bool SameBytes(const FileOps *files, const std::string &name, FileHandle file, uint64_t length) {
    FileHandle other = files->openSingle(name.c_str());
    if (!other)
        return false;
    uint64_t size = 0;
    bool same = files->size(other, &size) && size == length;
    if (same && length > 0) {
        View mine(files, file, length), theirs(files, other, length);
        same = mine.ok() && theirs.ok() &&
               memcmp(mine.data(), theirs.data(), static_cast<size_t>(length)) == 0;
    }
    files->close(other);
    return same;
}

// The name as any run can use it later: whole, and through the folder
// itself rather than a link to it or a hold of this process's.
std::string AbsolutePath(const std::string &path) {
    std::error_code error;
    std::filesystem::path whole = std::filesystem::weakly_canonical(ToFilesystemPath(path), error);
    if (error)
        whole = std::filesystem::absolute(ToFilesystemPath(path), error);
    return error ? path : FromFilesystemPath(whole);
}

bool SameName(const std::string &a, const std::string &b) {
    return SameFileName(AbsolutePath(a), AbsolutePath(b));
}

} // namespace

std::string JournalPath(const std::string &path) {
    // Which name the journal has is told from the file's whole real name,
    // never from the spelling given: a run from inside the folder by the
    // bare name must find what a run by the full name made. The name itself
    // stays in the spelling's folder (a held one, say).
    std::string full;
    if (!FullRealName(path, &full))
        full = AbsolutePath(path);
    std::filesystem::path whole = ToFilesystemPath(path);
    std::filesystem::path real = ToFilesystemPath(full);
    if (full.size() + strlen(kJournalSuffix) < PATH_BUFFER)
        return path + kJournalSuffix;
    // Too long for a path buffer: a short name in the same folder, found
    // again from the file's name.
    std::string shortName = ShortJournalName(FromFilesystemPath(real.filename()));
    std::filesystem::path folder = whole.has_parent_path() ? whole.parent_path() : ".";
    return FromFilesystemPath(folder / ToFilesystemPath(shortName));
}

Journal::~Journal() { Keep(); }

bool Journal::Create(const std::string &path) {
    const FileOps *files = services_.files;
    path_ = JournalPath(path);
    handle_ = files->createNew(path_.c_str());
    if (!handle_)
        return false;
    // Locked before there is anything in it, and checked to be still under
    // its name: a run that found it meanwhile took it for a stopped one's.
    FileStamp made, named;
    if (files->tryLock(handle_) && files->stamp(handle_, &made) &&
        files->stampName(path_.c_str(), &named) && made.device == named.device &&
        made.inode == named.inode)
        return true;
    Keep();
    return false;
}

void Journal::Abandon() {
    if (handle_)
        services_.files->removeOpen(handle_, path_.c_str());
    Keep();
}

WriteResult Journal::Fill(FileHandle file, const FileStamp &stamp, const char *data,
                          size_t length, const std::string &backupMade) {
    const FileOps *files = services_.files;
    // Named so that a later run finds it from wherever it runs.
    const std::string backup = backupMade.empty() ? "" : AbsolutePath(backupMade);
    // The file names its journal before the journal can be put back: a run
    // that reaches the file by another name then never takes a journal of
    // it for none of its own. A file system that keeps no marks leaves
    // other names of the file blind.
    bool marked = files->mark(file, AbsolutePath(path_).c_str());
    FileStamp now;
    uint64_t copied = 0;
    Checksum sum;
    WriteResult result = WriteResult::Failed;
    if (files->stamp(file, &now)) {
        if (!SameVersion(now, stamp) && !(marked && SameContent(now, stamp)))
            result = WriteResult::Changed;
        else if (CopyRest(services_, file, handle_, 0, &copied, &sum) && copied == stamp.size)
            result = WriteResult::Done;
    }
    oldLength_ = copied;
    char trailer[kTrailer];
    if (result == WriteResult::Done) {
        sum.Add(data, length);
        sum.Add(backup.data(), backup.size());
        memcpy(trailer, kMagic, 8);
        PutLittleEndian(trailer + 8, copied);
        PutLittleEndian(trailer + 16, length);
        PutLittleEndian(trailer + 24, stamp.device);
        PutLittleEndian(trailer + 32, stamp.inode);
        PutLittleEndian(trailer + 40, sum.value());
        PutLittleEndian(trailer + 48, backup.size());
        // The mark is on the disk before the first byte of the file changes.
        if (!(WriteAll(services_, handle_, copied, data, length) &&
              WriteAll(services_, handle_, copied + length, backup.data(), backup.size()) &&
              WriteAll(services_, handle_, copied + length + backup.size(), trailer, kTrailer) &&
              files->flush(handle_) && files->flushFolder(path_.c_str()) &&
              (!marked || files->flush(file))))
            result = WriteResult::Failed;
    }
    if (result != WriteResult::Done) {
        if (marked)
            files->mark(file, nullptr);
        Abandon();
    }
    return result;
}

bool Journal::PutBack(FileHandle file) {
    const FileOps *files = services_.files;
    uint64_t size = 0;
    if (!handle_ || !files->size(handle_, &size) || size < oldLength_)
        return false;
    View view(files, handle_, size);
    return view.ok() && WriteAll(services_, file, 0, view.data(), oldLength_) &&
           files->setLength(file, oldLength_) && files->flush(file);
}

void Journal::Drop(FileHandle file) {
    const FileOps *files = services_.files;
    if (!handle_)
        return;
    // The name goes while the lock is held; the folder is flushed once it
    // has gone for good.
    bool removed = files->removeOpen(handle_, path_.c_str());
    // A mark that outlives its journal names nothing and is let go.
    files->mark(file, nullptr);
    files->close(handle_);
    handle_ = nullptr;
    if (removed)
        files->flushFolder(path_.c_str());
}

void Journal::Keep() {
    if (handle_)
        services_.files->close(handle_);
    handle_ = nullptr;
}

namespace {

// One journal that may belong to the file `path`: put back, kept, or gone.
Recovery RecoverFrom(const WriteServices &services, const std::string &path,
                     const std::string &journalPath) {
    const FileOps *files = services.files;
    if (!files->nameTaken(journalPath.c_str()))
        return Recovery::None;
    // One we cannot open is another user's, or in use: the file waits.
    FileHandle journal = files->openPrivate(journalPath.c_str());
    if (!journal)
        return Recovery::Stuck;
    // Closed when done, and the folder flushed once a removed name has gone
    // for good.
    struct Closer {
        const FileOps *files;
        FileHandle handle;
        const std::string &name;
        bool removed = false;
        ~Closer() {
            files->close(handle);
            if (removed)
                files->flushFolder(name.c_str());
        }
    } closer = {files, journal, journalPath};
    // Held by a run at work on the file.
    FileStamp held, named;
    if (!files->tryLock(journal) || !files->stamp(journal, &held) ||
        !files->stampName(journalPath.c_str(), &named) || held.inode != named.inode ||
        held.device != named.device)
        return Recovery::Stuck;
    JournalFacts facts;
    Whole whole = ReadFacts(files, journal, &facts);
    if (whole == Whole::Unread)
        return Recovery::Stuck; // kept: it may hold the only old content
    if (whole == Whole::Torn) {
        // Torn: its run was stopped before it touched the file.
        closer.removed = files->removeOpen(journal, journalPath.c_str());
        return Recovery::None;
    }
    FileStamp now;
    if (!files->stampPath(path.c_str(), &now))
        return files->nameTaken(path.c_str()) ? Recovery::Stuck : Recovery::None;
    if (now.device != facts.device || now.inode != facts.inode)
        return Recovery::None; // another file: the journal is not its own
    FileHandle file = files->openForWrite(path.c_str());
    if (!file)
        return Recovery::Stuck;
    FileStamp opened;
    uint64_t journalSize = facts.oldLength + facts.newLength + facts.backup.size() + kTrailer;
    bool fits = files->stamp(file, &opened) && opened.device == facts.device &&
                opened.inode == facts.inode;
    bool valid = false;
    if (fits) {
        View old(files, journal, journalSize);
        View content(files, file, opened.size);
        // Only what the stopped write can have left goes back: a file
        // repaired since, or made anew in the same place, is left alone.
        valid = old.ok() && content.ok() &&
                IsStateOfWrite(content.data(), opened.size, old.data(), facts.oldLength,
                               old.data() + facts.oldLength, facts.newLength);
    }
    // The file's own view is gone first: Windows cuts no file in view.
    bool restored = false;
    if (valid) {
        View old(files, journal, journalSize);
        restored = old.ok() && WriteAll(services, file, 0, old.data(), facts.oldLength) &&
                   files->setLength(file, facts.oldLength) && files->flush(file);
    }
    if (restored) {
        // The backup the stopped write made holds what the file holds again:
        // the next write makes its own, so this one goes rather than stay
        // beside it twice.
        if (!facts.backup.empty() && SameBytes(files, facts.backup, file, facts.oldLength))
            DropBackup(services, facts.backup);
        closer.removed = files->removeOpen(journal, journalPath.c_str());
        files->mark(file, nullptr);
    }
    int closed = files->close(file);
    return restored && closed ? Recovery::Done : Recovery::Stuck;
}

} // namespace

Recovery RecoverFromJournal(const WriteServices &services, const std::string &path) {
    const FileOps *files = services.files;
    std::string beside = JournalPath(path);
    Recovery result = RecoverFrom(services, path, beside);
    if (result == Recovery::Stuck)
        return result;
    // A write stopped while the file was reached by another name.
    char marked[kMarkSize];
    if (!files->readMark(path.c_str(), marked, sizeof marked))
        return result;
    if (SameName(marked, beside) && result == Recovery::Done)
        return result;
    Recovery other = RecoverFrom(services, path, marked);
    if (other == Recovery::None && !files->nameTaken(marked)) {
        // The journal went, but the mark stayed (a stop between the two).
        FileHandle file = files->openForWrite(path.c_str());
        if (file) {
            files->mark(file, nullptr);
            files->close(file);
        }
    }
    return other == Recovery::None ? result : other;
}
