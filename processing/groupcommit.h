// Flushes shared by the files of a run that are written at about the same
// time. A file's swap rests on its new content (and its backup's name)
// being on the disk, and the file is on the disk in its new place only
// once its name is, after the swap. Each file that needs either joins the
// group gathering now; one of their threads puts everything the group
// needs on the disk at once (one flush of each file system, where the
// platform has that) while the others wait, and the next group gathers
// meanwhile. No file is swapped before its content is on the disk, none
// is reported written before its name is, and memory stays one entry a
// waiting file.
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system/files.h"

class GroupCommit {
public:
    explicit GroupCommit(const FileOps *files) : files_(files) {}
    GroupCommit(const GroupCommit &) = delete;
    GroupCommit &operator=(const GroupCommit &) = delete;

    // Puts the content of the new file `tempPath` on the disk, with the
    // names made before it (a backup's); returns whether it got there.
    bool FlushContentOf(const std::string &tempPath) { return Join(tempPath, false); }
    // Puts the entry of `path` in its folder on the disk; returns whether
    // it got there.
    bool FlushNameOf(const std::string &path) { return Join(path, true); }

    // Called by a thread before it waits for a flush and after, so that the
    // run can let another file be worked on meanwhile.
    std::function<void()> beforeWait, afterWait;

private:
    struct Entry {
        std::string path;
        bool name = false; // its entry in its folder, not its content
        bool done = false;
        bool flushed = false;
        std::condition_variable woken; // by the leader of its group, or to lead
    };

    bool Join(const std::string &path, bool name);

    const FileOps *files_;
    std::mutex mutex_;
    std::vector<Entry *> waiting_;
    bool leading_ = false;
};
