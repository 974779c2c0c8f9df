// Win32 files under Wine: the Unix owner, group and mode behind a file.
//
// Under Wine a file's permissions are its Unix mode, which no Win32 call
// shows or gives exactly: an ACL set on a file becomes a mode that gives
// the group what the owner has (mode 600 comes out 770), and a new file
// takes its mode from the umask. There, and only there, the mode is read
// and given with Linux's own calls (Wine runs a 32-bit program as a Linux
// process of its own, whose system calls reach the kernel directly).
#pragma once
#include <windows.h>

#include <stdint.h>

#include <string>

namespace unixmode {

// Who may do what with a file: its owner, group and permission bits.
struct Access {
    uint32_t uid, gid; // UINT32_MAX: whatever the file has
    unsigned mode;
};

const Access kPrivate = {UINT32_MAX, UINT32_MAX, 0600};

// Whether the calls below can be made (under Wine, in a 32-bit process).
bool Available();
// The owner, group and permission bits of the file `path` leads to.
bool Of(const char *path, Access *access);
// Gives `access` to the open file `file` at `path`: the name is opened
// anew without following a link and changed only when it is still the
// file held.
bool Give(HANDLE file, const char *path, const Access &access);
// Gives `to` (at `toPath`) the owner, group and permission bits of the
// file at `from`; true where there is nothing to give (not under Wine),
// false when they cannot all be given (a group this user is not in).
bool Copy(const char *from, HANDLE to, const char *toPath);
// The same from the open file `fromFile` (at `from`), read through its own
// descriptor where there is one.
bool Copy(HANDLE fromFile, const char *from, HANDLE to, const char *toPath);
// The owner, group and permission bits of the open file `file`.
bool OfOpen(HANDLE file, Access *access);
// The Unix name Wine gives the path `path` (UTF-8); empty when it has none
// or not under Wine. Wine finds each part of it without regard to case.
std::string UnixName(const char *path);
// What Wine's volume for the open file `file` follows from: its Unix
// device and the folder it is in (Wine takes the drive, and with it the
// volume's serial number, from the nearest folder above the file that is
// a drive's root). Found with no question to Wine's mount manager, which
// answers a volume query through another process (about half a
// millisecond a call).
bool VolumeKey(HANDLE file, std::string *key);

} // namespace unixmode
