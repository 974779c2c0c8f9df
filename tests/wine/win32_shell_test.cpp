// The Win32 backend's small services against the real system: drop
// handles, the module path, the run-time library's command line (the test
// runs with the arguments "two words" and "日本語.txt"; a driver may play
// its own) and the profile reader's properties that the settings rely on.
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system/cmdline.h"
#include "platform/dialog/drop.h"
#include "platform/system/modpath.h"
#include "platform/system/profile.h"
#include "tests/testkit/tempdir.h"

namespace {

// A drop handle as the shell makes it: DROPFILES, then the paths, each with
// its NUL, then one more NUL. Explorer sends wide paths.
DropHandle MakeDrop(const std::vector<std::string> &paths) {
    std::string list;
    for (const std::string &p : paths)
        list += p + '\0';
    list += '\0';
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size());
    auto *header = static_cast<DROPFILES *>(GlobalLock(memory));
    header->pFiles = sizeof(DROPFILES);
    memcpy(header + 1, list.data(), list.size());
    GlobalUnlock(memory);
    return reinterpret_cast<DropHandle>(memory);
}

DropHandle MakeWideDrop(const std::wstring &path) {
    std::wstring list = path + L'\0' + L'\0';
    size_t bytes = list.size() * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + bytes);
    auto *header = static_cast<DROPFILES *>(GlobalLock(memory));
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    memcpy(header + 1, list.data(), bytes);
    GlobalUnlock(memory);
    return reinterpret_cast<DropHandle>(memory);
}

TEST(Win32Drop, CountsAndCopiesPathsCutToTheBuffer) {
    std::string longPath = "C:\\" + std::string(296, 'x') + ".txt"; // 303 bytes
    DropHandle drop = MakeDrop({"C:\\one.txt", longPath, "C:\\日本語\\表.txt"});
    ASSERT_EQ(DropCount(drop), 3u);

    char path[260];
    DropGetPath(drop, 0, path, sizeof path);
    EXPECT_STREQ(path, "C:\\one.txt");
    DropGetPath(drop, 1, path, sizeof path);
    EXPECT_EQ(std::string(path), longPath.substr(0, 259));
    DropGetPath(drop, 2, path, sizeof path);
    EXPECT_STREQ(path, "C:\\日本語\\表.txt");
    DropGetPath(drop, 0, path, 4);
    EXPECT_STREQ(path, "C:\\");
    strcpy(path, "stale");
    DropGetPath(drop, 3, path, sizeof path);
    EXPECT_STREQ(path, "");
    DropRelease(drop);
}

TEST(Win32Drop, WidePathsArriveInTheAnsiCodePage) {
    DropHandle drop = MakeWideDrop(L"C:\\フォルダ\\ソース.txt");
    ASSERT_EQ(DropCount(drop), 1u);
    char path[260];
    DropGetPath(drop, 0, path, sizeof path);
    EXPECT_STREQ(path, "C:\\フォルダ\\ソース.txt");
    DropRelease(drop);
}

TEST(Win32ModulePath, FullPathOfTheExecutableOrNothing) {
    char path[PATH_BUFFER];
    int length = GetExecutablePath(path, sizeof path);
    ASSERT_GT(length, 0);
    EXPECT_EQ(static_cast<size_t>(length), strlen(path));
    std::string text(path);
    ASSERT_NE(text.rfind('\\'), std::string::npos);
    EXPECT_EQ(lstrcmpiA(text.substr(text.rfind('\\') + 1).c_str(), "test_win32_shell.exe"), 0);
    EXPECT_NE(GetFileAttributesA(path), INVALID_FILE_ATTRIBUTES);

    // A buffer with no room for the NUL: the path was cut, so none.
    std::vector<char> tight(length, 'x');
    EXPECT_EQ(GetExecutablePath(tight.data(), length), 0);
    EXPECT_EQ(tight[0], '\0');
    std::vector<char> exact(length + 1, 'x');
    EXPECT_EQ(GetExecutablePath(exact.data(), length + 1), length);
    EXPECT_STREQ(exact.data(), path);
}

// The command line as typed, split by the run-time library's rules. A
// character the code page lacks (é) comes out as '?', never as a
// look-alike (e), which could name another file.
TEST(Win32CommandLine, SplitAsTypedAndExactOrRefused) {
    ASSERT_EQ(ArgumentCount(), 4)
        << "run with the arguments that tests/wine/CMakeLists.txt gives";
    std::string self = Argument(0);
    EXPECT_EQ(lstrcmpiA(self.substr(self.size() - 4).c_str(), ".exe"), 0) << self;
    EXPECT_STREQ(Argument(1), "two words");
    EXPECT_STREQ(Argument(2), "日本語.txt");
    EXPECT_STREQ(Argument(3), "caf?.txt");
    EXPECT_EQ(Argument(4), nullptr);
    EXPECT_EQ(Argument(-1), nullptr);
    std::vector<bool> exact;
    for (int i = 0; i <= 4; ++i)
        exact.push_back(ArgumentIsExact(i));
    EXPECT_EQ(exact, (std::vector<bool>{true, true, true, false, false}));

    // A driver may play a command line of its own; a null list brings the
    // real one back.
    char self2[] = "driver.exe", path[] = "C:\\a.txt";
    char *played[] = {self2, path, nullptr};
    SetArguments(2, played);
    EXPECT_EQ(ArgumentCount(), 2);
    EXPECT_STREQ(Argument(1), "C:\\a.txt");
    EXPECT_TRUE(ArgumentIsExact(1));
    EXPECT_EQ(Argument(2), nullptr);
    SetArguments(0, nullptr);
    EXPECT_EQ(ArgumentCount(), 4);
    EXPECT_STREQ(Argument(1), "two words");
    EXPECT_FALSE(ArgumentIsExact(3));
}

// The properties of the profile reader that the settings rely on.
TEST(Win32Profile, LookupProperties) {
    TempDir dir;
    std::string longValue(300, 'v');
    std::string path = dir.write("Sivrane.ini", "[ServerName]\r\n"
                                                "SNo=2\r\n"
                                                "SName00=\"Quoted Name\"\r\n"
                                                "SName01='Single'\r\n"
                                                "[サーバー]\r\n"
                                                "FChar00=<!--\\r\\n\r\n"
                                                "Long=" + longValue + "\r\n");
    struct Case {
        const char *section, *key, *fallback, *expected;
    } cases[] = {
        {"ServerName", "SNo", "0", "2"},
        {"SERVERNAME", "sno", "0", "2"},
        {"ServerName", "SName00", "", "Quoted Name"},
        {"ServerName", "SName01", "", "Single"},
        {"ServerName", "SName02", "", ""},
        {"ServerName", "Missing", "fallback", "fallback"},
        {"NoSuchSection", "SNo", "0", "0"},
        {"サーバー", "FChar00", "", "<!--\\r\\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        char value[256] = "stale";
        int length = ReadProfileString(c.section, c.key, c.fallback, value, sizeof value,
                                       path.c_str());
        EXPECT_STREQ(value, c.expected);
        EXPECT_EQ(length, static_cast<int>(strlen(c.expected)));
    }

    char value[256];
    EXPECT_EQ(ReadProfileString("サーバー", "Long", "", value, sizeof value, path.c_str()), 255);
    EXPECT_EQ(std::string(value), longValue.substr(0, 255));

    std::string missing = dir.file("Sivrane2.ini");
    EXPECT_EQ(ReadProfileString("ServerName", "SNo", "0", value, sizeof value, missing.c_str()), 1);
    EXPECT_STREQ(value, "0");
}

} // namespace
