// Settings: counts, escapes, finding the settings file and loading rules.
#include <limits.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/system/cmdline.h"
#include "platform/system/modpath.h"
#include "settings/settings.h"
#include "tests/testkit/tempdir.h"

namespace {

TEST(ParseCount, ReadsBlanksSignAndDigits) {
    const struct {
        const char *text;
        int32_t count;
    } cases[] = {
        {"3", 3},
        {"12abc", 12},
        {"+7", 7},
        {"-1", -1},
        {"007", 7},
        {"3 4", 3},
        {" \t\n\v\f\r42", 42},
        {"x3", 0},
        {"", 0},
        {"-", 0},
        {"+-3", 0},
        {"- 3", 0},
        {"-0", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"99999999999999999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"-99999999999999999999999", INT32_MIN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        EXPECT_EQ(ParseCount(c.text), c.count);
    }
}

TEST(ExpandEscapes, TurnsBackslashRAndNIntoCrAndLf) {
    const struct {
        const char *text;
        const char *expanded;
    } cases[] = {
        {"\\r\\n", "\r\n"},
        {"\\r\\nNOTE:", "\r\nNOTE:"},
        {"a\\rb\\nc", "a\rb\nc"},
        {"\\\\n", "\\\n"}, // a backslash escapes nothing
        {"\\\\r", "\\\r"},
        {"\\t", "\\t"},
        {"\\R\\N", "\\R\\N"},
        {"end\\", "end\\"},
        {"\\", "\\"},
        {"\\r\\r\\n\\n", "\r\r\n\n"},
        {"\x95\\n", "\x95\n"}, // 0x95 0x5C is one Shift-JIS character, still split
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        char text[RULE_TEXT];
        strcpy(text, c.text);
        ExpandEscapes(text);
        EXPECT_EQ(std::string(text), c.expanded);
    }
}

TEST(ExecutablePath, IsTheRunningProgramAndNeverOverflows) {
    char path[PATH_BUFFER];
    int length = GetExecutablePath(path, sizeof path);
    ASSERT_GT(length, 0);
    EXPECT_EQ(strlen(path), size_t(length));
    EXPECT_TRUE(FileExists(path));
    std::string name = std::string(path).substr(std::string(path).rfind(PATH_SEPARATOR) + 1);
    EXPECT_EQ(name.rfind("test_settings", 0), 0u) << path;

    char small[PATH_BUFFER];
    memset(small, 'x', sizeof small);
    EXPECT_EQ(GetExecutablePath(small, length), 0); // no room for the NUL
    EXPECT_EQ(small[length], 'x');
    EXPECT_EQ(GetExecutablePath(small, length + 1), length);
    EXPECT_STREQ(small, path);
}

#ifndef _WIN32
// POSIX keeps what main handed over; Windows reads the run-time library's own split.
TEST(CommandLine, KeepsWhatMainPassed) {
    char a0[] = "prog", a1[] = "one", a2[] = "two words";
    char *argv[] = {a0, a1, a2, nullptr};
    SetArguments(3, argv);
    EXPECT_EQ(ArgumentCount(), 3);
    EXPECT_STREQ(Argument(0), "prog");
    EXPECT_STREQ(Argument(2), "two words");
    EXPECT_EQ(Argument(3), nullptr);
    EXPECT_EQ(Argument(-1), nullptr);
}
#endif

// Finding the settings file for an executable in a temporary folder.
class LocateTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string exe = dir.file("Sivrane");
    char SettingsPath[PATH_BUFFER];

    void SetUp() override { strcpy(SettingsPath, "untouched"); }
};

TEST_F(LocateTest, PrefersSivrane2ThenFallsBackToSivrane) {
    dir.write("Sivrane.ini", "");
    dir.write("Sivrane2.ini", "");
    ASSERT_EQ(LocateSettingsFrom(exe.c_str(), SettingsPath), 1);
    EXPECT_EQ(std::string(SettingsPath), dir.file("Sivrane2.ini"));
}

TEST_F(LocateTest, AFolderNamedSivrane2CountsAsPresent) {
    dir.write("Sivrane.ini", "");
    dir.mkdir("Sivrane2.ini");
    ASSERT_EQ(LocateSettingsFrom(exe.c_str(), SettingsPath), 1);
    EXPECT_EQ(std::string(SettingsPath), dir.file("Sivrane2.ini"));
}

TEST_F(LocateTest, OnlySivraneOrNeither) {
    ASSERT_EQ(LocateSettingsFrom(exe.c_str(), SettingsPath), 1);
    EXPECT_EQ(std::string(SettingsPath), dir.file("Sivrane.ini")); // whether it exists or not
    dir.write("Sivrane.ini", "");
    ASSERT_EQ(LocateSettingsFrom(exe.c_str(), SettingsPath), 1);
    EXPECT_EQ(std::string(SettingsPath), dir.file("Sivrane.ini"));
}

TEST_F(LocateTest, FailsWithoutASeparator) {
    EXPECT_EQ(LocateSettingsFrom("Sivrane", SettingsPath), 0);
    EXPECT_EQ(LocateSettingsFrom("", SettingsPath), 0);
    EXPECT_STREQ(SettingsPath, "untouched");
}

TEST_F(LocateTest, LongPathsFailWithoutOverrun) {
    // A directory of 246 bytes leaves room for a separator, "Sivrane2.ini"
    // and the NUL in the 260-byte buffer; one more byte does not.
    const std::string sep(1, PATH_SEPARATOR);
    std::string dir246 = sep + std::string(120, 'd') + sep + std::string(124, 'e');
    ASSERT_EQ(dir246.size(), 246u);
    ASSERT_EQ(LocateSettingsFrom((dir246 + sep + "x").c_str(), SettingsPath), 1);
    EXPECT_EQ(std::string(SettingsPath), dir246 + sep + "Sivrane.ini");

    strcpy(SettingsPath, "untouched");
    std::string dir247 = dir246 + "f";
    EXPECT_EQ(LocateSettingsFrom((dir247 + sep + "x").c_str(), SettingsPath), 0);
    EXPECT_STREQ(SettingsPath, "untouched");

    // An executable path that does not fit the path buffer with its NUL.
    std::string exe260 = dir246 + sep + std::string(13, 'x');
    ASSERT_EQ(exe260.size(), 260u);
    EXPECT_EQ(LocateSettingsFrom(exe260.c_str(), SettingsPath), 0);
    EXPECT_EQ(LocateSettingsFrom((sep + std::string(400, 'y')).c_str(), SettingsPath), 0);
    EXPECT_STREQ(SettingsPath, "untouched");
}

TEST(LocateSettings, UsesTheRunningExecutable) {
    char exe[PATH_BUFFER];
    ASSERT_GT(GetExecutablePath(exe, sizeof exe), 0);
    std::string folder = std::string(exe).substr(0, std::string(exe).rfind(PATH_SEPARATOR) + 1);
    char SettingsPath[PATH_BUFFER];
    ASSERT_EQ(LocateSettings(SettingsPath), 1);
    std::string expected =
        folder + (FileExists(folder + "Sivrane2.ini") ? "Sivrane2.ini" : "Sivrane.ini");
    EXPECT_EQ(std::string(SettingsPath), expected);
}

// Rule loading from a settings file in a temporary folder.
class RulesTest : public ::testing::Test {
protected:
    TempDir dir;
    char SettingsPath[PATH_BUFFER] = "";
    RuleTable rules_ = {};

    void Use(const std::string &content) {
        std::string path = dir.write("Sivrane.ini", content);
        ASSERT_LT(path.size(), size_t(PATH_BUFFER));
        strcpy(SettingsPath, path.c_str());
    }
    // Marks every entry so that what a load does not write shows.
    void Mark() {
        for (int k = 0; k < MAX_RULES; ++k) {
            strcpy(rules_.rules[k].start, "old-start");
            strcpy(rules_.rules[k].end, "old-end");
            strcpy(rules_.rules[k].replacement, "old-repl");
        }
    }
    void ExpectMarked(int from, int to) {
        for (int k = from; k < to; ++k) {
            SCOPED_TRACE("entry " + std::to_string(k));
            EXPECT_STREQ(rules_.rules[k].start, "old-start");
            EXPECT_STREQ(rules_.rules[k].end, "old-end");
            EXPECT_STREQ(rules_.rules[k].replacement, "old-repl");
        }
    }
};

TEST_F(RulesTest, LoadsRulesWithEscapesExpanded) {
    Use("[ServerName]\r\nSNo=2\r\nSName00=Alpha\r\nSName01=Beta\r\n\r\n"
        "[Alpha]\r\nSNo=2\r\nFChar00=BEGIN-CUT\r\nTChar00=END-CUT\r\nLChar00=\r\n"
        "FChar01=\\r\\nNOTE:\r\nTChar01=\\r\\n\r\nLChar01=\\r\\n\r\n\r\n[Beta]\r\nSNo=0\r\n");
    Mark();
    EXPECT_EQ(ReadRuleCount(SettingsPath, "Alpha"), 2);
    EXPECT_EQ(ReadRuleCount(SettingsPath, "Beta"), 0);
    ASSERT_EQ(LoadRuleSet(SettingsPath, "Alpha", 2, &rules_), 1);
    EXPECT_STREQ(rules_.rules[0].start, "BEGIN-CUT");
    EXPECT_STREQ(rules_.rules[0].end, "END-CUT");
    EXPECT_STREQ(rules_.rules[0].replacement, "");
    EXPECT_STREQ(rules_.rules[1].start, "\r\nNOTE:");
    EXPECT_STREQ(rules_.rules[1].end, "\r\n");
    EXPECT_STREQ(rules_.rules[1].replacement, "\r\n");
    ExpectMarked(2, MAX_RULES);
}

TEST_F(RulesTest, MissingKeysAndPaddedIndices) {
    std::string file = "[S]\nSNo=20\nFChar00=f0\nLChar01=l1\nFChar7=unpadded\n";
    for (int k = 10; k < 20; ++k)
        file += "FChar" + std::to_string(k) + "=f" + std::to_string(k) + "\n";
    Use(file);
    Mark();
    ASSERT_EQ(LoadRuleSet(SettingsPath, "S", 20, &rules_), 1);
    EXPECT_STREQ(rules_.rules[0].start, "f0");
    EXPECT_STREQ(rules_.rules[0].end, "");
    EXPECT_STREQ(rules_.rules[0].replacement, "");
    EXPECT_STREQ(rules_.rules[1].start, "");
    EXPECT_STREQ(rules_.rules[1].replacement, "l1");
    EXPECT_STREQ(rules_.rules[7].start, ""); // only FChar07 names rule 7
    EXPECT_STREQ(rules_.rules[19].start, "f19");
}

TEST_F(RulesTest, ALongValueIsCutBeforeItsEscapesExpand) {
    std::string escapes;
    for (int i = 0; i < 150; ++i)
        escapes += "\\n"; // 300 bytes
    Use("[S]\nFChar00=" + escapes + "\nTChar00=" + escapes + "\n");
    ASSERT_EQ(LoadRuleSet(SettingsPath, "S", 1, &rules_), 1);
    // 255 bytes: 127 escapes and a lone backslash.
    std::string expected = std::string(127, '\n') + "\\";
    EXPECT_EQ(std::string(rules_.rules[0].start), expected);
    EXPECT_EQ(std::string(rules_.rules[0].end), expected);
}

TEST_F(RulesTest, ASecondRunRewritesOnlyItsOwnRules) {
    Use("[Five]\nFChar00=a0\nFChar01=a1\nFChar02=a2\nFChar03=a3\nFChar04=a4\n"
        "[Two]\nFChar00=b0\nTChar00=t0\n");
    ASSERT_EQ(LoadRuleSet(SettingsPath, "Five", 5, &rules_), 1);
    ASSERT_EQ(LoadRuleSet(SettingsPath, "Two", 2, &rules_), 1);
    EXPECT_STREQ(rules_.rules[0].start, "b0");
    EXPECT_STREQ(rules_.rules[0].end, "t0");
    EXPECT_STREQ(rules_.rules[1].start, "");   // rewritten, though Two has no such key
    EXPECT_STREQ(rules_.rules[2].start, "a2"); // beyond the count: left as it was
    EXPECT_STREQ(rules_.rules[4].start, "a4");
}

TEST_F(RulesTest, CountsOutsideTheTableReadNothing) {
    Use("[S]\nFChar00=f0\nTChar00=t0\nLChar00=l0\n");
    Mark();
    EXPECT_EQ(LoadRuleSet(SettingsPath, "S", MAX_RULES + 1, &rules_), 0); // refused
    EXPECT_EQ(LoadRuleSet(SettingsPath, "S", INT32_MAX, &rules_), 0);
    EXPECT_EQ(LoadRuleSet(SettingsPath, "S", 0, &rules_), 1);
    EXPECT_EQ(LoadRuleSet(SettingsPath, "S", -1, &rules_), 1);
    EXPECT_EQ(LoadRuleSet(SettingsPath, "S", INT32_MIN, &rules_), 1);
    ExpectMarked(0, MAX_RULES);
}

TEST_F(RulesTest, RuleCountOfAnySectionName) {
    Use("[ServerName]\nSNo=2\nSName00=Alpha\nFChar00=from-list\n"
        "[Alpha]\nSNo=12abc\n[Neg]\nSNo=-4\n");
    EXPECT_EQ(ReadRuleCount(SettingsPath, "Alpha"), 12);
    EXPECT_EQ(ReadRuleCount(SettingsPath, "Neg"), -4);
    EXPECT_EQ(ReadRuleCount(SettingsPath, "Missing"), 0);
    EXPECT_EQ(ReadRuleCount(SettingsPath, ""), 0); // no keys before the first section
    // A server called "servername" in any case is the list section itself.
    EXPECT_EQ(ReadRuleCount(SettingsPath, "sErVeRnAmE"), 2);
    ASSERT_EQ(LoadRuleSet(SettingsPath, "SERVERNAME", 1, &rules_), 1);
    EXPECT_STREQ(rules_.rules[0].start, "from-list");
}

TEST_F(RulesTest, TheEmptyNameReadsTheKeysBeforeTheFirstSection) {
    Use("SNo=1\nFChar00=top\n[ServerName]\nSNo=1\n");
    EXPECT_EQ(ReadRuleCount(SettingsPath, ""), 1);
    ASSERT_EQ(LoadRuleSet(SettingsPath, "", 1, &rules_), 1);
    EXPECT_STREQ(rules_.rules[0].start, "top");
}

TEST_F(RulesTest, NoSettingsFileMeansNoRules) {
    std::string missing = dir.file("Sivrane.ini");
    strcpy(SettingsPath, missing.c_str());
    Mark();
    EXPECT_EQ(ReadRuleCount(SettingsPath, "Alpha"), 0);
    ASSERT_EQ(LoadRuleSet(SettingsPath, "Alpha", 1, &rules_), 1);
    EXPECT_STREQ(rules_.rules[0].start, "");
    ExpectMarked(1, MAX_RULES);
}

} // namespace

// The same rules as editors save them: Shift-JIS (the ANSI code page of a
// Japanese Windows), UTF-8 with a byte order mark (Notepad) and UTF-8
// without one. Every file lists the same names; each gives its markers as
// its own bytes, so that a UTF-8 marker matches a UTF-8 page and a
// Shift-JIS marker a Shift-JIS page.
class EncodingTest : public RulesTest {};

// 広告削除 and 広告, spelt out so that they are these bytes in every build.
const std::string kNameUtf8 = "\xE5\xBA\x83\xE5\x91\x8A\xE5\x89\x8A\xE9\x99\xA4";
const std::string kNameSjis = "\x8D\x4C\x8D\x90\x8D\xED\x8F\x9C";
const std::string kAdUtf8 = "\xE5\xBA\x83\xE5\x91\x8A";
const std::string kAdSjis = "\x8D\x4C\x8D\x90";

std::string RulesFile(const std::string &name, const std::string &ad) {
    return "[ServerName]\r\nSNo=2\r\nSName00=" + name + "\r\nSName01=Plain\r\n\r\n[" + name +
           "]\r\nSNo=1\r\nFChar00=<!--" + ad + "-->\r\nTChar00=<!--/" + ad +
           "-->\r\nLChar00=[" + ad + "]\\r\\n\r\n[Plain]\r\nSNo=1\r\nFChar00=a\r\nTChar00=b\r\n";
}

TEST_F(EncodingTest, TheSameRulesSavedEachWayListTheSameNamesAndKeepTheirBytes) {
    const struct {
        const char *what;
        std::string file;
        std::string ad; // the marker's characters as the file holds them
    } cases[] = {
        {"Shift-JIS", RulesFile(kNameSjis, kAdSjis), kAdSjis},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + RulesFile(kNameUtf8, kAdUtf8), kAdUtf8},
        {"UTF-8", RulesFile(kNameUtf8, kAdUtf8), kAdUtf8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Use(c.file);
        // Shown in the program's own code page (the literal is UTF-8 on
        // Linux and Shift-JIS on Windows).
        std::vector<std::string> names = LoadServerNames(SettingsPath);
        EXPECT_EQ(names, (std::vector<std::string>{"広告削除", "Plain"}));
        ASSERT_EQ(ReadRuleCount(SettingsPath, names[0].c_str()), 1);
        Mark();
        ASSERT_TRUE(LoadRuleSet(SettingsPath, names[0].c_str(), 1, &rules_));
        EXPECT_EQ(rules_.rules[0].start, "<!--" + c.ad + "-->");
        EXPECT_EQ(rules_.rules[0].end, "<!--/" + c.ad + "-->");
        EXPECT_EQ(rules_.rules[0].replacement, "[" + c.ad + "]\r\n");
        // An ASCII name reads the same in every file.
        EXPECT_EQ(ReadRuleCount(SettingsPath, "Plain"), 1);
    }
}

TEST_F(EncodingTest, AByteOrderMarkIsNoPartOfTheFirstName) {
    // The first line is a section header only without the mark in front.
    Use("\xEF\xBB\xBF[ServerName]\nSNo=1\nSName00=Alpha\n[Alpha]\nSNo=3\n");
    EXPECT_EQ(LoadServerNames(SettingsPath), (std::vector<std::string>{"Alpha"}));
    EXPECT_EQ(ReadRuleCount(SettingsPath, "Alpha"), 3);
}

TEST_F(EncodingTest, ANameWithoutACounterpartIsShownAsAQuestionMarkAndStillFound) {
    // U+00E9 has no Shift-JIS form: on Windows it is shown as '?', and the
    // server shown so is still that section.
    const std::string e = "\xC3\xA9";
    Use("[ServerName]\nSNo=1\nSName00=caf" + e + "\n[caf" + e + "]\nSNo=4\n");
    std::vector<std::string> names = LoadServerNames(SettingsPath);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0] == "caf" + e || names[0] == "caf?") << names[0];
    EXPECT_EQ(ReadRuleCount(SettingsPath, names[0].c_str()), 4);
}
