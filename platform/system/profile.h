// Settings lookups: one key of one section of an INI-style file.
#pragma once
#include <string>

// Copies the value of `key` in `section` of the file `path` into `dest`
// (`size` bytes, always NUL-terminated, cut to size - 1 bytes), or
// `fallback` when the file, the section or the key is missing. Section and
// key names match without regard to case; a value in matching single or
// double quotes comes back without them. Returns the length copied.
// This is the system's reader: on Windows the text comes in the ANSI code
// page whatever the file's encoding.
int ReadProfileString(const char *section, const char *key, const char *fallback, char *dest,
                      int size, const char *path);

// The same lookup with our own reader, which gives the file's own bytes
// (a UTF-8 byte order mark at its start is no part of them).
int ReadProfileBytes(const char *section, const char *key, const char *fallback, char *dest,
                     int size, const char *path);

// How a settings file is read.
enum ProfileEncoding {
    // A UTF-8 file (a byte order mark, or valid UTF-8 that is not all
    // ASCII): read with ReadProfileBytes.
    PROFILE_UTF8,
    // Any other, or a missing one: read with ReadProfileString, in the
    // ANSI code page on Windows; elsewhere its bytes are taken as Shift-JIS
    // when shown.
    PROFILE_CODE_PAGE,
};
ProfileEncoding ProfileFileEncoding(const char *path);

// A text read from a file of `encoding` as above, in the program's own
// code page for showing it (UTF-8 to the ANSI code page on Windows,
// Shift-JIS to UTF-8 elsewhere; what has no equivalent becomes '?').
// `*exact`, when given, says whether every character had its equivalent.
std::string ProfileTextForDisplay(const std::string &text, ProfileEncoding encoding,
                                  bool *exact = nullptr);
// True when ProfileTextForDisplay gives the text of such a file as it is.
bool ProfileShownAsRead(ProfileEncoding encoding);
