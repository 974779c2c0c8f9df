// File handles of the POSIX backend: a descriptor, offset by one so that a
// null handle means none.
#pragma once
#include <stdint.h>

#include <string>

#include "platform/types.h"

inline FileHandle ToHandle(int fd) {
    return reinterpret_cast<FileHandle>(static_cast<intptr_t>(fd) + 1);
}
inline int ToFd(FileHandle file) { return static_cast<int>(reinterpret_cast<intptr_t>(file) - 1); }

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

// Our own extended attributes, in the user namespace (which every file
// system with extended attributes keeps for regular files and the file's
// writer may set): all begin with kOwnAttributes, and none is copied
// from one file to another.
inline constexpr char kOwnAttributes[] = "user.sivrane.";
inline constexpr char kWorkAttribute[] = "user.sivrane.work";
