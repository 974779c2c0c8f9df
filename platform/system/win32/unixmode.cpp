// Under Wine: implements unixmode.h with Linux's own system calls, made
// directly (int 0x80): Wine hands them to the kernel untouched. Elsewhere
// nothing is available.
#include "platform/system/win32/unixmode.h"

#include <stdio.h>
#include <winternl.h>

#include <string>

namespace unixmode {

#if defined(__i386__)
namespace {

long LinuxCall(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
    long result;
    asm volatile("int $0x80"
                 : "=a"(result)
                 : "a"(number), "b"(a), "c"(b), "d"(c), "S"(d), "D"(e)
                 : "memory");
    return result;
}

// Linux's i386 call numbers and flags, and the leading part of its statx
// record (256 bytes in all).
enum : long {
    kOpen = 5,
    kClose = 6,
    kReadlink = 85,
    kFchmod = 94,
    kFchown = 207,
    kStatx = 383
};
const long kAtCwd = -100, kEmptyPath = 0x1000, kBasicStats = 0x7ff;
const long kReadOnlyNoFollow = 0x20000 /* O_NOFOLLOW */ | 0x800 /* O_NONBLOCK */ |
                               0x80000 /* O_CLOEXEC */;
struct Statx {
    uint32_t mask, blockSize;
    uint64_t attributes;
    uint32_t links, uid, gid;
    uint16_t mode, spare;
    uint64_t inode;
    char times[128 - 40];
    uint32_t rdevMajor, rdevMinor, devMajor, devMinor;
    char rest[256 - 144];
};

} // namespace

bool Available() {
    static const bool wine =
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr &&
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name") != nullptr;
    return wine;
}

namespace {

// A Unix descriptor of the handle's own file (Wine's export), ours to
// close; -1 when there is none.
long HandleFd(HANDLE file) {
    typedef long(__cdecl * HandleToFd)(HANDLE, unsigned, int *, unsigned *);
    static const auto toFd = reinterpret_cast<HandleToFd>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_server_handle_to_fd")));
    int fd = -1;
    unsigned options = 0;
    if (!Available() || !toFd || toFd(file, 0, &fd, &options) != 0 || fd < 0)
        return -1;
    return fd;
}

// Gives `access` through a descriptor of the file itself.
bool GiveThrough(long fd, const Access &access) {
    Statx st = {};
    if (LinuxCall(kStatx, fd, reinterpret_cast<long>(""), kEmptyPath, kBasicStats,
                  reinterpret_cast<long>(&st)) != 0)
        return false;
    bool owned = (access.uid == UINT32_MAX || access.uid == st.uid) &&
                 (access.gid == UINT32_MAX || access.gid == st.gid);
    return (owned || LinuxCall(kFchown, fd, static_cast<long>(access.uid),
                               static_cast<long>(access.gid)) == 0) &&
           LinuxCall(kFchmod, fd, static_cast<long>(access.mode)) == 0;
}

} // namespace

std::string UnixName(const char *path) {
    typedef char *(__cdecl * UnixFileName)(const wchar_t *);
    auto unixFileName = reinterpret_cast<UnixFileName>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (!unixFileName || length <= 0)
        return "";
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, wide.data(), length);
    char *name = unixFileName(wide.c_str());
    if (!name)
        return "";
    std::string found = name;
    HeapFree(GetProcessHeap(), 0, name);
    return found;
}

bool OfOpen(HANDLE file, Access *access) {
    long fd = HandleFd(file);
    if (fd < 0)
        return false;
    Statx st = {};
    bool got = LinuxCall(kStatx, fd, reinterpret_cast<long>(""), kEmptyPath, kBasicStats,
                         reinterpret_cast<long>(&st)) == 0;
    LinuxCall(kClose, fd);
    if (got)
        *access = {st.uid, st.gid, st.mode & 0777u};
    return got;
}

bool Of(const char *path, Access *access) {
    std::string name = UnixName(path);
    Statx st = {};
    if (name.empty() ||
        LinuxCall(kStatx, kAtCwd, reinterpret_cast<long>(name.c_str()), 0, kBasicStats,
                  reinterpret_cast<long>(&st)) != 0)
        return false;
    *access = {st.uid, st.gid, st.mode & 0777u};
    return true;
}

// The owner and group go first, since a change of them clears mode bits.
// The handle's own descriptor is the file itself; without one, the name is
// opened and must still be the file held.
bool Give(HANDLE file, const char *path, const Access &access) {
    long own = HandleFd(file);
    if (own >= 0) {
        bool given = GiveThrough(own, access);
        LinuxCall(kClose, own);
        if (given)
            return true;
    }
    // The file's index alone: a whole GetFileInformationByHandle would ask
    // Wine's mount manager for the volume too.
    FILE_INTERNAL_INFORMATION internal;
    IO_STATUS_BLOCK io;
    std::string name = UnixName(path);
    if (name.empty() || NtQueryInformationFile(file, &io, &internal, sizeof internal,
                                               FileInternalInformation) != 0)
        return false;
    long fd = LinuxCall(kOpen, reinterpret_cast<long>(name.c_str()), kReadOnlyNoFollow);
    if (fd < 0)
        return false;
    Statx st = {};
    uint64_t index = static_cast<uint64_t>(internal.IndexNumber.QuadPart);
    bool held = LinuxCall(kStatx, fd, reinterpret_cast<long>(""), kEmptyPath, kBasicStats,
                          reinterpret_cast<long>(&st)) == 0 &&
                st.inode == index;
    bool owned = (access.uid == UINT32_MAX || access.uid == st.uid) &&
                 (access.gid == UINT32_MAX || access.gid == st.gid);
    bool given = held &&
                 (owned || LinuxCall(kFchown, fd, static_cast<long>(access.uid),
                                     static_cast<long>(access.gid)) == 0) &&
                 LinuxCall(kFchmod, fd, static_cast<long>(access.mode)) == 0;
    LinuxCall(kClose, fd);
    return given;
}

bool VolumeKey(HANDLE file, std::string *key) {
    long fd = HandleFd(file);
    if (fd < 0)
        return false;
    Statx st = {};
    char link[32], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%ld", fd);
    long length = LinuxCall(kReadlink, reinterpret_cast<long>(link), reinterpret_cast<long>(path),
                            sizeof path);
    bool got = length > 0 && length < static_cast<long>(sizeof path) && path[0] == '/' &&
               LinuxCall(kStatx, fd, reinterpret_cast<long>(""), kEmptyPath, kBasicStats,
                         reinterpret_cast<long>(&st)) == 0;
    LinuxCall(kClose, fd);
    if (!got)
        return false;
    std::string name(path, static_cast<size_t>(length));
    char device[32];
    snprintf(device, sizeof device, "%x:%x:", st.devMajor, st.devMinor);
    *key = device + name.substr(0, name.rfind('/') + 1);
    return true;
}
#else
std::string UnixName(const char *) { return ""; }
bool VolumeKey(HANDLE, std::string *) { return false; }
bool Available() { return false; }
bool Of(const char *, Access *) { return false; }
bool OfOpen(HANDLE, Access *) { return false; }
bool Give(HANDLE, const char *, const Access &) { return false; }
#endif

bool Copy(const char *from, HANDLE to, const char *toPath) {
    Access access;
    return !Available() || (Of(from, &access) && Give(to, toPath, access));
}

bool Copy(HANDLE fromFile, const char *from, HANDLE to, const char *toPath) {
    Access access;
    return !Available() ||
           ((OfOpen(fromFile, &access) || Of(from, &access)) && Give(to, toPath, access));
}

} // namespace unixmode

