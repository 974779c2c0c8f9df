// The main window and the About box as a user meets them.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdio.h>

#include "platform/system/modpath.h"
#include "tests/flow/session.h"
#include "tests/testkit/box_watch.h"
#include "tests/testkit/faults.h"

namespace {

// The buttons the tests check as one group. They are expected off while a run is under way or its
// log window is open, and on again once the log is closed or the run is refused for want of a
// server.
const int kButtons[] = {IDC_START, IDC_QUIT, IDC_ABOUT, IDC_ADD, IDC_DELETE};

// The state before any user action. Start is off because the list is empty, and the first server,
// index 0, is chosen without a click.
TEST(MainWindow, OpensEmptyWithFirstServerAndBackupTicked) {
    Session s;
    s.RunMain([](ModelDialog &main) {
        EXPECT_TRUE(Items(main, IDC_FILELIST).empty());
        EXPECT_FALSE(Enabled(main, IDC_START));
        for (int id : {IDC_QUIT, IDC_ABOUT, IDC_ADD, IDC_DELETE})
            EXPECT_TRUE(Enabled(main, id)) << id;
        // The colon here is the full-width one of the opening label. Add and Delete write an ASCII
        // colon instead, so comparing this text also tells whether the program has rewritten the
        // label since the window opened.
        EXPECT_EQ(Text(main, IDC_COUNTLABEL), "登録数：0");
        EXPECT_EQ(Items(main, IDC_SERVERLIST), (std::vector<std::string>{"Tags", "Grow", "None"}));
        EXPECT_EQ(main.control(IDC_SERVERLIST)->selected, 0);
        EXPECT_TRUE(main.control(IDC_BACKUP)->checked);
        EXPECT_TRUE(main.acceptsDrops);
    });
    EXPECT_TRUE(s.user.messages.empty());
    EXPECT_TRUE(s.user.problems.empty());
}

TEST(MainWindow, QuitEscapeAndCloseBoxEndWithTwo) {
    // The unary plus turns each lambda into a plain function pointer. Every lambda has a type of
    // its own, so without it the braced list would have no common element type and `auto` could
    // not be deduced.
    for (auto action : {+[](ModelDialog &d) { return UserClick(d, IDC_QUIT); },
                        +[](ModelDialog &d) { return UserPressEscape(d); },
                        +[](ModelDialog &d) { return UserCloseBox(d); }}) {
        Session s;
        bool acted = false;
        // The check for `ended` has to be made inside the callback. RunMain presses Esc itself
        // when the callback leaves the window open, and that also gives 2, so the result alone
        // would not prove that the action worked.
        intptr_t result = s.RunMain([&](ModelDialog &main) {
            acted = action(main);
            EXPECT_TRUE(main.ended);
        });
        EXPECT_TRUE(acted);
        EXPECT_EQ(result, 2);
    }
}

// Of the eight arguments four are listed: the missing file, the read-only one, the path of 257
// bytes and the empty string drop out. A folder counts as usable here. Start comes on although the
// label still says 0.
TEST(MainWindow, CommandLineListsUsablePathsSortedAndLeavesLabel) {
    Session s;
    std::string b = s.dir.write("b.txt", "b");
    std::string a = s.dir.write("a.txt", "a");
    std::string locked = s.dir.write("locked.txt", "r");
    SetReadOnly(locked, true);
    std::string folder = s.dir.mkdir("folder");
    // 256 bytes are tested and listed, 257 are skipped without a look.
    std::string prefix = s.dir.path() + PATH_SEPARATOR;
    // The name fills up whatever the folder leaves free, so the length is exact wherever the
    // temporary folder lies. With a prefix of 40 bytes, for example, the name gets 216 and the
    // whole path has 256.
    std::string at256 = s.dir.write(std::string(256 - prefix.size(), 'x'), "");
    std::string at257 = s.dir.write(std::string(257 - prefix.size(), 'y'), "");
    ASSERT_EQ(at256.size(), 256u);
    // The usable paths are given as b, a, folder, at256, out of order on purpose: the expected
    // list starts with a, so the order must come from sorting and not from the command line.
    s.SetCommandLine({b, s.dir.file("missing.txt"), locked, at257, a, folder, at256, ""});
    s.RunMain([&](ModelDialog &main) {
        EXPECT_EQ(Items(main, IDC_FILELIST), (std::vector<std::string>{a, b, folder, at256}));
        EXPECT_EQ(Text(main, IDC_COUNTLABEL), "登録数：0");
        EXPECT_TRUE(Enabled(main, IDC_START));
    });
}

TEST(MainWindow, DropListsUsablePathsAndKeepsLabel) {
    Session s;
    std::string one = s.dir.write("1.txt", "");
    std::string two = s.dir.write("2.txt", "");
    std::string locked = s.dir.write("3.txt", "");
    SetReadOnly(locked, true);
    std::string folder = s.dir.mkdir("sub");
    s.RunMain([&](ModelDialog &main) {
        // The same file is dropped twice and is expected twice in the list: duplicates are kept.
        // The read-only file is left out without a message, which the check after the run
        // confirms.
        ASSERT_TRUE(UserDropFiles(main, {two, locked, one, folder, one}));
        EXPECT_EQ(Items(main, IDC_FILELIST), (std::vector<std::string>{one, one, two, folder}));
        EXPECT_EQ(Text(main, IDC_COUNTLABEL), "登録数：0");
        for (int id : kButtons)
            EXPECT_TRUE(Enabled(main, id)) << id;
    });
    EXPECT_TRUE(s.user.messages.empty());
}

// Four clicks on Add in one window, so the list grows from step to step and each expected list
// includes what the earlier clicks added.
TEST(MainWindow, AddWithOneOrSeveralFilesOrCancel) {
    Session s;
    std::string a = s.dir.write("a.txt", "");
    std::string b = s.dir.write("b.txt", "");
    std::string locked = s.dir.write("c.txt", "");
    SetReadOnly(locked, true);
    std::vector<std::vector<std::string>> answers = {
        {a},                                                   // one file: its full path
        {s.dir.path(), "b.txt", "c.txt", "a.txt"},             // several: folder, then names
        {s.dir.path() + PATH_SEPARATOR, "a.txt"},              // the separator is added anyway
        {},                                                    // cancelled
    };
    // Index of the next answer. Each question takes one, so the number of clicks on Add must not
    // exceed the number of answers; the check after the run proves that all four were used.
    size_t answer = 0;
    OpenFileQuestion seen = {};
    s.user.onOpenFile = [&](const OpenFileQuestion &question) {
        // Kept for the checks at the end, which therefore look at the last question asked, the
        // cancelled one.
        seen = question;
        const std::vector<std::string> &fields = answers[answer++];
        // An empty answer stands for Cancel and returns 0, as the dialog does when nothing was
        // chosen. Otherwise the fields are laid out in the program's buffer.
        return fields.empty() ? 0 : AnswerOpenFile(question, fields);
    };
    s.RunMain([&](ModelDialog &main) {
        UserClick(main, IDC_ADD);
        EXPECT_EQ(Items(main, IDC_FILELIST), (std::vector<std::string>{a}));
        EXPECT_EQ(Text(main, IDC_COUNTLABEL), "登録数:1");
        EXPECT_TRUE(Enabled(main, IDC_START));

        UserClick(main, IDC_ADD);
        // The answer names b, c and a. The read-only c.txt is refused, b and a are added, and the
        // first a stays, which makes three entries in sorted order.
        EXPECT_EQ(Items(main, IDC_FILELIST), (std::vector<std::string>{a, a, b}));
        EXPECT_EQ(Text(main, IDC_COUNTLABEL), "登録数:3");

        // The folder in this answer already ends in a separator and the program adds its own, so
        // the listed path has two. It comes first because after the common prefix the second
        // separator sorts before the letter a.
        std::string doubled = s.dir.path() + PATH_SEPARATOR + PATH_SEPARATOR + "a.txt";
        UserClick(main, IDC_ADD);
        EXPECT_EQ(Items(main, IDC_FILELIST), (std::vector<std::string>{doubled, a, a, b}));
        EXPECT_EQ(Text(main, IDC_COUNTLABEL), "登録数:4");

        // The cancelled question: the four entries stay, and the label shows the same count.
        UserClick(main, IDC_ADD);
        EXPECT_EQ(Items(main, IDC_FILELIST).size(), 4u);
        EXPECT_EQ(Text(main, IDC_COUNTLABEL), "登録数:4");
    });
    EXPECT_EQ(answer, answers.size());
    EXPECT_EQ(seen.answerSize, 10240u);
    EXPECT_EQ(seen.chosenFilter, 1u);
    EXPECT_TRUE(seen.multiple);
    EXPECT_STREQ(seen.title, "ファイル");
    // The filter list holds NUL bytes, so a plain string comparison would stop after the first
    // part. The length is given instead: each sizeof includes its own terminator, and the last 1
    // is the extra NUL that closes the list.
    EXPECT_EQ(std::string(seen.filters, sizeof "全てのファイル (*.*)" + sizeof "*.*" + 1),
              std::string("全てのファイル (*.*)\0*.*\0", sizeof "全てのファイル (*.*)" + sizeof "*.*" + 1));
    EXPECT_NE(seen.owner, nullptr);
}

TEST(MainWindow, AddJoinsEveryNameToTheFolderWhateverItHolds) {
    const std::string sep(1, PATH_SEPARATOR);
    struct Case {
        const char *what;
        std::vector<std::string> folders; // made in the test's folder, in order
        std::vector<std::string> files;
        // The answer: the test's folder, then these names; none to let the
        // model lay out every file made.
        std::vector<std::string> names;
    };
    // Each case runs in a session of its own. The first two spell out the names in the answer; the
    // last one leaves `names` empty, so that the model decides how files from different folders
    // are returned.
    const Case cases[] = {
        // In Shift-JIS both end in the byte 0x5C, a backslash.
        {"double-byte names", {}, {"ソ.txt", "表.txt"}, {"ソ.txt", "表.txt"}},
        {"a name that goes on into a folder", {"sub"}, {"sub" + sep + "x.txt", "y.txt"},
         {"sub" + sep + "x.txt", "y.txt"}},
        {"files from two folders, laid out by the model",
         {"one", "two", "two" + sep + "表"},
         {"one" + sep + "ソ.txt", "two" + sep + "表" + sep + "z.txt"},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        std::vector<std::string> made;
        // Made in the order given, because a folder inside "two" can follow only once "two" is
        // there.
        for (const std::string &folder : c.folders)
            s.dir.mkdir(folder);
        for (const std::string &file : c.files)
            made.push_back(s.dir.write(file, ""));
        s.user.onOpenFile = [&](const OpenFileQuestion &question) {
            // `made` is captured by reference and is complete by now: the files are written before
            // the window opens and asks.
            if (c.names.empty())
                return AnswerChosenFiles(question, made);
            std::vector<std::string> fields{s.dir.path()};
            fields.insert(fields.end(), c.names.begin(), c.names.end());
            return AnswerOpenFile(question, fields);
        };
        std::vector<std::string> listed;
        s.RunMain([&](ModelDialog &main) {
            UserClick(main, IDC_ADD);
            listed = Items(main, IDC_FILELIST);
        });
        // `made` is in the order of writing and the list in the program's order. Both are sorted,
        // so the test compares which paths arrived and does not depend on their order.
        std::sort(listed.begin(), listed.end());
        std::sort(made.begin(), made.end());
        EXPECT_EQ(listed, made);
    }
}

// No answer is scripted for the open dialog, which counts as a cancel. The number stays 0, but the
// colon changes from the full-width one to the ASCII one, and that shows the label was written
// again.
TEST(MainWindow, CancelledAddStillRewritesTheLabel) {
    Session s;
    s.RunMain([&](ModelDialog &main) {
        UserClick(main, IDC_ADD);
        EXPECT_EQ(Text(main, IDC_COUNTLABEL), "登録数:0");
        EXPECT_FALSE(Enabled(main, IDC_START));
    });
}

TEST(MainWindow, PathsThatWouldOverrunThePathBufferAreRefused) {
    Session s;
    // Several chosen names whose joined path needs 260 bytes or more.
    std::string prefix = s.dir.path() + PATH_SEPARATOR;
    // The joined path has 259 bytes, or 260 with its terminating NUL, and is accepted. One byte
    // more, as in `tooLong`, needs 261 and is refused. The limit for Add is thus wider than the
    // 256 bytes taken from the command line.
    std::string fits(259 - prefix.size(), 'f');
    std::string tooLong(260 - prefix.size(), 'g');
    s.dir.write(fits, "");
    s.dir.write(tooLong, "");
    s.user.onOpenFile = [&](const OpenFileQuestion &question) {
        // The overlong name comes first, so the test also shows that refusing one name does not
        // end the reading of those after it.
        return AnswerOpenFile(question, {s.dir.path(), tooLong, fits});
    };
    s.RunMain([&](ModelDialog &main) {
        UserClick(main, IDC_ADD);
        EXPECT_EQ(Items(main, IDC_FILELIST), (std::vector<std::string>{prefix + fits}));
    });
    // The file does exist, since it was written above; the length of its path alone makes it
    // unusable.
    EXPECT_EQ(IsUsableFile((prefix + tooLong).c_str()), 0);
    EXPECT_EQ(IsUsableFile(""), 0);
}

TEST(MainWindow, DeleteRemovesTheSelectedEntry) {
    Session s;
    std::string a = s.dir.write("a", ""), b = s.dir.write("b", "");
    s.SetCommandLine({a, b});
    s.RunMain([&](ModelDialog &main) {
        UserClick(main, IDC_DELETE); // nothing selected: the label alone changes
        EXPECT_EQ(Items(main, IDC_FILELIST).size(), 2u);
        // The command line had left the label at 0. Delete writes the real number of entries even
        // when it removes none.
        EXPECT_EQ(Text(main, IDC_COUNTLABEL), "登録数:2");

        // The list is sorted, so index 1 is b. An entry is selected afresh before each deletion,
        // and the test does not rely on a selection outliving the entry it was on.
        ASSERT_TRUE(UserSelectItem(main, IDC_FILELIST, 1));
        UserClick(main, IDC_DELETE);
        EXPECT_EQ(Items(main, IDC_FILELIST), (std::vector<std::string>{a}));
        EXPECT_EQ(Text(main, IDC_COUNTLABEL), "登録数:1");
        EXPECT_TRUE(Enabled(main, IDC_START));

        UserSelectItem(main, IDC_FILELIST, 0);
        UserClick(main, IDC_DELETE);
        EXPECT_TRUE(Items(main, IDC_FILELIST).empty());
        EXPECT_EQ(Text(main, IDC_COUNTLABEL), "登録数:0");
        // Start goes off with the last entry, while the other four buttons stay usable.
        EXPECT_FALSE(Enabled(main, IDC_START));
        for (int id : {IDC_QUIT, IDC_ABOUT, IDC_ADD, IDC_DELETE})
            EXPECT_TRUE(Enabled(main, id)) << id;
    });
}

TEST(MainWindow, DoubleClickAndOtherNotificationsDoNothing) {
    Session s;
    std::string a = s.dir.write("a", "<cut>x</cut>");
    s.SetCommandLine({a});
    s.RunMain([&](ModelDialog &main) {
        UserDoubleClickItem(main, IDC_FILELIST, 0);
        UserSelectItem(main, IDC_SERVERLIST, 1);
        EXPECT_FALSE(main.ended);
        EXPECT_EQ(Items(main, IDC_FILELIST).size(), 1u);
    });
    // The main window is the one dialog opened, so the double click started no run and showed
    // nothing. The file, which the chosen rules could have changed, is untouched.
    EXPECT_EQ(s.user.opened, (std::vector<int>{IDD_MAIN}));
    EXPECT_EQ(ReadBytes(a), "<cut>x</cut>");
}

TEST(MainWindow, EnterStartsTheRun) {
    Session s;
    // The markers differ in case from the `<cut>` and `</cut>` of the settings and must still
    // match. The markers and the text between them go, as the replacement is empty: 1<CUT>2</Cut>3
    // becomes 13.
    std::string a = s.dir.write("a", "1<CUT>2</Cut>3");
    s.SetCommandLine({a});
    std::string log;
    s.RunMain([&](ModelDialog &main) {
        // Scripted here and not through Session::Start, because this test has to press Enter in
        // the log window before closing it.
        s.user.OnDialog(IDD_LOG, [&](ModelDialog &window) {
            log = Text(window, IDC_LOGTEXT);
            UserPressEnter(window); // the edit control takes Enter; Esc closes
            EXPECT_FALSE(window.ended);
            UserPressEscape(window);
        });
        UserPressEnter(main);
    });
    // Each pair holds the count expected for a file and its path; the last argument is the number
    // of files changed, not of files listed.
    EXPECT_EQ(log, ExpectedLog({{1, a}}, 1));
    EXPECT_EQ(ReadBytes(a), "13");
}

TEST(MainWindow, StartWithNoServerSaysSoAndTouchesNothing) {
    Session s("[ServerName]\nSNo=0\n");
    std::string a = s.dir.write("a", "[x]");
    s.SetCommandLine({a});
    s.RunMain([&](ModelDialog &main) {
        // With SNo=0 the drop-down is empty and its selection is -1, the case that Start has to
        // catch. The button itself is on because a file is listed.
        EXPECT_TRUE(Items(main, IDC_SERVERLIST).empty());
        EXPECT_EQ(main.control(IDC_SERVERLIST)->selected, -1);
        UserClick(main, IDC_START);
        for (int id : kButtons)
            EXPECT_TRUE(Enabled(main, id)) << id;
    });
    ASSERT_EQ(s.user.messages.size(), 1u);
    EXPECT_EQ(s.user.messages[0].caption, "Error");
    EXPECT_EQ(s.user.messages[0].ownerTemplate, IDD_MAIN);
    // It names the settings file it read, so the user knows which to fix.
    EXPECT_EQ(s.user.messages[0].text,
              "サーバーが登録されていないため、置換作業を開始できません。\r\n"
              "設定ファイルのサーバー名を確認してください。\r\n\r\n"
              "読み込んだ設定ファイル:\r\n" +
                  s.dir.file("Sivrane.ini"));
    // No log window was opened: the run was refused before it began.
    EXPECT_EQ(s.user.opened, (std::vector<int>{IDD_MAIN}));
    EXPECT_EQ(ReadBytes(a), "[x]");
}

TEST(MainWindow, WithoutASettingsFileTheBoxNamesWhereOneIsLookedFor) {
    Session s;
    // The session has just written a settings file and pointed the program at it. This call
    // replaces that path and must come before RunMain, which opens the window on it.
    UseSettingsFile(s.dir.file("missing.ini").c_str());
    std::string a = s.dir.write("a", "[x]");
    s.SetCommandLine({a});
    s.RunMain([&](ModelDialog &main) { UserClick(main, IDC_START); });
    ASSERT_EQ(s.user.messages.size(), 1u);
    const std::string &text = s.user.messages[0].text;
    // The executable's folder comes first, Sivrane2.ini before Sivrane.ini.
    char exe[PATH_BUFFER];
    ASSERT_GT(GetExecutablePath(exe, sizeof exe), 0);
    std::string folder = exe;
    // Keeps everything up to and including the last separator, so the file names can be appended
    // directly.
    folder.resize(folder.rfind(PATH_SEPARATOR) + 1);
    EXPECT_NE(text.find("設定ファイルを探す場所 (先に見つかったもの):\r\n" + folder +
                        "Sivrane2.ini\r\n" + folder + "Sivrane.ini"),
              std::string::npos)
        << text;
    // The heading used when a file was read must not appear along with the list of places
    // searched.
    EXPECT_EQ(text.find("読み込んだ設定ファイル"), std::string::npos);
    EXPECT_EQ(ReadBytes(a), "[x]");
}

// A run over many files, as a user watches it: the title counts the
// files, the window is drawn between them and takes no input, and the
// close box stops the run after the file under way; the log shows what
// was done, and the window then closes as the close box closes it.
TEST(MainWindow, LongRunShowsProgressIgnoresInputAndStopsWhenClosed) {
    Session s;
    const int kFiles = 30;
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        char name[16];
        // Two digits keep the sorted list in the order of `paths`. Without the padding f10 would
        // come before f2, and the check of which ten files were done would fail.
        snprintf(name, sizeof name, "f%02d.txt", i);
        paths.push_back(s.dir.write(name, "a<cut>b</cut>c"));
    }
    std::string extra = s.dir.write("extra.txt", "");
    s.SetCommandLine(paths);

    std::vector<std::string> titles;
    size_t listed = 0;
    std::string titleAtLog;
    std::string log;
    int aliveCalls = 0;
    s.user.onKeepAlive = [&](ModelDialog &main) {
        ++aliveCalls;
        // A title is stored when it differs from the last one, however many calls see it. The
        // entries therefore run 0/30, 1/30 and so on, and the size is one more than the number of
        // files begun.
        if (titles.empty() || titles.back() != main.title)
            titles.push_back(main.title);
        for (int id : kButtons)
            EXPECT_FALSE(Enabled(main, id)) << id;
        // Eleven titles mean 0/30 to 10/30, so the tenth file is under way. This is the moment at
        // which the input is tried and the close box used.
        if (titles.size() == 11 && titles.back() == main.title) {
            // Input goes nowhere: no drop, no key, no click.
            EXPECT_FALSE(UserDropFiles(main, {extra}));
            EXPECT_FALSE(UserPressEscape(main));
            EXPECT_FALSE(UserPressEnter(main));
            EXPECT_FALSE(UserClick(main, IDC_QUIT));
            EXPECT_FALSE(UserSelectItem(main, IDC_FILELIST, 0));
            EXPECT_FALSE(main.ended);
            listed = Items(main, IDC_FILELIST).size();
            // The close box is heard, but only ends the window later.
            if (main.title == "Sivrane - 処理中 10/30") {
                EXPECT_TRUE(UserCloseBox(main));
            }
            EXPECT_FALSE(main.ended);
        }
    };
    s.user.OnDialog(IDD_LOG, [&](ModelDialog &window) {
        log = Text(window, IDC_LOGTEXT);
        // The main window was opened first and so is at the front. Its title must be back to the
        // plain one, and it must still be open, while the log is shown.
        titleAtLog = OpenDialogs().front()->title;
        EXPECT_FALSE(OpenDialogs().front()->ended);
        UserClick(window, IDC_QUIT);
    });
    intptr_t result = s.RunMain([&](ModelDialog &main) {
        EXPECT_EQ(main.title, "Sivrane");
        UserClick(main, IDC_START);
        EXPECT_TRUE(main.ended) << "closed once the log window was";
    });
    EXPECT_EQ(result, 2);
    EXPECT_EQ(listed, paths.size());
    // Ten files are begun, so this asks for two calls per file on average: the window gets its
    // turn within files too, not just between them.
    EXPECT_GE(aliveCalls, 20);
    // The count shows before the first file is begun: 0, then each file.
    ASSERT_GE(titles.size(), 11u);
    for (size_t i = 0; i < titles.size(); ++i)
        EXPECT_EQ(titles[i], "Sivrane - 処理中 " + std::to_string(i) + "/30");
    EXPECT_EQ(titles.size(), 11u) << "nothing begun after the file under way";
    EXPECT_EQ(titleAtLog, "Sivrane");

    std::vector<std::pair<int, std::string>> lines;
    // The close came at 10/30. The tenth file is still finished, so the indexes 0 to 9 are in the
    // log and changed, and 10 to 29 keep their bytes.
    for (int i = 0; i < 10; ++i)
        lines.push_back({1, paths[i]});
    // The line about the stop follows the usual log text, whose total counts the ten files done.
    EXPECT_EQ(log, ExpectedLog(lines, 10) + "\r\n終了の指示により、処理を途中で中止しました。");
    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(ReadBytes(paths[i]), i < 10 ? "ac" : "a<cut>b</cut>c") << i;
    EXPECT_TRUE(s.user.messages.empty());
}

// While an error box is open, the window's run puts no file in place
// further ahead of it than it has jobs: the later files wait for the box.
TEST(MainWindow, AnOpenErrorBoxHoldsTheRunWithinItsJobs) {
    Session s;
    const unsigned kJobs = 3;
    // Overrides the single job that Session sets. Its destructor puts the setting back to 0, so
    // later tests are not affected.
    UseJobs(kJobs);
    // A folder can be listed but not processed, which brings up the box. Its name sorts before
    // f01.txt, so the run meets it first. It takes one of the three jobs, leaving f01 and f02 as
    // the files that may be written meanwhile.
    std::vector<std::string> listed = {s.dir.mkdir("a-folder")}; // first, and a box
    for (int i = 1; i < 12; ++i) {
        char name[16];
        snprintf(name, sizeof name, "f%02d.txt", i);
        listed.push_back(s.dir.write(name, "a<cut>b</cut>c"));
    }
    s.SetCommandLine(listed);
    // Declared before `faults`, whose hook refers to it, so that it outlives the hook: locals are
    // destroyed in reverse order.
    BoxWatch watch(listed);
    FileFaults faults;
    // No fault is planned here. The hook merely passes each file call and its name to the watch.
    faults.before = [&](FileCall call, const std::string &what) { watch.Seen(call, what); };
    // The files the jobs may be at meanwhile are written.
    s.user.onMessage = [&](const ShownMessage &) { watch.HoldUntilNamed({listed[1], listed[2]}); };
    std::string log;
    s.RunMain([&](ModelDialog &main) { log = s.Start(main); });
    for (const std::string &path : watch.SwappedDuringBox())
        EXPECT_TRUE(path == listed[1] || path == listed[2]) << path;
    std::vector<std::pair<int, std::string>> lines;
    // Starts at 1 because index 0 is the folder. The eleven files behind it are all done once the
    // box is closed, and the folder has no line in the log.
    for (size_t i = 1; i < listed.size(); ++i) {
        EXPECT_EQ(ReadBytes(listed[i]), "ac") << i;
        lines.push_back({1, listed[i]});
    }
    EXPECT_EQ(log, ExpectedLog(lines, 11));
    EXPECT_EQ(s.MessageTexts().size(), 1u);
}

// Asked to close during its last file, the run has nothing left to stop:
// its log says nothing of a stop, and the window still closes after it.
TEST(MainWindow, ACloseDuringTheLastFileStopsNothingButStillCloses) {
    Session s;
    std::string a = s.dir.write("a", "[x]");
    s.SetCommandLine({a});
    // Once the file is under way (before it the title shows 0/1).
    s.user.onKeepAlive = [](ModelDialog &main) {
        // Waits for 1/1 because a close at 0/1 would come before the file is begun, which is a
        // different case.
        if (main.title == "Sivrane - 処理中 1/1") {
            EXPECT_TRUE(UserCloseBox(main));
        }
    };
    std::string log;
    intptr_t result = s.RunMain([&](ModelDialog &main) {
        log = s.Start(main);
        EXPECT_TRUE(main.ended);
    });
    EXPECT_EQ(result, 2);
    // The plain log, without the line that a stopped run adds. The file ends up empty because [x]
    // is a match from its first byte to its last.
    EXPECT_EQ(log, ExpectedLog({{1, a}}, 1));
    EXPECT_EQ(ReadBytes(a), "");
}

// The same rules saved as Shift-JIS and as UTF-8 (with and without the
// byte order mark): the same name in the drop-down, and each file's
// markers as its own bytes, so that each cuts the page in its encoding.
TEST(MainWindow, SettingsSavedEitherWayListTheSameNameAndCutTheirOwnPages) {
    // 広告削除 and 広告, spelt out as bytes.
    const std::string nameUtf8 = "\xE5\xBA\x83\xE5\x91\x8A\xE5\x89\x8A\xE9\x99\xA4";
    const std::string nameSjis = "\x8D\x4C\x8D\x90\x8D\xED\x8F\x9C";
    const std::string adUtf8 = "\xE5\xBA\x83\xE5\x91\x8A";
    const std::string adSjis = "\x8D\x4C\x8D\x90";
    // Builds a settings file with one server and one pair of markers. Name and marker are passed
    // as bytes, so the same text can be written in either encoding.
    auto rules = [](const std::string &name, const std::string &ad) {
        return "[ServerName]\nSNo=1\nSName00=" + name + "\n[" + name + "]\nSNo=1\nFChar00=<!--" +
               ad + "-->\nTChar00=<!--/" + ad + "-->\n";
    };
    auto page = [](const std::string &ad) { return "x<!--" + ad + "-->ad<!--/" + ad + "-->y"; };
    const struct {
        const char *what;
        std::string settings;
        bool utf8;
    } cases[] = {
        {"Shift-JIS", rules(nameSjis, adSjis), false},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + rules(nameUtf8, adUtf8), true},
        {"UTF-8", rules(nameUtf8, adUtf8), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Session s(c.settings);
        std::string utf8Page = s.dir.write("u.html", page(adUtf8));
        std::string sjisPage = s.dir.write("s.html", page(adSjis));
        // Both pages go through the same run. The markers are compared as bytes, so the page in
        // the settings' own encoding is cut and the other one stays as it was.
        s.SetCommandLine({utf8Page, sjisPage});
        std::string log;
        s.RunMain([&](ModelDialog &main) {
            EXPECT_EQ(Items(main, IDC_SERVERLIST), (std::vector<std::string>{"広告削除"}));
            log = s.Start(main);
        });
        // s.html sorts before u.html, hence the order of the pairs. The page in the other encoding
        // is still logged, with 0, and the total counts one changed file.
        EXPECT_EQ(log, ExpectedLog({{c.utf8 ? 0 : 1, sjisPage}, {c.utf8 ? 1 : 0, utf8Page}}, 1));
        EXPECT_EQ(ReadBytes(utf8Page), c.utf8 ? "xy" : page(adUtf8));
        EXPECT_EQ(ReadBytes(sjisPage), c.utf8 ? page(adSjis) : "xy");
    }
}

// Servers whose names the program's code page shows alike (characters it
// lacks come out as '?') each run by their own section, whichever entry is
// chosen; a name typed is the server named so exactly.
TEST(MainWindow, ServersShownAlikeRunTheirOwnRules) {
#ifdef _WIN32
    // UTF-8: é, è and Korean are not in Shift-JIS.
    const std::string names[] = {"Caf\xC3\xA9\xED\x95\x9C\xEA\xB5\xAD",
                                 "Caf\xC3\xA8\xED\x95\x9C\xEA\xB5\xAD", "Caf???"};
    const std::string shown = "Caf???";
#else
    // Shift-JIS: 0x80 and 0xFD are no characters of it.
    const std::string names[] = {"Caf\x80", "Caf\xFD", "Caf?"};
    const std::string shown = "Caf?";
#endif
    std::string settings = "[ServerName]\nSNo=3\n";
    for (int i = 0; i < 3; ++i)
        settings += "SName0" + std::to_string(i) + "=" + names[i] + "\n";
    // Each server puts its own number in place of the bracketed text, so the file shows whose
    // section ran: with entry 1 chosen, a[x]b becomes a1b.
    for (int i = 0; i < 3; ++i)
        settings += "[" + names[i] + "]\nSNo=1\nFChar00=[\nTChar00=]\nLChar00=" +
                    std::to_string(i) + "\n";
    for (int chosen = 0; chosen < 3; ++chosen) {
        SCOPED_TRACE(chosen);
        Session s(settings);
        std::string a = s.dir.write("a", "a[x]b");
        s.SetCommandLine({a});
        std::string log;
        s.RunMain([&](ModelDialog &main) {
            EXPECT_EQ(Items(main, IDC_SERVERLIST), std::vector<std::string>(3, shown));
            UserSelectItem(main, IDC_SERVERLIST, chosen);
            log = s.Start(main);
        });
        EXPECT_EQ(log, ExpectedLog({{1, a}}, 1));
        EXPECT_EQ(ReadBytes(a), "a" + std::to_string(chosen) + "b");
        // Looking up the displayed text must give 2, the server whose stored name is exactly that,
        // and not 0, the first one that merely looks like it.
        EXPECT_EQ(FindServer(s.dir.file("Sivrane.ini").c_str(), shown.c_str()), 2);
    }
}

TEST(MainWindow, NoInputWhileTheLogWindowIsOpen) {
    Session s;
    std::string a = s.dir.write("a", "[x]");
    s.SetCommandLine({a});
    s.RunMain([&](ModelDialog &main) {
        // The callback acts on `main`, the window behind the log, which is why it is captured. A
        // result of false means that the input did not get through.
        s.user.OnDialog(IDD_LOG, [&](ModelDialog &window) {
            for (int id : kButtons)
                EXPECT_FALSE(Enabled(main, id)) << id;
            EXPECT_FALSE(UserClick(main, IDC_QUIT));
            EXPECT_FALSE(UserPressEscape(main));
            EXPECT_FALSE(UserDropFiles(main, {a}));
            EXPECT_FALSE(main.ended);
            UserClick(window, IDC_QUIT);
        });
        UserClick(main, IDC_START);
        EXPECT_FALSE(main.ended);
        EXPECT_EQ(Items(main, IDC_FILELIST).size(), 1u);
        for (int id : kButtons)
            EXPECT_TRUE(Enabled(main, id)) << id;
        EXPECT_EQ(main.control(IDC_SERVERLIST)->selected, 0);
        EXPECT_TRUE(main.control(IDC_BACKUP)->checked);
        // Still the opening label with its full-width colon: a run leaves the label alone, just as
        // it keeps the file list, the chosen server and the backup tick.
        EXPECT_EQ(Text(main, IDC_COUNTLABEL), "登録数：0");
    });
    EXPECT_EQ(s.user.opened, (std::vector<int>{IDD_MAIN, IDD_LOG}));
}

// The box is opened twice in one session and the whole callback runs each time, so what it checks
// must hold again after the first box was closed.
TEST(AboutBox, ShowsVersionInItsFontAndOpensAgainTheSame) {
    Session s;
    int openings = 0;
    s.user.OnDialog(IDD_ABOUT, [&](ModelDialog &box) {
        ++openings;
        EXPECT_EQ(Text(box, IDC_ABOUT_NAME), "Sivrane");
        EXPECT_EQ(Text(box, IDC_ABOUT_VERSION), "Ver1.1.1");
        EXPECT_FALSE(Text(box, IDC_ABOUT_CREDIT).empty());
        EXPECT_EQ(box.owner->tmpl->id, IDD_MAIN);
        FontHandle font = box.control(IDC_ABOUT_NAME)->font;
        // Stops the callback here if the box has no font, since the handle is looked up below.
        ASSERT_NE(font, nullptr);
        // The three texts share one font handle, while the button keeps the default, seen as a
        // null handle.
        for (int id : {IDC_ABOUT_VERSION, IDC_ABOUT_CREDIT})
            EXPECT_EQ(box.control(id)->font, font) << id;
        EXPECT_EQ(box.control(IDC_QUIT)->font, nullptr);
        const FontRequest &f = FontFromHandle(font)->request;
        EXPECT_EQ(f.height, 20);
        EXPECT_EQ(f.width, 15);
        EXPECT_EQ(f.escapement, 0);
        EXPECT_EQ(f.orientation, 0);
        EXPECT_EQ(f.weight, 700);
        EXPECT_NE(f.italic, 0);
        EXPECT_EQ(f.underline, 0);
        EXPECT_EQ(f.strikeOut, 0);
        EXPECT_EQ(f.charSet, 128);
        EXPECT_EQ(f.outPrecision, 0);
        EXPECT_EQ(f.clipPrecision, 0);
        EXPECT_EQ(f.quality, 2);
        EXPECT_EQ(f.pitchAndFamily, 0x31);
        EXPECT_EQ(FontFromHandle(font)->face, "ＭＳ ゴシック");
        // The main window takes no click while the box is open.
        EXPECT_FALSE(UserClick(*box.owner, IDC_QUIT));
        // The first box is closed with its button and the second with Esc, so both ways out are
        // covered.
        if (openings == 1)
            UserClick(box, IDC_QUIT);
        else
            UserPressEscape(box);
    });
    s.RunMain([&](ModelDialog &main) {
        UserClick(main, IDC_ABOUT);
        EXPECT_FALSE(main.ended);
        UserClick(main, IDC_ABOUT);
    });
    EXPECT_EQ(openings, 2);
    EXPECT_TRUE(s.user.problems.empty());
}

TEST(Program, OpensTheMainWindowOnTheSettingsNextToItAndReturnsZero) {
    // No Session here: the test names no settings file, so ProgramMain has to find one by itself.
    ScriptedFrontEnd user;
    SetArguments(0, nullptr);
    std::vector<std::string> servers;
    user.OnDialog(IDD_MAIN, [&](ModelDialog &main) {
        servers = Items(main, IDC_SERVERLIST);
        UserCloseBox(main);
    });
    // The close box ends the main window with 2, as tested above, but the program's own result is
    // 0.
    EXPECT_EQ(ProgramMain(), 0);
    EXPECT_EQ(user.opened, (std::vector<int>{IDD_MAIN}));
    // The example settings file is copied next to the executables.
    ASSERT_FALSE(servers.empty());
    EXPECT_NE(std::find(servers.begin(), servers.end(), "Alpha"), servers.end());
}

} // namespace
