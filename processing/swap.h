// The swap that puts a new file in the place of the old one, over the
// steps each platform's file table gives (files.h).
#pragma once
#include "platform/system/files.h"

// Puts the new file `tempPath` from createTemp, written, flushed and closed
// by the caller, in the place of the file at `path` (its target, for a
// link) in one step, provided that file is still the version `expected`;
// then puts the folder on the disk. With a `backupPath`, the old file is
// kept under that name, taken exclusively, in the same step. On any result
// but ReplaceResult::Done and ReplaceResult::Unflushed the new file is
// still there for the caller to retry or remove.
//
// With `ready`, for one of many files written together which share their
// flushes: the new file is not flushed by the caller. Once everything the
// swap rests on is made (the backup's name, when asked for), `ready` is
// called, which puts the new file's content and that name on the disk, and
// nothing is swapped unless it returns nonzero (ReplaceResult::Failed, the
// backup's name gone). The folder's flush after the swap is the caller's:
// Done then means in place, and on the disk once that flush is done. The
// old file may be left under `tempPath` (the backup holds it, or nothing
// needs it) for the caller to remove once that flush is done.
//
// `*leftOver` (where given) is set when, the swap done, something of ours
// that the new file's work mark names could not go (the old file under the
// new file's name, the hold): the mark is to stay for the next run.
//
// `held`: what keepLock gave for the new file before it was closed, which
// carries what the new file waits for (privileges); without it, a file
// with such is refused.
ReplaceResult SwapNewFile(const FileOps *files, const char *tempPath, const char *path,
                          const FileStamp *expected, const char *backupPath,
                          const SwapReady *ready = nullptr, bool *leftOver = nullptr,
                          FileHandle held = nullptr);

// The same swap in two steps, for a file of a group that waits for its
// group's flush without a thread: Prepare does all the swap rests on (the
// looks, the backup's name) and gives ReplaceResult::Done when only the
// flush is missing; once that flush is over, Finish swaps (as SwapNewFile
// with `ready` after it), or Abort takes the backup's name away again.
#include <string>
class SwapSteps {
public:
    ReplaceResult Prepare(const FileOps *files, const char *tempPath, const char *path,
                          const FileStamp *expected, const char *backupPath, bool grouped,
                          FileHandle held);
    ReplaceResult Finish(bool *leftOver);
    void Abort();

private:
    const FileOps *files_ = nullptr;
    std::string tempPath_, target_, backupPath_; // no backup: backupPath_ empty
    FileStamp expected_ = {};
    bool grouped_ = false;
    unsigned ways_ = 0;
};
