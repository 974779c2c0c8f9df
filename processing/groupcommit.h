// Folder flushes shared by the files of a run that are written at about the
// same time: a file is in its new place once its swap is done, but on the
// disk only once its folder is flushed. Each file that needs its folder
// flushed joins the group under way; one of its threads flushes every
// folder of the group once, while the others wait, and the next group
// gathers meanwhile. No file is reported written before its folder is on
// the disk, and memory stays one entry a waiting file.
#pragma once
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system/files.h"

class GroupCommit {
public:
    explicit GroupCommit(const FileOps *files) : files_(files) {}
    GroupCommit(const GroupCommit &) = delete;
    GroupCommit &operator=(const GroupCommit &) = delete;

    // Puts the folder entry of `path` on the disk, together with those of
    // the other files waiting now; returns whether it got there.
    bool FlushFolderOf(const std::string &path);

    // Flushes made so far, and the files they stood for (for tests and
    // benchmarks).
    size_t flushes() const { return flushes_; }
    size_t files() const { return entries_; }

private:
    struct Entry {
        std::string path;
        std::string folder; // the one its flush flushes
        bool done = false;
        bool flushed = false;
    };

    const FileOps *files_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry *> waiting_;
    bool leading_ = false;
    size_t flushes_ = 0, entries_ = 0;
};
