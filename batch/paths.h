// Which files a sivrane-batch run works on: the PATHs given, those read
// from a list (--files-from), and the files under folders (-r), chosen by
// name (--include, --exclude), Sivrane's own backups and working files
// passed over.
#pragma once
#include <string>
#include <vector>

struct PathChoice {
    bool recursive = false;
    std::vector<std::string> includes; // globs; with -r only
    std::vector<std::string> excludes;
    bool includeBackups = false;
};

// 1 when `name` (or, for a glob holding a '/', the path relative to the
// folder given to -r, with '/' between its parts) matches `glob`: '*' any
// characters, '?' one, '[...]' one of a set ("[!...]" none of it, "a-z"
// ranges). A character is a valid UTF-8 sequence, or a byte outside one;
// on Windows a Shift-JIS lead byte and its trail byte, or a byte.
bool GlobMatches(const std::string &glob, const std::string &text);

// Whether -r passes over `name` in a folder that also holds `names`: a
// backup (NAME.bac, NAME.bacN) or a working file of a run (NAME.sivrane-...)
// whose NAME is beside it.
bool IsOwnFileBeside(const std::string &name, const std::vector<std::string> &names,
                     bool includeBackups);

// The files under `folder`, all levels down (links are not followed, so a
// run never leaves the folder), chosen as `choice` says, sorted by their
// bytes, appended to `files`. False when a folder (it or one under it)
// cannot be listed: that folder is named in a message and passed over, the
// files of the others are still appended.
bool ListFolder(const std::string &folder, const PathChoice &choice,
                std::vector<std::string> *files);

// The paths in the list file `file` ("-": standard input), one per line or
// (with `nulSeparated`) separated by NUL bytes; empty entries are skipped.
// False (after a message) when it cannot be read, or when a line holds a
// NUL byte (no path can).
bool ReadPathList(const std::string &file, bool nulSeparated, std::vector<std::string> *paths);
