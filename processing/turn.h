// One file's turn in a run: reaching the file, putting back what a stopped
// run left, reading or mapping it, cutting it and writing it back, and
// telling the sink what came of it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "engine/rules.h"
#include "processing/errors.h"
#include "processing/run.h"
#include "processing/writeback.h"

inline bool Cancelled(const RunRequest &request) {
    return request.cancel && request.cancel->load();
}

// The holds of the folders a run's files were found in, each kept for the
// files after it in the same folder (the jobs work a folder's files one after
// another): the few taken last, and any a turn still uses. A hold reached its
// folder following no link and keeps that very folder, whatever is renamed
// or linked in its place later, as it does for a file waiting for its flush.
class FolderHolds {
public:
    struct Held {
        const FileOps *files;
        FileHandle hold;
        std::string folder; // as the turn's path spells it
        size_t beneath;
        std::string named;  // the name through the hold
        Held(const FileOps *ops, FileHandle handle, std::string path, size_t from,
             std::string through)
            : files(ops), hold(handle), folder(std::move(path)), beneath(from),
              named(std::move(through)) {}
        ~Held() { files->releaseFolder(hold); }
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;
    };
    explicit FolderHolds(size_t keep) : keep_(keep ? keep : 1) {}
    // The hold of `folder` below its first `beneath` bytes, taken now or
    // kept from an earlier file; null (the system's reason set) when it
    // cannot be had.
    std::shared_ptr<const Held> Take(const FileOps *files, const std::string &folder,
                                     size_t beneath);

private:
    std::mutex mutex_;
    std::deque<std::shared_ptr<const Held>> recent_; // the last taken at the back
    size_t keep_;
};

// What one file's turn needs: the request's services and rules, the sink
// that hears about it, and the version of the file that was read.
struct FileTurn {
    const RunRequest &request;
    const WriteServices &services;
    // The paths for which a stopped run's working files were found.
    const std::set<std::string> &stopped;
    RunSink &sink;
    size_t index;
    const std::string &path; // as the sink is told it
    const RuleSet *rules = nullptr; // the request's, looked for together
    FileStamp stamp = {};
    // The name the file operations are given: the path itself, or, for a
    // file found under a folder, the path through that folder's hold.
    std::string at;
    // For a file found under a folder: its identity as found there.
    bool found = false;
    FileStamp foundAs = {};

    // The bytes of `at` before its file name.
    size_t atFolder = 0;

    // A name of the operations' (beside the file) as the sink is told it.
    std::string Shown(const std::string &name) const;
    // The bytes of the folder part of `name`, taken by characters (a
    // Shift-JIS trail byte may be a backslash); 0 for a bare name.
    static size_t FolderLength(const std::string &name);
    // In a dry run, for a file listed again: the content the earlier turn
    // would have left (instead of what the file holds), and where this turn
    // leaves its own for a later one.
    const std::string *given = nullptr;
    std::optional<std::string> *leaves = nullptr;
    // Where the file's swap waits until it may be written (none: at once).
    Replacement::Gate gate;
    // Where a found file's folder hold is kept for the next files (none: the
    // turn takes its own).
    FolderHolds *holds = nullptr;

    // What went wrong, with the reason the system gave where the error is
    // a failed call's.
    void Error(RunError error);
};

enum class Read { Failed, Content, NoRegion, Cut };

// What a file's turn comes to, once its content was cut.
struct Outcome {
    uint64_t count = 0;
    WriteResult writeBack = WriteResult::Done;
    RunError error = RunError::WriteFailed;
    bool written = false;
    std::string backupMade;
    std::string before, after; // with reportChanges
    // The cut is in the file's replacement, which is to be committed.
    bool commit = false;
};

// One file's turn. `over(finished)` is called once it is over (finished
// false: abandoned because the run was asked to stop): before this returns,
// or, for a file that waits for its group's flush, later on the thread that
// carries the group's members on. The turn is copied: what it refers to
// stays until then.
void ProcessFile(const FileTurn &turn, int32_t *processed, std::function<void(bool)> over);
