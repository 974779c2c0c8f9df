// Paths between the system's code page, in which the program holds them,
// and std::filesystem, which on Windows reads narrow names as UTF-8.
#pragma once
#include <filesystem>
#include <stdint.h>

#include <string>
#include <vector>

std::filesystem::path ToFilesystemPath(const std::string &path);
// A character with no exact form in the code page comes out as '?', which
// no Windows name may hold: never as a look-alike, which could be the name
// of another file (é as e).
std::string FromFilesystemPath(const std::filesystem::path &path);
// The same, false when some character had no exact form: such a name
// names no file in the code page and must be refused, by the '?' form
// `*bytes` then holds.
bool FromFilesystemPathExactly(const std::filesystem::path &path, std::string *bytes);

// The whole name of what `path` names, from the root, as the file system
// spells it: the folders with every link among them followed, each part
// as its entry is named (Windows: the long name for an 8.3 one, no
// trailing dots or spaces, the case it was made with); the last part is
// not followed. Every spelling of one name of a file gives one text, so
// that what is made from it (our own names, a test of their length) is
// the same whichever spelling a run was given. A missing last part is
// kept as given. False when it cannot be had, or has no exact form in the
// code page.
bool FullRealName(const std::string &path, std::string *full);

// The last part of a path, and the folder before it, in the code page.
inline std::string PathName(const std::string &path) {
    return FromFilesystemPath(ToFilesystemPath(path).filename());
}
inline std::string PathFolder(const std::string &path) {
    return FromFilesystemPath(ToFilesystemPath(path).parent_path());
}

// The characters of a text of the system's code page, each as one number,
// so that a glob's `?` takes a whole one: on Windows a Shift-JIS
// double-byte character (a lead byte, then a trail byte) or a byte; on
// POSIX a valid UTF-8 sequence as its code point, or a byte that is not
// part of one as 0x110000 + the byte, so that it never equals a code point.
std::vector<uint32_t> SystemCharacters(const std::string &text);

// Text of the system's code page as UTF-8, for output that must be UTF-8
// (JSON); false when it is no valid text of that code page (a name of
// arbitrary bytes, as POSIX allows).
bool SystemToUtf8(const std::string &text, std::string *utf8);

// Whether the file system takes names that differ only in the case of
// their letters for one name (Windows), so that our own names must be
// matched that way too; SameFileName compares two names as it does.
#ifdef _WIN32
inline bool FileNamesIgnoreCase() { return true; }
bool SameFileName(const std::string &a, const std::string &b);
#else
inline bool FileNamesIgnoreCase() { return false; }
inline bool SameFileName(const std::string &a, const std::string &b) { return a == b; }
inline bool FromFilesystemPathExactly(const std::filesystem::path &path, std::string *bytes) {
    *bytes = path.string(); // names are bytes on both sides
    return true;
}
#endif
