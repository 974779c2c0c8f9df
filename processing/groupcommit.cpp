#include "processing/groupcommit.h"

bool GroupCommit::Join(const std::string &path, bool name) {
    if (beforeWait)
        beforeWait();
    Entry entry;
    entry.path = path;
    entry.name = name;
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_.push_back(&entry);
    while (!entry.done) {
        if (leading_) {
            entry.woken.wait(lock);
            continue;
        }
        // This thread leads: the group is everyone waiting now, its own
        // entry among them or already done by the group before.
        leading_ = true;
        std::vector<Entry *> group;
        group.swap(waiting_);
        lock.unlock();
        std::vector<const char *> contents, names;
        for (Entry *member : group)
            (member->name ? names : contents).push_back(member->path.c_str());
        bool flushed = files_->flushTogether(contents.data(), contents.size(), names.data(),
                                             names.size()) != 0;
        // One member that failed (a file another program removed meanwhile,
        // say) fails no other: each is then tried alone.
        std::vector<bool> alone(group.size(), flushed);
        if (!flushed && group.size() > 1)
            for (size_t i = 0; i < group.size(); ++i) {
                const char *one = group[i]->path.c_str();
                bool isName = group[i]->name;
                alone[i] = files_->flushTogether(isName ? nullptr : &one, isName ? 0 : 1,
                                                 isName ? &one : nullptr, isName ? 1 : 0) != 0;
            }
        lock.lock();
        // Each member of the group wakes, and one of those who came
        // meanwhile, to lead the next group; the others sleep on.
        for (size_t i = 0; i < group.size(); ++i) {
            Entry *member = group[i];
            member->flushed = alone[i];
            member->done = true;
            member->woken.notify_one();
        }
        leading_ = false;
        if (!waiting_.empty())
            waiting_.front()->woken.notify_one();
    }
    bool flushed = entry.flushed;
    lock.unlock();
    if (afterWait)
        afterWait();
    return flushed;
}
