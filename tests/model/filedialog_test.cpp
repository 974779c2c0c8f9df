// The open-file forms every front end shares: the filter list as name and
// patterns, the chosen filter, and the answer laid out from chosen paths.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dialog/model/model.h"

namespace {

// ParseFilterList reads pairs of NUL-terminated strings, a name and then its patterns, and stops
// at the first empty string of either kind. Patterns are split at semicolons, trimmed of spaces
// and tabs, and dropped when nothing is left: " *.a ; ;*.b;;*.*x\t" gives three. A pattern that is
// exactly "*.*" turns into "*", while "*.*x" stays as written.
TEST(FileFilters, TheWindowsListBecomesNamesAndPatterns) {
    struct Case {
        const char *what;
        const char *list; // the literal's own NUL ends the list
        std::vector<FileFilter> filters;
    };
    const Case cases[] = {
        {"the main window's list", "全てのファイル (*.*)\0*.*\0",
         {{"全てのファイル (*.*)", {"*"}}}},
        {"two filters, several patterns", "Text\0*.txt;*.TXT\0All\0*.*\0",
         {{"Text", {"*.txt", "*.TXT"}}, {"All", {"*"}}}},
        {"patterns trimmed, empty ones dropped, only *.* widened", "N\0 *.a ; ;*.b;;*.*x\t\0",
         {{"N", {"*.a", "*.b", "*.*x"}}}},
        {"a name without patterns ends the list", "A\0*.a\0B\0\0C\0*.c\0",
         {{"A", {"*.a"}}}},
        {"an empty name ends the list", "A\0*.a\0\0*.b\0", {{"A", {"*.a"}}}},
        {"nothing", "", {}},
        {"no list at all", nullptr, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FileFilter> got = ParseFilterList(c.list);
        // The loop below indexes c.filters by the size of got, so a differing count has to stop
        // the test here.
        ASSERT_EQ(got.size(), c.filters.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, c.filters[i].name) << i;
            EXPECT_EQ(got[i].patterns, c.filters[i].patterns) << i;
        }
    }
}

// A choice from 1 to count gives choice - 1, so 2 of 3 gives 1. Both 0 and 4 of 3 lie outside and
// give 0. With a count of 0 the answer is 0 as well, which then names no element, so an empty list
// needs its own check by the caller.
TEST(FileFilters, TheChosenFilterCountsFromOneAndFallsBackToTheFirst) {
    struct Case {
        uint32_t chosen;
        size_t count;
        size_t index;
    };
    const Case cases[] = {
        {1, 1, 0}, {2, 3, 1}, {3, 3, 2}, {0, 3, 0}, {4, 3, 0}, {1, 0, 0}, {0xFFFFFFFFu, 3, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ChosenFilterIndex(c.chosen, c.count), c.index) << c.chosen << " of " << c.count;
}

// One path is answered as it is; several become the folder followed by each path's remainder, in
// the order chosen. The cut falls on a separator, not on the longest equal text: "/d/ab" and
// "/d/ac" share "/d/a" but give "/d". It moves further up when a remainder would be empty, so
// "/d/" and "/d/x" give "/".
TEST(OpenFileAnswer, ChosenPathsAreLaidOutUnderTheirLongestCommonFolder) {
    struct Case {
        const char *what;
        char separator;
        std::vector<std::string> paths;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"one file: its path", '/', {"/d/a.txt"}, {"/d/a.txt"}},
        {"nothing chosen", '/', {}, {}},
        {"one folder", '/', {"/d/a.txt", "/d/b.txt"}, {"/d", "a.txt", "b.txt"}},
        {"names that start alike", '/', {"/d/ab", "/d/ac"}, {"/d", "ab", "ac"}},
        {"two folders", '/', {"/d/x/1", "/d/y/2"}, {"/d", "x/1", "y/2"}},
        {"a file beside a folder's files", '/', {"/d/s/1", "/d/s/2", "/d/3"},
         {"/d", "s/1", "s/2", "3"}},
        {"the same file twice", '/', {"/d/a", "/d/a"}, {"/d", "a", "a"}},
        {"the root keeps its separator", '/', {"/a", "/b/c"}, {"/", "a", "b/c"}},
        {"no name is ever empty", '/', {"/d/", "/d/x"}, {"/", "d/", "d/x"}},
        {"Windows paths", '\\', {"C:\\d\\a.txt", "C:\\d\\e\\b.txt"},
         {"C:\\d", "a.txt", "e\\b.txt"}},
        {"a Windows drive", '\\', {"C:\\a", "C:\\b"}, {"C:", "a", "b"}},
        // 表 is 0x95 0x5C in Shift-JIS: its second byte is a backslash.
        {"a double-byte folder name", '\\', {"C:\\\x95\x5C\\a", "C:\\\x95\x5C\\b"},
         {"C:\\\x95\x5C", "a", "b"}},
        {"two drives: no folder in common", '\\', {"C:\\a", "D:\\b"}, {}},
        {"names without a folder", '/', {"a", "b"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> fields = OpenFileAnswerFields(c.paths, c.separator);
        EXPECT_EQ(fields, c.fields);
        // A single field is a whole path and no fields means no answer, so there is nothing to
        // join.
        if (fields.size() < 2)
            continue;
        // What the main window does with it: folder, separator, name.
        const std::string &folder = fields[0];
        // The root is the one folder that already ends in its separator; joining it unchanged
        // would give "//a" instead of "/a".
        std::string joinTo = folder == std::string(1, c.separator) ? "" : folder;
        for (size_t i = 1; i < fields.size(); ++i) {
            EXPECT_FALSE(fields[i].empty()) << i;
            // Field 0 is the folder, so field i belongs to path i - 1.
            EXPECT_EQ(joinTo + c.separator + fields[i], c.paths[i - 1]) << i;
        }
    }
}

// The answer is the fields, each with its NUL, and one more NUL at the end. An answer that does
// not fit is refused whole with 0, not shortened.
TEST(OpenFileAnswer, ChosenFilesAreAnsweredInTheWindowsForm) {
    // AnswerChosenFiles takes no separator, so the expected texts are built with the platform's
    // own.
    const std::string s(1, PATH_SEPARATOR);
    struct Case {
        std::vector<std::string> paths;
        uint32_t answerSize;
        int result;
        std::string written; // the buffer's start afterwards
    };
    // The NULs are appended as single chars, because a literal added to a string would end at its
    // first NUL. Two files in one folder need 3 + 2 + 2 + 1 = 8 bytes.
    const Case cases[] = {
        {{s + "d" + s + "a"}, 64, 1, s + "d" + s + "a" + '\0' + '\0'},
        {{s + "d" + s + "a", s + "d" + s + "b"}, 64, 1,
         s + "d" + '\0' + "a" + '\0' + "b" + '\0' + '\0'},
        {{s + "d" + s + "a", s + "d" + s + "b"}, 8, 1,
         s + "d" + '\0' + "a" + '\0' + "b" + '\0' + '\0'}, // exactly
        {{s + "d" + s + "a", s + "d" + s + "b"}, 7, 0, ""}, // one short
        {{"a", "b"}, 64, 0, ""},                           // no folder to give
        {{}, 64, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.paths.size() << " paths in " << c.answerSize);
        char buffer[80];
        memset(buffer, 'X', sizeof buffer);
        OpenFileQuestion question = {};
        question.answer = buffer;
        question.answerSize = c.answerSize;
        EXPECT_EQ(AnswerChosenFiles(question, c.paths), c.result);
        // The explicit length lets the comparison run past the NULs inside the answer. For a
        // refused case the length is 0 and this proves nothing, hence the check of the first byte
        // below.
        EXPECT_EQ(std::string(buffer, c.written.size()), c.written);
        if (c.result == 0) {
            EXPECT_EQ(buffer[0], 'X');
        }
    }
}

} // namespace
