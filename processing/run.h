// The processing run: every listed file through the selected server's
// rules, with numbered backups and in-place write-back.
#pragma once
#include <stdint.h>

#include "platform/types.h"

// The whole run of the Start command, ending with the log window; returns
// 1 once the user has closed it.
int RunReplacement(Window owner, int32_t ruleCount, const char *serverName);

// The first free backup name for `path` (".bac", ".bac2", ...) into
// `backupPath` (a path buffer); 0 when no free name fits.
int ChooseBackupName(const char *path, char *backupPath);

// Write-back results.
enum {
    WRITE_BACK_DONE = 0,
    WRITE_BACK_CLOSE_FAILED = -1, // the new content is in place
    WRITE_BACK_FAILED = -2,       // the file keeps its old content
};

// Replaces the content of the existing file `path` by `length` bytes of
// `data`, in place: the file keeps its identity and attributes, and ends
// up with either its whole old content or the whole new one. Failures are
// shown in error boxes owned by `owner`.
int WriteBack(Window owner, const char *data, uint32_t length, const char *path);
