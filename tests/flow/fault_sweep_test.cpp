// Every file operation of a write-back, failed at each of its calls in
// turn, as a disk or another program could make it fail: for each kind of
// operation the n-th call fails, for n = 1, 2, ... until the run no longer
// makes an n-th. Each time the file must hold its whole old or whole new
// content (or, where even putting the old content back failed, say so and
// get it back at the next run), the boxes must be those a user is meant to
// see for what happened, and once the next run has been, nothing of ours
// but a backup of a write that was made may be left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string.h>

#include "processing/run.h"
#include "tests/testkit/faults.h"
#include "tests/testkit/run_lines.h"
#include "tests/testkit/tempdir.h"
#include "tests/testkit/texts.h"

namespace {

const char kWriteFailed[] = "FName\r\nファイルの書き込みに失敗しました。\r\nファイルは元のままです。";
const char kWriteDamaged[] = "FName\r\nファイルの書き込みに失敗し、\r\n元の内容に戻すこともできませんでした。";
const char kReadFailed[] = "FName\r\nファイルの読み込みに失敗したため、\r\n置換作業は行われませんでした。";
const char kChanged[] = "FName\r\n読み込んだ後にファイルが変更されたため、\r\n置換作業は行われませんでした。";
const char kJournalStuck[] = "FName\r\n中断された前回の書き込みを元に戻せないため、\r\n置換作業は行われませんでした。";
const char kBadSize[] = "FName\r\nファイルサイズを取得できないか、4GB 以上のため、\r\n処理できませんでした。";
const char kWriteCloseFailed[] = "Error CloseHandle";

const char kOld[] = "keep[cut]this[and this]";
const char kNew[] = "keepthis";

class Sink : public RunSink {
public:
    void OnError(size_t, const std::string &, RunError error, const std::string &) override {
        boxes.push_back(ErrorBoxText(error));
    }
    void OnFileLine(size_t, const std::string &, int32_t count) override { lines.push_back(count); }
    void OnSummary(int32_t) override {}
    std::vector<std::string> boxes;
    std::vector<int32_t> lines;
};

struct Route {
    const char *name;
    bool linked; // a second name: written in place, with a journal
    bool backup;
    unsigned jobs; // several: a group's shared flushes
    // Names cannot be exchanged, as on some file systems: the swap is a
    // rename, with the old file held under a second name.
    bool noExchange;
};

const char *Kind(int call) {
    static const char *names[] = {
        "open for read", "open for write", "size", "stamp", "stamp path", "stamp name",
        "read", "write", "set length", "flush", "close", "attributes", "name taken",
        "create new", "open private", "open single", "create temp", "prepare new",
        "link name", "exchange", "move name", "mark name",
        "copy backup", "remove", "flush folder", "map", "lock", "mark", "read mark",
        "owned safely", "born at", "hold folder", "reserve", "flush together", "list folder"};
    static_assert(sizeof names / sizeof names[0] == CALL_KINDS, "a name for every kind");
    return names[call];
}

std::vector<std::string> Ours(const TempDir &dir) {
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
        std::string name = entry.path().filename().string();
        if (name.find(".sivrane-") != std::string::npos || name.rfind("~sivrane", 0) == 0)
            found.push_back(name);
    }
    return found;
}

// The file's bytes, or a word for none, so that one case's fault does not
// stop the sweep.
std::string Bytes(const std::string &path) { return FileExists(path) ? ReadBytes(path) : "(none)"; }

bool LinkTo(const std::string &f, const std::string &link) {
    std::error_code error;
    std::filesystem::create_hard_link(f, link, error);
    return !error;
}

std::vector<std::string> Backups(const TempDir &dir) {
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
        std::string name = entry.path().filename().string();
        if (name.rfind("f.txt.bac", 0) == 0 && name.find(".sivrane-") == std::string::npos)
            found.push_back(name);
    }
    return found;
}

Sink RunOver(const std::string &path, bool backup, unsigned jobs, const RuleTable *rules) {
    Sink sink;
    RunRequest request;
    request.paths = {path};
    request.rules = rules;
    request.backup = backup;
    request.jobs = jobs;
    RunReplacement(request, sink);
    return sink;
}

} // namespace

TEST(FaultSweep, EveryCallOfAWriteBackFailsCleanly) {
    RuleTable rules = OneRule("[", "]");
    const RuleTable none = {};
    const Route routes[] = {
        {"a new file", false, false, 1, false},
        {"a new file and a backup", false, true, 1, false},
        {"in place", true, false, 1, false},
        {"in place and a backup", true, true, 1, false},
        {"a group's new file", false, false, 2, false},
        {"a group's new file and a backup", false, true, 2, false},
        {"a new file, renamed", false, false, 1, true},
        {"a new file and a backup, renamed", false, true, 1, true},
        {"a group's new file, renamed", false, false, 2, true},
    };
    const std::set<std::string> oldBoxes = {
        kOpenFailed, kNoMemory, kCloseFailed, kReadFailed, kWriteFailed, kChanged,
        kJournalStuck, kBadSize, kBackupFailed, kBackupNotReplaced};
    int runs = 0;
    for (const Route &route : routes) {
        SCOPED_TRACE(route.name);
        for (int call = 0; call < CALL_KINDS; ++call) {
            if (route.noExchange && call == CALL_EXCHANGE)
                continue; // it fails throughout
            SCOPED_TRACE(Kind(call));
            for (int n = 1;; ++n) {
                SCOPED_TRACE("call " + std::to_string(n));
                TempDir dir;
                std::string f = dir.write("f.txt", kOld);
                std::string link = dir.file("link.txt");
                if (route.linked && !LinkTo(f, link))
                    GTEST_SKIP() << "no hard links here";
                Sink sink;
                bool reached = false;
                {
                    FileFaults files;
                    if (route.noExchange) {
                        files.failNth(CALL_EXCHANGE, 1);
                        files.plan(CALL_EXCHANGE).failAfter = true;
                        files.plan(CALL_EXCHANGE).nameResult = NameResult::Unsupported;
                    }
                    files.failNth(static_cast<FileCall>(call), n);
                    sink = RunOver(f, route.backup, route.jobs, &rules);
                    reached = files.calls(static_cast<FileCall>(call)) >= n;
                }
                ++runs;
                std::string now = ReadBytes(f);
                if (route.linked) {
                    EXPECT_EQ(Bytes(link), now);
                }
                bool written = now == kNew;
                ASSERT_EQ(sink.lines.size() <= 1, true);
                if (written) {
                    // Written, maybe without its folder on the disk.
                    for (const std::string &box : sink.boxes)
                        EXPECT_EQ(box, kWriteCloseFailed);
                    EXPECT_EQ(sink.lines, std::vector<int32_t>{2});
                    if (route.backup) {
                        // Under the first name free as the run saw it.
                        std::vector<std::string> backups = Backups(dir);
                        ASSERT_EQ(backups.size(), 1u);
                        EXPECT_EQ(Bytes(dir.file(backups[0])), kOld);
                    }
                } else if (now == kOld) {
                    // Not written: never in silence. A journal may stay, with
                    // the backup made for the write, for the next run.
                    ASSERT_FALSE(sink.boxes.empty());
                    for (const std::string &box : sink.boxes)
                        EXPECT_TRUE(oldBoxes.count(box)) << box;
                    EXPECT_TRUE(sink.lines.empty() || sink.lines[0] == 0);
                    if (!FileExists(f + ".sivrane-undo")) {
                        EXPECT_TRUE(Backups(dir).empty());
                        EXPECT_TRUE(Ours(dir).empty());
                    }
                } else {
                    // Torn, and the old content could not go back: said so,
                    // the journal (and any backup) keep it for the next run.
                    EXPECT_EQ(sink.boxes, std::vector<std::string>{kWriteDamaged});
                    EXPECT_TRUE(FileExists(f + ".sivrane-undo"));
                }
                // The next run sees to what this one left.
                Sink next = RunOver(f, false, 1, &none);
                // A mark that could not be taken off the file after its
                // write: its journal is gone, so the file is refused until
                // someone looks, rather than trusted.
                if (!next.boxes.empty()) {
                    EXPECT_EQ(call, CALL_MARK);
                    EXPECT_EQ(next.boxes, std::vector<std::string>{kJournalStuck});
                }
                std::string after = ReadBytes(f);
                EXPECT_EQ(after, written ? kNew : kOld);
                EXPECT_TRUE(Ours(dir).empty());
                if (!written) {
                    EXPECT_TRUE(Backups(dir).empty());
                }
                if (!reached)
                    break;
            }
        }
    }
    // So that a sweep that reaches nothing cannot pass.
    EXPECT_GT(runs, 200);
    RecordProperty("runs", runs);
}
