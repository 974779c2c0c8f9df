#include "processing/groupcommit.h"

#include <map>

#include "platform/system/fspath.h"

namespace {

// The folder a flush of `path`'s entry flushes.
std::string FolderOf(const std::string &path) {
    std::filesystem::path whole = ToFilesystemPath(path);
    return whole.has_parent_path() ? FromFilesystemPath(whole.parent_path()) : ".";
}

} // namespace

bool GroupCommit::FlushFolderOf(const std::string &path) {
    Entry entry;
    entry.path = path;
    entry.folder = FolderOf(path);
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_.push_back(&entry);
    ++entries_;
    while (!entry.done) {
        if (leading_) {
            changed_.wait(lock);
            continue;
        }
        // This thread leads: the group is everyone waiting now, its own
        // entry among them or already done by the group before.
        leading_ = true;
        std::vector<Entry *> group;
        group.swap(waiting_);
        lock.unlock();
        // One flush a folder: every entry of the group is in it.
        std::map<std::string, std::pair<std::string, bool>> folders; // folder: a path in it, flushed
        for (Entry *member : group)
            folders.emplace(member->folder, std::make_pair(member->path, false));
        for (auto &[folder, flush] : folders)
            flush.second = files_->flushFolder(flush.first.c_str()) != 0;
        lock.lock();
        flushes_ += folders.size();
        for (Entry *member : group) {
            member->flushed = folders[member->folder].second;
            member->done = true;
        }
        leading_ = false;
        changed_.notify_all();
    }
    return entry.flushed;
}
