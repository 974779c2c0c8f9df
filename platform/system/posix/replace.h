// Safe replacement of a file's content on POSIX (replace.cpp): the parts of
// the FileOps table that make new files beside old ones and swap them.
#pragma once
#include <stddef.h>
#include <sys/stat.h>

#include "platform/system/files.h"

FileStamp StampOf(const struct stat &st);
// fsync of the folder that holds `path`; 1 on success.
int FlushFolderOf(const char *path);

FileHandle PosixCreateTemp(const char *path, char *tempPath, size_t tempSize, int *why);
int PosixReplace(const char *tempPath, const char *path, const FileStamp *expected,
                 const char *backupPath);
int PosixCopyBackup(const char *path, const char *backupPath, const FileStamp *expected);
