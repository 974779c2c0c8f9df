#include "processing/pool.h"

#include <stdint.h>

// No <chrono> of its own: its texts do not go into the Windows build's code
// page; <condition_variable> brings the durations.
#include <thread>

namespace {

// How many items free to begin are looked at for one of a place no worker
// is at: enough to spread the workers, few enough to stay cheap.
const size_t kLook = 256;

} // namespace

OrderedPool::OrderedPool(Plan plan) : plan_(std::move(plan)) {
    if (plan_.ahead == 0)
        plan_.ahead = 1;
    if (plan_.workers == 0)
        plan_.workers = 1;
    state_.assign(plan_.count, kUntaken);
    if (plan_.place)
        places_.assign(plan_.count, SIZE_MAX);
}

size_t OrderedPool::PlaceOf(size_t i) {
    if (places_[i] == SIZE_MAX)
        places_[i] = plan_.place(i);
    return places_[i];
}

void OrderedPool::OpenGate(bool all) {
    // The gate opens for a whole step at once, once the step before it is
    // taken, so that the items of a step go through together and share
    // their flushes, rather than one at each item taken.
    if (taken_ >= gateEnd_)
        gateEnd_ = taken_ + plan_.gateAhead;
    bool opened = false;
    while (!gated_.empty() && (all || gated_.begin()->first < gateEnd_)) {
        posted_.push_back(std::move(gated_.begin()->second));
        gated_.erase(gated_.begin());
        opened = true;
    }
    if (opened)
        work_.notify_all();
}

void OrderedPool::Gate(size_t index, std::function<void()> then) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bool stopped = plan_.cancel && plan_.cancel->load();
        if (taken_ >= gateEnd_)
            gateEnd_ = taken_ + plan_.gateAhead;
        if (plan_.gateAhead != 0 && index >= gateEnd_ && !stopped) {
            gated_[index] = std::move(then);
            return;
        }
    }
    then();
}

void OrderedPool::DropIfCancelled() {
    if (!plan_.cancel || !plan_.cancel->load())
        return;
    OpenGate(true); // what waits there is given up by its own work
    bool dropped = false;
    for (size_t i = next_; i < plan_.count; ++i)
        if (state_[i] == kUntaken || state_[i] == kParked) {
            state_[i] = kDropped;
            dropped = true;
        }
    next_ = plan_.count;
    parked_.clear();
    for (size_t i : unparked_)
        state_[i] = kDropped;
    dropped = dropped || !unparked_.empty();
    unparked_.clear();
    if (dropped)
        over_.notify_one();
}

size_t OrderedPool::Pick() {
    if (!unparked_.empty()) {
        size_t i = unparked_.front();
        unparked_.pop_front();
        return i;
    }
    while (next_ < plan_.count && state_[next_] != kUntaken)
        ++next_;
    size_t end = taken_ + plan_.ahead < plan_.count ? taken_ + plan_.ahead : plan_.count;
    size_t first = SIZE_MAX, looked = 0;
    const size_t look = kLook;
    for (size_t i = next_; i < end && looked < look; ++i) {
        if (state_[i] != kUntaken)
            continue;
        size_t earlier = plan_.after ? (*plan_.after)[i] : SIZE_MAX;
        if (earlier != SIZE_MAX && !IsOver(earlier)) {
            // Begun once the earlier one is over; a turn is waited for by
            // at most one later turn.
            state_[i] = kParked;
            parked_[earlier] = i;
            continue;
        }
        if (!plan_.place)
            return i;
        if (first == SIZE_MAX)
            first = i;
        ++looked;
        auto at = busy_.find(PlaceOf(i));
        if (at == busy_.end() || at->second == 0)
            return i;
    }
    return first;
}

void OrderedPool::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!posted_.empty()) {
            std::function<void()> task = std::move(posted_.front());
            posted_.pop_front();
            lock.unlock();
            task();
            lock.lock();
            continue;
        }
        DropIfCancelled();
        size_t i = Pick();
        if (i != SIZE_MAX) {
            state_[i] = kBegun;
            size_t place = plan_.place ? PlaceOf(i) : 0;
            ++busy_[place];
            lock.unlock();
            (*begin_)(i);
            lock.lock();
            if (--busy_[place] == 0)
                busy_.erase(place);
            continue;
        }
        if (ending_)
            return;
        work_.wait(lock);
    }
}

void OrderedPool::Over(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_[index] = kOver;
    auto waiter = parked_.find(index);
    if (waiter != parked_.end()) {
        unparked_.push_back(waiter->second);
        parked_.erase(waiter);
        work_.notify_one();
    }
    if (index == taken_)
        over_.notify_one();
}

void OrderedPool::Post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        posted_.push_back(std::move(task));
    }
    work_.notify_one();
}

void OrderedPool::Run(const std::function<void(size_t)> &begin,
                      const std::function<void(size_t, bool)> &take,
                      const std::function<void()> &waiting) {
    begin_ = &begin;
    unsigned workers = plan_.workers;
    if (plan_.count < workers)
        workers = static_cast<unsigned>(plan_.count);
    threads_ = workers;
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back([this] { Work(); });
    for (size_t i = 0; i < plan_.count; ++i) {
        bool begun = true;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                // A stop asked for by the caller (while it waited, say) is
                // heard even when every worker sleeps.
                DropIfCancelled();
                if (IsOver(i) ||
                    over_.wait_for(lock, std::chrono::milliseconds(50), [&] { return IsOver(i); }))
                    break;
                if (i == 0)
                    continue; // the caller hears of the run first
                lock.unlock();
                waiting();
                lock.lock();
            }
            begun = state_[i] == kOver;
        }
        take(i, begun);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            taken_ = i + 1;
            OpenGate(false);
        }
        work_.notify_one(); // room for one more
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    work_.notify_all();
    for (std::thread &thread : threads)
        thread.join();
}
