// Flushes shared by the files of a run that are written at about the same
// time. A file's swap rests on its new content (and its backup's name)
// being on the disk, and the file is on the disk in its new place only
// once its name is, after the swap. Each file that needs either joins the
// group gathering now and is carried on once its group is on the disk;
// meanwhile no thread waits for it. One thread of the group commit's own
// puts everything a group needs on the disk at once (one flush of each
// file system, where the platform has that) while the next group gathers.
// No member hears that it is flushed before its group's flush is over, and
// memory stays one entry a waiting member.
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/files.h"

class GroupCommit {
public:
    // What a member does once its group's flush is over: whether it got
    // to the disk.
    using Then = std::function<void(bool flushed)>;
    // Where members are carried on (a pool's workers, say); without it, on
    // the group commit's own thread, one after another.
    using CarryOn = std::function<void(std::function<void()>)>;

    explicit GroupCommit(const FileOps *files, CarryOn carryOn = nullptr)
        : files_(files), carryOn_(std::move(carryOn)) {}
    // Every member that joined is flushed and carried on first.
    ~GroupCommit();
    GroupCommit(const GroupCommit &) = delete;
    GroupCommit &operator=(const GroupCommit &) = delete;

    // Puts the content of the new file `tempPath` on the disk, with the
    // names made before it (a backup's), then calls `then`.
    void FlushContentOf(const std::string &tempPath, Then then) {
        Join(tempPath, false, std::move(then));
    }
    // Puts the entry of `path` in its folder on the disk, then calls `then`.
    // `expected`: the member said it was coming (Expect).
    void FlushNameOf(const std::string &path, Then then, bool expected = false) {
        Join(path, true, std::move(then), expected);
    }

    // A member is on its way (a file being swapped, whose name comes next):
    // no group is flushed until it has joined, or said it will not
    // (Unexpect), so that the names of files swapped together share one
    // flush. Only for a member that joins or gives up soon, whatever
    // happens.
    void Expect();
    void Unexpect();

private:
    struct Entry {
        std::string path;
        bool name; // its entry in its folder, not its content
        Then then;
    };

    void Join(const std::string &path, bool name, Then then, bool expected = false);
    void Flush(); // the flushing thread

    const FileOps *files_;
    CarryOn carryOn_;
    std::mutex mutex_;
    std::condition_variable gathered_;
    std::vector<Entry> waiting_;
    bool ending_ = false;
    size_t coming_ = 0; // members expected
    std::thread flusher_; // made with the first member
};
