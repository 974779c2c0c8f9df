// The globs of --include and --exclude: '*', '?' and '[...]' take whole
// characters, UTF-8 on POSIX and Shift-JIS on Windows; '/' parts paths
// under the folder, braces give alternatives, case is kept or folded. The
// Japanese texts here are compiled into the build's own code page, so the
// shared rows test each build in its own encoding.
#include <string>

#include <gtest/gtest.h>

#include "batch/paths.h"

namespace {

struct Row {
    const char *glob;
    std::string text;
    bool matches;
};

void Check(const Row *rows, size_t count) {
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(GlobMatches(rows[i].glob, rows[i].text), rows[i].matches)
            << "glob " << rows[i].glob << " on row " << i;
}

TEST(GlobMatches, Ascii) {
    const Row rows[] = {
        {"*.html", "a.html", true},
        {"*.html", "a.htm", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"*", "", true},
        {"?", "", false},
        {"[abc].txt", "b.txt", true},
        {"[a-c].txt", "d.txt", false},
        {"[!a-c].txt", "d.txt", true},
        {"[^a-c].txt", "a.txt", false},
        {"[]].txt", "].txt", true},
        {"[a-].txt", "-.txt", true},
        {"[ab", "[ab", true}, // no closing ']': the '[' stands for itself
        {"[ab", "a", false},
        {"sub/*", "sub/x", true},
        {"*a*a*a*a*b", std::string(200, 'a'), false},
    };
    Check(rows, sizeof rows / sizeof rows[0]);
}

// Characters valid in both encodings, in the same order in both.
TEST(GlobMatches, Characters) {
    const Row rows[] = {
        {"?.html", "あ.html", true},
        {"??.html", "あ.html", false},
        {"a*?", "aあ", true},
        {"[あい].txt", "い.txt", true},
        {"[あい].txt", "う.txt", false},
        {"[!あ].txt", "い.txt", true},
        {"[!あ].txt", "あ.txt", false},
        {"[ぁ-ん].txt", "か.txt", true},
        {"[ぁ-ん].txt", "カ.txt", false},
        {"[ァ-ヶ]", "ゾ", true},
        // In Shift-JIS the second bytes of these are '\', ']' and '['.
        {"?.txt", "ソ.txt", true},
        {"[ゾ].txt", "ゾ.txt", true},
        {"[ゾ].txt", "]", false},
        {"ゼ*", "ゼロ", true},
        {"*ソ", "ソソ", true},
    };
    Check(rows, sizeof rows / sizeof rows[0]);
}

// Paths under the folder, as files and as folders, with names matched
// exactly and with their ASCII letters' case ignored.
struct PathRow {
    const char *glob;
    std::string path;
    bool folder;
    bool exact;  // CASE_EXACT
    bool folded; // CASE_FOLDED
};

void CheckPaths(const PathRow *rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const PathRow &row = rows[i];
        EXPECT_EQ(GlobMatches(row.glob, row.path, CASE_EXACT, row.folder), row.exact)
            << "glob " << row.glob << " on " << row.path << " (row " << i << ", exact)";
        EXPECT_EQ(GlobMatches(row.glob, row.path, CASE_FOLDED, row.folder), row.folded)
            << "glob " << row.glob << " on " << row.path << " (row " << i << ", folded)";
    }
}

TEST(GlobMatches, Paths) {
    const PathRow rows[] = {
        // No '/': the last part, at any depth.
        {"*.html", "a.html", false, true, true},
        {"*.html", "src/deep/a.html", false, true, true},
        {"src", "lib/src", true, true, true},
        {"src", "src/a.html", false, false, false},
        {"a?b", "a/b", false, false, false},
        {"a[/]b", "a/b", false, false, false}, // a set never holds '/'
        {"a[!x]b", "a/b", false, false, false},
        // A '/': anchored at the folder; '*' stays within a part.
        {"src/*.html", "src/a.html", false, true, true},
        {"src/*.html", "src/deep/er/z.html", false, false, false},
        {"src/*.html", "lib/src/a.html", false, false, false},
        {"*/a.html", "x/y/a.html", false, false, false},
        {"/a.txt", "a.txt", false, true, true},
        {"/a.txt", "d/a.txt", false, false, false},
        // '**' crosses folders; '**/' also stands for none.
        {"src/**/*.html", "src/a.html", false, true, true},
        {"src/**/*.html", "src/deep/er/z.html", false, true, true},
        {"src/**/*.html", "lib/src/a.html", false, false, false},
        {"**/x", "x", false, true, true},
        {"**/x", "a/b/x", false, true, true},
        {"a/**/b", "a/b", false, true, true},
        {"a/**/b", "a/x/y/b", false, true, true},
        {"a/**/b", "a/xb", false, false, false},
        {"src/**", "src/a/b", false, true, true},
        {"src/**", "src", true, false, false},
        {"src**.html", "src/d/a.html", false, true, true},
        {"**", "a/b/c", false, true, true},
        // A trailing '/': folders only.
        {"node_modules/", "a/node_modules", true, true, true},
        {"node_modules/", "a/node_modules", false, false, false},
        {"build/", "build", true, true, true},
        {"a/**/", "a/b/c", true, true, true},
        {"a/**/", "a/b/c", false, false, false},
        // Alternatives, nested, empty, and braces that do not close.
        {"*.{html,htm}", "d/a.htm", false, true, true},
        {"*.{html,htm}", "a.txt", false, false, false},
        {"{src,lib}/*.js", "lib/a.js", false, true, true},
        {"{src,lib}/*.js", "test/a.js", false, false, false},
        {"a{b,c{d,e}}f", "acef", false, true, true},
        {"a{b,c{d,e}}f", "acf", false, false, false},
        {"{a,}x", "x", false, true, true},
        {"{a,b", "{a,b", false, true, true},
        {"a}b", "a}b", false, true, true},
        {"a,b", "a,b", false, true, true},
        {"[{]a", "{a", false, true, true},
        {"{*.txt,sub/*}", "x.txt", false, true, true},    // one '/' anchors it all
        {"{*.txt,sub/*}", "d/x.txt", false, false, false},
        // Case: only the ASCII letters fold, sets too.
        {"*.HTML", "a.html", false, false, true},
        {"Src/*", "src/a", false, false, true},
        {"[A-C]x", "bx", false, false, true},
        {"[!a]x", "Ax", false, true, false},
        {"ａ", "Ａ", false, false, false},
        // In Shift-JIS these differ in a trail byte only, 'A' against 'a'.
        {"ア", "ヂ", false, false, false},
        // Many stars and alternatives, each at most once per character.
        {"{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}c",
         std::string(2000, 'a'), false, false, false},
        {"**/**/**/**/**/**/**/**/x", std::string(1000, 'a') + "/b", false, false, false},
    };
    CheckPaths(rows, sizeof rows / sizeof rows[0]);
}

// Braces nested more than 32 deep stand for themselves: the glob still
// matches as it says, and takes no deeper stack.
TEST(GlobMatches, DeepBraces) {
    auto nested = [](size_t depth) {
        return std::string(depth, '{') + "a" + std::string(depth, '}');
    };
    EXPECT_TRUE(GlobMatches(nested(32), "a"));
    EXPECT_FALSE(GlobMatches(nested(33), "a"));
    EXPECT_TRUE(GlobMatches(nested(33), nested(1)));
    EXPECT_TRUE(GlobMatches(nested(100000), nested(100000 - 32)));
}

#ifdef _WIN32
TEST(GlobMatches, ShiftJisBytes) {
    const Row rows[] = {
        {"?", "\x81", true},         // a lead byte at the end is a byte of its own
        {"?", "\x81\x20", false},    // so is one before a byte that is no trail byte
        {"??", "\x81\x20", true},
        {"?", "\xA0", true},         // no lead byte
        {"[\x83\x5C]", "\x5C", false},
        {"sub\\*.txt", "sub/a.txt", true}, // '\' parts paths as '/' does
        {"\x83\x5C/*", "\x83\x5C/a", true}, // a trail byte 0x5C does not
    };
    Check(rows, sizeof rows / sizeof rows[0]);
}
#else
TEST(GlobMatches, Utf8Bytes) {
    const Row rows[] = {
        {"?", "\xF0\x9F\x98\x80", true}, // four bytes
        {"?.txt", "\xFF.txt", true},     // a byte outside any sequence is one character
        {"?.txt", "\xE3\x81.txt", false}, // a cut sequence: two bytes, two characters
        {"??.txt", "\xE3\x81.txt", true},
        {"??", "\xC0\xAF", true},         // an overlong '/'
        {"???", "\xED\xA0\x80", true},    // a surrogate
        {"????", "\xF4\x90\x80\x80", true}, // past U+10FFFF
        {"[\xFF]", "\xFF", true},
        {"[\xFF]", "\xC3\xBF", false}, // the byte 0xFF is not U+00FF
        {"[\xC3\xBF]", "\xC3\xBF", true},
        {"[\xE3\x81]", "\xE3", true},
        {"a\\b", "a\\b", true}, // a name may hold '\'
        {"sub\\*", "sub/a", false},
    };
    Check(rows, sizeof rows / sizeof rows[0]);
}
#endif

} // namespace
