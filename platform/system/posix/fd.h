// File handles of the POSIX backend: a file object holding the descriptor;
// a null handle means none.
#pragma once
#include <stdint.h>
#include <sys/types.h>

#include <string>

#include "platform/types.h"

struct AfterContent; // what a new file gets once its content is in (replace.cpp)

// An open file of this backend: its descriptor, and what the backend
// keeps for it from one call to the next, which goes when it is closed.
struct PosixFile {
    int fd = -1;
    // A new file's lock, held by a read-only open of it (see keepLock).
    int lockFd = -1;
    // What a write clears (set-id bits of a writer without CAP_FSETID, file
    // capabilities of anyone), given back at the flush of a file opened
    // for writing, where this process may give it (its owner, root).
    bool privileged = false;
    mode_t setId = 0;
    std::string capability;
    // A new file whose privileges wait for its content (see prepareNewFile).
    AfterContent *after = nullptr;
    // A new file of createTemp's for a file without privileges: nothing
    // waits for its content.
    bool plainNew = false;
};

// A new handle for `fd`, which it then owns (PosixClose ends both).
inline FileHandle ToHandle(int fd) {
    PosixFile *file = new PosixFile;
    file->fd = fd;
    return reinterpret_cast<FileHandle>(file);
}
inline PosixFile *FileOf(FileHandle file) { return reinterpret_cast<PosixFile *>(file); }
inline int ToFd(FileHandle file) { return file ? FileOf(file)->fd : -1; }

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_;
};

// The folder part of `path` ("." for a bare name), and the rest.
std::string FolderOf(const std::string &path);
std::string NameOf(const std::string &path);

// Where a held folder's path begins (holdFolder): /proc/self/fd/N.
inline constexpr char kHeldFolders[] = "/proc/self/fd/";

// A path as the *at() calls take it: a path through a held folder
// (/proc/self/fd/N/REST) as REST under the descriptor N, which names the
// same file without a walk through /proc for every call; any other path
// as it is, from the working folder. `name` points into `path`.
struct AtPath {
    int dir;
    const char *name;
};
AtPath AtOf(const char *path);
// The folder that holds `path`, as a descriptor and a name ("." for the
// held folder itself), into `folder` where a name must be made.
AtPath FolderAt(const char *path, std::string *folder);

// Our own extended attributes, in the user namespace (which every file
// system with extended attributes keeps for regular files and the file's
// writer may set): all begin with kOwnAttributes, and none is copied
// from one file to another.
inline constexpr char kOwnAttributes[] = "user.sivrane.";
inline constexpr char kWorkAttribute[] = "user.sivrane.work";
