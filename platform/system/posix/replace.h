// Safe replacement of a file's content on POSIX (replace.cpp): the parts of
// the FileOps table that make new files beside old ones and swap them.
#pragma once
#include <stddef.h>
#include <sys/stat.h>

#include "platform/system/files.h"
#include "platform/system/posix/fd.h"

FileStamp StampOf(const struct stat &st);
// fsync of the folder that holds `path`; 1 on success.
int FlushFolderOf(const char *path);

// Puts the whole access ACL that `mode` makes on the file, in one step
// (what a folder's default ACL gave it goes), then any bits beyond it.
bool SetPlainMode(int fd, mode_t mode);
// Drops what createTemp kept back for the new file `path` to get later.
// Lets go of what a new file's privileges waited for.
void ForgetAfterContent(PosixFile *file);


FileHandle PosixCreateTemp(const char *path, char *tempPath, size_t tempSize, TempResult *why);
int PosixSwapTarget(const char *path, char *out, size_t outSize);
ReplaceResult PosixPrepareNewFile(FileHandle held, const char *tempPath, const char *path,
                                  const FileStamp *expected);
NameResult PosixLinkName(const char *existing, const char *newName);
NameResult PosixExchangeNames(const char *a, const char *b);
int PosixMoveName(const char *from, const char *to, int over);
int PosixMarkName(const char *path, const char *value);
unsigned PosixSwapWays();
int PosixFlushTogether(const char *const *files, size_t fileCount, const char *const *names,
                       size_t nameCount);
BackupResult PosixCopyBackup(const char *path, const char *backupPath, const FileStamp *expected);
