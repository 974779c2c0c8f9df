// The group commit on its own, over a file table whose one flush records
// what each group asked for: every file and name is flushed, and reported
// flushed only once its group's flush is over; one member that cannot be
// flushed fails no other.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "processing/groupcommit.h"

namespace {

struct Flushes {
    std::mutex lock;
    std::vector<std::vector<std::string>> groups; // "content P" / "name P", a group each
    std::map<std::string, int> done;              // a member's flushes that ended
    std::string failing;                          // a group holding it fails
};
Flushes *g_flushes = nullptr;

int RecordingFlushTogether(const char *const *files, size_t fileCount, const char *const *names,
                           size_t nameCount) {
    std::vector<std::string> group;
    for (size_t i = 0; i < fileCount; ++i)
        group.push_back(std::string("content ") + files[i]);
    for (size_t i = 0; i < nameCount; ++i)
        group.push_back(std::string("name ") + names[i]);
    // A slow disk: while one flush is under way, the others gather.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> hold(g_flushes->lock);
    g_flushes->groups.push_back(group);
    bool failed = std::find(group.begin(), group.end(), g_flushes->failing) != group.end();
    if (!failed)
        for (const std::string &member : group)
            ++g_flushes->done[member];
    return failed ? 0 : 1;
}

FileOps RecordingOps() {
    FileOps ops = {};
    ops.flushTogether = RecordingFlushTogether;
    return ops;
}

// Each of `count` threads flushes a content and then a name; what each got.
std::map<std::string, bool> JoinFromThreads(GroupCommit &group, int count) {
    std::map<std::string, bool> got;
    std::mutex lock;
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            std::string file = "f" + std::to_string(i);
            bool content = group.FlushContentOf(file + ".new");
            {
                // Reported flushed only once its group's flush is over.
                std::lock_guard<std::mutex> hold(g_flushes->lock);
                EXPECT_EQ(content, g_flushes->done["content " + file + ".new"] == 1) << file;
            }
            bool name = group.FlushNameOf(file);
            std::lock_guard<std::mutex> hold(lock);
            got["content " + file + ".new"] = content;
            got["name " + file] = name;
        });
    for (std::thread &thread : threads)
        thread.join();
    return got;
}

} // namespace

TEST(GroupCommit, EveryMemberIsFlushedOnceAndOnlyThenReported) {
    Flushes flushes;
    g_flushes = &flushes;
    FileOps ops = RecordingOps();
    GroupCommit group(&ops);
    std::atomic<int> waits{0};
    group.beforeWait = [&] { ++waits; };
    group.afterWait = [&] { --waits; };
    std::map<std::string, bool> got = JoinFromThreads(group, 16);
    EXPECT_EQ(waits.load(), 0);
    ASSERT_EQ(got.size(), 32u);
    std::map<std::string, int> seen;
    for (const auto &members : flushes.groups)
        for (const std::string &member : members)
            ++seen[member];
    for (const auto &[member, flushed] : got) {
        EXPECT_TRUE(flushed) << member;
        EXPECT_EQ(seen[member], 1) << member;
    }
    EXPECT_LE(flushes.groups.size(), 32u);
    g_flushes = nullptr;
}

TEST(GroupCommit, OneMemberThatCannotBeFlushedFailsNoOther) {
    Flushes flushes;
    flushes.failing = "content f3.new";
    g_flushes = &flushes;
    FileOps ops = RecordingOps();
    GroupCommit group(&ops);
    std::map<std::string, bool> got = JoinFromThreads(group, 8);
    ASSERT_EQ(got.size(), 16u);
    for (const auto &[member, flushed] : got)
        EXPECT_EQ(flushed, member != flushes.failing) << member;
    g_flushes = nullptr;
}
