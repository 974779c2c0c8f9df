// POSIX files: implements files.h (the FileOps table), with replace.cpp.
// Read-only means that no write permission bit is set (as chmod a-w leaves
// it), whoever runs the program; "no sharing" is an exclusive advisory lock.
#include "platform/system/files.h"

#include <errno.h>
#include <setjmp.h>
#include <signal.h>
#include <fcntl.h>
#include <acl/libacl.h>
#include <sys/acl.h>
#include <string.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "platform/system/posix/fd.h"
#include "platform/system/posix/replace.h"

void Descriptor::reset(int fd) {
    if (fd_ >= 0)
        close(fd_);
    fd_ = fd;
}

std::string FolderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// The descriptor a held folder's own path names (/proc/self/fd/N), or -1.
int HeldDescriptor(const char *path, const char **rest) {
    const size_t prefix = sizeof kHeldFolders - 1;
    if (strncmp(path, kHeldFolders, prefix) != 0)
        return -1;
    const char *at = path + prefix;
    long fd = 0;
    const char *digits = at;
    for (; *at >= '0' && *at <= '9'; ++at) {
        fd = fd * 10 + (*at - '0');
        if (fd > INT32_MAX)
            return -1;
    }
    if (at == digits || (*at && *at != '/'))
        return -1;
    *rest = at;
    return static_cast<int>(fd);
}

} // namespace

AtPath AtOf(const char *path) {
    const char *rest = nullptr;
    int fd = HeldDescriptor(path, &rest);
    if (fd < 0 || *rest != '/')
        return {AT_FDCWD, path};
    while (*rest == '/')
        ++rest;
    // The folder itself keeps its path: an empty name is no name for *at().
    return *rest ? AtPath{fd, rest} : AtPath{AT_FDCWD, path};
}

AtPath FolderAt(const char *path, std::string *folder) {
    *folder = FolderOf(path);
    const char *rest = nullptr;
    int fd = HeldDescriptor(folder->c_str(), &rest);
    if (fd >= 0 && !*rest)
        return {fd, "."};
    return AtOf(folder->c_str());
}

namespace {

// Takes a descriptor opened without blocking (so that a FIFO never waits
// for a writer) and keeps it only for a regular file, under the exclusive
// lock; -1 otherwise. `regular`: it was looked at before it was opened
// (OpenRegularName), so that only the lock is left to take.
int KeepRegularFile(int fd, bool regular = false) {
    if (fd < 0)
        return -1;
    struct stat st;
    // O_NONBLOCK stays: on a regular file it only makes an open that meets
    // another program's lease fail at once instead of waiting.
    if ((!regular && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) ||
        flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

const int kOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A path through a held folder (holdFolder) names a file a walk found,
// which is never reached through a link.
bool ThroughHold(const char *path) {
    return strncmp(path, kHeldFolders, sizeof kHeldFolders - 1) == 0;
}

// The name is first taken with O_PATH, which opens nothing (a FIFO waits
// for no writer, a device never hears of it) and follows no link, and
// looked at; only a regular file (of the identity `found`, when given) is
// then opened with `flags`, through that very descriptor, so that nothing
// swapped in meanwhile is what gets opened. -1 otherwise; what the name
// bore goes to `bore`, where given.
int OpenRegularName(const char *path, int flags, const FileStamp *found,
                    struct stat *bore = nullptr) {
    if (!*path)
        return -1;
    AtPath at = AtOf(path);
    Descriptor name(openat(at.dir, at.name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (name.get() < 0 || fstat(name.get(), &st) != 0)
        return -1;
    if (bore)
        *bore = st;
    if (!S_ISREG(st.st_mode) ||
        (found && (st.st_dev != found->device || st.st_ino != found->inode))) {
        // What an open that follows no link says of one; nothing for the rest,
        // which no call refused.
        errno = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : 0;
        return -1;
    }
    std::string named = kHeldFolders + std::to_string(name.get());
    return open(named.c_str(), flags | kOpenFlags);
}

// A missing file is created empty, but only as a new file of that very
// name: a link that leads nowhere is never followed to create its target.
FileHandle PosixOpenForRead(const char *path) {
    if (!*path)
        return nullptr;
    int fd = open(path, O_RDONLY | kOpenFlags);
    if (fd < 0 && errno == ENOENT)
        fd = open(path, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenFlags, 0666);
    fd = KeepRegularFile(fd);
    return fd < 0 ? nullptr : ToHandle(fd);
}

// An overlay file system opens a file of its lower layer for writing by
// copying it up: the file opened is then a new one, without the file's
// other names, and writing it would part them.
bool OpenMadeACopy(int fd, const struct stat &before) {
    struct stat after;
    struct statfs fs;
    return fstat(fd, &after) == 0 &&
           (after.st_dev != before.st_dev || after.st_ino != before.st_ino) &&
           fstatfs(fd, &fs) == 0 && fs.f_type == OVERLAYFS_SUPER_MAGIC;
}

const char kCapability[] = "security.capability";

void NotePrivileges(PosixFile *file) {
    // Most files have no capability: that is no failure of the open's.
    int error = errno;
    struct stat st;
    if (fstat(file->fd, &st) == 0)
        file->setId = st.st_mode & 06000;
    ssize_t size = fgetxattr(file->fd, kCapability, nullptr, 0);
    if (size > 0) {
        file->capability.assign(static_cast<size_t>(size), '\0');
        if (fgetxattr(file->fd, kCapability, file->capability.data(), file->capability.size()) !=
            size)
            file->capability.clear();
    }
    errno = error;
    file->privileged = file->setId || !file->capability.empty();
}

void GiveBackPrivileges(const PosixFile *file) {
    if (!file->privileged)
        return;
    struct stat st;
    if (fstat(file->fd, &st) == 0 && (st.st_mode & 06000) != file->setId)
        fchmod(file->fd, (st.st_mode & 01777) | file->setId);
    if (!file->capability.empty() && fgetxattr(file->fd, kCapability, nullptr, 0) < 0)
        fsetxattr(file->fd, kCapability, file->capability.data(), file->capability.size(), 0);
}

bool OthersMayWrite(const char *path, const struct stat &st);

// A file with set-id bits or capabilities that someone else may write (its
// owner, when that is not this user) is not written where it lies: a write
// clears them, and giving them back after it could give them to what that
// someone wrote meanwhile. Members of a set-group-ID file's own group gain
// nothing from its bit; a user who may not give them back gives nothing.
bool MayWriteInPlace(int fd, const char *path) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    bool capability = fgetxattr(fd, kCapability, nullptr, 0) >= 0;
    errno = 0;
    if (st.st_uid != geteuid())
        return geteuid() != 0 || (!capability && (st.st_mode & 06000) == 0);
    if (capability || (st.st_mode & S_ISUID))
        return !OthersMayWrite(path, st);
    return !(st.st_mode & S_ISGID) || !(st.st_mode & S_IWOTH);
}

FileHandle PosixOpenForWrite(const char *path) {
    if (!*path)
        return nullptr;
    struct stat before;
    bool held = ThroughHold(path);
    // Through a hold, the name is looked at as it is opened.
    bool known = held || stat(path, &before) == 0;
    int fd = held ? KeepRegularFile(OpenRegularName(path, O_RDWR, nullptr, &before), true)
                  : KeepRegularFile(open(path, O_RDWR | kOpenFlags));
    if (fd >= 0 && known && OpenMadeACopy(fd, before)) {
        close(fd);
        return nullptr;
    }
    if (fd >= 0 && !MayWriteInPlace(fd, path)) {
        close(fd);
        errno = EPERM;
        return nullptr;
    }
    if (fd < 0)
        return nullptr;
    FileHandle handle = ToHandle(fd);
    NotePrivileges(FileOf(handle));
    return handle;
}

int PosixSize(FileHandle file, uint64_t *size) {
    struct stat st;
    if (fstat(ToFd(file), &st) != 0 || st.st_size < 0)
        return 0;
    *size = static_cast<uint64_t>(st.st_size);
    return 1;
}

int PosixStamp(FileHandle file, FileStamp *stamp) {
    struct stat st;
    if (fstat(ToFd(file), &st) != 0)
        return 0;
    *stamp = StampOf(st);
    return 1;
}

int PosixStampPath(const char *path, FileStamp *stamp) {
    struct stat st;
    AtPath at = AtOf(path);
    if (!*path || fstatat(at.dir, at.name, &st, 0) != 0)
        return 0;
    *stamp = StampOf(st);
    return 1;
}

int PosixStampName(const char *path, FileStamp *stamp) {
    struct stat st;
    AtPath at = AtOf(path);
    if (!*path || fstatat(at.dir, at.name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return 0;
    *stamp = StampOf(st);
    return 1;
}

int PosixRead(FileHandle file, void *buffer, uint32_t size, uint32_t *got) {
    uint32_t total = 0;
    while (total < size) {
        ssize_t n = read(ToFd(file), static_cast<char *>(buffer) + total, size - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *got = total;
            return 0;
        }
        if (n == 0)
            break;
        total += static_cast<uint32_t>(n);
    }
    *got = total;
    return 1;
}

int PosixWriteAt(FileHandle file, uint64_t offset, const void *data, uint32_t size,
                 uint32_t *written) {
    uint32_t total = 0;
    while (total < size) {
        ssize_t n = pwrite(ToFd(file), static_cast<const char *>(data) + total, size - total,
                           static_cast<off_t>(offset + total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *written = total;
            return 0;
        }
        total += static_cast<uint32_t>(n);
    }
    *written = total;
    return 1;
}

// Blocks for the whole range, each the file's own: a reflinked copy's
// shared blocks are copied now (xfs), so that writing over them later needs
// no space. A file system that copies every block it writes (btrfs) cannot
// set that space aside; there the free space has to hold it, twice over
// (the new content, and the old put back should the write fail), or the
// file is not touched. A file system that allocates nothing beforehand
// (fallocate unsupported) has to do as it is.
int Reserve(int fd, const struct stat &st, uint64_t length) {
    if (length == 0 || length > static_cast<uint64_t>(INT64_MAX))
        return length == 0;
    off_t end = static_cast<off_t>(length);
    if (fallocate(fd, FALLOC_FL_UNSHARE_RANGE | FALLOC_FL_KEEP_SIZE, 0, end) != 0) {
        if (errno != EOPNOTSUPP && errno != EINVAL)
            return 0;
        if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, end) != 0 && errno != EOPNOTSUPP &&
            errno != EINVAL)
            return 0;
    }
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0 || fs.f_type != BTRFS_SUPER_MAGIC)
        return 1;
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_NOCOW_FL))
        return 1; // written where it lies
    uint64_t size = static_cast<uint64_t>(st.st_size);
    uint64_t over = length < size ? length : size;
    uint64_t block = fs.f_bsize ? static_cast<uint64_t>(fs.f_bsize) : 4096;
    uint64_t needed = 2 * ((over + block - 1) / block * block) + (uint64_t(1) << 20);
    uint64_t free = static_cast<uint64_t>(fs.f_bavail) * block;
    if (free < needed) {
        errno = ENOSPC;
        return 0;
    }
    return 1;
}

int PosixReserve(FileHandle file, uint64_t length) {
    struct stat st;
    return fstat(ToFd(file), &st) == 0 && Reserve(ToFd(file), st, length);
}

int PosixSetLength(FileHandle file, uint64_t length) {
    int fd = ToFd(file);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return 0;
    // Growing reserves the space first, so that the writes that follow
    // cannot run out of it half way.
    if (static_cast<uint64_t>(st.st_size) < length && !Reserve(fd, st, length))
        return 0;
    return ftruncate(fd, static_cast<off_t>(length)) == 0;
}

int PosixFlush(FileHandle file) {
    GiveBackPrivileges(FileOf(file));
    return fsync(ToFd(file)) == 0;
}


int PosixClose(FileHandle file) {
    if (!file)
        return 0;
    PosixFile *open = FileOf(file);
    ForgetAfterContent(open);
    if (open->lockFd >= 0)
        close(open->lockFd);
    int closed = close(open->fd);
    delete open;
    return closed == 0;
}

int PosixAttributes(const char *path, unsigned *attributes) {
    struct stat st;
    AtPath at = AtOf(path);
    if (!*path || fstatat(at.dir, at.name, &st, 0) != 0)
        return 0;
    unsigned a = 0;
    if (S_ISDIR(st.st_mode))
        a |= FILE_ATTRIBUTE_DIRECTORY;
    else if (!S_ISREG(st.st_mode))
        a |= FILE_ATTRIBUTE_DEVICE;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        a |= FILE_ATTRIBUTE_READONLY;
    *attributes = a;
    return 1;
}

// Anything at all under the name counts, a link that leads nowhere too;
// a name that cannot be looked at is taken as taken. A free name is an
// answer, not a failure: it leaves no reason behind for a later error.
int PosixNameTaken(const char *path) {
    struct stat st;
    int error = errno;
    AtPath at = AtOf(path);
    if (!*path || fstatat(at.dir, at.name, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return 1;
    errno = error;
    return 0;
}

// Private from the first instant (a folder's default ACL gives a file made
// with mode 0600 no entry that is in effect), and then without the
// entries themselves, which a later chmod would bring to life.
FileHandle PosixCreateNew(const char *path) {
    if (!*path)
        return nullptr;
    AtPath at = AtOf(path);
    int fd = openat(at.dir, at.name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 && !SetPlainMode(fd, 0600)) {
        unlinkat(at.dir, at.name, 0);
        close(fd);
        return nullptr;
    }
    return fd < 0 ? nullptr : ToHandle(fd);
}

// A regular file of one name, opened not through a link; with `mine`,
// also this user's own and private to it.
FileHandle OpenSingle(const char *path, bool mine) {
    if (!*path)
        return nullptr;
    AtPath at = AtOf(path);
    int fd = openat(at.dir, at.name, O_RDONLY | O_NOFOLLOW | kOpenFlags);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        (mine && (st.st_uid != geteuid() || (st.st_mode & 077) != 0))) {
        close(fd);
        errno = 0; // refused by us, not by the system: no reason of its own
        return nullptr;
    }
    return ToHandle(fd);
}

FileHandle PosixOpenPrivate(const char *path) { return OpenSingle(path, true); }
FileHandle PosixOpenSingle(const char *path) { return OpenSingle(path, false); }

FileHandle PosixOpenFound(const char *path, const FileStamp *found, int exclusive) {
    int fd = OpenRegularName(path, O_RDONLY, found);
    if (exclusive)
        fd = KeepRegularFile(fd, true);
    return fd < 0 ? nullptr : ToHandle(fd);
}

int PosixRemove(const char *path) {
    if (!*path)
        return 0;
    AtPath at = AtOf(path);
    return unlinkat(at.dir, at.name, 0) == 0;
}

int PosixFlushFolder(const char *path) { return FlushFolderOf(path); }

// A private read-only mapping; the pages come straight from the page
// cache, so looking at a file costs no copy and no fresh memory.
int PosixMapForRead(FileHandle file, uint64_t size, const void **view) {
    if (size == 0 || size > SIZE_MAX)
        return 0;
    int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
    flags |= MAP_POPULATE; // one call sets up every page instead of a fault per few pages
#endif
    void *mapped = mmap(nullptr, static_cast<size_t>(size), PROT_READ, flags, ToFd(file), 0);
    if (mapped == MAP_FAILED)
        return 0;
    *view = mapped;
    return 1;
}

void PosixUnmap(const void *view, uint64_t size) {
    munmap(const_cast<void *>(view), static_cast<size_t>(size));
}

// flock, not fcntl: its lock belongs to the open file, so closing another
// descriptor of the same file in this process does not let it go.
// A new file of createTemp's holds its lock already, through its second open.
int PosixTryLock(FileHandle file) {
    return (file && FileOf(file)->lockFd >= 0) || flock(ToFd(file), LOCK_EX | LOCK_NB) == 0;
}

// In the user namespace, which every file system with extended attributes
// keeps for regular files and the file's writer may set.
const char kMarkAttribute[] = "user.sivrane.journal";

int PosixMark(FileHandle file, const char *value) {
    if (value)
        return fsetxattr(ToFd(file), kMarkAttribute, value, strlen(value), 0) == 0;
    return fremovexattr(ToFd(file), kMarkAttribute) == 0 || errno == ENODATA;
}

// Another user may write a file through its group or other bits, or
// through a named entry of its ACL whose mask lets writing through.
bool OthersMayWrite(const char *path, const struct stat &st) {
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return true;
    acl_t acl = acl_get_file(path, ACL_TYPE_ACCESS);
    if (!acl)
        return errno != ENOTSUP && errno != ENOSYS;
    bool others = false, masked = false;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t permissions;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &permissions) != 0)
            continue;
        int write = acl_get_perm(permissions, ACL_WRITE);
        if (tag == ACL_MASK)
            masked = write != 1;
        else if ((tag == ACL_USER || tag == ACL_GROUP) && write == 1)
            others = true;
    }
    acl_free(acl);
    return others && !masked;
}

int PosixOwnedSafely(const char *path, const char *ownerOf, int alone) {
    struct stat st, owner;
    AtPath at = AtOf(path), of = AtOf(ownerOf);
    if (fstatat(at.dir, at.name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return 0;
    bool ours = st.st_uid == geteuid() ||
                (fstatat(of.dir, of.name, &owner, 0) == 0 && st.st_uid == owner.st_uid);
    return ours && (!alone || !OthersMayWrite(path, st));
}

int PosixRemoveOpen(FileHandle, const char *path) {
    AtPath at = AtOf(path);
    return unlinkat(at.dir, at.name, 0) == 0;
}

// Whether a held folder can be named through /proc at all, asked once: the
// answer is the system's, the same for every folder.
bool HeldFoldersNamed(int fd) {
    static const bool named = [fd] {
        struct stat st;
        std::string path = kHeldFolders + std::to_string(fd);
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }();
    return named;
}

// Each part below the folder given is opened from the one before with
// O_NOFOLLOW, so no link is taken; the folder is then named through the
// process's own descriptor of it.
FileHandle PosixHoldFolder(const char *path, size_t from, char *out, size_t outSize) {
    std::string whole = path;
    if (from > whole.size())
        return nullptr;
    std::string root = whole.substr(0, from);
    Descriptor folder(open(root.empty() ? "." : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (size_t at = from; folder.get() >= 0 && at < whole.size();) {
        size_t end = whole.find('/', at);
        if (end == std::string::npos)
            end = whole.size();
        std::string part = whole.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return nullptr; // never above where it was found
        folder.reset(openat(folder.get(), part.c_str(),
                            O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (folder.get() < 0)
        return nullptr;
    std::string named = kHeldFolders + std::to_string(folder.get());
    // Opened as a folder (O_DIRECTORY): only whether /proc names it is left.
    if (named.size() >= outSize || !HeldFoldersNamed(folder.get()))
        return nullptr; // no /proc: the folder cannot be named safely
    memcpy(out, named.c_str(), named.size() + 1);
    return ToHandle(folder.release());
}

void PosixReleaseFolder(FileHandle hold) {
    if (hold)
        PosixClose(hold);
}

// Names are bytes, spelt one way only: the path is the name.
int PosixRealName(const char *path, char *out, size_t outSize) {
    size_t length = strlen(path);
    if (length + 1 > outSize)
        return 0;
    memcpy(out, path, length + 1);
    return 1;
}

int PosixBornAt(const char *path, int64_t *born) {
    struct statx st;
    AtPath at = AtOf(path);
    if (statx(at.dir, at.name, AT_SYMLINK_NOFOLLOW, STATX_BTIME, &st) != 0 ||
        !(st.stx_mask & STATX_BTIME))
        return 0;
    *born = static_cast<int64_t>(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
    return 1;
}

// What a backup says of the write it was made for.
const char kNoteAttribute[] = "user.sivrane.written";

int PosixSetNote(const char *path, const char *value) {
    if (value)
        return lsetxattr(path, kNoteAttribute, value, strlen(value), 0) == 0;
    return lremovexattr(path, kNoteAttribute) == 0 || errno == ENODATA;
}

// One of our attributes into `value` (`size` bytes, NUL ended), through a
// link or not; 0 when there is none.
int ReadAttribute(const char *path, const char *name, bool follow, char *value, size_t size) {
    if (size == 0)
        return 0;
    int error = errno;
    ssize_t n = follow ? getxattr(path, name, value, size - 1)
                       : lgetxattr(path, name, value, size - 1);
    // None there, or none kept here: an answer, which leaves no reason
    // behind for a later error.
    if (n < 0 && (errno == ENODATA || errno == ENOTSUP))
        errno = error;
    if (n <= 0)
        return 0;
    value[n] = '\0';
    return 1;
}

int PosixReadNote(const char *path, char *value, size_t size) {
    return ReadAttribute(path, kNoteAttribute, false, value, size);
}

int PosixCopyTimes(const char *from, const char *to) {
    struct stat st;
    AtPath source = AtOf(from), target = AtOf(to);
    if (fstatat(source.dir, source.name, &st, 0) != 0)
        return 0;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    return utimensat(target.dir, target.name, times, 0) == 0;
}

int PosixReadMark(const char *path, char *value, size_t size) {
    return ReadAttribute(path, kMarkAttribute, true, value, size);
}

int PosixReadWork(const char *path, char *value, size_t size) {
    return ReadAttribute(path, kWorkAttribute, false, value, size);
}

int PosixUnmarkWork(FileHandle file) {
    return fremovexattr(ToFd(file), kWorkAttribute) == 0 || errno == ENODATA ||
           errno == ENOTSUP;
}

// The read-only open that holds a new file's lock, which no read lease
// takes for a writer; for any other file, the same open file, so the same
// flock: it lasts until both are closed.
FileHandle PosixKeepLock(FileHandle file) {
    PosixFile *from = FileOf(file);
    int fd = from->lockFd;
    from->lockFd = -1;
    if (fd < 0)
        fd = fcntl(from->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    // What the new file waits for goes with its lock, past its close.
    FileHandle held = ToHandle(fd);
    FileOf(held)->after = from->after;
    FileOf(held)->plainNew = from->plainNew;
    from->after = nullptr;
    return held;
}

// Touching a mapped page past the end of a file that shrank raises SIGBUS,
// in the thread that touched it; while that thread looks at a view, it
// jumps back out instead. The handler stays for the life of the process,
// so that threads looking at once never undo each other's.
thread_local sigjmp_buf t_lookJump;
thread_local volatile sig_atomic_t t_looking = 0;
struct sigaction g_previousBusAction;

void OnBusError(int signal, siginfo_t *info, void *context) {
    if (t_looking)
        siglongjmp(t_lookJump, 1);
    // Not ours: what would have happened without us.
    if (g_previousBusAction.sa_flags & SA_SIGINFO) {
        g_previousBusAction.sa_sigaction(signal, info, context);
        return;
    }
    if (g_previousBusAction.sa_handler != SIG_DFL && g_previousBusAction.sa_handler != SIG_IGN) {
        g_previousBusAction.sa_handler(signal);
        return;
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

bool CatchBusErrors() {
    static const bool installed = [] {
        struct sigaction action = {};
        action.sa_sigaction = OnBusError;
        // Not blocked while handled: the jump out then leaves the thread's
        // signal mask as it was, with no call to save and restore it.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, &action, &g_previousBusAction) == 0;
    }();
    return installed;
}

} // namespace


int LookAtView(const void *view, uint64_t size, ViewLook look, void *context) {
    if (!CatchBusErrors())
        return -1;
    volatile int result = -1; // kept across the jump
    if (sigsetjmp(t_lookJump, 0) == 0) {
        t_looking = 1;
        result = look(static_cast<const char *>(view), static_cast<size_t>(size), context);
    }
    t_looking = 0;
    return result;
}

const FileOps g_nativeFileOps = {
    .openForRead = PosixOpenForRead,
    .openForWrite = PosixOpenForWrite,
    .size = PosixSize,
    .stamp = PosixStamp,
    .stampPath = PosixStampPath,
    .stampName = PosixStampName,
    .read = PosixRead,
    .writeAt = PosixWriteAt,
    .setLength = PosixSetLength,
    .flush = PosixFlush,
    .close = PosixClose,
    .attributes = PosixAttributes,
    .nameTaken = PosixNameTaken,
    .createNew = PosixCreateNew,
    .openPrivate = PosixOpenPrivate,
    .openSingle = PosixOpenSingle,
    .createTemp = PosixCreateTemp,
    .swapTarget = PosixSwapTarget,
    .prepareNewFile = PosixPrepareNewFile,
    .linkName = PosixLinkName,
    .exchangeNames = PosixExchangeNames,
    .moveName = PosixMoveName,
    .markName = PosixMarkName,
    .swapWays = PosixSwapWays,
    .copyBackup = PosixCopyBackup,
    .remove = PosixRemove,
    .flushFolder = PosixFlushFolder,
    .mapForRead = PosixMapForRead,
    .unmap = PosixUnmap,
    .tryLock = PosixTryLock,
    .mark = PosixMark,
    .readMark = PosixReadMark,
    .ownedSafely = PosixOwnedSafely,
    .bornAt = PosixBornAt,
    .removeOpen = PosixRemoveOpen,
    .holdFolder = PosixHoldFolder,
    .releaseFolder = PosixReleaseFolder,
    .reserve = PosixReserve,
    .realName = PosixRealName,
    .flushTogether = PosixFlushTogether,
    .setNote = PosixSetNote,
    .readNote = PosixReadNote,
    .copyTimes = PosixCopyTimes,
    .readWork = PosixReadWork,
    .unmarkWork = PosixUnmarkWork,
    .keepLock = PosixKeepLock,
    .openFound = PosixOpenFound,
    .listFolder = NativeListFolder,
};

const FileOps *g_fileOps = &g_nativeFileOps;
