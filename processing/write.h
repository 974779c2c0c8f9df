// Writing a file back: inside the processing run (write.cpp), shared
// with the run's own reading and cutting (run.cpp).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "processing/run.h"

// Bytes moved by one call of the file operations, and so how often a
// long write looks for a request to stop.
inline constexpr uint32_t kChunk = 1u << 24;

// Room for the name of a new file beside a listed one.
inline constexpr size_t kTempPathBuffer = 4096;

inline bool Cancelled(const RunRequest &request) { return request.cancel && request.cancel->load(); }

// What writing a file back needs: the request's services and choices, the
// file, and the version of it that was read.
struct WriteJob {
    const RunRequest &request;
    const std::string &path;
    const FileStamp &stamp;
    std::string *backupMade; // the backup's name, once made
};

// The outcomes of the ways of writing back, beyond those of run.h.
enum { WRITE_IN_PLACE = 1 };

// Writes `length` bytes at `offset`, a chunk at a time. With `request`,
// stops when it asks to (*cancelled set). 1 when everything was written.
int WriteAll(const FileOps *files, FileHandle file, uint64_t offset, const char *data,
             size_t length, const RunRequest *request = nullptr, bool *cancelled = nullptr);

// A journal of ours beside the file means that an earlier run was stopped
// while it wrote the file in place: puts back the old content it holds.
enum {
    RECOVERY_NONE,  // nothing to put back
    RECOVERY_DONE,  // the old content is back
    RECOVERY_STUCK, // a journal of ours could not be dealt with: the file must wait
};
int RecoverFromJournal(const RunRequest &request, const std::string &path);

// A run stopped between making a backup (the old file under a second name)
// and the swap leaves the file with that second name; it would send the
// file down the in-place way, and the backup would take the new content
// too. The file is still what it was, so the name goes.
void DropBackupOfStoppedRun(const RunRequest &request, const std::string &path);

// A new file beside the old one for its new content, into `*temp` and
// `tempPath` (kTempPathBuffer bytes), once a backup name is known to fit
// (into `backupPath`, a path buffer). WRITE_IN_PLACE when a new file would
// lose what the file has.
int StartReplacement(const WriteJob &turn, bool backup, char *backupPath, char *tempPath,
                     FileHandle *temp, const char **errorText);

// Puts the new file `tempPath` (open as `temp`, its content written) in
// the file's place in one step, keeping the old one as the backup
// `backupPath` when asked. The new file goes whatever happens, but for
// WRITE_IN_PLACE (something it would lose came to the file meanwhile),
// when it stays for the caller.
int CommitReplacement(const WriteJob &turn, FileHandle temp, const char *tempPath, bool backup,
                      char *backupPath, const char **errorText);

// Writes the new content into the file itself, its old content kept in a
// journal beside it until the new one is whole on the disk.
int WriteInPlace(const WriteJob &turn, const char *data, size_t length, bool backup,
                 const char **errorText);
