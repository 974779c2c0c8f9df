// The globs of --include and --exclude: '*', '?' and '[...]' take whole
// characters, UTF-8 on POSIX and Shift-JIS on Windows. The Japanese texts
// here are compiled into the build's own code page, so the shared rows
// test each build in its own encoding.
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
        {"sub/*", "sub/x/y", true}, // '*' crosses '/': the path under the folder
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

#ifdef _WIN32
TEST(GlobMatches, ShiftJisBytes) {
    const Row rows[] = {
        {"?", "\x81", true},         // a lead byte at the end is a byte of its own
        {"?", "\x81\x20", false},    // so is one before a byte that is no trail byte
        {"??", "\x81\x20", true},
        {"?", "\xA0", true},         // no lead byte
        {"[\x83\x5C]", "\x5C", false},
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
    };
    Check(rows, sizeof rows / sizeof rows[0]);
}
#endif

} // namespace
