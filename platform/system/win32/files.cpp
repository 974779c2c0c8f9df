// Win32 files: implements files.h (the FileOps table) with KERNEL32 (and
// ADVAPI32 for owners and access control lists). A new content takes the
// old one's place in one rename, with the old file's owner, ACL,
// attributes and creation time given to it first.
#include <windows.h>

#include <aclapi.h>
#include <setjmp.h>
#include <winternl.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/system/files.h"
#include "platform/system/fspath.h"
#include "platform/system/ownnames.h"
#include "platform/system/win32/unixmode.h"

namespace {

HANDLE Handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
FileHandle ToFile(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? nullptr : reinterpret_cast<FileHandle>(handle);
}

int Seek(FileHandle file, uint64_t offset) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(Handle(file), position, nullptr, FILE_BEGIN) != 0;
}

// What GetFileInformationByHandle tells of an open file. Under Wine that
// call also asks the mount manager, in another process, for the volume's
// serial number; there the serial is asked once for each folder (on its
// Unix device), and the rest comes from the file's own queries, which stay
// in this process. A file reached through a linked folder may get the
// serial of its target's folder: only ever one file's two answers apart,
// never two files' one (the key keeps the Unix device).
bool InfoOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION *info) {
    std::string device;
    if (!unixmode::VolumeKey(handle, &device))
        return GetFileInformationByHandle(handle, info) != 0;
    static std::mutex lock;
    static std::map<std::string, DWORD> serials;
    DWORD serial = 0;
    {
        std::lock_guard<std::mutex> held(lock);
        auto known = serials.find(device);
        if (known != serials.end())
            serial = known->second;
    }
    if (!serial) {
        if (!GetFileInformationByHandle(handle, info))
            return false;
        std::lock_guard<std::mutex> held(lock);
        if (serials.size() >= 4096)
            serials.clear(); // one run's folders at a time, about
        serials[device] = info->dwVolumeSerialNumber;
        // A serial of 0 is asked again each time: it stands for none here.
        if (!info->dwVolumeSerialNumber)
            serials.erase(device);
        return true;
    }
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    FILE_INTERNAL_INFORMATION internal;
    IO_STATUS_BLOCK io;
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
        NtQueryInformationFile(handle, &io, &internal, sizeof internal,
                               FileInternalInformation) != 0)
        return false;
    auto time = [](const LARGE_INTEGER &t) {
        FILETIME out;
        out.dwLowDateTime = static_cast<DWORD>(t.QuadPart);
        out.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(t.QuadPart) >> 32);
        return out;
    };
    info->dwFileAttributes = basic.FileAttributes;
    info->ftCreationTime = time(basic.CreationTime);
    info->ftLastAccessTime = time(basic.LastAccessTime);
    info->ftLastWriteTime = time(basic.LastWriteTime);
    info->dwVolumeSerialNumber = serial;
    uint64_t size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
    uint64_t index = static_cast<uint64_t>(internal.IndexNumber.QuadPart);
    info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    info->nFileSizeLow = static_cast<DWORD>(size);
    info->nNumberOfLinks = standard.NumberOfLinks;
    info->nFileIndexHigh = static_cast<DWORD>(index >> 32);
    info->nFileIndexLow = static_cast<DWORD>(index);
    return true;
}

// Keeps a handle only for a file on a disk: a pipe or a device fails.
FileHandle KeepDiskFile(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return nullptr;
    }
    return ToFile(handle);
}

// A SID as its bytes, so that two compare as strings; empty for none.
std::string SidBytes(PSID sid) {
    if (!sid || !IsValidSid(sid))
        return "";
    return std::string(static_cast<const char *>(sid), GetLengthSid(sid));
}

// The bytes of a SID again, aligned as the API wants them.
std::vector<DWORD> SidCopy(const std::string &sid) {
    std::vector<DWORD> copy((sid.size() + sizeof(DWORD) - 1) / sizeof(DWORD) + 1);
    memcpy(copy.data(), sid.data(), sid.size());
    return copy;
}

// The owner of an open file; empty when it cannot be had (the handle lacks
// READ_CONTROL, or the file system keeps no owners).
std::string OwnerOf(HANDLE handle) {
    // Room for any owner at once: GetSecurityInfo asks twice, for the
    // size first (each a call to wineserver under Wine).
    DWORD room[128];
    DWORD needed = 0;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetKernelObjectSecurity(handle, OWNER_SECURITY_INFORMATION, room, sizeof room, &needed) ||
        needed == 0 || !GetSecurityDescriptorOwner(room, &owner, &defaulted))
        return "";
    return SidBytes(owner);
}

// Who this process is: its user, and the default owner of what it makes
// (an elevated administrator's token names the Administrators group).
struct TokenSids {
    std::string user, owner;
};

std::vector<DWORD> TokenInfo(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    DWORD needed = 0;
    GetTokenInformation(token, kind, nullptr, 0, &needed);
    std::vector<DWORD> info(needed / sizeof(DWORD) + 1);
    if (!needed || !GetTokenInformation(token, kind, info.data(),
                                        static_cast<DWORD>(info.size() * sizeof(DWORD)), &needed))
        info.clear();
    return info;
}

const TokenSids &Ours() {
    static const TokenSids sids = [] {
        TokenSids found;
        HANDLE token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return found;
        std::vector<DWORD> user = TokenInfo(token, TokenUser);
        std::vector<DWORD> owner = TokenInfo(token, TokenOwner);
        if (!user.empty())
            found.user = SidBytes(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid);
        if (!owner.empty())
            found.owner = SidBytes(reinterpret_cast<TOKEN_OWNER *>(owner.data())->Owner);
        CloseHandle(token);
        return found;
    }();
    return sids;
}

// Whether the file's volume keeps owners at all (FAT keeps none).
// Asked once a volume: a volume keeps its flags while it is mounted. Under
// Wine one drive may hold several Unix file systems, whose flags differ
// (a FAT stick mounted below /), so there the volume is the serial and
// the Unix device together.
bool VolumeKeepsOwners(HANDLE handle) {
    static std::mutex lock;
    static std::map<std::string, bool> known;
    BY_HANDLE_FILE_INFORMATION info;
    std::string volume;
    bool serial = InfoOf(handle, &info) && info.dwVolumeSerialNumber != 0;
    if (serial && unixmode::Available()) {
        serial = unixmode::VolumeKey(handle, &volume);
        // The device alone, not the folder.
        size_t device = volume.find(':');
        device = device == std::string::npos ? device : volume.find(':', device + 1);
        serial = serial && device != std::string::npos;
        volume.resize(serial ? device : 0);
    }
    volume += ":" + std::to_string(info.dwVolumeSerialNumber);
    if (serial) {
        std::lock_guard<std::mutex> held(lock);
        auto found = known.find(volume);
        if (found != known.end())
            return found->second;
    }
    DWORD flags = 0;
    if (!GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
        return true; // not known: the owner must show
    bool keeps = (flags & FILE_PERSISTENT_ACLS) != 0;
    if (serial) {
        std::lock_guard<std::mutex> held(lock);
        known[volume] = keeps;
    }
    return keeps;
}

bool OwnedByUs(HANDLE handle) {
    if (!VolumeKeepsOwners(handle))
        return true;
    std::string owner = OwnerOf(handle);
    return !owner.empty() && (owner == Ours().user || owner == Ours().owner);
}

// Gives the open file `to` the owner `owner` unless it has it already. An
// owner other than ourselves takes a privilege; Wine answers yes and keeps
// the owner it derives from the Unix one, so only the owner read back
// counts.
bool KeepOwner(const std::string &owner, HANDLE to) {
    if (OwnerOf(to) == owner)
        return true;
    if (owner.empty())
        return false;
    std::vector<DWORD> sid = SidCopy(owner);
    SetSecurityInfo(to, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid.data(), nullptr, nullptr,
                    nullptr);
    return OwnerOf(to) == owner;
}

// Security for a file of ours that may hold a copy of a private file's
// content: open to this user alone, nothing inherited from the folder. The
// owner is the token's default one (a share may not know our user's SID
// as an owner).
class PrivateSecurity {
public:
    PrivateSecurity() {
        const std::string &user = Ours().user;
        if (user.empty())
            return;
        sid_ = SidCopy(user);
        DWORD size = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + user.size());
        acl_.assign(size / sizeof(DWORD) + 1, 0);
        ACL *acl = reinterpret_cast<ACL *>(acl_.data());
        ready_ = InitializeAcl(acl, size, ACL_REVISION) &&
                 AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid_.data()) &&
                 InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
                 SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
                 SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    }
    SECURITY_ATTRIBUTES *attributes() { return ready_ ? &attributes_ : nullptr; }

private:
    std::vector<DWORD> sid_, acl_;
    SECURITY_DESCRIPTOR descriptor_;
    SECURITY_ATTRIBUTES attributes_;
    bool ready_ = false;
};

// Makes `path` exclusively, private to this user. A link at the name, even
// one that leads nowhere, makes the name taken: without
// FILE_FLAG_OPEN_REPARSE_POINT NTFS would make the link's target.
HANDLE CreatePrivate(const char *path) {
    PrivateSecurity security;
    if (!security.attributes()) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return INVALID_HANDLE_VALUE;
    }
    // DELETE: a journal's name goes while it is still held (removeOpen).
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE | WRITE_DAC | WRITE_OWNER | DELETE,
                                0, security.attributes(), CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // Under Wine that ACL alone leaves the file open to our group.
    if (handle != INVALID_HANDLE_VALUE && unixmode::Available() &&
        !unixmode::Give(handle, path, unixmode::kPrivate)) {
        CloseHandle(handle);
        DeleteFileA(path);
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

// A missing file is created empty, but only as a new file of that name.
FileHandle Win32OpenForRead(const char *path) {
    HANDLE handle = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND)
        handle = CreateFileA(path, GENERIC_READ, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return KeepDiskFile(handle);
}

// Length and content are kept, for a write in place. A read-only file is
// refused by what the open handle shows: Windows refuses it by itself, but
// Wine leaves that to the Unix permissions, which let root write anyway.
FileHandle Win32OpenForWrite(const char *path) {
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    FileHandle file = KeepDiskFile(handle);
    BY_HANDLE_FILE_INFORMATION info;
    if (file && (!InfoOf(handle, &info) ||
                 (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY))) {
        CloseHandle(handle);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return file;
}

// The whole 64-bit size, so that the caller can refuse a file of 4 GiB or
// more instead of reading it as its low 32 bits.
int Win32Size(FileHandle file, uint64_t *size) {
    LARGE_INTEGER found;
    if (!GetFileSizeEx(Handle(file), &found))
        return 0;
    *size = static_cast<uint64_t>(found.QuadPart);
    return 1;
}

int64_t TimeOf(const FILETIME &time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                time.dwLowDateTime);
}

int StampOf(HANDLE handle, FileStamp *stamp) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!InfoOf(handle, &info))
        return 0;
    stamp->device = info.dwVolumeSerialNumber;
    stamp->inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp->links = info.nNumberOfLinks;
    stamp->modified = TimeOf(info.ftLastWriteTime);
    // The change time also moves when only the attributes change.
    FILE_BASIC_INFO basic;
    stamp->changed = GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)
                         ? static_cast<int64_t>(basic.ChangeTime.QuadPart)
                         : 0;
    return 1;
}

int Win32Stamp(FileHandle file, FileStamp *stamp) { return StampOf(Handle(file), stamp); }

// The stamp of what opening `path` with `flags` opens, looked at while
// others may hold it; with `plainFile`, only a file that is no reparse
// point or folder.
int StampOfOpened(const char *path, DWORD flags, bool plainFile, FileStamp *stamp) {
    HANDLE handle = CreateFileA(path, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    const DWORD notPlain = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
    BY_HANDLE_FILE_INFORMATION info;
    int ok = (!plainFile || (InfoOf(handle, &info) &&
                             !(info.dwFileAttributes & notPlain))) &&
             StampOf(handle, stamp);
    CloseHandle(handle);
    return ok;
}

// The stamp of the file at `path`, through links.
int StampOfPath(const char *path, FileStamp *stamp) {
    return StampOfOpened(path, FILE_ATTRIBUTE_NORMAL, false, stamp);
}

// The stamp of what bears the name, a reparse point not followed.
int StampOfName(const char *path, FileStamp *stamp) {
    return StampOfOpened(path, FILE_FLAG_OPEN_REPARSE_POINT, true, stamp);
}

// One ReadFile of gigabytes can fail for want of system resources (the
// system locks the whole buffer for it), so a large read goes in pieces.
const uint32_t kMostPerRead = 16u << 20;

int Win32Read(FileHandle file, void *buffer, uint32_t size, uint32_t *got) {
    uint32_t total = 0;
    while (total < size) {
        DWORD want = size - total < kMostPerRead ? size - total : kMostPerRead;
        DWORD n = 0;
        if (!ReadFile(Handle(file), static_cast<char *>(buffer) + total, want, &n, nullptr)) {
            *got = total;
            return 0;
        }
        if (n == 0)
            break; // end of file
        total += n;
    }
    *got = total;
    return 1;
}

int Win32WriteAt(FileHandle file, uint64_t offset, const void *data, uint32_t size,
                 uint32_t *written) {
    uint32_t total = 0;
    int ok = Seek(file, offset);
    while (ok && total < size) {
        DWORD n = 0;
        ok = WriteFile(Handle(file), static_cast<const char *>(data) + total, size - total, &n,
                       nullptr) &&
             n > 0;
        total += n;
    }
    *written = total;
    return ok;
}

// SetEndOfFile allocates the space of an extension at once.
int Win32SetLength(FileHandle file, uint64_t length) {
    return Seek(file, length) && SetEndOfFile(Handle(file));
}

int Win32Flush(FileHandle file) { return FlushFileBuffers(Handle(file)) != 0; }

int Win32Close(FileHandle file) { return CloseHandle(Handle(file)) != 0; }

int Win32Attributes(const char *path, unsigned *attributes) {
    DWORD found = GetFileAttributesA(path);
    if (found == INVALID_FILE_ATTRIBUTES)
        return 0;
    *attributes = found;
    return 1;
}

int Win32NameTaken(const char *path) {
    return !*path || GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES ||
           (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND);
}

FileHandle Win32CreateNew(const char *path) { return ToFile(CreatePrivate(path)); }

// What the name itself is, link or folder too, is opened and then looked
// at: a check of the name before the open could be of another file.
FileHandle OpenSingleFile(const char *path, bool ours) {
    // Our own file may go while it is held (removeOpen).
    DWORD access = ours ? GENERIC_READ | DELETE : GENERIC_READ;
    HANDLE handle = CreateFileA(path, access, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FileHandle file = KeepDiskFile(handle);
    if (!file)
        return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    bool single = InfoOf(handle, &info) &&
                  !(info.dwFileAttributes &
                    (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
                  info.nNumberOfLinks == 1;
    if (!single || (ours && !OwnedByUs(handle))) {
        CloseHandle(handle);
        return nullptr;
    }
    return file;
}

// Our own journal: a file another user planted under its name must not be
// trusted to be written over the file.
FileHandle Win32OpenPrivate(const char *path) { return OpenSingleFile(path, true); }

// A backup keeps the old file's owner, which need not be us.
FileHandle Win32OpenSingle(const char *path) { return OpenSingleFile(path, false); }

// What the name itself is, a reparse point not followed, is opened and
// looked at: only a file on a disk (no device) that is the one found.
FileHandle Win32OpenFound(const char *path, const FileStamp *found, int exclusive) {
    DWORD share = exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE handle = CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FileHandle file = KeepDiskFile(handle);
    if (!file)
        return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    FileStamp stamp;
    bool plain = InfoOf(handle, &info) &&
                 !(info.dwFileAttributes &
                   (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
                 StampOf(handle, &stamp) &&
                 (!found || (stamp.device == found->device && stamp.inode == found->inode));
    if (!plain) {
        CloseHandle(handle);
        SetLastError(ERROR_SUCCESS);
        return nullptr;
    }
    return file;
}

// Where the path's last separator is, npos for none. The path is read as
// characters of the ANSI code page, in which the file system reads it: a
// double-byte character's second byte may be 0x5C (ソ is 0x83 0x5C in
// Shift-JIS) and is no separator.
size_t LastSeparator(const std::string &path) {
    size_t last = std::string::npos;
    for (size_t i = 0; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (c == '\\' || c == '/')
            last = i;
        else if (IsDBCSLeadByte(c))
            ++i;
    }
    return last;
}

// The folder that holds the entry of `path`, to be opened; a root keeps
// its separator.
std::string FolderOf(const std::string &path) {
    size_t separator = LastSeparator(path);
    if (separator == std::string::npos)
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    bool root = separator == 0 || (separator == 2 && path[1] == ':');
    return path.substr(0, root ? separator + 1 : separator);
}

// `path` with `infix` and a fresh number, when that fits a path buffer;
// else a short name of that kind in the same folder.
std::string UniqueName(const char *path, const char *infix, unsigned serial) {
    char number[16];
    snprintf(number, sizeof number, "%06X", serial & 0xFFFFFF);
    std::string name = std::string(path) + infix + number;
    if (name.size() < MAX_PATH)
        return name;
    std::string folder = path;
    size_t separator = LastSeparator(folder);
    folder = separator == std::string::npos ? "" : folder.substr(0, separator + 1);
    return folder + kShortWorkingPrefix + infix + number + kShortWorkingEnd;
}

unsigned NextSerial() {
    static unsigned serial = 0;
    return GetTickCount() * 2654435761u + GetCurrentProcessId() * 40503u + ++serial;
}

FileHandle CreateUnique(const char *path, const char *infix, std::string *name) {
    for (int i = 0; i < 100; ++i) {
        std::string candidate = UniqueName(path, infix, NextSerial());
        if (candidate.size() >= MAX_PATH)
            return nullptr;
        HANDLE handle = CreatePrivate(candidate.c_str());
        if (handle != INVALID_HANDLE_VALUE) {
            *name = candidate;
            return ToFile(handle);
        }
        DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return nullptr;
    }
    return nullptr;
}

bool ExactAnsi(const wchar_t *wide, std::string *bytes);

// The file a path names, through any link: the file system's own full
// name of what opening the path opens, into `*real`. A link must never be
// what is replaced (and Wine shows POSIX links as plain files, but
// replacing one moves its target away), so the new file is made beside
// the target and takes the target's place. False when that name cannot be
// had or is too long for the ANSI calls; when the path does not open at
// all, the path itself, for the checks that follow to find what is wrong.
bool RealPathOfOpen(HANDLE handle, std::string *real);

// With `*kept`, the handle opened for the name (with READ_CONTROL where
// it may be had) is kept open for the caller, INVALID_HANDLE_VALUE when
// the path did not open.
bool RealPathOf(const char *path, std::string *real, HANDLE *kept = nullptr) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (kept) {
        handle = CreateFileA(path, READ_CONTROL | FILE_READ_ATTRIBUTES, share, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        *kept = handle;
    }
    if (handle == INVALID_HANDLE_VALUE)
        handle = CreateFileA(path, FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *real = path;
        return true;
    }
    bool found = RealPathOfOpen(handle, real);
    if (kept)
        *kept = handle;
    else
        CloseHandle(handle);
    return found;
}

bool RealPathOfOpen(HANDLE handle, std::string *real) {
    // Wide, and then exactly into the code page: the A call would give a
    // look-alike for a character the code page lacks, another file's name.
    wchar_t name[4 * MAX_PATH];
    DWORD length = GetFinalPathNameByHandleW(handle, name, sizeof name / sizeof name[0],
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    std::string found;
    if (length == 0 || length >= sizeof name / sizeof name[0] || !ExactAnsi(name, &found))
        return false;
    if (found.compare(0, 8, "\\\\?\\UNC\\") == 0)
        found = "\\" + found.substr(7); // \\?\UNC\server\share: \\server\share
    else if (found.compare(0, 4, "\\\\?\\") == 0)
        found = found.substr(4);
    if (found.size() >= MAX_PATH)
        return false;
    *real = found;
    return true;
}

// A name in the ANSI code page, with nothing in it changed to a look-alike
// or a default character; false when it has no exact form there.
bool ExactAnsi(const wchar_t *wide, std::string *bytes) {
    int length = static_cast<int>(wcslen(wide));
    if (length == 0) {
        bytes->clear();
        return true;
    }
    BOOL usedDefault = FALSE;
    int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, length, nullptr, 0,
                                   nullptr, &usedDefault);
    if (size <= 0 || usedDefault)
        return false;
    bytes->assign(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, length, bytes->data(), size, nullptr,
                        &usedDefault);
    // Back again, to be sure of the way there.
    std::wstring back(static_cast<size_t>(length) + 1, L'\0');
    int backLength = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes->data(), size,
                                         back.data(), static_cast<int>(back.size()));
    return !usedDefault && backLength == length && back.compare(0, length, wide) == 0;
}

// Under Wine, the entry's own name from the Unix name Wine finds for the
// path, which costs no look through the folder (FindFirstFileW does, about
// a quarter of a millisecond there). Taken only for an existing entry
// whose name differs from `last` in case alone, and which Windows could
// show as it is; anything else (a short name, trailing dots) goes the
// usual way.
bool WineSpelling(const char *path, const std::string &last, std::string *name) {
    if (!unixmode::Available() || last.find('~') != std::string::npos ||
        GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES)
        return false;
    std::string unix = unixmode::UnixName(path);
    size_t slash = unix.rfind('/');
    if (unix.empty() || slash == std::string::npos || slash + 1 == unix.size())
        return false;
    std::string part = unix.substr(slash + 1);
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, part.data(),
                                     static_cast<int>(part.size()), nullptr, 0);
    if (length <= 0)
        return false;
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, part.data(), static_cast<int>(part.size()),
                        wide.data(), length);
    for (wchar_t c : wide)
        if (c < 0x20 || wcschr(L"\\:*?\"<>|", c))
            return false; // Wine shows such a name otherwise
    std::string found;
    if (!ExactAnsi(wide.c_str(), &found) || !SameFileName(found, last))
        return false;
    *name = found;
    return true;
}

// The entry's own name for the last part of `path`, whatever spelling
// found it: an 8.3 name, trailing dots or spaces (which the system drops),
// another case. A missing file keeps the name it would be made with.
int Win32RealName(const char *path, char *out, size_t outSize) {
    std::string given = path;
    size_t separator = LastSeparator(given);
    size_t start = separator != std::string::npos        ? separator + 1
                   : given.size() >= 2 && given[1] == ':' ? 2
                                                          : 0;
    std::string last = given.substr(start), name = last;
    if (last.find_first_of("*?") != std::string::npos)
        return 0; // a pattern, no name; '?' also stands where no character could
    if (!last.empty() && last != "." && last != "..") {
        int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
        std::wstring wide(length > 0 ? static_cast<size_t>(length) : 1, L'\0');
        if (length <= 0 ||
            !MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, wide.data(), length))
            return 0;
        bool spelled = WineSpelling(path, last, &name);
        WIN32_FIND_DATAW found;
        HANDLE search = spelled ? INVALID_HANDLE_VALUE : FindFirstFileW(wide.c_str(), &found);
        if (spelled) {
            // the name Wine found
        } else if (search != INVALID_HANDLE_VALUE) {
            FindClose(search);
            if (!ExactAnsi(found.cFileName, &name))
                return 0;
        } else {
            size_t kept = name.find_last_not_of(". ");
            name.resize(kept == std::string::npos ? 0 : kept + 1);
            if (name.empty())
                return 0;
        }
    }
    std::string real = given.substr(0, start) + name;
    if (real.size() + 1 > outSize)
        return 0;
    memcpy(out, real.c_str(), real.size() + 1);
    return 1;
}

// The real name a new file was made beside, for its swap: the swap then
// needs no second look, and checks the file at that name against the
// version read before it renames anything. Each is taken once; a name
// left by a write that never came to its swap goes when too many are.
std::mutex g_targetsLock;
std::map<std::string, std::string> g_targets;

void RememberTarget(const std::string &path, const std::string &real) {
    std::lock_guard<std::mutex> held(g_targetsLock);
    if (g_targets.size() >= 4096)
        g_targets.clear();
    g_targets[path] = real;
}

bool RecallTarget(const std::string &path, std::string *real) {
    std::lock_guard<std::mutex> held(g_targetsLock);
    auto found = g_targets.find(path);
    if (found == g_targets.end())
        return false;
    *real = found->second;
    g_targets.erase(found);
    return true;
}

// The new file gets the old one's owner here, while it is still empty, so
// that no content is written in vain when that owner cannot be given; its
// ACL, attributes and creation time come just before it takes the old
// one's place (Win32PrepareNewFile).
FileHandle Win32CreateTemp(const char *path, char *tempPath, size_t tempSize, TempResult *why) {
    *why = TempResult::Failed;
    // One open of the file for its real name, identity and owner.
    std::string real;
    HANDLE file = INVALID_HANDLE_VALUE;
    bool named = RealPathOf(path, &real, &file);
    FileStamp stamp;
    bool stamped = named && file != INVALID_HANDLE_VALUE && StampOf(file, &stamp);
    std::string owner = stamped ? OwnerOf(file) : "";
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    DWORD attributes = stamped ? GetFileAttributesA(real.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return nullptr;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        return nullptr; // not ours to write, whatever its folder allows
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || stamp.links > 1) {
        *why = TempResult::InPlace; // still a link, or a file of several names
        return nullptr;
    }
    std::string name;
    FileHandle temp = CreateUnique(real.c_str(), kNewInfix, &name);
    if (!temp) {
        if (GetLastError() == ERROR_ACCESS_DENIED)
            *why = TempResult::InPlace;
        return nullptr;
    }
    bool owned = KeepOwner(owner, Handle(temp));
    if (!owned || name.size() >= tempSize) {
        CloseHandle(Handle(temp));
        DeleteFileA(name.c_str());
        if (!owned)
            *why = TempResult::InPlace;
        return nullptr;
    }
    memcpy(tempPath, name.c_str(), name.size() + 1);
    RememberTarget(path, real);
    return temp;
}

// The ACL of `from` onto `to`, as it is (protected from the folder's or
// not). Nothing to copy where the file system keeps none.
bool CopyAcl(HANDLE from, HANDLE to) {
    // Most ACLs fit here, asked for once.
    DWORD room[1024];
    DWORD needed = 0;
    if (GetKernelObjectSecurity(from, DACL_SECURITY_INFORMATION, room, sizeof room, &needed))
        return needed == 0 || SetKernelObjectSecurity(to, DACL_SECURITY_INFORMATION, room) != 0;
    if (!needed)
        return true;
    std::vector<DWORD> security(needed / sizeof(DWORD) + 1);
    return GetKernelObjectSecurity(from, DACL_SECURITY_INFORMATION, security.data(),
                                   static_cast<DWORD>(security.size() * sizeof(DWORD)),
                                   &needed) &&
           SetKernelObjectSecurity(to, DACL_SECURITY_INFORMATION, security.data());
}

// The attributes in `kept` and the creation time of `from` onto `to`, and
// with `allTimes` the access and write times too.
bool CopyBasics(HANDLE from, HANDLE to, DWORD kept, bool allTimes) {
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(from, FileBasicInfo, &basic, sizeof basic))
        return false;
    basic.ChangeTime.QuadPart = 0; // 0: left as it is
    if (!allTimes)
        basic.LastAccessTime.QuadPart = basic.LastWriteTime.QuadPart = 0;
    basic.FileAttributes &= kept;
    if (!basic.FileAttributes)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(to, FileBasicInfo, &basic, sizeof basic) != 0;
}

const DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// What a reader of the file checks, from the old file onto the new one:
// its owner, its access control list, its attributes and its creation
// time. The owner goes first, while the new file's own ACL still lets us
// at it; the handle keeps its rights once the old ACL is on.
bool CopyIdentity(const char *from, const char *to) {
    HANDLE source = CreateFileA(from, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE target = CreateFileA(to, READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_WRITE_ATTRIBUTES,
                                0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool ok = source != INVALID_HANDLE_VALUE && target != INVALID_HANDLE_VALUE &&
              KeepOwner(OwnerOf(source), target) && CopyAcl(source, target) &&
              CopyBasics(source, target, kKeptAttributes, false) &&
              unixmode::Copy(source, from, target, to); // last: Wine maps the others onto the mode
    if (source != INVALID_HANDLE_VALUE)
        CloseHandle(source);
    if (target != INVALID_HANDLE_VALUE)
        CloseHandle(target);
    return ok;
}

// Puts the folder entry of `path` on the disk: FlushFileBuffers on a
// handle to the folder, which NTFS carries out (and Wine, as an fsync of
// the folder). A file system that refuses it for a folder, or a folder
// this user may not open for writing, leaves nothing more to do here; the
// entry is then only as safe as the file system keeps it by itself, and
// may be lost in a power cut. Any other failure (a folder gone, a disk
// error) is an error.
int Win32FlushFolder(const char *path) {
    auto refused = [](DWORD error) {
        return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION ||
               error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER;
    };
    HANDLE folder = CreateFileA(FolderOf(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return refused(GetLastError());
    bool flushed = FlushFileBuffers(folder) != 0;
    DWORD error = GetLastError();
    CloseHandle(folder);
    return flushed || refused(error);
}

// The steps of the swap (processing/swap.h). Names cannot be exchanged
// here: the swap is one rename over the old name (MOVEFILE_REPLACE_EXISTING),
// which a stopped process or a power cut leaves done or not done; with a
// backup asked for, the old file keeps a second name (a hard link) first.
// MOVEFILE_WRITE_THROUGH only matters to a move done as a copy and a
// delete, which a new file beside the old one never needs; the folder is
// flushed after. (ReplaceFileA would carry more over, its named streams
// too, but it takes the old name away in one step and gives it to the new
// file in another.)
int Win32SwapTarget(const char *path, char *out, size_t outSize) {
    std::string real;
    if (!(RecallTarget(path, &real) || RealPathOf(path, &real)) || real.size() >= outSize)
        return 0;
    memcpy(out, real.c_str(), real.size() + 1);
    return 1;
}

ReplaceResult Win32PrepareNewFile(FileHandle, const char *tempPath, const char *path,
                                  const FileStamp *) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY))
        return ReplaceResult::Failed; // made read-only since it was read: not ours to write
    return CopyIdentity(path, tempPath) ? ReplaceResult::Done : ReplaceResult::InPlace;
}

NameResult Win32LinkName(const char *existing, const char *newName) {
    if (CreateHardLinkA(newName, existing, nullptr))
        return NameResult::Done;
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return NameResult::Taken;
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION
               ? NameResult::Unsupported
               : NameResult::Failed;
}

NameResult Win32ExchangeNames(const char *, const char *) { return NameResult::Unsupported; }

int Win32MoveName(const char *from, const char *to, int over) {
    return MoveFileExA(from, to,
                       MOVEFILE_WRITE_THROUGH | (over ? MOVEFILE_REPLACE_EXISTING : 0)) != 0;
}

int Win32MarkName(const char *, const char *) { return -1; }

unsigned Win32SwapWays() { return SWAP_NAMES_IN_ORDER; }

// Windows flushes a volume only for an administrator: each file's own
// flush, then, and each folder's once. NTFS logs its names in the order
// they were made, so a backup's link made before is on the disk before the
// rename after it.
int Win32FlushTogether(const char *const *files, size_t fileCount, const char *const *names,
                       size_t nameCount) {
    int ok = 1;
    for (size_t i = 0; i < fileCount; ++i) {
        HANDLE file = CreateFileA(files[i], GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE || !FlushFileBuffers(file))
            ok = 0;
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    std::set<std::string> folders;
    for (size_t i = 0; i < nameCount; ++i) {
        if (GetFileAttributesA(names[i]) == INVALID_FILE_ATTRIBUTES)
            ok = 0; // no entry to put on the disk
        else if (folders.insert(FolderOf(names[i])).second && !Win32FlushFolder(names[i]))
            ok = 0;
    }
    return ok;
}

// The rest of `from` into `to`; false on an error. `*copied` counts it.
bool CopyContent(HANDLE from, HANDLE to, uint64_t *copied) {
    std::vector<char> buffer(1 << 20);
    *copied = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
            return false;
        if (got == 0)
            return true;
        for (DWORD done = 0; done < got;) {
            DWORD n = 0;
            if (!WriteFile(to, buffer.data() + done, got - done, &n, nullptr) || n == 0)
                return false;
            done += n;
        }
        *copied += got;
    }
}

// The copy is made through the handle of the private file claimed for it
// (CopyFileA would open the name again, and may give the file other
// security), with writers of the file kept out meanwhile. It gets the
// file's owner where that can be given (else it is ours), its ACL,
// attributes and times, and takes the name only once it is whole. Named
// streams are not copied.
BackupResult Win32CopyBackup(const char *path, const char *backupPath, const FileStamp *expected) {
    FileStamp now;
    if (!StampOfPath(path, &now) || !SameVersion(now, *expected))
        return BackupResult::Changed;
    HANDLE source = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (source == INVALID_HANDLE_VALUE)
        return BackupResult::Failed;
    if (!StampOf(source, &now) || !SameVersion(now, *expected)) {
        CloseHandle(source);
        return BackupResult::Changed;
    }
    std::string temp;
    FileHandle claimed = CreateUnique(backupPath, kNewInfix, &temp);
    if (!claimed) {
        CloseHandle(source);
        return BackupResult::Failed;
    }
    HANDLE copy = Handle(claimed);
    uint64_t copied = 0;
    bool made = CopyContent(source, copy, &copied) && copied == expected->size;
    if (made) {
        KeepOwner(OwnerOf(source), copy);
        // A copy that cannot have the file's owner and group stays private.
        made = CopyAcl(source, copy) &&
               CopyBasics(source, copy, kKeptAttributes | FILE_ATTRIBUTE_READONLY, true) &&
               (unixmode::Copy(source, path, copy, temp.c_str()) ||
                unixmode::Give(copy, temp.c_str(), unixmode::kPrivate)) &&
               FlushFileBuffers(copy);
    }
    CloseHandle(copy);
    CloseHandle(source);
    auto fail = [&](BackupResult result) {
        SetFileAttributesA(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(temp.c_str());
        return result;
    };
    if (!made)
        return fail(BackupResult::Failed);
    if (!StampOfPath(path, &now) || !SameVersion(now, *expected))
        return fail(BackupResult::Changed);
    if (!MoveFileExA(temp.c_str(), backupPath, MOVEFILE_WRITE_THROUGH)) {
        DWORD error = GetLastError();
        return fail(error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? BackupResult::Taken
                                                                               : BackupResult::Failed);
    }
    return BackupResult::Done;
}

int Win32Remove(const char *path) { return DeleteFileA(path) != 0; }

// A small file's view is a copy read from it: a mapping costs more than
// the read (under Wine four calls to wineserver and a quarter of a
// millisecond). The copies are known by their address when they go back.
const uint64_t kCopiedBelow = 64 << 10;
std::mutex g_copiesLock;
std::map<const void *, std::vector<char> *> g_copies;

bool CopiedView(FileHandle file, uint64_t size, const void **view) {
    LARGE_INTEGER zero = {}, at;
    if (!SetFilePointerEx(Handle(file), zero, &at, FILE_CURRENT))
        return false;
    std::vector<char> *copy = new std::vector<char>(static_cast<size_t>(size));
    uint32_t got = 0;
    // The read position is left where it was, as a mapping leaves it.
    bool read = Seek(file, 0) && Win32Read(file, copy->data(), static_cast<uint32_t>(size), &got) &&
                got == size;
    if (!SetFilePointerEx(Handle(file), at, nullptr, FILE_BEGIN) || !read) {
        delete copy;
        return false;
    }
    *view = copy->data();
    std::lock_guard<std::mutex> held(g_copiesLock);
    g_copies[copy->data()] = copy;
    return true;
}

// The view keeps the mapping alive by itself, so the mapping's handle is
// closed at once and only the view has to be given back.
int Win32MapForRead(FileHandle file, uint64_t size, const void **view) {
    if (size == 0 || size > SIZE_MAX)
        return 0;
    if (size < kCopiedBelow)
        return CopiedView(file, size, view);
    HANDLE mapping = CreateFileMappingA(Handle(file), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping)
        return 0;
    void *mapped = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
    CloseHandle(mapping);
    if (!mapped)
        return 0;
    *view = mapped;
    return 1;
}

void Win32Unmap(const void *view, uint64_t) {
    std::vector<char> *copy = nullptr;
    {
        std::lock_guard<std::mutex> held(g_copiesLock);
        auto found = g_copies.find(view);
        if (found != g_copies.end()) {
            copy = found->second;
            g_copies.erase(found);
        }
    }
    if (copy)
        delete copy;
    else
        UnmapViewOfFile(view);
}

// No marks here: a file written in place is known to other runs by its
// journal beside the name they use (the README says what that leaves open).
// No place for a mark that follows the file to its other names.
int Win32Mark(FileHandle, const char *) { return -1; }
int Win32SetNote(const char *, const char *) { return 0; }
int Win32ReadNote(const char *, char *, size_t) { return 0; }

int Win32CopyTimes(const char *from, const char *to) {
    HANDLE source = CreateFileA(from, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (source == INVALID_HANDLE_VALUE)
        return 0;
    FILETIME accessed, written;
    bool got = GetFileTime(source, nullptr, &accessed, &written);
    CloseHandle(source);
    HANDLE target = got ? CreateFileA(to, FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                        : INVALID_HANDLE_VALUE;
    if (target == INVALID_HANDLE_VALUE)
        return 0;
    bool set = SetFileTime(target, nullptr, &accessed, &written);
    CloseHandle(target);
    return set;
}
int Win32ReadMark(const char *, char *, size_t) { return 0; }
// No mark for working files: their names and locks are all there is.
int Win32ReadWork(const char *, char *, size_t) { return -1; }
int Win32UnmarkWork(FileHandle) { return 1; }
// A handle of ours shares nothing: while one is open, no other open can
// rename or flush the file.
// A handle that keeps others out of a file must ask for its data, and then
// keeps the swap's own opens out too: no lock outlives the handle written
// through.
FileHandle Win32KeepLock(FileHandle) { return nullptr; }

// A backup to put back must be a plain file of one name; who owns it is
// left to the folder's permissions here.
int Win32OwnedSafely(const char *path, const char *, int) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// The name goes when the handle is closed; until then no one else can open
// the file, as the handle shares nothing.
int Win32RemoveOpen(FileHandle file, const char *) {
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(Handle(file), FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// Each part below the folder given must be a plain folder, no junction or
// link, and each is held open without sharing deletion, so that none can be
// renamed or replaced while the hold lasts; the path then names that very
// folder.
struct FolderChain {
    std::vector<HANDLE> held;
    ~FolderChain() {
        for (HANDLE handle : held)
            CloseHandle(handle);
    }
};

FileHandle Win32HoldFolder(const char *path, size_t from, char *out, size_t outSize) {
    std::string whole = path;
    if (from > whole.size() || whole.size() >= outSize)
        return nullptr;
    FolderChain *chain = new FolderChain;
    for (size_t at = from; at <= whole.size();) {
        // The next separator, by characters: a trail byte may be a backslash.
        size_t end = at;
        while (end < whole.size() && whole[end] != '\\' && whole[end] != '/')
            end += IsDBCSLeadByte(static_cast<BYTE>(whole[end])) && end + 1 < whole.size() ? 2 : 1;
        std::string part = whole.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".")
            continue;
        HANDLE next = part == ".."
                          ? INVALID_HANDLE_VALUE
                          : CreateFileA(whole.substr(0, end).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                        nullptr);
        BY_HANDLE_FILE_INFORMATION info;
        bool plain = next != INVALID_HANDLE_VALUE && InfoOf(next, &info) &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                     !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (next != INVALID_HANDLE_VALUE)
            chain->held.push_back(next);
        if (!plain) {
            delete chain;
            return nullptr;
        }
    }
    memcpy(out, path, whole.size() + 1);
    return reinterpret_cast<FileHandle>(chain);
}

void Win32ReleaseFolder(FileHandle hold) { delete reinterpret_cast<FolderChain *>(hold); }

int Win32BornAt(const char *path, int64_t *born) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data))
        return 0;
    *born = static_cast<int64_t>(static_cast<uint64_t>(data.ftCreationTime.dwHighDateTime) << 32 |
                                 data.ftCreationTime.dwLowDateTime);
    return *born != 0;
}

// Our files are opened without sharing, which already keeps every other
// process out; the byte lock says the same to one that shares a handle.
int Win32TryLock(FileHandle file) {
    OVERLAPPED at = {};
    return LockFileEx(Handle(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                      &at) != 0;
}
// NTFS overwrites a file's clusters where they lie and allocates on
// SetEndOfFile (setLength): nothing to reserve beforehand.
int Win32Reserve(FileHandle, uint64_t) { return 1; }

} // namespace

namespace {

// We hold the file without sharing, but a failing disk or a network share
// that goes away still makes reading a mapped page fault (an in-page error
// on Windows, an access violation under Wine, whose files another program
// may cut short). While a view is looked at, such a fault inside it jumps
// back out; anything else goes on to the usual handlers. The handler runs
// in the faulting thread, so each thread's view is its own.
thread_local jmp_buf g_lookJump;
thread_local const char *g_lookBegin = nullptr;
thread_local const char *g_lookEnd = nullptr;

LONG CALLBACK OnViewFault(EXCEPTION_POINTERS *info) {
    const EXCEPTION_RECORD *record = info->ExceptionRecord;
    if (record->ExceptionCode != EXCEPTION_IN_PAGE_ERROR &&
        record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION)
        return EXCEPTION_CONTINUE_SEARCH;
    if (record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const char *address = reinterpret_cast<const char *>(record->ExceptionInformation[1]);
    if (address < g_lookBegin || address >= g_lookEnd)
        return EXCEPTION_CONTINUE_SEARCH;
    longjmp(g_lookJump, 1);
}

} // namespace

int LookAtView(const void *view, uint64_t size, ViewLook look, void *context) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const char *begin = static_cast<const char *>(view);
    // The last page is mapped whole, so a fault anywhere in it is ours.
    size_t page = system.dwPageSize;
    size_t mapped = static_cast<size_t>(size);
    mapped += (page - mapped % page) % page;
    g_lookBegin = begin;
    g_lookEnd = begin + mapped;
    void *handler = AddVectoredExceptionHandler(1, OnViewFault);
    if (!handler) {
        g_lookBegin = g_lookEnd = nullptr;
        return -1;
    }
    volatile int result = -1; // kept across the jump
    if (setjmp(g_lookJump) == 0)
        result = look(begin, static_cast<size_t>(size), context);
    RemoveVectoredExceptionHandler(handler);
    g_lookBegin = g_lookEnd = nullptr;
    return result;
}

const FileOps g_nativeFileOps = {
    .openForRead = Win32OpenForRead,
    .openForWrite = Win32OpenForWrite,
    .size = Win32Size,
    .stamp = Win32Stamp,
    .stampPath = StampOfPath,
    .stampName = StampOfName,
    .read = Win32Read,
    .writeAt = Win32WriteAt,
    .setLength = Win32SetLength,
    .flush = Win32Flush,
    .close = Win32Close,
    .attributes = Win32Attributes,
    .nameTaken = Win32NameTaken,
    .createNew = Win32CreateNew,
    .openPrivate = Win32OpenPrivate,
    .openSingle = Win32OpenSingle,
    .createTemp = Win32CreateTemp,
    .swapTarget = Win32SwapTarget,
    .prepareNewFile = Win32PrepareNewFile,
    .linkName = Win32LinkName,
    .exchangeNames = Win32ExchangeNames,
    .moveName = Win32MoveName,
    .markName = Win32MarkName,
    .swapWays = Win32SwapWays,
    .copyBackup = Win32CopyBackup,
    .remove = Win32Remove,
    .flushFolder = Win32FlushFolder,
    .mapForRead = Win32MapForRead,
    .unmap = Win32Unmap,
    .tryLock = Win32TryLock,
    .mark = Win32Mark,
    .readMark = Win32ReadMark,
    .ownedSafely = Win32OwnedSafely,
    .bornAt = Win32BornAt,
    .removeOpen = Win32RemoveOpen,
    .holdFolder = Win32HoldFolder,
    .releaseFolder = Win32ReleaseFolder,
    .reserve = Win32Reserve,
    .realName = Win32RealName,
    .flushTogether = Win32FlushTogether,
    .setNote = Win32SetNote,
    .readNote = Win32ReadNote,
    .copyTimes = Win32CopyTimes,
    .readWork = Win32ReadWork,
    .unmarkWork = Win32UnmarkWork,
    .keepLock = Win32KeepLock,
    .openFound = Win32OpenFound,
    .listFolder = NativeListFolder,
};

const FileOps *g_fileOps = &g_nativeFileOps;
