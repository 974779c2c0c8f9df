// The run behind Start: what it leaves on disk, in the log and in error
// boxes, for each outcome a file can have.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "engine/engine.h"
#include "platform/dialog/listorder.h"
#include "platform/system/fspath.h"
#include "processing/resultlog.h"
#include "processing/backups.h"
#include "processing/run.h"
#include "processing/writeback.h"
#include "ui/log_window.h"
#include "tests/flow/session.h"
#include "tests/testkit/box_watch.h"
#include "tests/testkit/faults.h"
#include "tests/testkit/run_lines.h"
#include "platform/system/ownnames.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/xattr.h>
#endif

namespace {

// Runs Start once over the listed `files`, with server `server` and the
// backup box as given; returns the log text.
std::string RunOnce(Session &s, const std::vector<std::string> &files, int server = 0,
                    bool backup = true) {
    s.SetCommandLine(files);
    std::string log;
    s.RunMain([&](ModelDialog &main) {
        UserSelectItem(main, IDC_SERVERLIST, server);
        if (!backup)
            UserClick(main, IDC_BACKUP);
        log = s.Start(main);
    });
    EXPECT_TRUE(s.user.problems.empty());
    return log;
}

// The same with several jobs: their work is spread, the boxes and the log
// still come in the list's order.
class RunWithJobs : public testing::TestWithParam<unsigned> {};
INSTANTIATE_TEST_SUITE_P(Run, RunWithJobs, testing::Values(1u, 4u));

TEST_P(RunWithJobs, EachOutcomeInListOrder) {
    Session s;
    UseJobs(GetParam());
    std::string changed = s.dir.write("a.html", "keep<CUT>gone</cut>[x]keep");
    std::string untouched = s.dir.write("b.html", "nothing to cut");
    std::string empty = s.dir.write("c.html", "");
    std::string folder = s.dir.mkdir("d.html");
    std::string whole = s.dir.write("e.html", "[everything]");
    std::string same = s.dir.write("f.html", "x[]y");

    std::string log = RunOnce(s, {changed, untouched, empty, folder, whole, same});

    EXPECT_EQ(log, ExpectedLog({{2, changed}, {0, untouched}, {0, empty}, {1, whole}, {1, same}}, 3));
    EXPECT_EQ(s.MessageTexts(), (std::vector<std::string>{kOpenFailed}));
    EXPECT_EQ(s.user.messages[0].caption, "Error");
    EXPECT_EQ(s.user.messages[0].ownerTemplate, IDD_MAIN);
    EXPECT_EQ(ReadBytes(changed), "keepkeep");
    EXPECT_EQ(ReadBytes(changed + ".bac"), "keep<CUT>gone</cut>[x]keep");
    EXPECT_EQ(ReadBytes(whole), "");
    EXPECT_EQ(ReadBytes(same), "xy");
    for (const std::string &f : {untouched, empty, folder})
        EXPECT_FALSE(FileExists(f + ".bac")) << f;
    EXPECT_EQ(ReadBytes(untouched), "nothing to cut");
}

TEST(Run, ReplacementByTheSameTextStillCountsAndWrites) {
    Session s("[ServerName]\nSNo=1\nSName00=Same\n[Same]\nSNo=1\nFChar00=<\nTChar00=>\nLChar00=<>\n");
    std::string f = s.dir.write("f", "a<>b");
    EXPECT_EQ(RunOnce(s, {f}), ExpectedLog({{1, f}}, 1));
    EXPECT_EQ(ReadBytes(f), "a<>b");
    EXPECT_EQ(ReadBytes(f + ".bac"), "a<>b");
}

TEST(Run, GrowingReplacementAndRulesAppliedInOrder) {
    Session s("[ServerName]\nSNo=1\nSName00=Two\n[Two]\nSNo=3\n"
              "FChar00=[\nTChar00=]\nLChar00={x}\n"
              "FChar01=\nTChar01=}\nLChar01=skipped: empty start marker\n"
              "FChar02={\nTChar02=}\nLChar02=\n");
    std::string f = s.dir.write("f", "a[b]c");
    EXPECT_EQ(RunOnce(s, {f}), ExpectedLog({{2, f}}, 1));
    EXPECT_EQ(ReadBytes(f), "ac");
}

TEST(Run, NoBackupWhenTheBoxIsCleared) {
    Session s;
    std::string f = s.dir.write("f", "1{2}3");
    EXPECT_EQ(RunOnce(s, {f}, 1, false), ExpectedLog({{1, f}}, 1));
    EXPECT_EQ(ReadBytes(f), "1(replaced)3");
    EXPECT_FALSE(FileExists(f + ".bac"));
}

TEST(Run, ServerWithoutRulesReadsButWritesNothing) {
    Session s;
    std::string f = s.dir.write("f", "[x]");
    EXPECT_EQ(RunOnce(s, {f}, 2), ExpectedLog({{0, f}}, 0));
    EXPECT_EQ(ReadBytes(f), "[x]");
    EXPECT_FALSE(FileExists(f + ".bac"));
}

// The run's events written into a log, as the window's log gets them.
class LogSink : public RunSink {
public:
    LogSink() { StartResultLog(&log, g_blockAllocator); }
    ~LogSink() override { ReleaseResultLog(&log); }
    void OnError(size_t, const std::string &, RunError error, const std::string &) override {
        errors.push_back(ErrorBoxText(error));
    }
    void OnFileLine(size_t, const std::string &path, int32_t count) override {
        AppendFileLine(&log, count, path.c_str());
    }
    void OnSummary(int32_t processed) override { AppendSummary(&log, processed); }

    ResultLog log;
    std::vector<std::string> errors;
};

TEST(Run, EmptyListGivesHeaderAndZeroSummary) {
    Session s;
    s.RunMain([&](ModelDialog &main) {
        // Start is disabled with an empty list; the run itself still copes.
        EXPECT_FALSE(UserClick(main, IDC_START));
    });
    RunRequest request;
    RuleTable rules = {};
    std::string settings = s.dir.file("Sivrane.ini");
    ASSERT_EQ(LoadRuleSet(settings.c_str(), "Tags", 2, &rules), 1);
    request.rules = &rules;
    LogSink sink;
    EXPECT_EQ(RunReplacement(request, sink), 1);
    EXPECT_EQ(std::string(ResultLogText(&sink.log)), ExpectedLog({}, 0));
    EXPECT_TRUE(sink.errors.empty());
}

TEST(Run, VanishedFileIsCreatedEmpty) {
    Session s;
    std::string f = s.dir.write("gone", "[x]");
    s.SetCommandLine({f});
    std::string log;
    s.RunMain([&](ModelDialog &main) {
        remove(f.c_str());
        log = s.Start(main);
    });
    EXPECT_EQ(log, ExpectedLog({{0, f}}, 0));
    EXPECT_EQ(ReadBytes(f), "");
}

TEST(Run, SameFileTwiceSecondTurnReadsTheFirstTurnsResult) {
    Session s;
    std::string f = s.dir.write("f", "[a]<cut>b</cut>");
    std::string g = s.dir.write("g", "[a][b]");
    s.SetCommandLine({f, g});
    std::string log;
    s.RunMain([&](ModelDialog &main) {
        s.user.onOpenFile = [&](const OpenFileQuestion &q) { return AnswerOpenFile(q, {g}); };
        UserClick(main, IDC_ADD);
        log = s.Start(main);
    });
    EXPECT_EQ(log, ExpectedLog({{2, f}, {2, g}, {0, g}}, 2));
    EXPECT_EQ(ReadBytes(g), "");
    EXPECT_EQ(ReadBytes(g + ".bac"), "[a][b]");
    EXPECT_FALSE(FileExists(g + ".bac2"));
}

TEST(Run, BackupTakesTheFirstFreeNumber) {
    Session s;
    std::string f = s.dir.write("a.txt", "[1]x");
    s.dir.write("a.txt.bac", "old");
    s.dir.mkdir("a.txt.bac2"); // a folder counts as taken
    s.dir.write("a.txt.bac4", "older");
    RunOnce(s, {f});
    EXPECT_EQ(ReadBytes(f + ".bac3"), "[1]x");
    EXPECT_EQ(ReadBytes(f + ".bac"), "old");
    EXPECT_EQ(ReadBytes(f + ".bac4"), "older");
    EXPECT_EQ(ReadBytes(f), "x");
}

TEST(Run, BackupNamesMustFitThePathBuffer) {
    Session s;
    std::string prefix = s.dir.path() + PATH_SEPARATOR;
    std::string at255 = s.dir.write(std::string(255 - prefix.size(), 'p'), "[1]x");
    ASSERT_EQ(at255.size(), 255u);
    char name[PATH_BUFFER];
    ASSERT_EQ(ChooseBackupName(g_fileOps, at255.c_str(), name), 1);
    EXPECT_EQ(std::string(name), at255 + ".bac");

    // With .bac taken, .bac2 would need 261 bytes: the backup fails, and
    // the file stays as it is.
    s.dir.write(at255.substr(prefix.size()) + ".bac", "taken");
    EXPECT_EQ(ChooseBackupName(g_fileOps, at255.c_str(), name), 0);
    EXPECT_EQ(RunOnce(s, {at255}), ExpectedLog({{0, at255}}, 0));
    EXPECT_EQ(s.MessageTexts(), (std::vector<std::string>{kBackupFailed, kBackupNotReplaced}));
    EXPECT_EQ(ReadBytes(at255), "[1]x");

    std::string at256(256, 'q');
    EXPECT_EQ(ChooseBackupName(g_fileOps, at256.c_str(), name), 0);
}

TEST(Run, FailedBackupCopyLeavesTheFileAndShowsBothBoxes) {
    Session s;
    std::string f = s.dir.write("f", "[1]x");
    std::string g = s.dir.write("g", "[1]y");
    FileFaults faults;
    // The old file cannot become the backup here, and the copy fails too.
    faults.failNth(CALL_LINK_NAME, 1);
    faults.plan(CALL_LINK_NAME).nameResult = NameResult::Unsupported;
    faults.failNth(CALL_COPY_BACKUP, 1);
    EXPECT_EQ(RunOnce(s, {f, g}), ExpectedLog({{0, f}, {1, g}}, 1));
    EXPECT_EQ(s.MessageTexts(), (std::vector<std::string>{kBackupFailed, kBackupNotReplaced}));
    EXPECT_EQ(ReadBytes(f), "[1]x");
    EXPECT_EQ(ReadBytes(g), "y");
}

// Failures before or during the cut: an error box, no line, the file as it was.
TEST(Run, FailuresBeforeTheWriteLeaveNoLineAndTheFileAsItWas) {
    struct Case {
        const char *name;
        std::function<void(FileFaults &, AllocFaults &)> arm;
        const char *box;
    };
    const Case cases[] = {
        {"open for reading", [](FileFaults &f, AllocFaults &) { f.failNth(CALL_OPEN_READ, 1); },
         kOpenFailed},
        {"content block", [](FileFaults &, AllocFaults &a) { a.failAllocateAt = 2; }, kNoMemory},
        {"close after reading", [](FileFaults &f, AllocFaults &) { f.failNth(CALL_CLOSE, 1); },
         kCloseFailed},
        {"cutting", [](FileFaults &, AllocFaults &a) { a.failResizeAt = 1; }, kCutNoMemory},
        {"size unknown", [](FileFaults &f, AllocFaults &) { f.failNth(CALL_STAMP, 1); }, nullptr},
        {"4 GiB", [](FileFaults &f, AllocFaults &) {
             f.failNth(CALL_STAMP, 1);
             f.plan(CALL_STAMP).useFakeSize = true;
             f.plan(CALL_STAMP).fakeSize = 1ull << 32;
         }, nullptr},
        {"read error", [](FileFaults &f, AllocFaults &) {
             f.failNth(CALL_READ, 1);
             f.plan(CALL_READ).partialBytes = 2;
         }, nullptr},
        {"short read", [](FileFaults &f, AllocFaults &) {
             f.failNth(CALL_READ, 1);
             f.plan(CALL_READ).partialBytes = 3;
             f.plan(CALL_READ).shortOnly = true;
         }, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        std::string f = s.dir.write("f", "ab[c]de");
        std::string g = s.dir.write("g", "[z]z");
        std::string log;
        {
            // The ordinary way of reading: the files are not mapped.
            FileFaults files;
            files.failNth(CALL_MAP, 1);
            files.plan(CALL_MAP).failAfter = true;
            AllocFaults memory;
            c.arm(files, memory);
            log = RunOnce(s, {f, g});
        }
        // The next file goes through as usual.
        EXPECT_EQ(log, ExpectedLog({{1, g}}, 1));
        ASSERT_EQ(s.user.messages.size(), 1u);
        if (c.box) {
            EXPECT_EQ(s.user.messages[0].text, c.box);
        }
        EXPECT_EQ(s.user.messages[0].text.substr(0, 7), "FName\r\n");
        EXPECT_EQ(ReadBytes(f), "ab[c]de");
        EXPECT_FALSE(FileExists(f + ".bac"));
        EXPECT_EQ(ReadBytes(g), "z");
    }
}

// A file that can be mapped is never read: one in which no rule finds a
// region is only looked at, one that changes is cut from its view straight
// into its new content. Where mapping is not to be had it is read once.
// Either way the log, the files and the boxes are the same.
TEST(Run, FilesWithoutARegionAreNotReadWhenTheyCanBeMapped) {
    using namespace std::string_literals;
    struct Case {
        const char *name;
        std::string content;
        int count;
        std::string after;
        int readsMapped;
        int readsUnmapped;
    };
    const Case cases[] = {
        {"no marker", "nothing to cut", 0, "nothing to cut", 0, 1},
        {"start marker only", "a[b<cut>c", 0, "a[b<cut>c", 0, 1},
        {"region only after a NUL", "ab\0[c]"s, 0, "ab\0[c]"s, 0, 1},
        {"empty, which cannot be mapped", "", 0, "", 1, 1},
        {"first rule", "<CUT>x</cut>y", 1, "y", 0, 1},
        {"second rule only", "a[b]c", 1, "ac", 0, 1},
        {"both rules", "<cut>x</cut>y[z]", 2, "y", 0, 1},
    };
    for (bool mapping : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (mapping ? "" : ", mapping fails"));
            Session s;
            std::string f = s.dir.write("f", c.content);
            FileFaults faults;
            if (!mapping) {
                faults.failNth(CALL_MAP, 1);
                faults.plan(CALL_MAP).failAfter = true;
            }
            EXPECT_EQ(RunOnce(s, {f}, 0, false), ExpectedLog({{c.count, f}}, c.count ? 1 : 0));
            EXPECT_TRUE(s.user.messages.empty());
            EXPECT_EQ(ReadBytes(f), c.after);
            EXPECT_EQ(faults.calls(CALL_READ), mapping ? c.readsMapped : c.readsUnmapped);
            EXPECT_EQ(faults.openViews(), 0);
        }
    }
}

// A file cut from its view is never read back once its new content is
// written: with no later rule nothing more is looked at, and later rules
// learn from the first cut's pieces whether their start marker is in the
// new content, also where it spans a replacement and the text around it.
// Any map after the file's own fails, so a look at the new file would
// show as a box.
TEST(Run, LaterRulesLookAtTheFirstCutNotAtTheNewFile) {
    using namespace std::string_literals;
    const std::string settings = "[ServerName]\nSNo=2\nSName00=Join\nSName01=One\n"
                                 "[Join]\nSNo=3\n"
                                 "FChar00=<cut>\nTChar00=</cut>\nLChar00=<m\n"
                                 "FChar01=\nTChar01=x\nLChar01=\n"
                                 "FChar02=<mark>\nTChar02=>\nLChar02=\n"
                                 "[One]\nSNo=1\n"
                                 "FChar00=<cut>\nTChar00=</cut>\nLChar00=<m\n";
    const std::string big(3 << 20, 'a');
    struct Case {
        const char *name;
        int server;
        std::string content;
        int count;
        std::string after;
    };
    const Case cases[] = {
        {"one rule", 1, "x<cut>1</cut>ark>y>", 1, "x<mark>y>"},
        {"marker across a replacement and the text after", 0, "x<cut>1</cut>ark>y>", 2, "x"},
        {"across a bound, other case", 0, "<cut>1</cut>ARK>z>", 2, ""},
        {"in a kept span", 0, "<mark>>a<cut>1</cut>", 2, "a<m"},
        {"nowhere", 0, "x<cut>1</cut><cut>2</cut>", 2, "x<m<m"},
        {"only in what was cut", 0, "x<cut><mark>></cut>y", 1, "x<my"},
        {"only after the NUL", 0, "x<cut>1</cut>a\0rk>y>"s, 1, "x<ma\0rk>y>"s},
        {"a large file", 0, big + "<cut>1</cut>ark>y>" + big, 2, big + big},
        {"marker seen, no region after it", 0, "x<cut>1</cut>ark><cut>2</cut>" + big, 2,
         "x<mark><m" + big},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s(settings);
        std::string f = s.dir.write("f", c.content);
        FileFaults faults;
        faults.failNth(CALL_MAP, 2);
        faults.plan(CALL_MAP).failAfter = true;
        EXPECT_EQ(RunOnce(s, {f}, c.server, false), ExpectedLog({{c.count, f}}, 1));
        EXPECT_EQ(s.MessageTexts(), std::vector<std::string>{});
        EXPECT_TRUE(ReadBytes(f) == c.after);
        EXPECT_EQ(faults.calls(CALL_MAP), 1);
        EXPECT_EQ(faults.calls(CALL_READ), 0);
        EXPECT_EQ(faults.openViews(), 0);
    }
}

// The close after looking at a mapped file is checked as the close after a
// read is.
TEST(Run, FailedCloseAfterLookingShowsTheBoxAndNoLine) {
    Session s;
    std::string f = s.dir.write("f", "nothing to cut");
    std::string g = s.dir.write("g", "[z]z");
    std::string log;
    {
        FileFaults files;
        files.failNth(CALL_CLOSE, 1);
        log = RunOnce(s, {f, g});
        EXPECT_EQ(files.calls(CALL_READ), 0); // g is cut from its view
    }
    EXPECT_EQ(log, ExpectedLog({{1, g}}, 1));
    EXPECT_EQ(s.MessageTexts(), (std::vector<std::string>{kCloseFailed}));
    EXPECT_EQ(ReadBytes(f), "nothing to cut");
}

// Another program cuts the file short while the run looks at it in place:
// the run does not die of the fault, it reads the file the ordinary way and
// reports the short read. On Windows only a failing disk or share does
// that; under Wine a helper outside plays the other program.
TEST(Run, FileCutShortWhileLookedAtIsReportedNotFatal) {
    if (!CanCutShortFromOutside())
        GTEST_SKIP() << "no one can cut a held file short here (tests/wine/cut-short.sh can)";
    Session s;
    // Bigger than a page, so the view's last pages lie past the new end.
    std::string f = s.dir.write("f", std::string(3 * 65536, 'x'));
    std::string g = s.dir.write("g", "[z]z");
    std::string log;
    {
        FileFaults files;
        files.cutFileAfterMap = true;
        log = RunOnce(s, {f});
        files.cutFileAfterMap = false;
        EXPECT_EQ(files.openViews(), 0);
    }
    EXPECT_EQ(log, ExpectedLog({}, 0));
    ASSERT_EQ(s.user.messages.size(), 1u);
    EXPECT_EQ(s.user.messages[0].text.substr(0, 7), "FName\r\n");
    EXPECT_EQ(ReadBytes(f), "");
    EXPECT_EQ(ReadBytes(g), "[z]z");
}

// A second name for `f`, which makes the run write it in place; false where
// the file system has no hard links.
bool LinkTo(const std::string &f, const std::string &link) {
    std::error_code error;
    std::filesystem::create_hard_link(f, link, error);
    return !error;
}

// Failures of the write-back itself: the file keeps its whole old content,
// its line shows 0, it is not counted, and nothing is left beside it. A new
// file is written beside the old one and takes its place; with a second
// hard link the file is written in place, its old content kept in a
// journal (and in its backup) until the new one is whole.
TEST(Run, FailedWriteBackKeepsTheWholeOldContent) {
    struct Case {
        const char *name;
        bool inPlace;
        FileCall call;
        int nth;
        uint32_t partial;
        bool shortOnly;
        const char *content; // the file's content; shrinking or growing
        int server;
    };
    const Case cases[] = {
        {"new file", false, CALL_CREATE_TEMP, 1, 0, false, "0123[4]56789", 0},
        {"write error half way", false, CALL_WRITE, 1, 4, false, "0123[4]56789", 0},
        {"short write", false, CALL_WRITE, 1, 4, true, "0123[4]56789", 0},
        {"write error while growing", false, CALL_WRITE, 1, 7, false, "0123{4}56789", 1},
        {"flush", false, CALL_FLUSH, 1, 0, false, "0123[4]56789", 0},
        {"swap", false, CALL_EXCHANGE, 1, 0, false, "0123[4]56789", 0},
        {"journal", true, CALL_CREATE_NEW, 1, 0, false, "0123[4]56789", 0},
        {"journal write", true, CALL_WRITE, 1, 0, false, "0123[4]56789", 0},
        {"journal flush", true, CALL_FLUSH, 1, 0, false, "0123[4]56789", 0},
        {"open for writing", true, CALL_OPEN_WRITE, 1, 0, false, "0123[4]56789", 0},
        // Writes: the journal's old content, new content and trailer, then
        // the file.
        {"in place, write error half way", true, CALL_WRITE, 4, 4, false, "0123[4]56789", 0},
        {"in place, short write", true, CALL_WRITE, 4, 4, true, "0123[4]56789", 0},
        {"in place, cutting the length", true, CALL_SET_LENGTH, 1, 0, false, "0123[4]56789", 0},
        {"in place, reserving the space", true, CALL_SET_LENGTH, 1, 0, false, "0123{4}56789", 1},
        {"in place, write error while growing", true, CALL_WRITE, 4, 7, false, "0123{4}56789",
         1},
        {"in place, flush", true, CALL_FLUSH, 2, 0, false, "0123[4]56789", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        std::string f = s.dir.write("f", c.content);
        if (c.inPlace && !LinkTo(f, s.dir.file("link")))
            continue;
        std::vector<std::string> before = s.dir.names();
        std::string log;
        {
            FileFaults files;
            files.failNth(c.call, c.nth);
            files.plan(c.call).partialBytes = c.partial;
            files.plan(c.call).shortOnly = c.shortOnly;
            // The file's mark (with its flush) has tests of its own.
            files.failNth(CALL_MARK, 1);
            files.plan(CALL_MARK).failAfter = true;
            log = RunOnce(s, {f}, c.server);
        }
        EXPECT_EQ(log, ExpectedLog({{0, f}}, 0));
        EXPECT_EQ(ReadBytes(f), c.content);
        ASSERT_EQ(s.user.messages.size(), 1u);
        EXPECT_EQ(s.user.messages[0].text,
                  "FName\r\nファイルの書き込みに失敗しました。\r\nファイルは元のままです。");
        // A backup made before a file is written in place goes with the
        // write that failed.
        EXPECT_EQ(s.dir.names(), before);
    }
}

namespace {

const char kStuckText[] = "FName\r\n中断された前回の書き込みを元に戻せないため、"
                          "\r\n置換作業は行われませんでした。";

// A write of `f` in place (it has a second name, `link`) stopped half way
// and left the journal, as a kill would: the new content is half over the
// old one. The journal cannot be read back, so it stays.
void StopWriteHalfWay(Session &s, const std::string &f, bool backup = false) {
    FileFaults files;
    // The journal's four writes go through (its header, with the backup's
    // name, the old content, the new one, its trailer), then the file's
    // fails half way.
    files.failNth(CALL_WRITE, 5);
    files.plan(CALL_WRITE).partialBytes = 6;
    files.failNth(CALL_MAP, 2);
    RunOnce(s, {f}, 0, backup);
    s.user.messages.clear();
}

} // namespace

// The write back itself fails, and so does putting the old content back:
// the box says so, the backup and the journal hold the old content, and the
// next run puts it back before it reads the file.
TEST(Run, WriteBackThatCannotEvenRestoreSaysSoAndTheNextRunRestores) {
    Session s;
    std::string f = s.dir.write("f", "0123[4]56789");
    if (!LinkTo(f, s.dir.file("link")))
        GTEST_SKIP() << "no hard links here";
    std::string log;
    {
        FileFaults files;
        files.failNth(CALL_WRITE, 5); // the journal's four go through
        files.plan(CALL_WRITE).partialBytes = 6;
        files.failNth(CALL_MAP, 2); // after the file's: the journal cannot be read back
        log = RunOnce(s, {f}, 0, false);
    }
    EXPECT_EQ(log, ExpectedLog({{0, f}}, 0));
    ASSERT_EQ(s.user.messages.size(), 1u);
    EXPECT_NE(s.user.messages[0].text.find("元の内容に戻すこともできませんでした"), std::string::npos);
    EXPECT_EQ(ReadBytes(f), "012356]56789");
    EXPECT_TRUE(FileExists(f + ".sivrane-undo"));

    std::string again = RunOnce(s, {f}, 2, false); // a server without rules
    EXPECT_EQ(again, ExpectedLog({{0, f}}, 0));
    EXPECT_EQ(ReadBytes(f), "0123[4]56789");
    EXPECT_EQ(ReadBytes(s.dir.file("link")), "0123[4]56789");
    EXPECT_FALSE(FileExists(f + ".sivrane-undo"));
}

// A file whose journal would not fit a path buffer beside it gets a short
// name for it; which name, is told from the file's whole real name, so that
// a run from inside its folder by the bare name finds the journal that a
// run by the full name left, and the other way round. No mark tells here:
// Windows keeps none.
TEST(Run, AStoppedWriteIsFoundWhicheverSpellingOfItsNameIsGiven) {
    for (bool stoppedByFullName : {true, false}) {
        SCOPED_TRACE(stoppedByFullName ? "stopped by the full name" : "stopped by the bare name");
        Session s;
        std::string real;
        ASSERT_TRUE(FullRealName(s.dir.path(), &real));
        // The file's whole name is 250 bytes: its journal beside it would
        // be 263.
        const std::string name(40, 'n');
        const size_t folderLength = 250 - 1 - name.size();
        ASSERT_LT(real.size() + 2, folderLength);
        std::string folder = s.dir.mkdir(std::string(folderLength - real.size() - 1, 'd'));
        std::string full = s.dir.write(folder.substr(s.dir.path().size() + 1) +
                                           std::string(1, PATH_SEPARATOR) + name,
                                       "0123[4]56789");
        std::string whole;
        ASSERT_TRUE(FullRealName(full, &whole));
        ASSERT_EQ(whole.size(), 250u);
        if (!LinkTo(full, s.dir.file("link")))
            GTEST_SKIP() << "no hard links here";
        std::filesystem::path before = std::filesystem::current_path();
        auto runBy = [&](bool byFullName, int server) {
            if (!byFullName)
                std::filesystem::current_path(ToFilesystemPath(folder));
            std::string log = RunOnce(s, {byFullName ? full : name}, server, false);
            std::filesystem::current_path(before);
            return log;
        };
        {
            FileFaults files;
            files.failNth(CALL_WRITE, 5); // the journal's four go through
            files.plan(CALL_WRITE).partialBytes = 6;
            files.failNth(CALL_MAP, 2); // and it cannot be read back: it stays
            files.failNth(CALL_MARK, 1);
            files.plan(CALL_MARK).failAfter = true;
            files.plan(CALL_MARK).unsupported = true;
            runBy(stoppedByFullName, 0);
        }
        s.user.messages.clear();
        ASSERT_EQ(ReadBytes(full), "012356]56789");
        EXPECT_EQ(runBy(!stoppedByFullName, 2), // a server without rules
                  ExpectedLog({{0, stoppedByFullName ? name : full}}, 0));
        EXPECT_TRUE(s.user.messages.empty());
        EXPECT_EQ(ReadBytes(full), "0123[4]56789");
        std::vector<std::string> left;
        for (const auto &entry : std::filesystem::directory_iterator(ToFilesystemPath(folder)))
            left.push_back(FromFilesystemPath(entry.path().filename()));
        EXPECT_EQ(left, std::vector<std::string>{name}) << "no journal left";
    }
}

// The backup of a file written in place is made only once its journal is
// whole and names it (the next run, putting the old content back, drops
// it then), and before the file's first byte changes: a run stopped at
// its first write into the journal leaves no backup to stand beside the
// next run's own.
TEST(Run, AWriteInPlaceBacksUpOnceItsJournalIsWhole) {
    Session s;
    std::string f = s.dir.write("f", "0123[4]56789");
    if (!LinkTo(f, s.dir.file("link")))
        GTEST_SKIP() << "no hard links here";
    std::vector<bool> backedUpAtWrite;
    {
        FileFaults files;
        files.before = [&](FileCall call, const std::string &) {
            if (call == CALL_WRITE)
                backedUpAtWrite.push_back(FileExists(f + ".bac"));
        };
        EXPECT_EQ(RunOnce(s, {f}, 0, true), ExpectedLog({{1, f}}, 1));
    }
    // The journal's old content, new content, backup name and trailer, then
    // the file.
    EXPECT_EQ(backedUpAtWrite, (std::vector<bool>{false, false, false, false, true}));
    EXPECT_TRUE(s.user.messages.empty());
    EXPECT_EQ(ReadBytes(f), "012356789");
    EXPECT_EQ(ReadBytes(f + ".bac"), "0123[4]56789");
    EXPECT_EQ(s.dir.names(), (std::vector<std::string>{"Sivrane.ini", "f", "f.bac", "link"}));
}

// A journal that a crash left empty was made before the file was touched:
// it goes, and the file is worked on as it is. A file of the journal's name
// that the run did not make (another user's journal, say) is left alone,
// and so is the file: what is in it cannot be trusted.
TEST(Run, JournalsOfEarlierRuns) {
    Session s;
    std::string f = s.dir.write("f", "a[b]c");
    std::string torn = s.dir.write("f.sivrane-undo", "");
    std::filesystem::permissions(torn, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write);
    EXPECT_EQ(RunOnce(s, {f}, 0, false), ExpectedLog({{1, f}}, 1));
    EXPECT_EQ(ReadBytes(f), "ac");
    EXPECT_FALSE(FileExists(torn));
    EXPECT_TRUE(s.user.messages.empty());

#ifndef _WIN32
    std::string g = s.dir.write("g", "a[b]c");
    std::string foreign = s.dir.write("g.sivrane-undo", "not ours");
    std::filesystem::permissions(foreign, std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(RunOnce(s, {g}, 0, false), ExpectedLog({}, 0));
    EXPECT_EQ(s.MessageTexts(),
              std::vector<std::string>{"FName\r\n中断された前回の書き込みを元に戻せないため、"
                                       "\r\n置換作業は行われませんでした。"});
    EXPECT_EQ(ReadBytes(g), "a[b]c");
    EXPECT_EQ(ReadBytes(foreign), "not ours");
#endif
}

// A journal of ours that cannot be dealt with (it cannot be read through,
// or the file cannot be opened) is never thrown away: the file waits, with
// a box, and a later run puts the old content back. A journal whose name
// now holds another file (a link planted since, say) is not put back into
// it.
TEST(Run, AJournalIsKeptUntilItsFileGetsItBack) {
    struct Case {
        const char *name;
        FileCall call;
    } cases[] = {{"journal unread", CALL_MAP}, {"file not opened", CALL_OPEN_WRITE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        std::string f = s.dir.write("f", "0123[4]56789");
        if (!LinkTo(f, s.dir.file("link")))
            GTEST_SKIP() << "no hard links here";
        StopWriteHalfWay(s, f);
        ASSERT_EQ(ReadBytes(f), "012356]56789");
        std::string log;
        {
            FileFaults files;
            files.failNth(c.call, 1);
            log = RunOnce(s, {f}, 0, false);
        }
        EXPECT_EQ(log, ExpectedLog({}, 0));
        EXPECT_EQ(s.MessageTexts(),
                  std::vector<std::string>{"FName\r\n中断された前回の書き込みを元に戻せないため、"
                                           "\r\n置換作業は行われませんでした。"});
        EXPECT_EQ(ReadBytes(f), "012356]56789");
        EXPECT_TRUE(FileExists(f + ".sivrane-undo"));
        EXPECT_EQ(RunOnce(s, {f}, 2, false), ExpectedLog({{0, f}}, 0));
        EXPECT_EQ(ReadBytes(f), "0123[4]56789");
        EXPECT_FALSE(FileExists(f + ".sivrane-undo"));
    }
#ifndef _WIN32
    Session s;
    std::string f = s.dir.write("f", "0123[4]56789");
    ASSERT_TRUE(LinkTo(f, s.dir.file("link")));
    StopWriteHalfWay(s, f);
    std::string victim = s.dir.write("victim", "precious");
    ASSERT_EQ(remove(f.c_str()), 0);
    ASSERT_EQ(symlink("victim", f.c_str()), 0);
    EXPECT_EQ(RunOnce(s, {f}, 2, false), ExpectedLog({{0, f}}, 0));
    EXPECT_EQ(ReadBytes(victim), "precious");
    EXPECT_TRUE(FileExists(f + ".sivrane-undo"));
#endif
}

// A journal that was damaged after its write was stopped is no proof of
// what the file held: it is kept, the file refused, and nothing cut from
// the torn content. Moved beside another file, it names that file's
// neighbour, not that file, which is worked on as it is.
TEST(Run, ADamagedJournalIsNeverTakenForAGoodOne) {
    struct Case {
        const char *name;
        void (*damage)(const std::string &journal, const std::string &other);
        bool moved;
    } cases[] = {
        {"a byte of the content changed",
         [](const std::string &journal, const std::string &) {
             std::string bytes = ReadBytes(journal);
             bytes[bytes.size() - 45] ^= 0x20; // the new content's, before the trailer
             WriteBytes(journal, bytes);
         },
         false},
        {"a byte of the header changed",
         [](const std::string &journal, const std::string &) {
             std::string bytes = ReadBytes(journal);
             bytes[10] ^= 0x01;
             WriteBytes(journal, bytes);
         },
         false},
        {"its end cut off",
         [](const std::string &journal, const std::string &) {
             std::string bytes = ReadBytes(journal);
             WriteBytes(journal, bytes.substr(0, bytes.size() - 3));
         },
         false},
        {"moved beside another file",
         [](const std::string &journal, const std::string &other) {
             ASSERT_EQ(rename(journal.c_str(), (other + ".sivrane-undo").c_str()), 0);
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        // Nothing tells the file that its journal went where Windows keeps
        // no mark on it.
        if (c.moved)
            continue;
#endif
        Session s;
        std::string f = s.dir.write("f", "0123[4]56789");
        std::string g = s.dir.write("g", "a[b]c");
        if (!LinkTo(f, s.dir.file("link")))
            GTEST_SKIP() << "no hard links here";
        StopWriteHalfWay(s, f);
        ASSERT_EQ(ReadBytes(f), "012356]56789");
        std::string journal = f + ".sivrane-undo";
        c.damage(journal, g);
        std::string kept = ReadBytes(c.moved ? g + ".sivrane-undo" : journal);
        // The other name knows of the journal by the file's mark, which
        // Windows does not keep.
        std::vector<std::string> names = {f};
#ifndef _WIN32
        names.push_back(s.dir.file("link"));
#endif
        for (const std::string &path : names) {
            SCOPED_TRACE(path);
            EXPECT_EQ(RunOnce(s, {path, g}, 0, false), ExpectedLog({{1, g}}, 1));
            EXPECT_EQ(s.MessageTexts(), std::vector<std::string>{kStuckText});
            s.user.messages.clear();
            EXPECT_EQ(ReadBytes(f), "012356]56789");
            EXPECT_EQ(ReadBytes(c.moved ? g + ".sivrane-undo" : journal), kept);
            WriteBytes(g, "a[b]c");
        }
    }
}

// Marks `path` as a stopped run of ours marks its working files (a platform
// without such marks knows them by their names): with `replacing`, as the
// new content of that file, whose place it holds after a swap when
// `swapped`.
void MarkAsWorking(const std::string &path, const std::string &replacing = "",
                   bool swapped = false) {
#ifndef _WIN32
    std::string name = std::filesystem::path(path).filename().string();
    struct stat st = {};
    if (!replacing.empty()) {
        ASSERT_EQ(stat((swapped ? path : replacing).c_str(), &st), 0);
    }
    std::string mark = WorkMarkText(name, !replacing.empty(), st.st_dev, st.st_ino);
    ASSERT_EQ(setxattr((swapped ? replacing : path).c_str(), "user.sivrane.work", mark.data(),
                       mark.size(), 0),
              0);
#else
    (void)path, (void)replacing, (void)swapped;
#endif
}

// A run stopped after the old file got its backup name and before the swap
// leaves the file with two names. The next run drops that name and backs
// up as usual, so the backup keeps the old content.
// Its new file is still there, which tells that run's backup name from a
// second name of the user's own, which stays.
TEST(Run, ABackupLeftByAStoppedRunDoesNotTakeTheNewContent) {
    for (bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "left by a stopped run" : "the user's own");
        Session s;
        std::string f = s.dir.write("f", "a[b]c");
        if (!LinkTo(f, f + ".bac"))
            GTEST_SKIP() << "no hard links here";
        if (stopped)
            MarkAsWorking(s.dir.write("f.sivrane-new-Ab12Cd", "ac"), f);
        EXPECT_EQ(RunOnce(s, {f}), ExpectedLog({{1, f}}, 1));
        EXPECT_EQ(ReadBytes(f), "ac");
        if (stopped) {
            EXPECT_EQ(ReadBytes(f + ".bac"), "a[b]c");
            EXPECT_EQ(s.dir.names(), (std::vector<std::string>{"Sivrane.ini", "f", "f.bac"}));
        } else {
            // Written in place: the user's second name sees the new content,
            // and the backup is a copy.
            EXPECT_EQ(ReadBytes(f + ".bac"), "ac");
            EXPECT_EQ(ReadBytes(f + ".bac2"), "a[b]c");
        }
    }
}

// Working files that stopped runs left for a listed file go, and only
// those: another file's, one a run at work holds, and a name of that shape
// that is not a working file stay. Where the platform keeps marks, only
// what bears ours goes: the user's own files of our names stay.
TEST(Run, AStoppedRunsWorkingFilesGo) {
    Session s;
    std::string f = s.dir.write("f", "a[b]c");
    MarkAsWorking(s.dir.write("f.sivrane-new-Ab12Cd", "half"), f);
    MarkAsWorking(s.dir.write("f.bac.sivrane-new-Xy34Zw", "half a backup"));
    // The old file, under the name of the new file that took its place.
    MarkAsWorking(s.dir.write("f.sivrane-new-Qq11Rr", "old"), f, true);
    MarkAsWorking(s.dir.write("g.sivrane-new-Ab12Cd", "another file's"));
    s.dir.write("f.sivrane-new-toolong1", "not ours");
    std::string held = s.dir.write("f.sivrane-new-Held00", "in use");
    MarkAsWorking(held, f);
    std::vector<std::string> stay = {"Sivrane.ini", "f", "f.sivrane-new-Held00",
                                     "f.sivrane-new-toolong1", "g.sivrane-new-Ab12Cd"};
#ifndef _WIN32
    // Of our names, but not marked as made under them.
    s.dir.write("f.sivrane-new-Draft1", "the user's own");
    MarkAsWorking(s.dir.write("f.sivrane-old-Mine00", "copied with its marks"), f);
    ASSERT_EQ(rename(s.dir.file("f.sivrane-old-Mine00").c_str(),
                     s.dir.file("f.sivrane-old-Copy00").c_str()),
              0);
    s.dir.write("~sivrane.sivrane-new-zzzzzz.tmp", "the user's own");
    stay = {"Sivrane.ini", "f", "f.sivrane-new-Draft1", "f.sivrane-new-Held00",
            "f.sivrane-new-toolong1", "f.sivrane-old-Copy00", "g.sivrane-new-Ab12Cd",
            "~sivrane.sivrane-new-zzzzzz.tmp"};
#endif
    FileHandle handle = g_nativeFileOps.openSingle(held.c_str());
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(g_nativeFileOps.tryLock(handle));
    EXPECT_EQ(RunOnce(s, {f}, 2, false), ExpectedLog({{0, f}}, 0));
    g_nativeFileOps.close(handle);
    std::sort(stay.begin(), stay.end());
    EXPECT_EQ(s.dir.names(), stay);
}

// A folder that cannot be listed: the working files a stopped run left in
// it stay, the run goes on and writes the file, and a later run that can
// list it sweeps them. The backups in it cannot be seen either, so there
// is none to put back, as when the folder has none.
TEST(Run, AFolderThatCannotBeListedIsSweptByALaterRun) {
    Session s;
    std::string f = s.dir.write("f", "a[b]c");
    std::string backup = s.dir.write("f.bac", "older");
    MarkAsWorking(s.dir.write("f.sivrane-new-Ab12Cd", "half"), f);
    {
        FileFaults faults;
        faults.plan(CALL_LIST_FOLDER).failAt = 1;
        faults.plan(CALL_LIST_FOLDER).failAfter = true;
        EXPECT_EQ(RunOnce(s, {f}, 0, false), ExpectedLog({{1, f}}, 1));
        EXPECT_GT(faults.calls(CALL_LIST_FOLDER), 0);
        WriteServices services;
        EXPECT_EQ(LastBackup(services, f), "");
    }
    EXPECT_EQ(ReadBytes(f), "ac");
    EXPECT_EQ(s.dir.names(),
              (std::vector<std::string>{"Sivrane.ini", "f", "f.bac", "f.sivrane-new-Ab12Cd"}));
    WriteServices services;
    EXPECT_EQ(LastBackup(services, f), backup);
    EXPECT_EQ(RunOnce(s, {f}, 0, false), ExpectedLog({{0, f}}, 0));
    EXPECT_EQ(s.dir.names(), (std::vector<std::string>{"Sivrane.ini", "f", "f.bac"}));
}

// A dry run tells what the real run will: a file listed again (by the same
// name or by another of its names) is counted from what the earlier turn
// would have left, with one job or several.
TEST(Run, ADryRunCountsAFileListedAgainAsTheRunWill) {
    for (unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(jobs);
        Session s;
        std::string f = s.dir.write("f", "[a]<cut>[b]</cut>");
        std::string g = s.dir.file("g");
        if (!LinkTo(f, g))
            GTEST_SKIP() << "no hard links here";
        RuleTable rules = {};
        ASSERT_EQ(LoadRuleSet(s.dir.file("Sivrane.ini").c_str(), "Tags", 2, &rules), 1);
        auto run = [&](bool dryRun) {
            RunRequest request;
            request.rules = &rules;
            request.paths = {f, g, f};
            request.dryRun = dryRun;
            request.jobs = jobs;
            LogSink sink;
            RunReplacement(request, sink);
            return std::string(ResultLogText(&sink.log));
        };
        std::string preview = run(true);
        EXPECT_EQ(ReadBytes(f), "[a]<cut>[b]</cut>");
        EXPECT_EQ(preview, run(false));
        EXPECT_NE(ReadBytes(f), "[a]<cut>[b]</cut>");
    }
}

TEST(Run, FailedCloseAfterWriteBackStillCounts) {
    Session s;
    std::string f = s.dir.write("f", "[x]y");
    std::string log;
    {
        FileFaults files;
        files.failNth(CALL_CLOSE, 2); // 1: after reading; 2: after writing
        log = RunOnce(s, {f});
    }
    EXPECT_EQ(log, ExpectedLog({{1, f}}, 1));
    EXPECT_EQ(s.MessageTexts(), (std::vector<std::string>{"Error CloseHandle"}));
    EXPECT_EQ(ReadBytes(f), "y");
}

TEST(Run, FileWithNulBytesIsWrittenBackWhole) {
    Session s;
    std::string content("a[b]c\0[d]e\0", 11);
    std::string f = s.dir.write("f", content);
    EXPECT_EQ(RunOnce(s, {f}), ExpectedLog({{1, f}}, 1));
    EXPECT_EQ(ReadBytes(f), std::string("ac\0[d]e\0", 8));
    EXPECT_EQ(ReadBytes(f + ".bac"), content);
}

// The version of `path` as the run would note it when it reads the file.
FileStamp StampNow(const std::string &path) {
    FileStamp stamp = {};
    FileHandle file = g_fileOps->openForRead(path.c_str());
    EXPECT_NE(file, nullptr);
    if (file) {
        EXPECT_TRUE(g_fileOps->stamp(file, &stamp));
        g_fileOps->close(file);
    }
    return stamp;
}

TEST(Run, WriteBackKeepsTheFilesIdentity) {
    Session s;
    std::string f = s.dir.write("f", "[x]y");
    std::string link = s.dir.file("link");
    if (!LinkTo(f, link))
        GTEST_SKIP() << "no hard links here";
    // The other name of the same file sees each new content.
    WriteServices services;
    RunError error = RunError::WriteFailed;
    ASSERT_EQ(WriteBack(services, false, f.c_str(), StampNow(f), "new", 3, &error),
              WriteResult::Done);
    EXPECT_EQ(ReadBytes(link), "new");
    ASSERT_EQ(WriteBack(services, false, f.c_str(), StampNow(f), "much longer content", 19, &error),
              WriteResult::Done);
    EXPECT_EQ(ReadBytes(link), "much longer content");
    EXPECT_EQ(ReadBytes(f), "much longer content");
    EXPECT_EQ(s.dir.names(), (std::vector<std::string>{"Sivrane.ini", "f", "link"}));
}

// Another program writes to the file between the run's read and its write
// back: the file is not written, whatever the moment, and its bytes are all
// there afterwards.
TEST(Run, AFileChangedAfterTheReadIsNotWritten) {
    struct Case {
        const char *name;
        bool inPlace;
        FileCall when;
        bool noExchange; // names cannot be exchanged: the swap is a rename
    };
    const Case cases[] = {
        {"while the new file is written", false, CALL_CREATE_TEMP, false},
        {"just before the swap", false, CALL_EXCHANGE, false},
        {"just before the rename", false, CALL_MOVE_NAME, true},
        {"before the journal", true, CALL_CREATE_NEW, false},
        {"before the write in place", true, CALL_OPEN_WRITE, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Found after the rename only where the old file is held by a
        // second name meanwhile.
        if (c.noExchange && !(g_fileOps->swapWays() & SWAP_HOLD))
            continue;
        Session s;
        std::string f = s.dir.write("f", "a[b]c");
        std::string g = s.dir.write("g", "[z]z");
        if (c.inPlace && !LinkTo(f, s.dir.file("link")))
            continue;
        std::vector<std::string> before = s.dir.names();
        std::string log;
        {
            FileFaults files;
            if (c.noExchange) {
                files.failNth(CALL_EXCHANGE, 1);
                files.plan(CALL_EXCHANGE).failAfter = true;
                files.plan(CALL_EXCHANGE).nameResult = NameResult::Unsupported;
            }
            files.before = [&](FileCall call, const std::string &path) {
                if (call == c.when && path.compare(0, f.size(), f) == 0) {
                    // Appended, as a log writer would: a file in view may
                    // not be cut short on Windows, but it may grow.
                    std::ofstream(f, std::ios::binary | std::ios::app) << "appended\n";
                }
            };
            log = RunOnce(s, {f, g});
        }
        EXPECT_EQ(log, ExpectedLog({{0, f}, {1, g}}, 1));
        EXPECT_EQ(s.MessageTexts(),
                  (std::vector<std::string>{"FName\r\n読み込んだ後にファイルが変更されたため、\r\n"
                                            "置換作業は行われませんでした。"}));
        EXPECT_EQ(ReadBytes(f), "a[b]cappended\n");
        std::vector<std::string> after = s.dir.names();
        after.erase(std::remove(after.begin(), after.end(), "g.bac"), after.end());
        if (c.inPlace) // the backup comes before the journal
            after.erase(std::remove(after.begin(), after.end(), "f.bac"), after.end());
        EXPECT_EQ(after, before);
    }
}

// More regions than a line of the log can count: the file is refused.
TEST(Run, MoreRegionsThanTheLogCanCountAreRefused) {
    Session s;
    std::string f = s.dir.write("f", "[1][2][3][4]");
    RunRequest request;
    RuleTable rules = {};
    std::string settings = s.dir.file("Sivrane.ini");
    ASSERT_EQ(LoadRuleSet(settings.c_str(), "Tags", 2, &rules), 1);
    request.rules = &rules;
    request.paths = {f, f};
    request.mostRegions = 3;
    LogSink sink;
    RunReplacement(request, sink);
    EXPECT_EQ(std::string(ResultLogText(&sink.log)), ExpectedLog({{0, f}, {0, f}}, 0));
    ASSERT_EQ(sink.errors.size(), 2u);
    EXPECT_EQ(sink.errors[0].substr(0, 7), "FName\r\n");
    EXPECT_EQ(ReadBytes(f), "[1][2][3][4]");
    EXPECT_FALSE(FileExists(f + ".bac"));
}

TEST(Run, MoreRulesThanTheTableHoldsChangeNothing) {
    std::string settings = "[ServerName]\nSNo=1\nSName00=Many\n[Many]\nSNo=21\n";
    for (int k = 0; k < 21; ++k) {
        char rule[64];
        snprintf(rule, sizeof rule, "FChar%02d=[\nTChar%02d=]\n", k, k);
        settings += rule;
    }
    Session s(settings);
    std::string f = s.dir.write("f", "[x]y");
    EXPECT_EQ(RunOnce(s, {f}), ExpectedLog({}, 0));
    ASSERT_EQ(s.user.messages.size(), 1u);
    EXPECT_NE(s.user.messages[0].text.find("20"), std::string::npos);
    EXPECT_EQ(ReadBytes(f), "[x]y");
}

TEST(ResultLog, GrowsByEachPieceExactly) {
    Session s;
    const std::string header = "置換回数\tファイルパス\r\n" + std::string(53, '-');
    s.RunMain([&](ModelDialog &main) {
        Window w = main.window();
        ResultLog ResultLog;
        StartResultLog(&ResultLog, g_blockAllocator);
        EXPECT_EQ(std::string(ResultLog.text), header);
        EXPECT_EQ(ResultLog.length, static_cast<int32_t>(header.size() + 1));
        const std::string path = "C:\\work\\a.txt";
        AppendFileLine(&ResultLog, 3, path.c_str());
        EXPECT_EQ(ResultLog.length,
                  static_cast<int32_t>(header.size() + 1 + std::string("\r\n3回\t").size() +
                                       path.size()));
        AppendFileLine(&ResultLog, 12, "日本語\\パス.txt");
        AppendSummary(&ResultLog, 1);
        std::string expected = ExpectedLog({{3, path}, {12, "日本語\\パス.txt"}}, 1);
        EXPECT_EQ(std::string(ResultLog.text), expected);
        EXPECT_EQ(ResultLog.length, static_cast<int32_t>(expected.size() + 1));
        s.user.OnDialog(IDD_LOG, [&](ModelDialog &window) {
            EXPECT_EQ(Text(window, IDC_LOGTEXT), expected);
            UserClick(window, IDC_QUIT);
        });
        ShowResultLog(w, &ResultLog);
        EXPECT_EQ(ResultLog.text, nullptr);
    });
    EXPECT_TRUE(s.user.messages.empty());
}

TEST(ResultLog, OutOfMemoryShowsABoxEachTimeAndTheRunGoesOn) {
    Session s;
    std::string f = s.dir.write("f", "[x]y");
    std::string g = s.dir.write("g", "[x]z");
    std::string log;
    {
        AllocFaults memory;
        memory.failAllocateAt = 1; // the log's creation
        memory.failResizeAt = 1;   // f's line (the cut from the view resizes nothing)
        log = RunOnce(s, {f, g});
    }
    EXPECT_EQ(s.MessageTexts(), (std::vector<std::string>{kLogNoMemory, kLogNoMemory}));
    EXPECT_EQ(ReadBytes(f), "y");
    EXPECT_EQ(ReadBytes(g), "z");
    // Both files were processed; what got into the log is still shown.
    EXPECT_EQ(log, "\r\n1回\t" + g + "\r\n" + std::string(53, '-') +
                       "\r\n2個のファイルを処理しました。");
}

} // namespace


// What a journal may be put back onto: only the states its stopped write
// can have left. A file repaired or made anew since keeps what it has, the
// journal stays, and the run says why.
TEST(Run, AJournalGoesBackOnlyOntoWhatItsWriteLeft) {
    struct Case {
        const char *name;
        std::function<void(const std::string &)> then; // after the stop
        bool restored;
    } cases[] = {
        {"left as the write left it", [](const std::string &) {}, true},
        {"repaired by the user",
         [](const std::string &f) { std::ofstream(f, std::ios::binary | std::ios::trunc) << "fixed by hand"; },
         false},
        {"repaired to the old length",
         [](const std::string &f) { std::ofstream(f, std::ios::binary | std::ios::trunc) << "0123X4X56789"; },
         false},
        {"all of the new content", [](const std::string &f) {
             std::ofstream(f, std::ios::binary | std::ios::trunc) << "012356789";
         }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        std::string f = s.dir.write("f", "0123[4]56789");
        if (!LinkTo(f, s.dir.file("link")))
            GTEST_SKIP() << "no hard links here";
        StopWriteHalfWay(s, f);
        ASSERT_EQ(ReadBytes(f), "012356]56789");
        c.then(f);
        std::string now = ReadBytes(f);
        std::string log = RunOnce(s, {f}, 2, false); // a server without rules
        if (c.restored) {
            EXPECT_EQ(log, ExpectedLog({{0, f}}, 0));
            EXPECT_EQ(ReadBytes(s.dir.file("link")), "0123[4]56789");
            EXPECT_FALSE(FileExists(f + ".sivrane-undo"));
        } else {
            EXPECT_EQ(log, ExpectedLog({}, 0));
            EXPECT_EQ(s.MessageTexts(), std::vector<std::string>{kStuckText});
            EXPECT_EQ(ReadBytes(f), now);
            EXPECT_TRUE(FileExists(f + ".sivrane-undo"));
        }
    }
}

// A journal held by a run still at work on the file is not a stopped
// run's: the file waits, and neither it nor the journal is touched.
TEST(Run, AJournalInUseByAnotherRunIsLeftToIt) {
    Session s;
    std::string f = s.dir.write("f", "0123[4]56789");
    if (!LinkTo(f, s.dir.file("link")))
        GTEST_SKIP() << "no hard links here";
    StopWriteHalfWay(s, f);
    std::string journal = f + ".sivrane-undo";
    std::string before = ReadBytes(journal);
    // The other run: its journal open and locked.
    FileHandle held = g_nativeFileOps.openPrivate(journal.c_str());
    ASSERT_NE(held, nullptr);
    g_nativeFileOps.tryLock(held);
    EXPECT_EQ(RunOnce(s, {f}, 0, false), ExpectedLog({}, 0));
    g_nativeFileOps.close(held);
    EXPECT_EQ(s.MessageTexts(), std::vector<std::string>{kStuckText});
    EXPECT_EQ(ReadBytes(f), "012356]56789");
    EXPECT_EQ(ReadBytes(journal), before);
}

// A run that reaches a file by another of its names (a hard link in
// another folder) learns from the file's mark that a write of it was
// stopped, and puts the old content back instead of taking the torn one
// for the file's.
TEST(Run, AStoppedWriteIsSeenFromEveryNameOfTheFile) {
    Session s;
    std::filesystem::create_directories(s.dir.file("site1"));
    std::filesystem::create_directories(s.dir.file("site2"));
    std::string page1 = s.dir.write("site1/page", "0123[4]56789");
    std::string page2 = s.dir.file("site2/page");
    if (!LinkTo(page1, page2))
        GTEST_SKIP() << "no hard links here";
    StopWriteHalfWay(s, page1);
    char mark[4096];
    if (!g_nativeFileOps.readMark(page2.c_str(), mark, sizeof mark))
        GTEST_SKIP() << "this file system keeps no marks";
    EXPECT_EQ(RunOnce(s, {page2}, 0, true), ExpectedLog({{1, page2}}, 1));
    EXPECT_TRUE(s.user.messages.empty());
    EXPECT_EQ(ReadBytes(page1), "012356789");
    // The backup holds the old content, not the torn one.
    EXPECT_EQ(ReadBytes(page2 + ".bac"), "0123[4]56789");
    EXPECT_FALSE(FileExists(page1 + ".sivrane-undo"));
    EXPECT_FALSE(g_nativeFileOps.readMark(page1.c_str(), mark, sizeof mark));
}

// A file this process may not write (made read-only after it was listed)
// is never replaced, even where its folder would let a new file take its
// place: the box is the open's, as the open for writing would have failed.
TEST(Run, AFileThatMayNotBeWrittenIsNotReplaced) {
    Session s;
    std::string f = s.dir.write("f", "a[b]c");
    std::vector<std::string> before = s.dir.names();
    std::string log;
    {
        FileFaults files;
        files.failNth(CALL_CREATE_TEMP, 1);
        files.plan(CALL_CREATE_TEMP).tempResult = TempResult::ReadOnly;
        log = RunOnce(s, {f});
    }
    EXPECT_EQ(log, ExpectedLog({{0, f}}, 0));
    EXPECT_EQ(s.MessageTexts(), std::vector<std::string>{kOpenFailed});
    EXPECT_EQ(ReadBytes(f), "a[b]c");
    EXPECT_EQ(s.dir.names(), before);
}

// The files found in one folder share one hold of it, taken for the first:
// a link put in the folder's place later sends none of them through it.
TEST(Run, FilesOfOneFolderShareItsHold) {
    RuleTable rules = OneRule("[", "]");
    for (unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(jobs);
        TempDir dir;
        std::string site = dir.file("site");
        std::filesystem::create_directories(site + "/a");
        std::filesystem::create_directories(site + "/b");
        std::vector<std::string> pages = {
            dir.write("site/a/1.html", "a[1]z"), dir.write("site/a/2.html", "a[2]z"),
            dir.write("site/a/3.html", "a[3]z"), dir.write("site/b/1.html", "b[1]z"),
            dir.write("site/b/2.html", "b[2]z")};
        RunRequest request;
        request.paths = pages;
        request.beneath.assign(pages.size(), site.size());
        request.rules = &rules;
        request.backup = false;
        request.jobs = jobs;
        LinesSink sink;
        int holds = 0;
        {
            FileFaults files;
            request.files = g_fileOps;
            RunReplacement(request, sink);
            holds = files.calls(CALL_HOLD_FOLDER);
        }
        std::vector<std::string> expected;
        for (const std::string &page : pages)
            expected.push_back("1 " + page);
        EXPECT_EQ(sink.lines, expected);
        EXPECT_EQ(ReadBytes(pages[2]), "az");
        EXPECT_EQ(ReadBytes(pages[4]), "bz");
        // One job goes through the folders one after the other: a hold a
        // folder for the turns, besides the leftover sweep's one a folder.
        if (jobs == 1) {
            EXPECT_EQ(holds, 2 + 2);
        }
    }

    // Swapped for a link while its second file is read: the rest of the
    // folder is still cut where it was found, never where the link leads.
    TempDir dir;
    std::string site = dir.file("site");
    std::filesystem::create_directories(site + "/a");
    std::string elsewhere = dir.file("elsewhere");
    std::filesystem::create_directories(elsewhere);
    std::string victim = dir.write("elsewhere/3.html", "x[secret]y");
    std::vector<std::string> pages = {dir.write("site/a/1.html", "a[1]z"),
                                      dir.write("site/a/2.html", "a[2]z"),
                                      dir.write("site/a/3.html", "a[3]z")};
    std::error_code noLinks;
    std::filesystem::create_symlink(elsewhere, dir.file("probe"), noLinks);
    if (noLinks)
        GTEST_SKIP() << "no symbolic links here";
    RunRequest request;
    request.paths = pages;
    request.beneath.assign(pages.size(), site.size());
    request.rules = &rules;
    request.backup = false;
    LinesSink sink;
    bool swapped = false, moved = false;
    std::string away = dir.file("away");
    {
        FileFaults files;
        files.before = [&](FileCall call, const std::string &path) {
            if (swapped || call != CALL_OPEN_READ || path.find("2.html") == std::string::npos)
                return;
            swapped = true;
            std::error_code error;
            // A held folder cannot be renamed on Windows: nothing to swap.
            std::filesystem::rename(site + "/a", away, error);
            moved = !error;
            if (moved)
                std::filesystem::create_symlink(elsewhere, site + "/a");
        };
        request.files = g_fileOps;
        RunReplacement(request, sink);
    }
    EXPECT_TRUE(swapped);
    EXPECT_EQ(sink.lines,
              (std::vector<std::string>{"1 " + pages[0], "1 " + pages[1], "1 " + pages[2]}));
    EXPECT_EQ(ReadBytes(victim), "x[secret]y");
    std::string kept = moved ? away : site + "/a";
    EXPECT_EQ(ReadBytes(kept + "/1.html"), "az");
    EXPECT_EQ(ReadBytes(kept + "/2.html"), "az");
    EXPECT_EQ(ReadBytes(kept + "/3.html"), "az");
}

// A file found under a folder is reached without following any link below
// that folder: a part of its path swapped for a link after the listing
// makes it fail, and what the link leads to is left alone.
TEST(Run, AFileFoundUnderAFolderIsNeverReachedThroughALink) {
    TempDir dir;
    std::string site = dir.file("site");
    std::filesystem::create_directories(site + "/zz");
    std::string page = dir.write("site/zz/page.html", "a[b]c");
    std::string elsewhere = dir.file("elsewhere");
    std::filesystem::create_directories(elsewhere);
    std::string victim = dir.write("elsewhere/page.html", "x[secret]y");
    RuleTable rules = OneRule("[", "]");
    struct Case {
        const char *name;
        std::string swapped; // what becomes a link to `elsewhere`
        std::string link;    // the link's target
    } cases[] = {
        {"a folder below the one given", site + "/zz", elsewhere},
        {"the file itself", page, victim},
    };
    std::error_code noLinks;
    std::filesystem::create_symlink(elsewhere, dir.file("probe"), noLinks);
    if (noLinks)
        GTEST_SKIP() << "no symbolic links here";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(site + "/zz");
        std::filesystem::create_directories(site + "/zz");
        std::ofstream(page, std::ios::binary) << "a[b]c";
        RunRequest request;
        request.paths = {page};
        request.beneath = {site.size()};
        request.rules = &rules;
        request.backup = false;
        LinesSink sink;
        {
            FileFaults files;
            bool swapped = false;
            files.before = [&](FileCall, const std::string &) {
                if (swapped)
                    return;
                swapped = true; // after the listing, before the run's first look
                std::filesystem::remove_all(c.swapped);
                std::filesystem::create_symlink(c.link, c.swapped);
            };
            request.files = g_fileOps;
            RunReplacement(request, sink);
        }
        EXPECT_EQ(sink.lines, std::vector<std::string>{"error " + page + ": " + kOpenFailed});
        EXPECT_EQ(ReadBytes(victim), "x[secret]y");
        std::filesystem::remove(c.swapped);
    }
    // Untouched, the same request cuts the file.
    std::filesystem::create_directories(site + "/zz");
    std::ofstream(page, std::ios::binary) << "a[b]c";
    RunRequest request;
    request.paths = {page};
    request.beneath = {site.size()};
    request.rules = &rules;
    request.backup = false;
    LinesSink sink;
    RunReplacement(request, sink);
    EXPECT_EQ(sink.lines, std::vector<std::string>{"1 " + page});
    EXPECT_EQ(ReadBytes(page), "ac");
}

// Files written by several jobs at about the same time share their
// flushes: the new files' content before their swaps, their names after.
TEST(Run, FilesWrittenTogetherShareTheirFlushes) {
    TempDir dir;
    RuleTable rules = OneRule("[", "]");
    for (bool backup : {false, true}) {
        SCOPED_TRACE(backup ? "backups" : "no backups");
        std::vector<std::string> paths;
        for (int i = 0; i < 24; ++i)
            paths.push_back(dir.write((backup ? "b" : "f") + std::to_string(i), "a[b]c"));
        LinesSink sink;
        int flushes = 0;
        std::string flushed; // what the flushes put on the disk, a line each
        {
            FileFaults files;
            // A slow disk: while one flush is under way the other jobs'
            // files gather behind it.
            std::mutex hold;
            files.before = [&](FileCall call, const std::string &group) {
                if (call != CALL_FLUSH_TOGETHER)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                std::lock_guard<std::mutex> lock(hold);
                flushed += group;
            };
            RunRequest request;
            request.paths = paths;
            request.rules = &rules;
            request.backup = backup;
            request.jobs = 6;
            RunReplacement(request, sink);
            flushes = files.calls(CALL_FLUSH_TOGETHER);
            EXPECT_EQ(files.calls(CALL_FLUSH), 0); // no file flushed on its own
        }
        std::vector<std::string> expected;
        for (const std::string &path : paths) {
            if (backup)
                expected.push_back("backup " + path + " " + path + ".bac");
            expected.push_back("1 " + path);
            // Its new file went to the disk (before the swap, which waits
            // for it), and its name after the swap.
            EXPECT_NE(flushed.find("content " + path + ".sivrane-new-"), std::string::npos) << path;
            EXPECT_NE(flushed.find("name " + path + "\n"), std::string::npos) << path;
            EXPECT_EQ(ReadBytes(path), "ac");
            if (backup) {
                EXPECT_EQ(ReadBytes(path + ".bac"), "a[b]c");
            }
        }
        EXPECT_EQ(sink.lines, expected);
        EXPECT_LT(flushes, 2 * 24);
        EXPECT_GE(flushes, 2);
    }
    // Nothing of ours stays beside them: the old files went after the swaps.
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().string().find(".sivrane-"), std::string::npos) << entry.path();
}

// A file of a group is swapped only once its content is on the disk, and
// reported written once its name is. One file with several jobs makes a
// group of one: its first flush is of its content, its second of its name.
TEST(Run, AGroupsFailedFlushesAreReported) {
    const char *kUnwritten = "FName\r\nファイルの書き込みに失敗しました。\r\nファイルは元のままです。";
    RuleTable rules = OneRule("[", "]");
    struct Case {
        int failing;      // the flush that fails
        bool backup;
        const char *box;
        const char *after;
        bool counted;
    } cases[] = {
        {1, false, kUnwritten, "a[b]c", false},
        {1, true, kUnwritten, "a[b]c", false},
        {2, false, "Error CloseHandle", "ac", true},
        {2, true, "Error CloseHandle", "ac", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.failing) + (c.backup ? " with a backup" : ""));
        TempDir dir;
        std::string f = dir.write("f", "a[b]c");
        LinesSink sink;
        {
            FileFaults files;
            files.failNth(CALL_FLUSH_TOGETHER, c.failing);
            RunRequest request;
            request.paths = {f};
            request.rules = &rules;
            request.backup = c.backup;
            request.jobs = 2;
            RunReplacement(request, sink);
        }
        std::vector<std::string> expected = {"error " + f + ": " + c.box};
        if (c.counted && c.backup)
            expected.push_back("backup " + f + " " + f + ".bac");
        expected.push_back((c.counted ? "1 " : "0 ") + f);
        EXPECT_EQ(sink.lines, expected);
        EXPECT_EQ(ReadBytes(f), c.after);
        // A backup stays only beside a file that was written. Where the new
        // name may not be on the disk, the old file stays under its working
        // name, where the swap left it (an exchange of names does; a rename
        // over the file leaves none), for the next run to sweep.
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
            std::string name = entry.path().filename().string();
            if (name.find(".sivrane-new-") == std::string::npos) {
                names.push_back(name);
                continue;
            }
            EXPECT_TRUE(c.counted) << name;
            EXPECT_EQ(ReadBytes(entry.path().string()), "a[b]c");
        }
        std::sort(names.begin(), names.end());
        std::vector<std::string> left = {"f"};
        if (c.counted && c.backup)
            left.push_back("f.bac");
        EXPECT_EQ(names, left);
    }
}

// A new file that another program removed before its group's flush fails
// that file alone: the other files of its group are written.
TEST(Run, OneMissingMemberFailsNoOtherOfItsGroup) {
    const char *kUnwritten = "FName\r\nファイルの書き込みに失敗しました。\r\nファイルは元のままです。";
    RuleTable rules = OneRule("[", "]");
    TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 8; ++i)
        paths.push_back(dir.write("f" + std::to_string(i), "a[b]c"));
    const std::string lost = paths[3];
    LinesSink sink;
    {
        FileFaults files;
        std::mutex once;
        bool removed = false;
        files.before = [&](FileCall call, const std::string &group) {
            size_t at = group.find("content " + lost + ".sivrane-new-");
            std::lock_guard<std::mutex> hold(once);
            if (call != CALL_FLUSH_TOGETHER || at == std::string::npos || removed)
                return;
            size_t start = at + strlen("content "), end = group.find('\n', start);
            removed = remove(group.substr(start, end - start).c_str()) == 0;
        };
        RunRequest request;
        request.paths = paths;
        request.rules = &rules;
        request.backup = false;
        request.jobs = 4;
        RunReplacement(request, sink);
        EXPECT_TRUE(removed);
    }
    std::vector<std::string> expected;
    for (const std::string &path : paths) {
        if (path == lost)
            expected.push_back("error " + path + ": " + kUnwritten);
        expected.push_back((path == lost ? "0 " : "1 ") + path);
        EXPECT_EQ(ReadBytes(path), path == lost ? "a[b]c" : "ac");
    }
    EXPECT_EQ(sink.lines, expected);
}

// Asked to stop while its files wait for their group's flush, the run
// gives them up whole: none of them was swapped, so each keeps its old
// content, has no line, and nothing of the run's stays beside it, its
// backup's name included.
TEST(Run, AStopGivesUpTheFilesWaitingForTheirGroupsFlushWhole) {
    RuleTable rules = OneRule("[", "]");
    for (bool backup : {false, true}) {
        SCOPED_TRACE(backup ? "backups" : "no backups");
        TempDir dir;
        std::vector<std::string> paths;
        for (int i = 0; i < 16; ++i)
            paths.push_back(dir.write("f" + std::to_string(i), "a[b]c"));
        std::atomic<int> cancel{0};
        LinesSink sink;
        {
            FileFaults files;
            // The stop comes while the first group is on its way to the disk.
            files.before = [&](FileCall call, const std::string &) {
                if (call == CALL_FLUSH_TOGETHER)
                    cancel.store(1);
            };
            RunRequest request;
            request.paths = paths;
            request.rules = &rules;
            request.backup = backup;
            request.jobs = 4;
            request.cancel = &cancel;
            RunReplacement(request, sink);
            EXPECT_GE(files.calls(CALL_FLUSH_TOGETHER), 1);
        }
        EXPECT_EQ(sink.lines, std::vector<std::string>{});
        for (const std::string &path : paths)
            EXPECT_EQ(ReadBytes(path), "a[b]c") << path;
        size_t names = 0;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
            std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find('.'), std::string::npos) << name;
            ++names;
        }
        EXPECT_EQ(names, paths.size());
    }
}

// While the sink holds a file (the window's error box, which the user
// reads), a run told to write no further ahead than its jobs (as the window
// tells it) puts none of the files after those in place: they wait for the
// box, however far they were read and written out meanwhile.
TEST(Run, WhileTheSinkHoldsAFileTheRunWritesNoFurtherAheadThanItsJobs) {
    TempDir dir;
    RuleTable rules = OneRule("[", "]");
    const unsigned kJobs = 3;
    std::vector<std::string> paths = {dir.mkdir("folder")}; // cannot be opened: a box
    for (int i = 1; i < 12; ++i)
        paths.push_back(dir.write("f" + std::to_string(i), "a[b]c"));
    BoxWatch watch(paths);
    struct BoxSink : LinesSink {
        std::function<void()> box;
        void OnError(size_t index, const std::string &path, RunError error,
                     const std::string &reason) override {
            LinesSink::OnError(index, path, error, reason);
            box();
        }
    } sink;
    // The files the jobs may be at meanwhile are written.
    sink.box = [&] { watch.HoldUntilNamed({paths.begin() + 1, paths.begin() + kJobs}); };
    {
        FileFaults files;
        files.before = [&](FileCall call, const std::string &what) { watch.Seen(call, what); };
        RunRequest request;
        request.paths = paths;
        request.rules = &rules;
        request.backup = false;
        request.jobs = kJobs;
        request.ahead = kJobs;
        RunReplacement(request, sink);
    }
    for (const std::string &path : watch.SwappedDuringBox())
        EXPECT_TRUE(path == paths[1] || path == paths[2]) << path;
    std::vector<std::string> expected = {"error " + paths[0] + ": " + kOpenFailed};
    for (size_t i = 1; i < paths.size(); ++i) {
        expected.push_back("1 " + paths[i]);
        EXPECT_EQ(ReadBytes(paths[i]), "ac");
    }
    EXPECT_EQ(sink.lines, expected);
}

// A file waiting for its group's flush holds no thread: with every file of
// the run waiting for the disk at once, the file operations are called from
// the jobs' threads, the group commit's and the calling thread alone.
TEST(Run, FilesWaitingForTheirGroupHoldNoThread) {
    TempDir dir;
    RuleTable rules = OneRule("[", "]");
    const unsigned kJobs = 2;
    const int kFiles = 48;
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i)
        paths.push_back(dir.write("f" + std::to_string(i), "a[b]c"));
    std::mutex lock;
    std::condition_variable made;
    std::set<std::thread::id> threads;
    int temps = 0;
    bool first = true;
    LinesSink sink;
    {
        FileFaults files;
        files.before = [&](FileCall call, const std::string &) {
            std::unique_lock<std::mutex> hold(lock);
            threads.insert(std::this_thread::get_id());
            if (call == CALL_CREATE_TEMP) {
                ++temps;
                made.notify_all();
            }
            // The first flush waits until every file's new one is made.
            if (call == CALL_FLUSH_TOGETHER && first) {
                first = false;
                made.wait(hold, [&] { return temps == kFiles; });
            }
        };
        RunRequest request;
        request.paths = paths;
        request.rules = &rules;
        request.backup = false;
        request.jobs = kJobs;
        RunReplacement(request, sink);
    }
    EXPECT_LE(threads.size(), kJobs + 2);
    std::vector<std::string> expected;
    for (const std::string &path : paths) {
        expected.push_back("1 " + path);
        EXPECT_EQ(ReadBytes(path), "ac");
    }
    EXPECT_EQ(sink.lines, expected);
}

// The backup a stopped write in place made holds the old content, which
// the next run puts back: that run's own backup then stands alone, not
// beside a second copy of the same.
TEST(Run, ARerunAfterAStoppedWriteMakesOneBackup) {
    Session s;
    std::string f = s.dir.write("f", "0123[4]56789");
    if (!LinkTo(f, s.dir.file("link")))
        GTEST_SKIP() << "no hard links here";
    StopWriteHalfWay(s, f, true);
    ASSERT_EQ(ReadBytes(f), "012356]56789");
    ASSERT_EQ(ReadBytes(f + ".bac"), "0123[4]56789");
    EXPECT_EQ(RunOnce(s, {f}, 0, true), ExpectedLog({{1, f}}, 1));
    EXPECT_TRUE(s.user.messages.empty());
    EXPECT_EQ(ReadBytes(f), "012356789");
    EXPECT_EQ(ReadBytes(f + ".bac"), "0123[4]56789");
    EXPECT_EQ(s.dir.names(), (std::vector<std::string>{"Sivrane.ini", "f", "f.bac", "link"}));
}

namespace {

// Listed names the run itself makes: a missing file that its open creates
// empty, a backup's name. Whatever the number of jobs, the run leaves what
// a run in the list's order leaves: the same log, boxes and folder.
struct MadeNameCase {
    const char *what;
    std::vector<std::pair<std::string, std::string>> files; // name, content
    std::vector<std::string> listed;                        // '/' for the separator
    std::vector<std::string> gone;                          // removed once listed
    // The list-order outcome: the log's lines (as listed, in the list's
    // order), the files written, and every file left in the folder.
    std::vector<std::pair<int, std::string>> lines;
    int written;
    std::map<std::string, std::string> disk;
};

std::vector<MadeNameCase> MadeNameCases() {
    std::vector<MadeNameCase> cases;
    // a.txt goes first and takes .bac, which the second entry then reads.
    cases.push_back({"a missing backup name",
                     {{"a.txt", "[x]keep"}, {"a.txt.bac", "stale"}},
                     {"a.txt", "a.txt.bac"},
                     {"a.txt.bac"},
                     {{1, "a.txt"}, {1, "a.txt.bac"}},
                     2,
                     {{"a.txt", "keep"}, {"a.txt.bac", "keep"}, {"a.txt.bac.bac", "[x]keep"}}});

    MadeNameCase chain = {"backup chains among many files"};
    for (int i = 0; i < 10; ++i) {
        std::string name = "f" + std::to_string(i) + ".txt";
        chain.files.push_back({name, "[" + std::to_string(i) + "]x"});
        chain.listed.push_back(name);
        chain.lines.push_back({1, name});
        chain.disk[name] = "x";
        chain.disk[name + ".bac"] = "[" + std::to_string(i) + "]x";
    }
    // m.txt's backup is the next entry, whose backup is the next one's;
    // m.txt.bac2 is then made empty, though it was free when m.txt chose.
    // n.txt.bac is there, so n.txt takes .bac2, a missing entry after it.
    for (const char *name : {"m.txt", "m.txt.bac", "m.txt.bac.bac", "m.txt.bac2", "n.txt",
                             "n.txt.bac", "n.txt.bac2"})
        chain.listed.push_back(name);
    chain.files.insert(chain.files.end(), {{"m.txt", "[m]x"},
                                           {"m.txt.bac", "s"},
                                           {"m.txt.bac.bac", "s"},
                                           {"m.txt.bac2", "s"},
                                           {"n.txt", "<cut>1</cut>n"},
                                           {"n.txt.bac", "[old]"},
                                           {"n.txt.bac2", "s"}});
    chain.gone = {"m.txt.bac", "m.txt.bac.bac", "m.txt.bac2", "n.txt.bac2"};
    chain.lines.insert(chain.lines.end(), {{1, "m.txt"},
                                           {1, "m.txt.bac"},
                                           {1, "m.txt.bac.bac"},
                                           {0, "m.txt.bac2"},
                                           {1, "n.txt"},
                                           {1, "n.txt.bac"},
                                           {1, "n.txt.bac2"}});
    chain.written = 16;
    chain.disk.insert({{"m.txt", "x"},
                       {"m.txt.bac", "x"},
                       {"m.txt.bac.bac", "x"},
                       {"m.txt.bac.bac.bac", "[m]x"},
                       {"m.txt.bac2", ""},
                       {"n.txt", "n"},
                       {"n.txt.bac", ""},
                       {"n.txt.bac.bac", "[old]"},
                       {"n.txt.bac2", "n"},
                       {"n.txt.bac2.bac", "<cut>1</cut>n"}});
    cases.push_back(chain);

    // Spelt through "." the backup's name sorts first: it is made empty
    // before a.txt chooses, and a.txt takes .bac2.
    cases.push_back({"a backup name spelt another way",
                     {{"a.txt", "[x]keep"}, {"a.txt.bac", "stale"}},
                     {"a.txt", "./a.txt.bac"},
                     {"a.txt.bac"},
                     {{0, "./a.txt.bac"}, {1, "a.txt"}},
                     1,
                     {{"a.txt", "keep"}, {"a.txt.bac", ""}, {"a.txt.bac2", "[x]keep"}}});

    // Where the file system takes names in any case, A.TXT.BAC is a.txt's
    // backup; elsewhere a file of its own, made empty.
    MadeNameCase folded = {"a backup name in another case",
                           {{"a.txt", "[x]keep"}, {"A.TXT.BAC", "stale"}},
                           {"a.txt", "A.TXT.BAC"},
                           {"A.TXT.BAC"}};
    if (FileNamesIgnoreCase()) {
        folded.lines = {{1, "a.txt"}, {1, "A.TXT.BAC"}};
        folded.written = 2;
        folded.disk = {{"a.txt", "keep"}, {"a.txt.bac", "keep"}, {"a.txt.bac.bac", "[x]keep"}};
    } else {
        folded.lines = {{1, "a.txt"}, {0, "A.TXT.BAC"}};
        folded.written = 1;
        folded.disk = {{"A.TXT.BAC", ""}, {"a.txt", "keep"}, {"a.txt.bac", "[x]keep"}};
    }
    cases.push_back(folded);

    // Where case does not count, one missing file listed twice: the first
    // entry makes it, under its own spelling.
    MadeNameCase twice = {"a missing file in two cases",
                          {{"B.TXT", ""}, {"b.txt", ""}},
                          {"b.txt", "B.TXT"},
                          {"B.TXT", "b.txt"},
                          {{0, "B.TXT"}, {0, "b.txt"}},
                          0};
    if (FileNamesIgnoreCase())
        twice.disk = {{"B.TXT", ""}};
    else
        twice.disk = {{"B.TXT", ""}, {"b.txt", ""}};
    cases.push_back(twice);
    return cases;
}

struct MadeNameOutcome {
    std::string log; // the folder's path as <dir>
    std::vector<std::string> boxes;
    std::map<std::string, std::string> disk;
};

std::string Spelt(const std::string &listed) {
    std::string path = listed;
    std::replace(path.begin(), path.end(), '/', PATH_SEPARATOR);
    return path;
}

MadeNameOutcome RunMadeNameCase(const MadeNameCase &c, unsigned jobs) {
    Session s;
    UseJobs(jobs);
    for (const auto &[name, content] : c.files)
        s.dir.write(name, content);
    std::vector<std::string> listed;
    for (const std::string &name : c.listed)
        listed.push_back(s.dir.path() + PATH_SEPARATOR + Spelt(name));
    // How many entries come after each in the list box, by its name.
    std::vector<std::string> sorted = listed;
    std::sort(sorted.begin(), sorted.end(), ListSortsBefore);
    std::map<std::string, size_t> later;
    for (size_t i = 0; i < sorted.size(); ++i)
        later[FromFilesystemPath(ToFilesystemPath(sorted[i]).filename())] = sorted.size() - i;
    MadeNameOutcome outcome;
    {
        // A disk slower to open a file the earlier it is listed: with several
        // jobs the later entries would be reached, and made, first.
        FileFaults faults;
        faults.before = [&](FileCall call, const std::string &path) {
            auto at = later.find(FromFilesystemPath(ToFilesystemPath(path).filename()));
            if (jobs > 1 && call == CALL_OPEN_READ && at != later.end())
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(40 * at->second / c.listed.size()));
        };
        s.SetCommandLine(listed);
        s.RunMain([&](ModelDialog &main) {
            for (const std::string &name : c.gone)
                std::filesystem::remove(ToFilesystemPath(s.dir.file(name)));
            outcome.log = s.Start(main);
        });
    }
    EXPECT_TRUE(s.user.problems.empty());
    for (size_t at; (at = outcome.log.find(s.dir.path())) != std::string::npos;)
        outcome.log.replace(at, s.dir.path().size(), "<dir>");
    outcome.boxes = s.MessageTexts();
    for (const std::string &name : s.dir.names())
        if (name != "Sivrane.ini")
            outcome.disk[name] = ReadBytes(s.dir.file(name));
    return outcome;
}

TEST(Run, ListedNamesTheRunMakesComeOutInListOrderWhateverTheJobs) {
    for (const MadeNameCase &c : MadeNameCases()) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<int, std::string>> lines;
        for (const auto &[count, name] : c.lines)
            lines.push_back({count, "<dir>" + std::string(1, PATH_SEPARATOR) + Spelt(name)});
        MadeNameOutcome inOrder = RunMadeNameCase(c, 1);
        EXPECT_EQ(inOrder.log, ExpectedLog(lines, c.written));
        EXPECT_TRUE(inOrder.boxes.empty());
        EXPECT_EQ(inOrder.disk, c.disk);
        MadeNameOutcome parallel = RunMadeNameCase(c, 4);
        EXPECT_EQ(parallel.log, inOrder.log);
        EXPECT_EQ(parallel.boxes, inOrder.boxes);
        EXPECT_EQ(parallel.disk, inOrder.disk);
    }
}

} // namespace
