// The ordered pool on its own: every item is begun once on one of its
// workers and taken once, in order, on the calling thread, whether it was
// over at once or carried on later; an item waits for the earlier one it
// is given; none is begun further ahead of what was taken than allowed;
// a stop begins nothing more; a free folder goes first.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "processing/pool.h"

namespace {

// What the items went through, seen from the pool's callbacks.
struct Seen {
    std::mutex lock;
    std::condition_variable changed;
    std::set<std::thread::id> workers; // threads that began or carried on items
    std::vector<int> begun;            // by item
    std::vector<bool> over;            // by item: Over was called
    std::vector<size_t> taken;         // in the order taken
    std::vector<bool> takenBegun;      // by item: as take heard it
    size_t takenCount = 0;
    std::vector<std::string> faults;

    explicit Seen(size_t count) : begun(count, 0), over(count, false), takenBegun(count, false) {}
    void Fault(const std::string &what) {
        std::lock_guard<std::mutex> hold(lock);
        faults.push_back(what);
    }
};

// Another thread that carries items on later, as the group commit's does
// once their group is on the disk: it posts what is left of them to the
// pool.
class Later {
public:
    explicit Later(OrderedPool &pool) : pool_(pool), thread_([this] { Loop(); }) {}
    ~Later() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            ending_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void Add(std::function<void()> rest) {
        std::lock_guard<std::mutex> hold(lock_);
        queue_.push_back(std::move(rest));
        wake_.notify_one();
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [&] { return ending_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            std::function<void()> rest = std::move(queue_.front());
            queue_.pop_front();
            hold.unlock();
            pool_.Post(std::move(rest));
            hold.lock();
        }
    }
    OrderedPool &pool_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool ending_ = false;
    std::thread thread_;
};

} // namespace

TEST(OrderedPool, EachItemIsBegunOnAWorkerAndTakenOnceInOrderOnTheCallingThread) {
    const size_t kCount = 300;
    const unsigned kWorkers = 4;
    Seen seen(kCount);
    OrderedPool::Plan plan;
    plan.count = kCount;
    plan.workers = kWorkers;
    plan.ahead = 32;
    OrderedPool pool(plan);
    Later later(pool);
    const std::thread::id caller = std::this_thread::get_id();
    auto finish = [&](size_t i) {
        {
            std::lock_guard<std::mutex> hold(seen.lock);
            seen.workers.insert(std::this_thread::get_id());
            seen.over[i] = true;
        }
        pool.Over(i);
    };
    pool.Run(
        [&](size_t i) {
            {
                std::lock_guard<std::mutex> hold(seen.lock);
                seen.workers.insert(std::this_thread::get_id());
                ++seen.begun[i];
            }
            // Every third item is over at once; the others wait for
            // something and go on later, on whichever worker is free.
            if (i % 3 == 0)
                finish(i);
            else
                later.Add([&, i] { finish(i); });
        },
        [&](size_t i, bool begun) {
            if (std::this_thread::get_id() != caller)
                seen.Fault("taken on another thread");
            std::lock_guard<std::mutex> hold(seen.lock);
            if (!seen.over[i])
                seen.Fault("taken before it was over: " + std::to_string(i));
            seen.taken.push_back(i);
            seen.takenBegun[i] = begun;
        },
        [] {});
    EXPECT_EQ(seen.faults, std::vector<std::string>{});
    ASSERT_EQ(seen.taken.size(), kCount);
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(seen.taken[i], i);
        EXPECT_EQ(seen.begun[i], 1) << i;
        EXPECT_TRUE(seen.takenBegun[i]) << i;
    }
    // The workers, and no other thread, did the items' work.
    EXPECT_LE(seen.workers.size(), kWorkers);
    EXPECT_EQ(seen.workers.count(caller), 0u);
    EXPECT_EQ(pool.Threads(), kWorkers);
}

// While the calling thread is held by an item (an error box the user
// reads), no item further than `ahead` beyond those taken is begun; an
// item given an earlier one to wait for is begun only once it is over.
TEST(OrderedPool, NothingIsBegunTooFarAheadNorBeforeWhatItWaitsFor) {
    const size_t kCount = 60, kAhead = 5;
    Seen seen(kCount);
    std::vector<size_t> after(kCount, SIZE_MAX);
    for (size_t i = 3; i < kCount; i += 3)
        after[i] = i - 2; // 3 after 1, 6 after 4, ...
    OrderedPool::Plan plan;
    plan.count = kCount;
    plan.workers = 4;
    plan.ahead = kAhead;
    plan.after = &after;
    OrderedPool pool(plan);
    Later later(pool);
    pool.Run(
        [&](size_t i) {
            {
                std::lock_guard<std::mutex> hold(seen.lock);
                if (i >= seen.takenCount + kAhead)
                    seen.faults.push_back("begun too far ahead: " + std::to_string(i));
                if (after[i] != SIZE_MAX && !seen.over[after[i]])
                    seen.faults.push_back("begun before its earlier one: " + std::to_string(i));
                ++seen.begun[i];
            }
            later.Add([&, i] {
                {
                    std::lock_guard<std::mutex> hold(seen.lock);
                    seen.over[i] = true;
                    seen.changed.notify_all();
                }
                pool.Over(i);
            });
        },
        [&](size_t i, bool) {
            std::unique_lock<std::mutex> hold(seen.lock);
            if (i % 10 == 0) {
                // Held: the workers fill what they may meanwhile.
                seen.changed.wait(hold, [&] {
                    size_t over = 0;
                    for (size_t j = i; j < i + kAhead && j < kCount; ++j)
                        over += seen.over[j];
                    return over == std::min(kAhead, kCount - i);
                });
            }
            seen.takenCount = i + 1;
        },
        [] {});
    EXPECT_EQ(seen.faults, std::vector<std::string>{});
    for (size_t i = 0; i < kCount; ++i)
        EXPECT_EQ(seen.begun[i], 1) << i;
}

// Once the stop is asked for, no further item is begun (beyond one another
// worker had in hand); every item is still taken, in order, those never
// begun as such.
TEST(OrderedPool, AStopBeginsNothingMoreAndTakesTheRestUnbegun) {
    const size_t kCount = 200, kStopAt = 10;
    const unsigned kWorkers = 3;
    Seen seen(kCount);
    std::atomic<int> cancel{0};
    OrderedPool::Plan plan;
    plan.count = kCount;
    plan.workers = kWorkers;
    plan.ahead = kCount;
    plan.cancel = &cancel;
    OrderedPool pool(plan);
    size_t begunAfterStop = 0;
    pool.Run(
        [&](size_t i) {
            {
                std::lock_guard<std::mutex> hold(seen.lock);
                ++seen.begun[i];
                begunAfterStop += cancel.load();
                if (i == kStopAt)
                    cancel.store(1);
            }
            pool.Over(i);
        },
        [&](size_t i, bool begun) {
            std::lock_guard<std::mutex> hold(seen.lock);
            seen.taken.push_back(i);
            seen.takenBegun[i] = begun;
        },
        [] {});
    ASSERT_EQ(seen.taken.size(), kCount);
    size_t begunCount = 0;
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(seen.taken[i], i);
        EXPECT_EQ(seen.takenBegun[i], seen.begun[i] == 1) << i;
        begunCount += seen.begun[i];
    }
    EXPECT_GT(begunCount, kStopAt);
    EXPECT_LT(begunCount, kCount);
    // Only an item another worker had taken just before the stop.
    EXPECT_LT(begunAfterStop, kWorkers);
}

// With one worker at a folder, another takes a file of another folder
// rather than the next one of the same.
TEST(OrderedPool, AFolderNoWorkerIsAtGoesFirst) {
    const size_t kCount = 40;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<size_t> order; // items in the order they were begun
    OrderedPool::Plan plan;
    plan.count = kCount;
    plan.workers = 2;
    plan.ahead = kCount;
    plan.place = [](size_t i) { return i / 20; }; // 0-19 in one folder, 20-39 in another
    OrderedPool pool(plan);
    pool.Run(
        [&](size_t i) {
            std::unique_lock<std::mutex> hold(lock);
            order.push_back(i);
            changed.notify_all();
            // The first item is held until the other worker has begun one.
            if (i == 0)
                changed.wait(hold, [&] { return order.size() > 1; });
            hold.unlock();
            pool.Over(i);
        },
        [](size_t, bool) {}, [] {});
    ASSERT_EQ(order.size(), kCount);
    EXPECT_EQ(order[0], 0u);
    EXPECT_EQ(order[1], 20u);
}

// Items wait at the gate until they are few enough beyond those taken; a
// stop opens it for all, so that each gives its work up and is over.
TEST(OrderedPool, TheGateLetsNoItemThroughTooFarAheadOfWhatWasTaken) {
    const size_t kCount = 40, kGate = 2;
    for (size_t stopAt : {SIZE_MAX, size_t(5)}) {
        SCOPED_TRACE(stopAt);
        Seen seen(kCount);
        std::atomic<int> cancel{0};
        std::vector<bool> through(kCount, false);
        OrderedPool::Plan plan;
        plan.count = kCount;
        plan.workers = 3;
        plan.ahead = kCount; // all may begin at once
        plan.gateAhead = kGate;
        plan.cancel = &cancel;
        OrderedPool pool(plan);
        pool.Run(
            [&](size_t i) {
                pool.Gate(i, [&, i] {
                    {
                        std::lock_guard<std::mutex> hold(seen.lock);
                        if (i >= seen.takenCount + kGate && !cancel.load())
                            seen.faults.push_back("through too far ahead: " + std::to_string(i));
                        through[i] = true;
                    }
                    pool.Over(i);
                });
            },
            [&](size_t i, bool begun) {
                std::lock_guard<std::mutex> hold(seen.lock);
                if (begun && !through[i])
                    seen.faults.push_back("taken before its gate: " + std::to_string(i));
                seen.taken.push_back(i);
                seen.takenCount = i + 1;
                if (i == stopAt)
                    cancel.store(1);
            },
            [] {});
        EXPECT_EQ(seen.faults, std::vector<std::string>{});
        EXPECT_EQ(seen.taken.size(), kCount);
    }
}
