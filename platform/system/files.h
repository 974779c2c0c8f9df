// Files: the operations of the processing run and of the path tests.
//
// Every call goes through the table `g_fileOps`, which the backend fills
// with its own functions. Tests put a wrapper in front of it to make a
// chosen call fail, the way a real disk would (a full disk, a short write).
#pragma once
#include "platform/types.h"

#ifndef FILE_ATTRIBUTE_READONLY
#define FILE_ATTRIBUTE_READONLY 0x00000001
#endif
#ifndef FILE_ATTRIBUTE_DIRECTORY
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#endif

struct FileOps {
    // Opens for reading with no sharing; a missing file in a writable
    // folder is created empty. Null on failure.
    FileHandle (*openForRead)(const char *path);
    // Opens an existing file for reading and writing with no sharing, its
    // length and content kept (the write-back reads the old content first,
    // so that it can put it back if the write fails).
    FileHandle (*openForWrite)(const char *path);
    // The file's size in bytes; 0 when it cannot be had.
    int (*size)(FileHandle file, uint64_t *size);
    // Reads up to `size` bytes from the current position; `*got` receives
    // the number read. 0 on an error.
    int (*read)(FileHandle file, void *buffer, uint32_t size, uint32_t *got);
    // Writes `size` bytes at `offset`; `*written` receives the number
    // written. 0 on an error.
    int (*writeAt)(FileHandle file, uint64_t offset, const void *data, uint32_t size,
                   uint32_t *written);
    // Sets the file's length, extending (with the space reserved, where the
    // platform can) or cutting it.
    int (*setLength)(FileHandle file, uint64_t length);
    int (*close)(FileHandle file);
    // Attributes of a path (FILE_ATTRIBUTE_*), 0 when they cannot be had.
    int (*attributes)(const char *path, unsigned *attributes);
    // Copies `from` over `to`, replacing `to` when it exists.
    int (*copy)(const char *from, const char *to);
    // A read-only view of the file's first `size` bytes (its whole content),
    // so that a file can be looked at without reading it into memory. 0 when
    // the platform cannot map it (an empty file, too large for the address
    // space, a file system without mappings); that is no error, the caller
    // reads the file instead. The view leaves the file position alone.
    int (*mapForRead)(FileHandle file, uint64_t size, const void **view);
    // Gives back a view from mapForRead; `size` as given to it.
    void (*unmap)(const void *view, uint64_t size);
};

extern const FileOps g_nativeFileOps; // the backend's own
extern const FileOps *g_fileOps;      // what the system calls

inline FileHandle OpenForRead(const char *path) { return g_fileOps->openForRead(path); }
inline FileHandle OpenForWrite(const char *path) { return g_fileOps->openForWrite(path); }
inline int GetFileSize64(FileHandle file, uint64_t *size) { return g_fileOps->size(file, size); }
inline int ReadFileInto(FileHandle file, void *buffer, uint32_t size, uint32_t *got) {
    return g_fileOps->read(file, buffer, size, got);
}
inline int WriteFileAt(FileHandle file, uint64_t offset, const void *data, uint32_t size,
                       uint32_t *written) {
    return g_fileOps->writeAt(file, offset, data, size, written);
}
inline int SetFileLength(FileHandle file, uint64_t length) {
    return g_fileOps->setLength(file, length);
}
inline int CloseFile(FileHandle file) { return g_fileOps->close(file); }
inline int GetPathAttributes(const char *path, unsigned *attributes) {
    return g_fileOps->attributes(path, attributes);
}
inline int PathExists(const char *path) {
    unsigned attributes;
    return GetPathAttributes(path, &attributes);
}
inline int CopyFileOver(const char *from, const char *to) { return g_fileOps->copy(from, to); }
inline int MapForRead(FileHandle file, uint64_t size, const void **view) {
    return g_fileOps->mapForRead(file, size, view);
}
inline void UnmapView(const void *view, uint64_t size) { g_fileOps->unmap(view, size); }

// Runs `look` over a view from MapForRead and returns its result, or -1
// when reading the view's pages faulted (another program cut the file
// short, or the disk failed) where the platform can catch that; the
// caller then reads the file the ordinary way and finds out what is wrong.
typedef int (*ViewLook)(const char *text, size_t length, void *context);
int LookAtView(const void *view, uint64_t size, ViewLook look, void *context);
