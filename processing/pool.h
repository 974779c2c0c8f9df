// A fixed set of workers over a list of items whose outcomes the calling
// thread takes in the list's order. An item's work may stop half way to
// wait for something (its group's flush) without holding a worker: it is
// carried on later by whichever worker is free (Post), and it is over once
// it says so (Over). Items are begun at most `ahead` beyond the last one
// taken, so that what waits stays bounded and a request to stop finds few
// begun; an item with an earlier one to wait for is begun only once that
// one is over; among the items free to begin, one of a place (a folder)
// no worker is at is taken first.
#pragma once
#include <stddef.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

class OrderedPool {
public:
    struct Plan {
        size_t count = 0;
        unsigned workers = 1;
        // Items begun beyond those taken, at most (at least 1).
        size_t ahead = 1;
        // For each item, the earlier one it waits for (SIZE_MAX: none);
        // none given: no item waits.
        const std::vector<size_t> *after = nullptr;
        // An item's place; items of a place no worker is at go first.
        std::function<size_t(size_t)> place;
        // Once set, no item is begun any more.
        const std::atomic<int> *cancel = nullptr;
        // Items that Gate lets through beyond those taken, at most; 0: all.
        size_t gateAhead = 0;
    };
    explicit OrderedPool(Plan plan);
    OrderedPool(const OrderedPool &) = delete;
    OrderedPool &operator=(const OrderedPool &) = delete;

    // Works through the items: `begin(i)` on a worker, which (or whatever
    // carries it on) calls Over(i) once item i is over; `take(i, begun)` on
    // this thread in the items' order, once item i is over or, asked to
    // stop, will never be begun (begun false); `waiting()` now and then
    // while this thread waits for an item. Returns once every item is taken
    // and the workers have ended.
    void Run(const std::function<void(size_t)> &begin,
             const std::function<void(size_t, bool)> &take, const std::function<void()> &waiting);
    // Item `index` is over.
    void Over(size_t index);
    // Runs `task` on a worker, before any item is begun: what is left of an
    // item's work once what it waited for has come.
    void Post(std::function<void()> task);

    // Runs `then` once item `index` is fewer than the plan's gateAhead
    // beyond the items taken (or at once, once asked to stop): before this
    // returns, or later on a worker. An item's work goes no further than
    // the gate meanwhile.
    void Gate(size_t index, std::function<void()> then);

    // The workers' threads now (for tests): never more than the plan's.
    unsigned Threads() const { return threads_; }

private:
    enum State : unsigned char { kUntaken, kParked, kBegun, kOver, kDropped };

    void Work();
    // The next item to begin, or SIZE_MAX; called locked.
    size_t Pick();
    void DropIfCancelled();
    // Hands the items the gate now lets through to the workers; locked.
    void OpenGate(bool all);
    bool IsOver(size_t i) const { return state_[i] == kOver || state_[i] == kDropped; }
    size_t PlaceOf(size_t i);

    Plan plan_;
    const std::function<void(size_t)> *begin_ = nullptr;
    std::mutex mutex_;
    std::condition_variable work_, over_;
    std::vector<State> state_;
    std::vector<size_t> places_; // found as needed; SIZE_MAX: not yet
    std::deque<std::function<void()>> posted_;
    std::deque<size_t> unparked_;                // their earlier item is over
    std::unordered_map<size_t, size_t> parked_;  // by the item waited for
    std::unordered_map<size_t, unsigned> busy_;  // workers beginning an item, by place
    std::map<size_t, std::function<void()>> gated_; // by item
    size_t next_ = 0;   // no untaken item before it
    size_t taken_ = 0;  // items taken by the calling thread
    size_t gateEnd_ = 0; // the gate is open below it: never beyond taken_ + gateAhead
    bool ending_ = false;
    unsigned threads_ = 0;
};
