// Which files a sivrane-batch run works on: the PATHs given, those read
// from a list (--files-from), and the files under folders (-r), chosen by
// name (--include, --exclude), hidden and binary files, Sivrane's own
// backups and working files passed over and counted.
#pragma once
#include <stddef.h>

#include <string>
#include <vector>

struct PathChoice {
    bool recursive = false;
    std::vector<std::string> includes; // globs; with -r only
    std::vector<std::string> excludes;
    bool includeBackups = false;
    bool hidden = false; // names starting with '.' too
    bool binary = false; // files with a NUL byte in their first 8 KiB too
};

// What -r passed over under the folders, by reason. A path counts once, for
// the first reason in the order own file, hidden, excluded, binary; a
// folder passed over counts once, for all it holds.
struct PassedOver {
    size_t hidden = 0;
    size_t binary = 0;
    size_t excluded = 0; // by --exclude, or a file not matching --include
    size_t ownFiles = 0; // backups beside their file, working files, journals

    size_t total() const { return hidden + binary + excluded + ownFiles; }
};

// "passed over: 2 hidden, 1 binary, 3 excluded, 1 own file\r\n", naming only
// the reasons that passed something over; "" when nothing was.
std::string PassedOverLine(const PassedOver &passed);
// `"passed_over":{"hidden":2,"binary":1,"excluded":3,"own_files":1}`, for
// the JSON summary.
std::string PassedOverJson(const PassedOver &passed);

// How a glob's letters meet a name's: exactly, or with the ASCII letters
// A-Z and a-z alike (where the file system ignores case).
enum NameCase { CASE_EXACT, CASE_FOLDED };

// Whether `path`, relative to the folder given to -r with '/' between its
// parts (on Windows '\' in a glob means '/' too), matches `glob`:
//   *        any characters but '/'     ?      one character but '/'
//   **       any characters, '/' too    **/    no folder, or any folders
//   [...]    one character of a set ("[!...]" or "[^...]": none of it;
//            "a-z" ranges; a ']' first is one of the set); never '/'
//   {a,b}    one of the alternatives, which may hold all of the above
// A glob with no '/' but at its end matches the last part, at any depth; a
// glob holding one is anchored at the folder (a leading '/' only anchors).
// A trailing '/' matches folders only (`folder`). A '[' or '{' that is not
// closed stands for itself, as do braces nested more than 32 deep. A
// character is a valid UTF-8 sequence, or a byte outside one; on Windows a
// Shift-JIS lead byte and its trail byte, or a byte.
bool GlobMatches(const std::string &glob, const std::string &path,
                 NameCase nameCase = CASE_EXACT, bool folder = false);

// Whether `name` in a folder that also holds `names` (sorted by their
// bytes) is one of Sivrane's own files, which -r passes over: a working
// file of a run (NAME.sivrane-new- or NAME.sivrane-old- and six letters or
// digits, or the short form ~sivrane.sivrane-new-XXXXXX.tmp) or a journal
// (NAME.sivrane-undo), left by a run that was killed, whatever is beside
// it; unless `includeBackups`, a backup (NAME.bac, NAME.bacN) whose NAME is
// beside it.
bool IsOwnFileBeside(const std::string &name, const std::vector<std::string> &names,
                     bool includeBackups);

// The files under `folder`, all levels down (links are not followed, so a
// run never leaves the folder), chosen as `choice` says, sorted by their
// bytes, appended to `files`; what was passed over is added to `passed`.
// A folder passed over (hidden, excluded) is not looked into. Names meet
// the globs as the file system meets them: with their case ignored when it
// finds a name of the folder with its letters' case turned (Windows; a
// case-folding folder on Linux), exactly otherwise. False when a folder (it
// or one under it) cannot be listed: that folder is named in a message and
// passed over, the files of the others are still appended.
bool ListFolder(const std::string &folder, const PathChoice &choice,
                std::vector<std::string> *files, PassedOver *passed);

// The paths in the list file `file` ("-": standard input), one per line or
// (with `nulSeparated`) separated by NUL bytes; empty entries are skipped.
// False (after a message) when it cannot be read, or when a line holds a
// NUL byte (no path can).
bool ReadPathList(const std::string &file, bool nulSeparated, std::vector<std::string> *paths);
