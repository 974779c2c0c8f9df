#include "processing/groupcommit.h"

GroupCommit::~GroupCommit() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    gathered_.notify_one();
    if (flusher_.joinable())
        flusher_.join();
}

void GroupCommit::Expect() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++coming_;
}

void GroupCommit::Unexpect() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--coming_ == 0)
        gathered_.notify_one();
}

void GroupCommit::Join(const std::string &path, bool name, Then then, bool expected) {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back({path, name, std::move(then)});
    if (expected)
        --coming_;
    if (!flusher_.joinable())
        flusher_ = std::thread([this] { Flush(); });
    else if (coming_ == 0)
        gathered_.notify_one();
}

void GroupCommit::Flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        gathered_.wait(lock, [&] { return ending_ || (!waiting_.empty() && coming_ == 0); });
        if (waiting_.empty())
            return; // ending, and nobody waits
        // The group is everyone waiting now; those who come during its
        // flush make the next one.
        std::vector<Entry> group;
        group.swap(waiting_);
        lock.unlock();
        std::vector<const char *> contents, names;
        for (const Entry &member : group)
            (member.name ? names : contents).push_back(member.path.c_str());
        bool flushed = files_->flushTogether(contents.data(), contents.size(), names.data(),
                                             names.size()) != 0;
        // One member that failed (a file another program removed meanwhile,
        // say) fails no other: each is then tried alone.
        std::vector<bool> alone(group.size(), flushed);
        if (!flushed && group.size() > 1)
            for (size_t i = 0; i < group.size(); ++i) {
                const char *one = group[i].path.c_str();
                bool isName = group[i].name;
                alone[i] = files_->flushTogether(isName ? nullptr : &one, isName ? 0 : 1,
                                                 isName ? &one : nullptr, isName ? 1 : 0) != 0;
            }
        for (size_t i = 0; i < group.size(); ++i) {
            Then then = std::move(group[i].then);
            bool got = alone[i];
            if (carryOn_)
                carryOn_([then = std::move(then), got] { then(got); });
            else
                then(got);
        }
        lock.lock();
    }
}
