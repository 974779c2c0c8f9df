// The names of Sivrane's own files beside a user's file NAME, in one
// place: the write-back makes them, a folder walk passes over them, and
// putting a backup back looks for them.
//
//   NAME.bac, NAME.bac2, NAME.bac3, ...   backups (no .bac1, no leading 0)
//   NAME.sivrane-undo                      the journal of a write in place
//   NAME.sivrane-new-XXXXXX                new content on its way in
//   NAME.sivrane-old-XXXXXX                the old file's second name
//   ~sivrane.sivrane-new-XXXXXX.tmp        the same, where NAME is too long
//                                          for a working name of its own
//   ~sivrane-HHHHHHHHHHHHHHHH.sivrane-undo the journal, where NAME is too
//                                          long for the usual one (H: hex
//                                          digits of a hash of NAME)
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

inline constexpr char kBackupSuffix[] = ".bac";
inline constexpr char kJournalSuffix[] = ".sivrane-undo";
inline constexpr char kNewInfix[] = ".sivrane-new-";
inline constexpr char kOldInfix[] = ".sivrane-old-";
inline constexpr char kShortWorkingPrefix[] = "~sivrane";
inline constexpr char kShortWorkingEnd[] = ".tmp";
inline constexpr char kShortJournalPrefix[] = "~sivrane-";
inline constexpr size_t kShortJournalDigits = 16;
// The letters after a working infix.
inline constexpr size_t kUniqueLength = 6;

// The `n`th backup name of `path` (1: ".bac", then ".bac2", ...) into
// `out`, a buffer of `outSize` bytes; false when it does not fit.
bool BackupName(const char *path, unsigned long long n, char *out, size_t outSize);

enum class OwnKind {
    None,    // a user's file
    Backup,  // NAME.bac or NAME.bacN
    Journal, // NAME.sivrane-undo
    Working, // NAME.sivrane-new-XXXXXX, NAME.sivrane-old-XXXXXX
    Stray,   // ~sivrane.sivrane-new-XXXXXX.tmp: ours, of no one name
    ShortJournal, // ~sivrane-H...H.sivrane-undo: a journal, its file by hash
};

struct OwnName {
    OwnKind kind = OwnKind::None;
    std::string of;               // NAME, the file it belongs to
    unsigned long long number = 0; // of a backup: 1 for .bac
};

// What the file name `name` (no folder) is, as one of our own would be
// named. The caller decides whether NAME is beside it.
OwnName ClassifyOwnName(const std::string &name);

// The short journal name (no folder) for a file called `name`.
std::string ShortJournalName(const std::string &name);

// Our names are compared as the file system compares names: SameFileName
// of platform/system/fspath.h.

// The mark a working file gets as it is made: its own name (no folder)
// and, for the new content of a file, the device and inode of the file it
// is to replace, which a swap leaves under the working name.
std::string WorkMarkText(const std::string &name, bool replacing, uint64_t device,
                         uint64_t inode);

// What a mark says: false when it is none of ours.
struct WorkMark {
    std::string name;
    bool replacing = false;
    uint64_t device = 0, inode = 0;
};
bool ParseWorkMark(const char *text, WorkMark *mark);
