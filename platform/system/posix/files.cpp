// POSIX files: implements files.h (the FileOps table), with replace.cpp.
// Read-only means that no write permission bit is set (as chmod a-w leaves
// it), whoever runs the program; "no sharing" is an exclusive advisory lock.
#include "platform/system/files.h"

#include <errno.h>
#include <setjmp.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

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

// Takes a descriptor opened without blocking (so that a FIFO never waits
// for a writer) and keeps it only for a regular file, under the exclusive
// lock; -1 otherwise.
int KeepRegularFile(int fd) {
    if (fd < 0)
        return -1;
    struct stat st;
    // O_NONBLOCK stays: on a regular file it only makes an open that meets
    // another program's lease fail at once instead of waiting.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

const int kOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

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

FileHandle PosixOpenForWrite(const char *path) {
    if (!*path)
        return nullptr;
    int fd = KeepRegularFile(open(path, O_RDWR | kOpenFlags));
    return fd < 0 ? nullptr : ToHandle(fd);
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
    if (!*path || stat(path, &st) != 0)
        return 0;
    *stamp = StampOf(st);
    return 1;
}

int PosixStampName(const char *path, FileStamp *stamp) {
    struct stat st;
    if (!*path || lstat(path, &st) != 0 || !S_ISREG(st.st_mode))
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

int PosixSetLength(FileHandle file, uint64_t length) {
    int fd = ToFd(file);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return 0;
    if (static_cast<uint64_t>(st.st_size) < length) {
        // Reserve the blocks, so that the writes that follow cannot run out
        // of space half way; some file systems cannot, and then a plain
        // extension has to do.
        int rc = posix_fallocate(fd, 0, static_cast<off_t>(length));
        if (rc == 0)
            return 1;
        if (rc != EOPNOTSUPP && rc != EINVAL)
            return 0;
    }
    return ftruncate(fd, static_cast<off_t>(length)) == 0;
}

int PosixFlush(FileHandle file) { return fsync(ToFd(file)) == 0; }

int PosixClose(FileHandle file) { return close(ToFd(file)) == 0; }

int PosixAttributes(const char *path, unsigned *attributes) {
    struct stat st;
    if (!*path || stat(path, &st) != 0)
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
// a name that cannot be looked at is taken as taken.
int PosixNameTaken(const char *path) {
    struct stat st;
    return !*path || lstat(path, &st) == 0 || errno != ENOENT;
}

FileHandle PosixCreateNew(const char *path) {
    if (!*path)
        return nullptr;
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd < 0 ? nullptr : ToHandle(fd);
}

// A regular file of one name, opened not through a link; with `mine`,
// also this user's own and private to it.
FileHandle OpenSingle(const char *path, bool mine) {
    if (!*path)
        return nullptr;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | kOpenFlags);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        (mine && (st.st_uid != geteuid() || (st.st_mode & 077) != 0))) {
        close(fd);
        return nullptr;
    }
    return ToHandle(fd);
}

FileHandle PosixOpenPrivate(const char *path) { return OpenSingle(path, true); }
FileHandle PosixOpenSingle(const char *path) { return OpenSingle(path, false); }

int PosixRemove(const char *path) { return *path && unlink(path) == 0; }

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
        action.sa_flags = SA_SIGINFO;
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
    if (sigsetjmp(t_lookJump, 1) == 0) {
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
    .replace = PosixReplace,
    .copyBackup = PosixCopyBackup,
    .remove = PosixRemove,
    .flushFolder = PosixFlushFolder,
    .mapForRead = PosixMapForRead,
    .unmap = PosixUnmap,
    .realName = [](const char *p, char *out, size_t n) { size_t i = 0; for (; p[i] && i + 1 < n; ++i) out[i] = p[i]; if (n) out[i] = '\0'; return n && !p[i] ? 1 : 0; }, // names are as given
};

const FileOps *g_fileOps = &g_nativeFileOps;
