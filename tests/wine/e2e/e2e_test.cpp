// End to end: the real Sivrane.exe under Wine, driven from this process
// through its windows as a user would drive it. Each test copies the
// program into a fresh folder with its own settings file and files, and
// ends the program if it is still running.
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/system/environment.h"
#include "resources/templates.h"
#include "tests/testkit/tempdir.h"
#include "tests/testkit/texts.h"
#include "tests/wine/e2e/driver.h"

namespace {

const char kSettings[] = "[ServerName]\r\n"
                         "SNo=3\r\n"
                         "SName00=タグ削除\r\n"
                         "SName01=Beta\r\n"
                         "SName02=メモ\r\n"
                         "[タグ削除]\r\n"
                         "SNo=2\r\n"
                         "FChar00=<cut>\r\n"
                         "TChar00=</cut>\r\n"
                         "LChar00=\r\n"
                         "FChar01=\\r\\nNOTE:\r\n"
                         "TChar01=\\r\\n\r\n"
                         "LChar01=\\r\\n\r\n"
                         "[Beta]\r\n"
                         "SNo=0\r\n";

const char kLogCaption[] = "処理ファイル";
const int kCommandButtons[] = {IDC_START, IDC_QUIT, IDC_ABOUT, IDC_ADD, IDC_DELETE};

std::string Texts(const std::vector<ErrorBox> &boxes) {
    std::string all;
    for (const ErrorBox &box : boxes)
        all += "[" + box.text + "]";
    return all;
}

std::string Joined(const std::vector<std::string> &texts) {
    std::string all;
    for (const std::string &text : texts)
        all += text + "\n";
    return all;
}

std::string OwnFolder() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string own(path, length);
    return own.substr(0, own.rfind('\\'));
}

// A file held open without sharing, as another program might hold it.
struct HeldOpen {
    HANDLE handle;
    explicit HeldOpen(const std::string &path)
        : handle(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldOpen() { Close(); }
    void Close() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
};

// Waits until `done` holds, for at most kWaitMs.
template <typename Condition> bool WaitFor(Condition done, DWORD timeoutMs = kWaitMs) {
    DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(20);
    }
    return true;
}

// The edit control for the file name in the open-file dialog: the field
// edt1 itself, or the edit inside the drop-down cmb13 (in Wine a ComboBoxEx32
// holding a combo box holding the edit).
HWND FileNameEdit(HWND dialog) {
    for (int id : {0x47C /* cmb13 */, 0x480 /* edt1 */}) {
        HWND control = GetDlgItem(dialog, id);
        if (control && ClassName(control) == "Edit")
            return control;
        for (HWND outer = control; outer;) {
            HWND inner = FindWindowExA(outer, nullptr, "Edit", nullptr);
            if (inner)
                return inner;
            outer = FindWindowExA(outer, nullptr, "ComboBox", nullptr);
        }
    }
    return nullptr;
}

// Drops `path` on `window` of process `processId` as the shell does: a
// DROPFILES block in that process (fixed memory, which the drop functions
// take as a drop handle) and WM_DROPFILES posted to the window.
bool DropOn(DWORD processId, HWND window, const std::string &path) {
    std::vector<char> block(sizeof(DROPFILES) + path.size() + 2, '\0');
    auto *header = reinterpret_cast<DROPFILES *>(block.data());
    header->pFiles = sizeof(DROPFILES);
    header->fWide = FALSE;
    memcpy(block.data() + sizeof(DROPFILES), path.c_str(), path.size());
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, processId);
    if (!process)
        return false;
    void *remote = VirtualAllocEx(process, nullptr, block.size(), MEM_COMMIT | MEM_RESERVE,
                                  PAGE_READWRITE);
    bool ok = remote && WriteProcessMemory(process, remote, block.data(), block.size(), nullptr) &&
              PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(remote), 0);
    CloseHandle(process);
    return ok;
}

class E2e : public ::testing::Test {
protected:
    void SetUp() override {
        exe_ = dir_.file("Sivrane.exe");
        ASSERT_TRUE(CopyFileA((OwnFolder() + "\\Sivrane.exe").c_str(), exe_.c_str(), FALSE))
            << "Sivrane.exe is built next to the driver";
        dir_.write("Sivrane.ini", kSettings);
    }

    // Starts the program with `args` in the test's folder.
    void Launch(const std::vector<std::string> &args = {}) {
        ASSERT_TRUE(app_.Start(exe_, args, dir_.path())) << "no main window";
        main_ = app_.main();
    }

    // A path of exactly `length` bytes in the test's folder, starting with `lead`.
    std::string PathOfLength(char lead, size_t length) {
        std::string prefix = dir_.path() + "\\" + lead;
        if (prefix.size() + 4 >= length) {
            ADD_FAILURE() << "the temporary folder is too long: " << prefix;
            return prefix;
        }
        return prefix + std::string(length - prefix.size(), 'x');
    }

    // Clicks Start, reads and closes the error boxes, then reads and closes
    // the log window, checking that the run held the main window meanwhile.
    std::string StartRun(std::vector<ErrorBox> *boxes) {
        EXPECT_TRUE(ClickLater(main_, IDC_START));
        HWND log = nullptr;
        *boxes = app_.CloseErrorBoxesUntil(kLogCaption, &log);
        if (!log) {
            ADD_FAILURE() << "no log window; boxes: " << Texts(*boxes);
            return "";
        }
        EXPECT_EQ(GetWindow(log, GW_OWNER), main_);
        EXPECT_FALSE(IsWindowEnabled(main_));
        for (int id : kCommandButtons)
            EXPECT_FALSE(IsControlEnabled(main_, id)) << "button " << id << " during the run";
        std::string text = ControlText(log, IDC_LOGTEXT);
        EXPECT_TRUE(ClickLater(log, IDC_QUIT));
        EXPECT_TRUE(WaitUntilGone(log));
        Settle();
        for (const ErrorBox &box : *boxes) {
            EXPECT_EQ(box.caption, "Error");
            EXPECT_TRUE(box.ownedByMain) << box.text;
            EXPECT_FALSE(box.mainEnabled) << box.text;
            EXPECT_TRUE(box.okOnly) << box.text;
        }
        return text;
    }

    // Waits until the command that opened a modal window has ended: the main
    // window takes input again and its thread is back in its message loop.
    void Settle() {
        EXPECT_TRUE(WaitFor([this] {
            return IsWindowEnabled(main_) && IsControlEnabled(main_, IDC_QUIT);
        })) << "the main window stays disabled";
        SendW(main_, WM_NULL, 0, 0);
    }

    // Clicks Add and checks that the open-file dialog holds the main window.
    HWND OpenAddDialog() {
        EXPECT_TRUE(ClickLater(main_, IDC_ADD));
        HWND dialog = app_.WaitForWindow("ファイル");
        EXPECT_NE(dialog, nullptr) << "no open-file dialog";
        if (dialog) {
            EXPECT_EQ(GetWindow(dialog, GW_OWNER), main_);
            EXPECT_FALSE(IsWindowEnabled(main_));
        }
        return dialog;
    }

    // Types `text` into the dialog's file name field and presses Open.
    static void TypeAndOpen(HWND dialog, const std::string &text) {
        HWND edit = FileNameEdit(dialog);
        ASSERT_NE(edit, nullptr) << "no file name field";
        std::wstring wide = FromCp932(text);
        SendW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
        ASSERT_TRUE(ClickLater(dialog, IDOK));
    }

    // Opens `folder` in the dialog, then chooses `names` ("a" "b" ...) there.
    static void ChooseIn(HWND dialog, const std::string &folder, const std::string &names) {
        TypeAndOpen(dialog, folder); // a folder opens it
        std::string folderName = folder.substr(folder.rfind('\\') + 1);
        ASSERT_TRUE(WaitFor([&] { return ControlText(dialog, 0x471 /* cmb2 */) == folderName; }));
        TypeAndOpen(dialog, names);
    }

    void ExpectIdle(bool startEnabled) {
        EXPECT_EQ(IsControlEnabled(main_, IDC_START), startEnabled);
        for (int id : {IDC_QUIT, IDC_ABOUT, IDC_ADD, IDC_DELETE})
            EXPECT_TRUE(IsControlEnabled(main_, id)) << "button " << id;
    }

    TempDir dir_;
    std::string exe_;
    SivraneProcess app_;
    HWND main_ = nullptr;
};

TEST_F(E2e, OpensEmptyWithTheFirstServerAndBackupsOn) {
    // Sivrane2.ini wins over Sivrane.ini.
    dir_.write("Sivrane2.ini", kSettings);
    dir_.write("Sivrane.ini", "[ServerName]\r\nSNo=1\r\nSName00=Sivrane.ini\r\n");
    Launch();
    EXPECT_EQ(GetWindow(main_, GW_OWNER), nullptr);
    EXPECT_EQ(Joined(ComboItems(main_, IDC_SERVERLIST)), "タグ削除\nBeta\nメモ\n");
    EXPECT_EQ(ComboSelection(main_, IDC_SERVERLIST), 0);
    EXPECT_EQ(ListEntries(main_, IDC_FILELIST).size(), 0u);
    EXPECT_TRUE(IsChecked(main_, IDC_BACKUP));
    EXPECT_EQ(ControlText(main_, IDC_COUNTLABEL), "登録数：0");
    ExpectIdle(false);
}

TEST_F(E2e, CommandLinePathsAreListedSortedAndUnusableOnesSkipped) {
    std::string b = dir_.write("b.txt", "b");
    std::string a = dir_.write("a.txt", "a");
    std::string folder = dir_.mkdir("c");
    dir_.write("rel.txt", "relative to the working folder");
    std::string readOnly = dir_.write("r.txt", "r");
    SetReadOnly(readOnly, true);
    std::string at256 = PathOfLength('q', 256), at257 = PathOfLength('p', 257);
    WriteBytes(at256, "256");
    WriteBytes(at257, "257");
    ASSERT_EQ(at256.size(), 256u);
    ASSERT_EQ(at257.size(), 257u);

    Launch({b, readOnly, at257, "rel.txt", dir_.file("missing.txt"), folder, a, at256});
    EXPECT_EQ(Joined(ListEntries(main_, IDC_FILELIST)), Joined({a, b, folder, at256, "rel.txt"}));
    EXPECT_EQ(ControlText(main_, IDC_COUNTLABEL), "登録数：0") << "the opening leaves the label";
    ExpectIdle(true);
}

// Three files as in the log's documented example: one cut three times, one
// without a region, one that cannot be opened (held open here without
// sharing). Paths of 13 bytes give the same 200 bytes.
TEST_F(E2e, RunRewritesFilesMakesBackupsAndLogsEachFile) {
    dir_.mkdir("sivrane");
    const std::string a = "sivrane\\a.txt", b = "sivrane\\b.txt", c = "sivrane\\c.txt";
    const std::string aBefore = "x<cut>1</cut>y<CUT>2</Cut>z\r\nNOTE: gone\r\nw";
    dir_.write(a, aBefore);
    dir_.write(b, "nothing to cut\r\n");
    dir_.write(c, "<cut>held</cut>kept");
    HeldOpen held(dir_.file(c));
    ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);
    Launch({c, a, b});

    std::vector<ErrorBox> boxes;
    std::string log = StartRun(&boxes);
    held.Close();
    EXPECT_EQ(log, ExpectedLog({{3, a}, {0, b}}, 1));
    EXPECT_EQ(log.size(), 200u);
    EXPECT_EQ(log.substr(0, 76), kLogHeader);
    EXPECT_EQ(Texts(boxes), Texts({{"Error", kOpenFailed}}));
    EXPECT_EQ(ReadBytes(dir_.file(a)), "xyz\r\nw");
    EXPECT_EQ(ReadBytes(dir_.file(a + ".bac")), aBefore);
    EXPECT_EQ(ReadBytes(dir_.file(b)), "nothing to cut\r\n");
    EXPECT_FALSE(FileExists(dir_.file(b + ".bac")));
    EXPECT_EQ(ReadBytes(dir_.file(c)), "<cut>held</cut>kept");
    EXPECT_FALSE(FileExists(dir_.file(c + ".bac")));

    // The window is as it was before the run.
    ExpectIdle(true);
    EXPECT_EQ(Joined(ListEntries(main_, IDC_FILELIST)), Joined({a, b, c}));
    EXPECT_EQ(ControlText(main_, IDC_COUNTLABEL), "登録数：0");
    EXPECT_EQ(ComboSelection(main_, IDC_SERVERLIST), 0);
    EXPECT_TRUE(IsChecked(main_, IDC_BACKUP));

    // Again without backups, the file now free: rewritten without a copy.
    ASSERT_TRUE(ClickNow(main_, IDC_BACKUP));
    EXPECT_FALSE(IsChecked(main_, IDC_BACKUP));
    log = StartRun(&boxes);
    EXPECT_EQ(log, ExpectedLog({{0, a}, {0, b}, {1, c}}, 1));
    EXPECT_EQ(Texts(boxes), "");
    EXPECT_EQ(ReadBytes(dir_.file(c)), "kept");
    EXPECT_FALSE(FileExists(dir_.file(c + ".bac")));
    EXPECT_EQ(ReadBytes(dir_.file(a + ".bac")), aBefore);
    EXPECT_FALSE(FileExists(dir_.file(a + ".bac2")));
}

// Every failure the real system can meet shows its boxes in list order, and
// the run goes on with the next file.
TEST_F(E2e, FailuresShowTheirBoxesInListOrder) {
    const std::string content = "<cut>x</cut>kept";
    std::string folder = dir_.mkdir("a");
    // 255 bytes with .bac taken: .bac2 would need 261 bytes.
    std::string taken255 = PathOfLength('b', 255);
    WriteBytes(taken255, content);
    WriteBytes(taken255 + ".bac", "taken");
    // 256 bytes: not even .bac fits.
    std::string at256 = PathOfLength('c', 256);
    WriteBytes(at256, content);
    // 255 bytes with .bac free: the name of 259 bytes fits.
    std::string free255 = PathOfLength('d', 255);
    WriteBytes(free255, content);
    // A Japanese name whose .bac is a file and .bac2 a folder: .bac3.
    std::string japanese = dir_.write("日本語のファイル.txt", content);
    WriteBytes(japanese + ".bac", "old");
    ASSERT_TRUE(CreateDirectoryA((japanese + ".bac2").c_str(), nullptr));
    Launch({japanese, free255, at256, taken255, folder});
    ASSERT_EQ(Joined(ListEntries(main_, IDC_FILELIST)),
              Joined({folder, taken255, at256, free255, japanese}));

    std::vector<ErrorBox> boxes;
    std::string log = StartRun(&boxes);
    EXPECT_EQ(Texts(boxes), Texts({{"Error", kOpenFailed},
                                   {"Error", kBackupFailed},
                                   {"Error", kBackupNotReplaced},
                                   {"Error", kBackupFailed},
                                   {"Error", kBackupNotReplaced}}));
    EXPECT_EQ(log, ExpectedLog({{0, taken255}, {0, at256}, {1, free255}, {1, japanese}}, 2));
    EXPECT_EQ(ReadBytes(taken255), content);
    EXPECT_EQ(ReadBytes(taken255 + ".bac"), "taken");
    EXPECT_EQ(ReadBytes(at256), content);
    EXPECT_EQ(ReadBytes(free255), "kept");
    EXPECT_EQ(ReadBytes(free255 + ".bac"), content);
    EXPECT_EQ(ReadBytes(japanese), "kept");
    EXPECT_EQ(ReadBytes(japanese + ".bac"), "old");
    EXPECT_EQ(ReadBytes(japanese + ".bac3"), content);
    ExpectIdle(true);
}

TEST_F(E2e, DeleteRemovesTheSelectedEntryAndRewritesTheLabel) {
    std::string a = dir_.write("a.txt", ""), b = dir_.write("b.txt", ""),
                c = dir_.write("c.txt", "");
    Launch({c, b, a});
    HWND list = GetDlgItem(main_, IDC_FILELIST);

    ASSERT_TRUE(ClickNow(main_, IDC_DELETE)); // nothing selected: nothing goes
    EXPECT_EQ(Joined(ListEntries(main_, IDC_FILELIST)), Joined({a, b, c}));
    EXPECT_EQ(ControlText(main_, IDC_COUNTLABEL), "登録数:3");

    SendW(list, LB_SETCURSEL, 1, 0);
    ASSERT_TRUE(ClickNow(main_, IDC_DELETE));
    EXPECT_EQ(Joined(ListEntries(main_, IDC_FILELIST)), Joined({a, c}));
    EXPECT_EQ(ControlText(main_, IDC_COUNTLABEL), "登録数:2");
    ExpectIdle(true);

    for (int left = 1; left >= 0; --left) {
        SendW(list, LB_SETCURSEL, 0, 0);
        ASSERT_TRUE(ClickNow(main_, IDC_DELETE));
        EXPECT_EQ(ControlText(main_, IDC_COUNTLABEL), "登録数:" + std::to_string(left));
    }
    EXPECT_EQ(ListEntries(main_, IDC_FILELIST).size(), 0u);
    ExpectIdle(false);
}

TEST_F(E2e, AddListsTheChosenFilesAndCancelAddsNothing) {
    std::string x = dir_.write("追加テスト.txt", ""), y = dir_.write("y.txt", ""),
                z = dir_.write("z.txt", "");
    Launch();

    HWND dialog = OpenAddDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(ClickLater(dialog, IDCANCEL));
    ASSERT_TRUE(WaitUntilGone(dialog));
    Settle();
    EXPECT_EQ(ListEntries(main_, IDC_FILELIST).size(), 0u);
    EXPECT_EQ(ControlText(main_, IDC_COUNTLABEL), "登録数:0") << "rewritten all the same";
    ExpectIdle(false);

    dialog = OpenAddDialog();
    ASSERT_NE(dialog, nullptr);
    TypeAndOpen(dialog, x);
    ASSERT_TRUE(WaitUntilGone(dialog));
    Settle();
    EXPECT_EQ(Joined(ListEntries(main_, IDC_FILELIST)), Joined({x}));
    EXPECT_EQ(ControlText(main_, IDC_COUNTLABEL), "登録数:1");
    ExpectIdle(true);

    // Two names chosen in one folder: the folder, a backslash and each name.
    dialog = OpenAddDialog();
    ASSERT_NE(dialog, nullptr);
    ChooseIn(dialog, dir_.path(), "\"z.txt\" \"y.txt\"");
    ASSERT_TRUE(WaitUntilGone(dialog));
    Settle();
    EXPECT_EQ(Joined(ListEntries(main_, IDC_FILELIST)), Joined({y, z, x}));
    EXPECT_EQ(ControlText(main_, IDC_COUNTLABEL), "登録数:3");
}

// ソ (0x83 0x5C) and 表 (0x95 0x5C) end in the byte of a backslash. Chosen
// together with a plain name, each is still joined to the folder, listed
// and run with its full path. The dialog makes the folder it closes in the
// current one; a second Add in the test's folder makes that current again,
// where a name taken for a path of its own would be opened, and so made,
// empty.
TEST_F(E2e, SeveralChosenNamesEndingInTheBackslashByteKeepTheirFolder) {
    const std::string before = "a<cut>x</cut>b";
    std::string folder = dir_.mkdir("chosen");
    std::vector<std::string> paths = {dir_.write("other.txt", before)};
    for (const char *name : {"ソフト.txt", "表.txt", "plain.txt"})
        paths.push_back(dir_.write(std::string("chosen\\") + name, before));
    Launch();
    HWND dialog = OpenAddDialog();
    ASSERT_NE(dialog, nullptr);
    ChooseIn(dialog, folder, "\"ソフト.txt\" \"表.txt\" \"plain.txt\"");
    ASSERT_TRUE(WaitUntilGone(dialog));
    Settle();
    dialog = OpenAddDialog();
    ASSERT_NE(dialog, nullptr);
    ChooseIn(dialog, dir_.path(), "other.txt");
    ASSERT_TRUE(WaitUntilGone(dialog));
    Settle();

    // The list keeps its own order; the log follows it.
    std::vector<std::string> listed = ListEntries(main_, IDC_FILELIST);
    std::vector<std::string> sorted = listed;
    std::sort(sorted.begin(), sorted.end());
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(Joined(sorted), Joined(paths));

    std::vector<ErrorBox> boxes;
    std::string log = StartRun(&boxes);
    EXPECT_EQ(Texts(boxes), "");
    std::vector<std::pair<int, std::string>> lines;
    for (const std::string &path : listed)
        lines.push_back({1, path});
    EXPECT_EQ(log, ExpectedLog(lines, 4));
    EXPECT_FALSE(FileExists(dir_.file("ソフト.txt")));
    EXPECT_FALSE(FileExists(dir_.file("表.txt")));
    for (const std::string &path : paths) {
        EXPECT_EQ(ReadBytes(path), "ab") << path;
        std::string backup = path + ".bac";
        EXPECT_EQ(FileExists(backup) ? ReadBytes(backup) : "(no backup)", before) << path;
    }
}

// A relative path from the command line names the same file after the user
// has looked in another folder with the open-file dialog.
TEST_F(E2e, TheOpenFileDialogLeavesTheWorkingFolderAlone) {
    const std::string before = "a<cut>x</cut>b";
    dir_.write("rel.txt", before);
    std::string folder = dir_.mkdir("elsewhere");
    std::string chosen = dir_.write("elsewhere\\chosen.txt", before);
    Launch({"rel.txt"});
    HWND dialog = OpenAddDialog();
    ASSERT_NE(dialog, nullptr);
    ChooseIn(dialog, folder, "chosen.txt");
    ASSERT_TRUE(WaitUntilGone(dialog));
    Settle();
    std::vector<std::string> listed = ListEntries(main_, IDC_FILELIST);
    std::vector<std::string> sorted = listed;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(Joined(sorted), Joined({chosen, "rel.txt"}));
    std::vector<ErrorBox> boxes;
    std::string log = StartRun(&boxes);
    EXPECT_EQ(Texts(boxes), "");
    std::vector<std::pair<int, std::string>> lines;
    for (const std::string &path : listed)
        lines.push_back({1, path});
    EXPECT_EQ(log, ExpectedLog(lines, 2));
    EXPECT_EQ(ReadBytes(dir_.file("rel.txt")), "ab");
    EXPECT_EQ(ReadBytes(chosen), "ab");
    EXPECT_FALSE(FileExists(dir_.file("elsewhere\\rel.txt")));
}

TEST_F(E2e, AboutBoxShowsTheVersionAtEveryOpening) {
    Launch();
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        ASSERT_TRUE(ClickLater(main_, IDC_ABOUT));
        HWND about = app_.WaitForWindow("Sivrane情報");
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(ControlText(about, IDC_ABOUT_NAME), "Sivrane");
        EXPECT_EQ(ControlText(about, IDC_ABOUT_VERSION), "Ver1.1.1");
        EXPECT_EQ(GetWindow(about, GW_OWNER), main_);
        EXPECT_FALSE(IsWindowEnabled(main_));
        ASSERT_TRUE(ClickLater(about, IDC_QUIT));
        ASSERT_TRUE(WaitUntilGone(about));
        Settle();
        ExpectIdle(false);
    }
}

TEST_F(E2e, QuitCloseBoxAndEscEndTheProcessWithZero) {
    struct Case {
        const char *name;
        bool (*act)(HWND main);
    };
    const Case cases[] = {
        {"Quit button", [](HWND main) { return ClickLater(main, IDC_QUIT); }},
        {"close box",
         [](HWND main) { return PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0) != 0; }},
        {"Esc key", [](HWND main) { return PostMessageW(main, WM_KEYDOWN, VK_ESCAPE, 0) != 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SivraneProcess app;
        ASSERT_TRUE(app.Start(exe_, {}, dir_.path()));
        ASSERT_TRUE(c.act(app.main()));
        DWORD exitCode = 1234;
        ASSERT_TRUE(app.WaitForExit(&exitCode)) << "still running";
        EXPECT_EQ(exitCode, 0u);
    }
}

// A run over many files, watched as it goes: the window answers and is
// drawn between files, its title counts them, a drop and Esc do nothing,
// and Alt+F4 stops the run within as many files as it has jobs beyond the
// title's count. The log shows the files done and says the run was
// stopped; closing it ends the program.
TEST_F(E2e, LongRunAnswersCountsInTheTitleAndStopsWhenClosed) {
    const int kFiles = 1500;
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) {
        char name[16];
        snprintf(name, sizeof name, "f%03d.txt", i);
        names.push_back(name);
        dir_.write(name, "a<cut>b</cut>c");
    }
    std::string extra = dir_.write("extra.txt", "");
    Launch(names);
    ASSERT_EQ(WindowText(main_), "Sivrane");
    // A drop lists its file while the window is idle.
    ASSERT_TRUE(DropOn(app_.id(), main_, extra));
    // Reading 1,501 entries from another process is slow when the machine
    // is busy with other tests.
    ASSERT_TRUE(WaitFor([&] { return ListEntries(main_, IDC_FILELIST).size() == kFiles + 1u; },
                        60000));
    ASSERT_TRUE(ClickLater(main_, IDC_START));

    // The count shows as soon as the run starts, before any file is begun:
    // the first title after "Sivrane" is 0 of them.
    std::string firstTitle = "Sivrane";
    for (DWORD start = GetTickCount(); firstTitle == "Sivrane" && GetTickCount() - start < 60000;) {
        Sleep(1);
        firstTitle = ShownTitle(main_);
    }
    EXPECT_EQ(firstTitle, "Sivrane - 処理中 0/1501");

    const std::string running = "Sivrane - 処理中 ";
    auto under = [&](const std::string &title) {
        return title.rfind(running, 0) == 0 ? atoi(title.c_str() + running.size()) : 0;
    };
    // The title is read through the window's own thread: it answers. With
    // several jobs every listed file's identity is taken first, which a
    // busy machine makes slow under Wine, and the window is drawn only
    // once the jobs are at work.
    ASSERT_TRUE(WaitFor([&] { return under(WindowText(main_)) >= 2; }, 60000))
        << "no progress in the title: " << WindowText(main_);
    std::string title = WindowText(main_); // read once: it changes from file to file
    EXPECT_EQ(title.substr(title.find('/')), "/1501");
    for (int id : kCommandButtons)
        EXPECT_FALSE(IsControlEnabled(main_, id)) << "button " << id;
    DWORD_PTR answer = 0;
    EXPECT_NE(SendMessageTimeoutW(main_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer), 0)
        << "the window does not answer";

    // A part of the window made invalid is drawn again mid-run.
    RECT part = {0, 0, 40, 40};
    ASSERT_TRUE(InvalidateRect(main_, &part, TRUE));
    EXPECT_TRUE(WaitFor([&] { return !GetUpdateRect(main_, nullptr, FALSE); }))
        << "not drawn during the run";
    int before = under(WindowText(main_));
    EXPECT_GT(before, 0) << "drawn only once the run was over";

    // Neither a drop nor Esc does anything mid-run.
    ASSERT_TRUE(DropOn(app_.id(), main_, extra));
    ASSERT_TRUE(PostMessageW(main_, WM_KEYDOWN, VK_ESCAPE, 0));
    ASSERT_TRUE(PostMessageW(main_, WM_KEYUP, VK_ESCAPE, 0));
    ASSERT_TRUE(WaitFor([&] { return under(WindowText(main_)) > before + 2; }));
    EXPECT_TRUE(IsWindowVisible(main_));
    EXPECT_EQ(SendW(GetDlgItem(main_, IDC_FILELIST), LB_GETCOUNT, 0, 0), kFiles + 1);

    // Alt+F4 (the close box's request) stops the run.
    int closedAt = under(WindowText(main_));
    ASSERT_GT(closedAt, 0);
    const LPARAM altDown = LPARAM(1) << 29;
    ASSERT_TRUE(PostMessageW(main_, WM_SYSKEYDOWN, VK_F4, altDown | 1));
    ASSERT_TRUE(PostMessageW(main_, WM_SYSKEYUP, VK_F4, altDown | (LPARAM(3) << 30) | 1));
    // The title as the window heard the close: read through its own thread
    // after the request, it is at least what it was then. A run already
    // over by then shows its plain title, and gives no count.
    int heardBy = under(WindowText(main_));
    HWND log = nullptr;
    std::vector<ErrorBox> boxes = app_.CloseErrorBoxesUntil(kLogCaption, &log);
    ASSERT_NE(log, nullptr) << Texts(boxes);
    EXPECT_TRUE(boxes.empty()) << Texts(boxes);
    EXPECT_EQ(WindowText(main_), "Sivrane");
    std::string text = ControlText(log, IDC_LOGTEXT);

    // The files done are those the window had heard of at the request
    // (the dropped one, empty, sorts first), and those its jobs were at and
    // finished, every one whole and in the log; a file a job was writing
    // when the stop came keeps its old content and has no line.
    std::vector<std::string> listed = names; // in the list's order
    std::sort(listed.begin(), listed.end());
    int first = 0;
    while (first < kFiles && FileExists(dir_.file(listed[size_t(first)] + ".bac")))
        ++first;
    EXPECT_GE(first + 1, closedAt);
    std::vector<std::pair<int, std::string>> lines = {{0, extra}};
    int done = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string &name = listed[size_t(i)];
        bool written = ReadBytes(dir_.file(name)) == "ac";
        EXPECT_EQ(ReadBytes(dir_.file(name)), written ? "ac" : "a<cut>b</cut>c") << i;
        EXPECT_EQ(FileExists(dir_.file(name + ".bac")), written) << i;
        if (written) {
            lines.push_back({1, name});
            ++done;
        }
    }
    EXPECT_LT(done, kFiles) << "the run was not stopped";
    // No more files written beyond the title's count than the run has jobs
    // (the dropped file, first in the title's count, is not written).
    if (heardBy > 0) {
        EXPECT_LE(done + 1, heardBy + static_cast<int>(UsableProcessors()));
    }
    EXPECT_EQ(text, ExpectedLog(lines, done) + "\r\n終了の指示により、処理を途中で中止しました。");

    // Closed as usual, the log lets the program end as a close ends it.
    ASSERT_TRUE(ClickLater(log, IDC_QUIT));
    DWORD exitCode = 1234;
    ASSERT_TRUE(app_.WaitForExit(&exitCode)) << "still running after the log closed";
    EXPECT_EQ(exitCode, 0u);
}

// In a fresh window with an empty list, Enter goes to the default button,
// Start, which is disabled: nothing happens, wherever the focus is. The
// window sets none; the dialog manager may leave it on no control or put it
// on Quit (without making Quit the default button), so each is tried, and
// so is Enter the moment the window shows.
TEST_F(E2e, EnterInAFreshWindowDoesNothing) {
    const struct {
        const char *focus;
        int control; // -1: as the window opened, 0: no control
    } cases[] = {
        {"as the window opened", -1},
        {"on no control", 0},
        {"on Quit", IDC_QUIT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("focus ") + c.focus);
        SivraneProcess app;
        ASSERT_TRUE(app.Start(exe_, {}, dir_.path()));
        HWND main = app.main();
        if (c.control >= 0) {
            HWND target = c.control ? GetDlgItem(main, c.control) : nullptr;
            // Given again until it holds: the window's own activation may
            // still be on its way and move it.
            ASSERT_TRUE(WaitFor([&] { return PutFocus(main, target) && FocusOf(main) == target; }))
                << "the focus could not be put there";
        }
        HWND focus = FocusOf(main);
        HWND keys = focus ? focus : main;
        ASSERT_TRUE(PostMessageW(keys, WM_KEYDOWN, VK_RETURN, 0));
        ASSERT_TRUE(PostMessageW(keys, WM_KEYUP, VK_RETURN, 0));
        // Posted after the keys, so the window has handled them once the
        // drop-down shows this choice; a modal window opened by Enter would
        // hold the main window disabled by then, and Quit would end the
        // program before it.
        HWND servers = GetDlgItem(main, IDC_SERVERLIST);
        ASSERT_TRUE(PostMessageW(servers, CB_SETCURSEL, 1, 0));
        DWORD exitCode = 0;
        ASSERT_TRUE(WaitFor([&] {
            return ComboSelection(main, IDC_SERVERLIST) == 1 || app.WaitForExit(&exitCode, 0);
        })) << "the window did not take the choice after Enter";
        ASSERT_FALSE(app.WaitForExit(&exitCode, 0))
            << "Enter ended the program with exit code " << exitCode;
        EXPECT_EQ(app.VisibleWindows(), std::vector<HWND>{main}) << "a box or window opened";
        EXPECT_TRUE(IsWindowEnabled(main));
        EXPECT_EQ(WindowText(main), "Sivrane");
        EXPECT_EQ(ListEntries(main, IDC_FILELIST).size(), 0u);
        EXPECT_EQ(ControlText(main, IDC_COUNTLABEL), "登録数：0");
        EXPECT_FALSE(IsControlEnabled(main, IDC_START));
        for (int id : {IDC_QUIT, IDC_ABOUT, IDC_ADD, IDC_DELETE})
            EXPECT_TRUE(IsControlEnabled(main, id)) << "button " << id;
    }
}

// The same rules saved as Shift-JIS and as UTF-8 (with and without the
// byte order mark, as Notepad saves): the same name in the drop-down, and
// the markers as the file's own bytes, so that UTF-8 markers cut a UTF-8
// page and Shift-JIS markers a Shift-JIS page.
TEST_F(E2e, SettingsSavedAsShiftJisOrUtf8ShowTheSameNamesAndCutTheirOwnPages) {
    // 広告削除 and 広告, spelt out as bytes.
    const std::string nameUtf8 = "\xE5\xBA\x83\xE5\x91\x8A\xE5\x89\x8A\xE9\x99\xA4";
    const std::string nameSjis = "\x8D\x4C\x8D\x90\x8D\xED\x8F\x9C";
    const std::string adUtf8 = "\xE5\xBA\x83\xE5\x91\x8A";
    const std::string adSjis = "\x8D\x4C\x8D\x90";
    auto rules = [](const std::string &name, const std::string &ad) {
        return "[ServerName]\r\nSNo=1\r\nSName00=" + name + "\r\n[" + name +
               "]\r\nSNo=1\r\nFChar00=<!--" + ad + "-->\r\nTChar00=<!--/" + ad + "-->\r\n";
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
        dir_.write("Sivrane.ini", c.settings);
        std::string utf8Page = dir_.write("utf8.html", page(adUtf8));
        std::string sjisPage = dir_.write("sjis.html", page(adSjis));
        SivraneProcess app;
        ASSERT_TRUE(app.Start(exe_, {"sjis.html", "utf8.html"}, dir_.path()));
        HWND main = app.main();
        EXPECT_EQ(ComboItems(main, IDC_SERVERLIST), (std::vector<std::string>{"広告削除"}));
        ASSERT_TRUE(ClickLater(main, IDC_START));
        HWND log = nullptr;
        std::vector<ErrorBox> boxes = app.CloseErrorBoxesUntil(kLogCaption, &log);
        ASSERT_NE(log, nullptr) << Texts(boxes);
        EXPECT_EQ(ControlText(log, IDC_LOGTEXT),
                  ExpectedLog({{c.utf8 ? 0 : 1, "sjis.html"}, {c.utf8 ? 1 : 0, "utf8.html"}}, 1));
        EXPECT_EQ(ReadBytes(utf8Page), c.utf8 ? "xy" : page(adUtf8));
        EXPECT_EQ(ReadBytes(sjisPage), c.utf8 ? page(adSjis) : "xy");
        ASSERT_TRUE(ClickLater(log, IDC_QUIT));
        ASSERT_TRUE(WaitUntilGone(log));
        ASSERT_TRUE(WaitFor([&] { return IsControlEnabled(main, IDC_QUIT); }));
        ASSERT_TRUE(ClickLater(main, IDC_QUIT));
        DWORD exitCode = 1234;
        ASSERT_TRUE(app.WaitForExit(&exitCode));
        for (const char *backup : {"utf8.html.bac", "sjis.html.bac"})
            DeleteFileA(dir_.file(backup).c_str());
    }
}

} // namespace
