// Where a program finds its settings: next to the executable when it is a
// portable copy, then the user's folder, then the system's folders (Linux
// only).
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "tests/testkit/tempdir.h"

namespace {

// "@" stands for a fresh temporary folder, which is also the working
// folder, so that a relative value would find a file if it were taken.
struct Case {
    const char *name;
    std::vector<const char *> files;
    const char *configHome; // XDG_CONFIG_HOME; null: unset
    const char *home;       // HOME
    const char *configDirs; // XDG_CONFIG_DIRS
    const char *expected;   // under "@"
    bool installed = false; // the program's folder is one installed programs run from
};

const Case kCases[] = {
    {"Sivrane2.ini next to the program wins",
     {"bin/Sivrane2.ini", "bin/Sivrane.ini", "cfg/sivrane/Sivrane2.ini"},
     "@/cfg", "@/home", "@/etc1", "bin/Sivrane2.ini"},
    {"Sivrane.ini next to the program beats every other folder",
     {"bin/Sivrane.ini", "cfg/sivrane/Sivrane2.ini", "etc1/sivrane/Sivrane2.ini"},
     "@/cfg", "@/home", "@/etc1", "bin/Sivrane.ini"},
    {"then XDG_CONFIG_HOME, Sivrane2.ini first",
     {"cfg/sivrane/Sivrane.ini", "cfg/sivrane/Sivrane2.ini", "home/.config/sivrane/Sivrane2.ini"},
     "@/cfg", "@/home", "@/etc1", "cfg/sivrane/Sivrane2.ini"},
    {"a set XDG_CONFIG_HOME leaves HOME out",
     {"home/.config/sivrane/Sivrane.ini", "etc1/sivrane/Sivrane.ini"},
     "@/cfg", "@/home", "@/etc1", "etc1/sivrane/Sivrane.ini"},
    {"unset XDG_CONFIG_HOME: HOME/.config",
     {"home/.config/sivrane/Sivrane.ini", "etc1/sivrane/Sivrane2.ini"},
     nullptr, "@/home", "@/etc1", "home/.config/sivrane/Sivrane.ini"},
    {"empty XDG_CONFIG_HOME: HOME/.config",
     {"home/.config/sivrane/Sivrane.ini"},
     "", "@/home", "@/etc1", "home/.config/sivrane/Sivrane.ini"},
    {"relative XDG_CONFIG_HOME: HOME/.config",
     {"cfg/sivrane/Sivrane.ini", "home/.config/sivrane/Sivrane.ini"},
     "cfg", "@/home", "@/etc1", "home/.config/sivrane/Sivrane.ini"},
    {"trailing slashes are dropped",
     {"home/.config/sivrane/Sivrane.ini"},
     nullptr, "@/home//", "@/etc1", "home/.config/sivrane/Sivrane.ini"},
    {"a relative HOME is passed over",
     {"home/.config/sivrane/Sivrane.ini", "etc1/sivrane/Sivrane.ini"},
     nullptr, "home", "@/etc1", "etc1/sivrane/Sivrane.ini"},
    {"unset HOME",
     {"etc1/sivrane/Sivrane.ini"},
     nullptr, nullptr, "@/etc1", "etc1/sivrane/Sivrane.ini"},
    {"XDG_CONFIG_DIRS in order, the folder before the name",
     {"etc1/sivrane/Sivrane.ini", "etc2/sivrane/Sivrane2.ini"},
     "@/cfg", "@/home", "@/etc1:@/etc2", "etc1/sivrane/Sivrane.ini"},
    {"empty and relative entries of XDG_CONFIG_DIRS are passed over",
     {"etc1/sivrane/Sivrane2.ini", "etc2/sivrane/Sivrane.ini"},
     "@/cfg", "@/home", "::etc1:@/nothing/:@/etc2:", "etc2/sivrane/Sivrane.ini"},
    {"a folder named like the file counts",
     {"cfg/sivrane/Sivrane2.ini/", "cfg/sivrane/Sivrane.ini"},
     "@/cfg", "@/home", "@/etc1", "cfg/sivrane/Sivrane2.ini"},
    {"nothing anywhere: Sivrane.ini in the user's folder, to be made",
     {"cfg/sivrane/other.ini", "etc1/Sivrane.ini"},
     "@/cfg", "@/home", "@/etc1", "cfg/sivrane/Sivrane.ini"},
    {"then the system folder, after XDG_CONFIG_DIRS",
     {"sys/Sivrane.ini", "etc2/sivrane/Sivrane.ini"},
     "@/cfg", "@/home", "@/etc1", "sys/Sivrane.ini"},
    {"XDG_CONFIG_DIRS before the system folder",
     {"sys/Sivrane2.ini", "etc1/sivrane/Sivrane.ini"},
     "@/cfg", "@/home", "@/etc1", "etc1/sivrane/Sivrane.ini"},
    {"installed: a settings file beside the program is not its own",
     {"bin/Sivrane2.ini", "bin/Sivrane.ini", "etc1/sivrane/Sivrane.ini"},
     "@/cfg", "@/home", "@/etc1", "etc1/sivrane/Sivrane.ini", true},
    {"installed with nothing anywhere: the user's folder, never the program's",
     {"bin/Sivrane.ini"},
     nullptr, "@/home", "@/etc1", "home/.config/sivrane/Sivrane.ini", true},
};

// A fresh temporary folder as the working folder.
class LookupTest : public ::testing::Test {
protected:
    std::string oldFolder = std::filesystem::current_path().string();
    char settingsPath[PATH_BUFFER];

    void SetUp() override { strcpy(settingsPath, "untouched"); }
    void TearDown() override { std::filesystem::current_path(oldFolder); }

    static std::string Expand(const TempDir &dir, const char *text) {
        std::string out;
        for (; *text; ++text)
            out += *text == '@' ? dir.path() : std::string(1, *text);
        return out;
    }
    // A file, or a folder for a name that ends in a slash.
    static void Make(const TempDir &dir, const std::string &name) {
        std::filesystem::path path = dir.path() + "/" + name;
        if (name.back() == '/') {
            std::filesystem::create_directories(path);
        } else {
            std::filesystem::create_directories(path.parent_path());
            WriteBytes(path.string(), "");
        }
    }
};

TEST_F(LookupTest, FirstFileFoundWins) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::current_path(dir.path());
        for (const char *file : c.files)
            Make(dir, file);
        std::string exe = dir.file("bin/sivrane");
        std::string configHome = c.configHome ? Expand(dir, c.configHome) : "";
        std::string home = c.home ? Expand(dir, c.home) : "";
        std::string configDirs = c.configDirs ? Expand(dir, c.configDirs) : "";
        ConfigEnvironment environment = {c.configHome ? configHome.c_str() : nullptr,
                                         c.home ? home.c_str() : nullptr,
                                         c.configDirs ? configDirs.c_str() : nullptr};
        // Among others, as the program gives them, with a trailing slash.
        std::string installed = "/usr/bin:" + dir.file("bin") + "/:/bin";
        if (c.installed)
            environment.installFolders = installed.c_str();
        std::string system = dir.file("sys");
        environment.systemFolder = system.c_str();
        ASSERT_EQ(LocateSettingsFrom(exe.c_str(), environment, settingsPath), 1);
        EXPECT_EQ(std::string(settingsPath), dir.path() + "/" + c.expected);
        std::filesystem::current_path(oldFolder);
    }
}

TEST_F(LookupTest, WithoutTheProgramsFolderOnlyAFileFoundCounts) {
    TempDir dir;
    Make(dir, "cfg/sivrane/Sivrane.ini");
    std::string configHome = dir.file("cfg");
    ConfigEnvironment found = {configHome.c_str(), nullptr, "/nonexistent"};
    ConfigEnvironment none = {nullptr, nullptr, "/nonexistent"};
    found.systemFolder = none.systemFolder = "/nonexistent/sivrane";
    std::string tooLong = "/" + std::string(300, 'x') + "/sivrane";
    for (const char *exe : {static_cast<const char *>(nullptr), "sivrane", tooLong.c_str()}) {
        SCOPED_TRACE(exe ? exe : "(null)");
        strcpy(settingsPath, "untouched");
        EXPECT_EQ(LocateSettingsFrom(exe, none, settingsPath), 0);
        EXPECT_STREQ(settingsPath, "untouched");
        ASSERT_EQ(LocateSettingsFrom(exe, found, settingsPath), 1);
        EXPECT_EQ(std::string(settingsPath), configHome + "/sivrane/Sivrane.ini");
    }
}

TEST_F(LookupTest, AFolderTooLongForSivrane2IsPassedOver) {
    TempDir dir;
    // "/sivrane/Sivrane2.ini" and the NUL take 22 of the 260 bytes.
    std::string fits = dir.path() + "/" + std::string(120, 'a') + "/";
    ASSERT_LT(fits.size(), 238u);
    fits += std::string(238 - fits.size(), 'b');
    ASSERT_EQ(fits.size(), 238u);
    std::string over = fits + "c";
    for (const std::string &folder : {fits, over})
        Make(dir, folder.substr(dir.path().size() + 1) + "/sivrane/Sivrane.ini");
    std::string exe = dir.file("bin/sivrane");
    std::string last = dir.file("etc1");
    Make(dir, "etc1/sivrane/Sivrane.ini");

    std::string dirs = fits + ":" + last;
    ASSERT_EQ(LocateSettingsFrom(exe.c_str(), {nullptr, nullptr, dirs.c_str()}, settingsPath), 1);
    EXPECT_EQ(std::string(settingsPath), fits + "/sivrane/Sivrane.ini");

    // Sivrane.ini would still fit there, but a Sivrane2.ini could not be
    // read first, so the folder as a whole is passed over.
    dirs = over + ":" + last;
    ASSERT_EQ(LocateSettingsFrom(exe.c_str(), {over.c_str(), nullptr, dirs.c_str()}, settingsPath),
              1);
    EXPECT_EQ(std::string(settingsPath), last + "/sivrane/Sivrane.ini");

    // Folders that fill the buffer, or would with their NUL, or go past it.
    for (size_t length : {size_t(PATH_BUFFER - 9), size_t(PATH_BUFFER - 8), size_t(400)}) {
        std::string huge = "/" + std::string(length - 1, 'y');
        dirs = huge + ":" + last;
        ConfigEnvironment environment = {huge.c_str(), huge.c_str(), dirs.c_str()};
        environment.systemFolder = huge.c_str();
        ASSERT_EQ(LocateSettingsFrom(exe.c_str(), environment, settingsPath), 1);
        EXPECT_EQ(std::string(settingsPath), last + "/sivrane/Sivrane.ini");
        // With nothing found, no name too long for the buffer is given.
        std::string nowhere = dir.file("nowhere");
        ConfigEnvironment empty = {huge.c_str(), nullptr, nowhere.c_str()};
        empty.systemFolder = nullptr;
        strcpy(settingsPath, "untouched");
        EXPECT_EQ(LocateSettingsFrom(exe.c_str(), empty, settingsPath), 0);
        EXPECT_STREQ(settingsPath, "untouched");
    }
}

// Every folder a message names is one the lookup reads, in the lookup's
// order: a settings file in folder i and in every later one is found in i.
TEST_F(LookupTest, FoldersNamedAreTheLookupsInItsOrder) {
    struct FolderCase {
        const char *name;
        const char *configHome; // "@" stands for the test's folder
        const char *home;
        const char *configDirs;
    };
    const FolderCase cases[] = {
        {"config home", "@/cfg/", "@/home", "@/a:@/b"},
        {"home", nullptr, "@/home", "@/a"},
        {"relative ones passed over", "cfg", "@/home", "rel:@/a::@/b"},
        {"the system folder named again", nullptr, nullptr, "@/a:@"},
    };
    for (const FolderCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string configHome = c.configHome ? Expand(dir, c.configHome) : "";
        std::string home = c.home ? Expand(dir, c.home) : "";
        std::string configDirs = Expand(dir, c.configDirs);
        std::string system = dir.file("sivrane");
        ConfigEnvironment environment = {c.configHome ? configHome.c_str() : nullptr,
                                         c.home ? home.c_str() : nullptr, configDirs.c_str()};
        environment.systemFolder = system.c_str();
        std::string exe = dir.file("bin/sivrane-batch");
        std::vector<std::string> folders = SettingsFolders(exe.c_str(), environment);
        ASSERT_GE(folders.size(), 2u);
        EXPECT_EQ(folders.back(), system);
        EXPECT_EQ(std::count(folders.begin(), folders.end(), system), 1);
        for (const std::string &folder : folders)
            std::filesystem::create_directories(folder);
        // From the last folder to the first: each time the one just made wins.
        for (size_t i = folders.size(); i-- > 0;) {
            WriteBytes(folders[i] + "/Sivrane.ini", "");
            char found[PATH_BUFFER] = "";
            ASSERT_EQ(LocateSettingsFrom(exe.c_str(), environment, found), 1);
            EXPECT_EQ(std::string(found), folders[i] + "/Sivrane.ini");
        }
        // Now the program's folder has one too: a portable copy's comes first,
        // an installed program's not at all.
        Make(dir, "bin/Sivrane.ini");
        EXPECT_EQ(SettingsFolders(exe.c_str(), environment).front(), dir.file("bin"));
        std::string bin = dir.file("bin");
        environment.installFolders = bin.c_str();
        EXPECT_EQ(SettingsFolders(exe.c_str(), environment), folders);
    }
    // Only the program's own folder where nothing else is looked in.
    ConfigEnvironment besideOnly = {"/cfg", "/home", "/etc"};
    besideOnly.besideProgramOnly = true;
    EXPECT_EQ(SettingsFolders("/opt/x/sivrane-batch", besideOnly),
              std::vector<std::string>{"/opt/x"});
}

} // namespace
