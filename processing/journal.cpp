#include "processing/journal.h"

#include <string.h>

#include <filesystem>

#include "platform/system/errors.h"
#include "platform/system/fspath.h"
#include "platform/system/ownnames.h"
#include "processing/backups.h"

namespace {

// A journal: a header, the file's name and the name of the backup made for
// the write (none: empty), the old content, the new content, then a
// trailer. The header is written when the journal is made, before the
// file is marked or touched, and says which file it is for and what the
// file was then: a journal cut short by a crash is told from a damaged one
// by whether the file is still what its header says (then it was never
// touched). The trailer's checksum covers everything before it.
const char kHeaderMagic[8] = {'S', 'I', 'V', 'J', 'R', 'N', 'L', '4'};
const char kTrailerMagic[8] = {'S', 'I', 'V', 'U', 'N', 'D', 'O', '4'};
// magic, device, inode, size, modification time, name length, backup
// name length, checksum of the header and the names
const size_t kHeader = 64;
// magic, header length (with the names), old length, new length, checksum
const size_t kTrailer = 40;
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

// What a journal says of itself.
struct JournalFacts {
    // From the header, when it is whole.
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modified = 0;
    std::string name;   // the file's name the journal was made beside
    std::string backup; // the backup made for the write
    uint64_t headerLength = 0;
    // From the trailer, when the journal is whole.
    uint64_t oldLength = 0, newLength = 0;
};

// The header and names of a journal for the file `name`, as it was
// (`stamp`), with the backup `backup`.
std::string MakeHeader(const std::string &name, const FileStamp &stamp,
                       const std::string &backup) {
    std::string header(kHeader, '\0');
    memcpy(&header[0], kHeaderMagic, 8);
    PutLittleEndian(&header[8], stamp.device);
    PutLittleEndian(&header[16], stamp.inode);
    PutLittleEndian(&header[24], stamp.size);
    PutLittleEndian(&header[32], static_cast<uint64_t>(stamp.modified));
    PutLittleEndian(&header[40], name.size());
    PutLittleEndian(&header[48], backup.size());
    header += name;
    header += backup;
    Checksum sum;
    sum.Add(header.data(), 56);
    sum.Add(header.data() + kHeader, header.size() - kHeader);
    PutLittleEndian(&header[56], sum.value());
    return header;
}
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

enum class Whole {
    Yes,      // header and trailer whole: the journal can be put back
    Begun,    // the header is whole, the rest not: what the file was is known
    Unproven, // not even the header is whole
    Unread,   // it could not be looked at (it may well be whole)
};

// Checks the journal open as `journal` through.
Whole ReadFacts(const FileOps *files, FileHandle journal, JournalFacts *facts) {
    uint64_t size = 0;
    if (!files->size(journal, &size))
        return Whole::Unread;
    if (size < kHeader)
        return Whole::Unproven;
    View view(files, journal, size);
    if (!view.ok())
        return Whole::Unread;
    const char *at = view.data();
    uint64_t nameLength = GetLittleEndian(at + 40), backupLength = GetLittleEndian(at + 48);
    if (memcmp(at, kHeaderMagic, 8) != 0 || nameLength > size - kHeader ||
        backupLength > size - kHeader - nameLength)
        return Whole::Unproven;
    uint64_t headerLength = kHeader + nameLength + backupLength;
    Checksum header;
    header.Add(at, 56);
    header.Add(at + kHeader, static_cast<size_t>(nameLength + backupLength));
    if (GetLittleEndian(at + 56) != header.value())
        return Whole::Unproven;
    facts->device = GetLittleEndian(at + 8);
    facts->inode = GetLittleEndian(at + 16);
    facts->size = GetLittleEndian(at + 24);
    facts->modified = static_cast<int64_t>(GetLittleEndian(at + 32));
    facts->name.assign(at + kHeader, static_cast<size_t>(nameLength));
    facts->backup.assign(at + kHeader + nameLength, static_cast<size_t>(backupLength));
    facts->headerLength = headerLength;
    if (size < headerLength + kTrailer)
        return Whole::Begun;
    const char *trailer = at + size - kTrailer;
    uint64_t oldLength = GetLittleEndian(trailer + 16), newLength = GetLittleEndian(trailer + 24);
    uint64_t body = size - kTrailer - headerLength;
    if (memcmp(trailer, kTrailerMagic, 8) != 0 || GetLittleEndian(trailer + 8) != headerLength ||
        oldLength > body || newLength != body - oldLength)
        return Whole::Begun;
    Checksum sum;
    sum.Add(at, static_cast<size_t>(size - kTrailer));
    if (GetLittleEndian(trailer + 32) != sum.value())
        return Whole::Begun;
    facts->oldLength = oldLength;
    facts->newLength = newLength;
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
    KeepSystemError keep; // what it looks up is no reason of the caller's
    std::error_code error;
    std::filesystem::path whole = std::filesystem::weakly_canonical(ToFilesystemPath(path), error);
    if (error)
        whole = std::filesystem::absolute(ToFilesystemPath(path), error);
    return error ? path : FromFilesystemPath(whole);
}

bool SameName(const std::string &a, const std::string &b) {
    return SameFileName(AbsolutePath(a), AbsolutePath(b));
}

// Whether `journal` is the journal a write of the file `name` makes beside
// it, under either of the names it may have.
bool JournalBeside(const std::string &journal, const std::string &name) {
    std::string at = AbsolutePath(journal), of = AbsolutePath(name);
    std::string journalName = PathName(at), fileName = PathName(of);
    return SameFileName(PathFolder(at), PathFolder(of)) &&
           (SameFileName(journalName, fileName + kJournalSuffix) ||
            SameFileName(journalName, ShortJournalName(fileName)));
}

bool SameFile(const FileStamp &a, uint64_t device, uint64_t inode) {
    return a.device == device && a.inode == inode;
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

bool Journal::Create(const std::string &path, const FileStamp &stamp, const std::string &backup) {
    const FileOps *files = services_.files;
    path_ = JournalPath(path);
    handle_ = files->createNew(path_.c_str());
    if (!handle_)
        return false;
    // Locked before there is anything in it, and checked to be still under
    // its name: a run that found it meanwhile took it for a stopped one's.
    FileStamp made, named;
    // Named so that a later run finds them from wherever it runs.
    header_ = MakeHeader(AbsolutePath(path), stamp, backup.empty() ? "" : AbsolutePath(backup));
    if (files->tryLock(handle_) && files->stamp(handle_, &made) &&
        files->stampName(path_.c_str(), &named) && made.device == named.device &&
        made.inode == named.inode && WriteAll(services_, handle_, 0, header_.data(), header_.size()))
        return true;
    Abandon();
    return false;
}

void Journal::Abandon() {
    if (handle_)
        services_.files->removeOpen(handle_, path_.c_str());
    Keep();
}

WriteResult Journal::Fill(FileHandle file, const FileStamp &stamp, const char *data,
                          size_t length) {
    const FileOps *files = services_.files;
    // The file names its journal before the journal can be put back: a run
    // that reaches the file by another name then never takes a journal of
    // it for none of its own. Where this file system keeps no mark, a file
    // of several names is not written in place: its other names would be
    // blind to a stopped write. On a platform that keeps no marks at all,
    // only a run by the same name finds the journal.
    int set = files->mark(file, AbsolutePath(path_).c_str());
    bool marked = set == 1;
    if (set == 0 && stamp.links > 1) {
        Abandon();
        return WriteResult::Failed;
    }
    FileStamp now;
    uint64_t copied = 0;
    Checksum sum;
    sum.Add(header_.data(), header_.size());
    uint64_t start = header_.size();
    WriteResult result = WriteResult::Failed;
    if (files->stamp(file, &now)) {
        if (!SameVersion(now, stamp) && !(marked && SameContent(now, stamp)))
            result = WriteResult::Changed;
        else if (CopyRest(services_, file, handle_, start, &copied, &sum) && copied == stamp.size)
            result = WriteResult::Done;
    }
    oldLength_ = copied;
    char trailer[kTrailer];
    if (result == WriteResult::Done) {
        sum.Add(data, length);
        memcpy(trailer, kTrailerMagic, 8);
        PutLittleEndian(trailer + 8, start);
        PutLittleEndian(trailer + 16, copied);
        PutLittleEndian(trailer + 24, length);
        PutLittleEndian(trailer + 32, sum.value());
        // The mark is on the disk before the first byte of the file changes.
        if (!(WriteAll(services_, handle_, start + copied, data, length) &&
              WriteAll(services_, handle_, start + copied + length, trailer, kTrailer) &&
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
    uint64_t size = 0, start = header_.size();
    if (!handle_ || !files->size(handle_, &size) || size < start + oldLength_)
        return false;
    View view(files, handle_, size);
    return view.ok() && WriteAll(services_, file, 0, view.data() + start, oldLength_) &&
           files->setLength(file, oldLength_) && files->flush(file);
}

bool Journal::Drop(FileHandle file) {
    const FileOps *files = services_.files;
    if (!handle_)
        return true;
    // The mark goes first, and is on the disk before the journal goes: a
    // mark whose journal is missing is a journal lost, never a write done.
    // A mark that cannot go is no reason to keep the journal, which would
    // take the new content back.
    if (files->mark(file, nullptr))
        files->flush(file);
    // The name goes while the lock is held; the folder is flushed once it
    // has gone for good. A journal that cannot go is emptied, which no run
    // takes for a journal of a write begun.
    bool removed = files->removeOpen(handle_, path_.c_str());
    if (!removed && !(files->setLength(handle_, 0) && files->flush(handle_)))
        return false; // still held: what it holds can go back now
    files->close(handle_);
    handle_ = nullptr;
    if (removed)
        files->flushFolder(path_.c_str());
    return true;
}

void Journal::Keep() {
    if (handle_)
        services_.files->close(handle_);
    handle_ = nullptr;
}

namespace {

// How a journal was reached.
enum class Reached {
    Beside, // by the name beside the file's: a stopped write of ours may be there
    Marked, // by the file's mark, which anyone who may write the file could set
};

// One journal that may belong to the file `path`: put back, kept, or gone.
// Nothing is removed unless the journal proves itself ours and this
// file's: private to this user, locked by no run, its header naming this
// file's identity and a name of it beside the journal.
Recovery RecoverFrom(const WriteServices &services, const std::string &path,
                     const std::string &journalPath, Reached reached) {
    const FileOps *files = services.files;
    if (!files->nameTaken(journalPath.c_str()))
        return Recovery::None;
    // One we cannot open is another user's, or in use: beside the file, the
    // file waits; a mark that leads to it is not believed.
    FileHandle journal = files->openPrivate(journalPath.c_str());
    if (!journal)
        return reached == Reached::Beside ? Recovery::Stuck : Recovery::None;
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
    FileStamp now;
    bool found = files->stampPath(path.c_str(), &now);
    if (!found && files->nameTaken(path.c_str()))
        return Recovery::Stuck;
    if (whole == Whole::Unproven) {
        // Made but never written to (empty, no mark naming it): its run was
        // stopped before it marked or touched the file, and an empty file
        // holds nothing to lose. Anything else may be the only old content,
        // damaged, or a file of the user's that only looks like ours.
        uint64_t size = 0;
        char marked[kMarkSize];
        bool markedHere = found && files->readMark(path.c_str(), marked, sizeof marked) &&
                          SameName(marked, journalPath);
        if (reached == Reached::Beside && files->size(journal, &size) && size == 0 &&
            !markedHere) {
            closer.removed = files->removeOpen(journal, journalPath.c_str());
            return Recovery::None;
        }
        return Recovery::Stuck;
    }
    // Made for this file, beside one of its names.
    FileStamp besideName;
    bool ours = found && SameFile(now, facts.device, facts.inode) &&
                JournalBeside(journalPath, facts.name) &&
                files->stampName(facts.name.c_str(), &besideName) &&
                SameFile(besideName, facts.device, facts.inode);
    if (!ours)
        return Recovery::None; // another file's, or none's: kept, not believed
    if (whole == Whole::Begun) {
        // Cut short: its run was stopped before the file changed, if the
        // file is still what the header says; otherwise the journal is
        // damaged and the file cannot be trusted.
        if (now.size != facts.size || now.modified != facts.modified)
            return Recovery::Stuck;
        if (!facts.backup.empty() && files->ownedSafely(facts.backup.c_str(), path.c_str(), 1)) {
            FileHandle file = files->openForRead(path.c_str());
            if (file && SameBytes(files, facts.backup, file, now.size))
                DropBackup(services, facts.backup);
            if (file)
                files->close(file);
        }
        closer.removed = files->removeOpen(journal, journalPath.c_str());
        FileHandle file = files->openForWrite(path.c_str());
        if (file) {
            files->mark(file, nullptr);
            files->close(file);
        }
        return Recovery::None;
    }
    FileHandle file = files->openForWrite(path.c_str());
    if (!file)
        return Recovery::Stuck;
    FileStamp opened;
    uint64_t journalSize = facts.headerLength + facts.oldLength + facts.newLength + kTrailer;
    bool fits = files->stamp(file, &opened) && SameFile(opened, facts.device, facts.inode);
    bool valid = false;
    if (fits) {
        View old(files, journal, journalSize);
        View content(files, file, opened.size);
        const char *oldContent = old.data() + facts.headerLength;
        // Only what the stopped write can have left goes back: a file
        // repaired since, or made anew in the same place, is left alone.
        valid = old.ok() && content.ok() &&
                IsStateOfWrite(content.data(), opened.size, oldContent, facts.oldLength,
                               oldContent + facts.oldLength, facts.newLength);
    }
    // The file's own view is gone first: Windows cuts no file in view.
    bool restored = false;
    if (valid) {
        View old(files, journal, journalSize);
        restored = old.ok() &&
                   WriteAll(services, file, 0, old.data() + facts.headerLength, facts.oldLength) &&
                   files->setLength(file, facts.oldLength) && files->flush(file);
    }
    if (restored) {
        // The backup the stopped write made holds what the file holds again:
        // the next write makes its own, so this one goes rather than stay
        // beside it twice.
        if (!facts.backup.empty() && SameBytes(files, facts.backup, file, facts.oldLength))
            DropBackup(services, facts.backup);
        // The mark goes, on the disk, before the journal.
        restored = files->mark(file, nullptr) && files->flush(file);
        if (restored)
            closer.removed = files->removeOpen(journal, journalPath.c_str());
    }
    int closed = files->close(file);
    return restored && closed ? Recovery::Done : Recovery::Stuck;
}

// Whether a mark's text is the whole name of a journal of ours.
bool JournalName(const std::string &marked) {
    std::filesystem::path whole = ToFilesystemPath(marked);
    if (!whole.is_absolute() || !whole.has_filename())
        return false;
    OwnKind kind = ClassifyOwnName(FromFilesystemPath(whole.filename())).kind;
    return kind == OwnKind::Journal || kind == OwnKind::ShortJournal;
}

} // namespace

Recovery RecoverFromJournal(const WriteServices &services, const std::string &path) {
    const FileOps *files = services.files;
    std::string beside = JournalPath(path);
    Recovery result = RecoverFrom(services, path, beside, Reached::Beside);
    if (result == Recovery::Stuck)
        return result;
    // A write stopped while the file was reached by another name: only a
    // mark that names a journal of ours is followed.
    char marked[kMarkSize];
    if (!files->readMark(path.c_str(), marked, sizeof marked) || !JournalName(marked))
        return result;
    if (SameName(marked, beside) && result != Recovery::None)
        return result;
    // The mark goes before its journal does: a journal that has gone while
    // the mark stays was lost, and the file may be torn.
    if (!files->nameTaken(marked))
        return Recovery::Stuck;
    Recovery other = RecoverFrom(services, path, marked, Reached::Marked);
    return other == Recovery::None ? result : other;
}
