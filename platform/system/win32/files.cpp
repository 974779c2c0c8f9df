// Win32 files: implements files.h (the FileOps table) with KERNEL32.
#include <windows.h>

#include <setjmp.h>

#include "platform/system/files.h"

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

FileHandle Win32OpenForRead(const char *path) {
    return ToFile(CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
}

// Length and content are kept: the write-back reads the old content first
// and sets the length itself once the new one is written, so a write that
// fails never leaves the file emptied.
FileHandle Win32OpenForWrite(const char *path) {
    return ToFile(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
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

int Win32Read(FileHandle file, void *buffer, uint32_t size, uint32_t *got) {
    uint32_t total = 0;
    while (total < size) {
        DWORD n = 0;
        if (!ReadFile(Handle(file), static_cast<char *>(buffer) + total, size - total, &n,
                      nullptr)) {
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

int Win32Close(FileHandle file) { return CloseHandle(Handle(file)) != 0; }

int Win32Attributes(const char *path, unsigned *attributes) {
    DWORD found = GetFileAttributesA(path);
    if (found == INVALID_FILE_ATTRIBUTES)
        return 0;
    *attributes = found;
    return 1;
}

int Win32Copy(const char *from, const char *to) { return CopyFileA(from, to, FALSE) != 0; }

// The view keeps the mapping alive by itself, so the mapping's handle is
// closed at once and only the view has to be given back.
int Win32MapForRead(FileHandle file, uint64_t size, const void **view) {
    if (size == 0 || size > SIZE_MAX)
        return 0;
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

void Win32Unmap(const void *view, uint64_t) { UnmapViewOfFile(view); }

} // namespace

namespace {

// We hold the file without sharing, but a failing disk or a network share
// that goes away still makes reading a mapped page fault (an in-page error
// on Windows, an access violation under Wine, whose files another program
// may cut short). While a view is looked at, such a fault inside it jumps
// back out; anything else goes on to the usual handlers.
jmp_buf g_lookJump;
const char *g_lookBegin = nullptr;
const char *g_lookEnd = nullptr;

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
    Win32OpenForRead, Win32OpenForWrite, Win32Size,       Win32Read, Win32WriteAt,
    Win32SetLength,   Win32Close,        Win32Attributes, Win32Copy, Win32MapForRead,
    Win32Unmap,
};

const FileOps *g_fileOps = &g_nativeFileOps;
