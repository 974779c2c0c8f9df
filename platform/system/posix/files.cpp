// POSIX files: implements files.h (the FileOps table).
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

namespace {

FileHandle ToHandle(int fd) { return reinterpret_cast<FileHandle>(static_cast<intptr_t>(fd) + 1); }
int ToFd(FileHandle file) { return static_cast<int>(reinterpret_cast<intptr_t>(file) - 1); }

// Opens a regular file and takes the exclusive lock; -1 on failure.
int OpenExclusive(const char *path, int flags) {
    int fd = open(path, flags | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

FileHandle PosixOpenForRead(const char *path) {
    if (!*path)
        return nullptr;
    int fd = OpenExclusive(path, O_RDONLY | O_CREAT);
    return fd < 0 ? nullptr : ToHandle(fd);
}

FileHandle PosixOpenForWrite(const char *path) {
    if (!*path)
        return nullptr;
    int fd = OpenExclusive(path, O_RDWR);
    return fd < 0 ? nullptr : ToHandle(fd);
}

int PosixSize(FileHandle file, uint64_t *size) {
    struct stat st;
    if (fstat(ToFd(file), &st) != 0 || st.st_size < 0)
        return 0;
    *size = static_cast<uint64_t>(st.st_size);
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

int PosixClose(FileHandle file) { return close(ToFd(file)) == 0; }

int PosixAttributes(const char *path, unsigned *attributes) {
    struct stat st;
    if (!*path || stat(path, &st) != 0)
        return 0;
    unsigned a = 0;
    if (S_ISDIR(st.st_mode))
        a |= FILE_ATTRIBUTE_DIRECTORY;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        a |= FILE_ATTRIBUTE_READONLY;
    *attributes = a;
    return 1;
}

// Copies the content, permissions and modification time, as CopyFile
// does; a target that is read-only is not overwritten. A copy that fails
// half way leaves no partial new file behind.
int PosixCopy(const char *from, const char *to) {
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return 0;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return 0;
    }
    unsigned targetAttributes;
    bool existed = PosixAttributes(to, &targetAttributes);
    if (existed && (targetAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
        close(in);
        return 0;
    }
    int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        close(in);
        return 0;
    }
    bool ok = true;
    static char buffer[1 << 16];
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    if (ok) {
        fchmod(out, st.st_mode & 07777);
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(out, times);
    }
    ok = close(out) == 0 && ok;
    close(in);
    if (!ok && !existed)
        unlink(to);
    return ok;
}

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

// Touching a mapped page past the end of a file that shrank raises SIGBUS;
// while a view is being looked at, that jumps back out instead.
sigjmp_buf g_lookJump;
volatile sig_atomic_t g_looking = 0;

void OnBusError(int signal) {
    if (g_looking)
        siglongjmp(g_lookJump, 1);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

} // namespace

int LookAtView(const void *view, uint64_t size, ViewLook look, void *context) {
    struct sigaction action = {}, previous;
    action.sa_handler = OnBusError;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGBUS, &action, &previous) != 0)
        return -1;
    volatile int result = -1; // kept across the jump
    if (sigsetjmp(g_lookJump, 1) == 0) {
        g_looking = 1;
        result = look(static_cast<const char *>(view), static_cast<size_t>(size), context);
    }
    g_looking = 0;
    sigaction(SIGBUS, &previous, nullptr);
    return result;
}

const FileOps g_nativeFileOps = {
    PosixOpenForRead, PosixOpenForWrite, PosixSize,       PosixRead,       PosixWriteAt,
    PosixSetLength,   PosixClose,        PosixAttributes, PosixCopy,       PosixMapForRead,
    PosixUnmap,
};

const FileOps *g_fileOps = &g_nativeFileOps;
