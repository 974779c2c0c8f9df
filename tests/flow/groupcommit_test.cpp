// The group commit on its own, over a file table whose one flush records
// what each group asked for: every file and name is flushed once, and its
// member hears of it only once its group's flush is over, where the group
// commit was told to carry members on; the members that come during a
// flush make one group; one member that cannot be flushed fails no other.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "processing/groupcommit.h"

namespace {

struct Flushes {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<std::string>> groups; // "content P" / "name P", a group each
    std::map<std::string, int> done;              // a member's flushes that ended
    std::string failing;                          // a group holding it fails
    // The first flush waits until it is let go, so that others gather.
    bool holdFirst = false, inFirst = false, letGo = false;
};
Flushes *g_flushes = nullptr;

int RecordingFlushTogether(const char *const *files, size_t fileCount, const char *const *names,
                           size_t nameCount) {
    std::vector<std::string> group;
    for (size_t i = 0; i < fileCount; ++i)
        group.push_back(std::string("content ") + files[i]);
    for (size_t i = 0; i < nameCount; ++i)
        group.push_back(std::string("name ") + names[i]);
    std::unique_lock<std::mutex> hold(g_flushes->lock);
    if (g_flushes->holdFirst && g_flushes->groups.empty()) {
        g_flushes->inFirst = true;
        g_flushes->changed.notify_all();
        g_flushes->changed.wait(hold, [] { return g_flushes->letGo; });
    }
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

// What the members heard, and where they heard it.
struct Heard {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, bool> flushed;
    std::map<std::string, bool> carried; // heard through the carry-on hook
    void Note(const std::string &member, bool got, bool carriedOn) {
        std::lock_guard<std::mutex> hold(lock);
        flushed[member] = got;
        carried[member] = carriedOn;
        changed.notify_all();
    }
    void WaitFor(size_t count) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return flushed.size() >= count; });
    }
};

// Whether the calling thread is the carry-on hook's.
thread_local bool t_carrying = false;

// Member `file` flushes its new file's content, then (once that is in) its
// name, as a file's swap does; what each got is noted.
void JoinAsAFile(GroupCommit &group, Heard &heard, const std::string &file) {
    group.FlushContentOf(file + ".new", [&group, &heard, file](bool content) {
        {
            // Heard only once its group's flush is over.
            std::lock_guard<std::mutex> hold(g_flushes->lock);
            EXPECT_EQ(content, g_flushes->done["content " + file + ".new"] == 1) << file;
        }
        heard.Note("content " + file + ".new", content, t_carrying);
        group.FlushNameOf(file, [&heard, file](bool name) {
            std::lock_guard<std::mutex> hold(g_flushes->lock);
            EXPECT_EQ(name, g_flushes->done["name " + file] == 1) << file;
            heard.Note("name " + file, name, t_carrying);
        });
    });
}

// A carry-on hook that runs each member on a thread of its own making, as
// a pool's worker would.
GroupCommit::CarryOn CarryOnThread(std::vector<std::thread> *threads, std::mutex *lock) {
    return [threads, lock](std::function<void()> task) {
        std::lock_guard<std::mutex> hold(*lock);
        threads->emplace_back([task = std::move(task)] {
            t_carrying = true;
            task();
        });
    };
}

} // namespace

TEST(GroupCommit, EveryMemberIsFlushedOnceAndHeardOfWhereItIsCarriedOn) {
    Flushes flushes;
    g_flushes = &flushes;
    FileOps ops = RecordingOps();
    Heard heard;
    std::vector<std::thread> carriers;
    std::mutex carriersLock;
    {
        GroupCommit group(&ops, CarryOnThread(&carriers, &carriersLock));
        std::vector<std::thread> joiners;
        for (int i = 0; i < 16; ++i)
            joiners.emplace_back([&, i] { JoinAsAFile(group, heard, "f" + std::to_string(i)); });
        for (std::thread &thread : joiners)
            thread.join();
        heard.WaitFor(32);
    }
    for (std::thread &thread : carriers)
        thread.join();
    ASSERT_EQ(heard.flushed.size(), 32u);
    std::map<std::string, int> seen;
    for (const auto &members : flushes.groups)
        for (const std::string &member : members)
            ++seen[member];
    for (const auto &[member, flushed] : heard.flushed) {
        EXPECT_TRUE(flushed) << member;
        EXPECT_TRUE(heard.carried[member]) << member;
        EXPECT_EQ(seen[member], 1) << member;
    }
    EXPECT_LE(flushes.groups.size(), 32u);
    g_flushes = nullptr;
}

// Many new files, one flush: those that join while a flush is under way are
// flushed together by the next one.
TEST(GroupCommit, MembersThatComeDuringAFlushShareTheNext) {
    Flushes flushes;
    flushes.holdFirst = true;
    g_flushes = &flushes;
    FileOps ops = RecordingOps();
    Heard heard;
    {
        GroupCommit group(&ops);
        auto note = [&](const std::string &member) {
            return [&heard, member](bool got) { heard.Note(member, got, false); };
        };
        group.FlushContentOf("first.new", note("first.new"));
        {
            std::unique_lock<std::mutex> hold(flushes.lock);
            flushes.changed.wait(hold, [&] { return flushes.inFirst; });
        }
        for (int i = 0; i < 10; ++i)
            group.FlushContentOf("f" + std::to_string(i) + ".new", note("f" + std::to_string(i)));
        group.FlushNameOf("g", note("g"));
        {
            std::lock_guard<std::mutex> hold(flushes.lock);
            flushes.letGo = true;
            flushes.changed.notify_all();
        }
        heard.WaitFor(12);
    }
    ASSERT_EQ(flushes.groups.size(), 2u);
    EXPECT_EQ(flushes.groups[0], std::vector<std::string>{"content first.new"});
    std::vector<std::string> second;
    for (int i = 0; i < 10; ++i)
        second.push_back("content f" + std::to_string(i) + ".new");
    second.push_back("name g");
    EXPECT_EQ(flushes.groups[1], second);
    for (const auto &[member, flushed] : heard.flushed)
        EXPECT_TRUE(flushed) << member;
    g_flushes = nullptr;
}

TEST(GroupCommit, OneMemberThatCannotBeFlushedFailsNoOther) {
    Flushes flushes;
    flushes.failing = "content f3.new";
    g_flushes = &flushes;
    FileOps ops = RecordingOps();
    Heard heard;
    {
        GroupCommit group(&ops);
        std::vector<std::thread> joiners;
        for (int i = 0; i < 8; ++i)
            joiners.emplace_back([&, i] { JoinAsAFile(group, heard, "f" + std::to_string(i)); });
        for (std::thread &thread : joiners)
            thread.join();
        // Whoever waits when the group commit goes is flushed first.
    }
    ASSERT_EQ(heard.flushed.size(), 16u);
    for (const auto &[member, flushed] : heard.flushed)
        EXPECT_EQ(flushed, member != flushes.failing) << member;
    g_flushes = nullptr;
}

// A member said to be on its way (a file being swapped) holds the next
// group until it joins, or says it will not: the names of files swapped
// together share one flush.
TEST(GroupCommit, AnExpectedMemberHoldsTheGroupUntilItJoinsOrGivesUp) {
    for (bool joins : {true, false}) {
        SCOPED_TRACE(joins ? "joins" : "gives up");
        Flushes flushes;
        g_flushes = &flushes;
        FileOps ops = RecordingOps();
        Heard heard;
        {
            GroupCommit group(&ops);
            group.Expect();
            group.FlushContentOf("a.new", [&](bool got) { heard.Note("a.new", got, false); });
            if (joins)
                group.FlushNameOf("b", [&](bool got) { heard.Note("b", got, false); }, true);
            else
                group.Unexpect();
            heard.WaitFor(joins ? 2 : 1);
        }
        std::vector<std::string> expected = {"content a.new"};
        if (joins)
            expected.push_back("name b");
        EXPECT_EQ(flushes.groups, std::vector<std::vector<std::string>>{expected});
        g_flushes = nullptr;
    }
}
