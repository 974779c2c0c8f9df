// Backups of a file: NAME.bac, NAME.bac2, ... beside it (the names are
// those of platform/system/ownnames.h). A new backup takes the first free
// name.
#pragma once
#include <string>

#include "platform/system/files.h"
#include "processing/errors.h"
#include "processing/services.h"

// The first free backup name for `path` into `backupPath` (a path
// buffer); 0 when no free name fits.
int ChooseBackupName(const FileOps *files, const char *path, char *backupPath);

// Copies the file `path`, still the version `stamp`, to its first free
// backup name, whole on the disk; `*made` receives the name.
WriteResult BackUpByCopy(const WriteServices &services, const std::string &path,
                         const FileStamp &stamp, std::string *made);

// Removes a backup that was made for a write that then did not happen.
void DropBackup(const WriteServices &services, const std::string &backupPath);

// A run stopped between making a backup (the old file under a second name)
// and the swap leaves the file with that second name; it would send the
// file down the in-place way, and the backup would take the new content
// too. The file is still what it was, so the name goes.
void DropBackupOfStoppedRun(const WriteServices &services, const std::string &path);

// The backup of `path` made last: the one whose file was made last (a
// backup is the old file itself or a copy made then), by the change time
// where the platform keeps no such time. A backup that the file's owner or
// this user does not own alone comes only when there is no other. "" when it
// has none.
std::string LastBackup(const WriteServices &services, const std::string &path);

// Notes on the backup `backupPath` what the write it was made for left the
// file `path` as, so that putting it back can tell a later change.
void NoteWrite(const WriteServices &services, const std::string &path,
               const std::string &backupPath);

enum class RestoreResult {
    Done,
    Untrusted,    // the backup is not the file owner's or this user's alone
    ChangedSince, // the file was changed after the run that made the backup
    Failed,    // `*error` says why; nothing changed
};

// Puts the content of `backupPath` back as the content of the file `path`
// (a copy of the backup, owner, mode and attributes too, if it is
// missing), with the guarantees of the write-back, and then removes the
// backup, so that each call steps back one backup. What a stopped run left
// for the file is to be put right before the backup is chosen
// (SettleStoppedRun).
// Unless `force`, a file changed after the run that made the backup (as far
// as the backup's note tells) is left as it is. The file gets the backup's
// times too.
RestoreResult RestoreBackup(const WriteServices &services, const char *path,
                            const char *backupPath, bool force, RunError *error);
