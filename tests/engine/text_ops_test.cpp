// The in-place text operations that the cutting rests on.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "engine/engine.h"

namespace {

const ptrdiff_t kNone = -1;

ptrdiff_t Offset(const char *base, const char *found) { return found ? found - base : kNone; }

TEST(FoldByte, OnlyAsciiCapitalsFold) {
    for (int byte = 0; byte < 256; ++byte) {
        int expected = byte >= 'A' && byte <= 'Z' ? byte + 0x20 : byte;
        EXPECT_EQ(FoldByte(static_cast<unsigned char>(byte)), expected) << "byte " << byte;
    }
}

TEST(FindCharNoCase, Table) {
    struct Row {
        const char *text;
        size_t start;
        char byte;
        ptrdiff_t expected;
    } rows[] = {
        {"xAyaz", 0, 'a', 1},
        {"xAyaz", 0, 'A', 1},
        {"xAyaz", 2, 'A', 3},
        {"xyz", 0, 'Z', 2},
        {"abc", 0, 'd', kNone},
        {"abc", 0, '\0', 3},
        {"", 0, '\0', 0},
        {"", 0, 'a', kNone},
        // The neighbours of the letters fold to nothing but themselves.
        {"@`", 0, '`', 1},
        {"`@", 0, '@', 1},
        {"[{", 0, '{', 1},
        {"{[", 0, '[', 1},
        {"a\x83\x41", 0, '\x83', 1},
        {"\x83\x61", 1, 'A', 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.text) + " byte " + std::to_string(int(row.byte)));
        EXPECT_EQ(Offset(row.text, FindCharNoCase(row.text + row.start, row.byte)), row.expected);
    }
}

TEST(CompareNoCase, Table) {
    struct Row {
        const char *text;
        const char *pattern;
        size_t count;
        int expected;
    } rows[] = {
        {"HELLO", "hello", 5, 0},
        {"HELL", "hello", 5, -1}, // the text's NUL against o
        {"abc", "abd", 2, 0},
        {"abc", "abd", 3, -1},
        {"ab", "ab", 9, 0},
        {"ab\0x", "ab\0y", 4, 0}, // nothing after the shared NUL counts
        {"abc", "ab", 3, 1},
        {"abd", "ABC", 3, 1},
        // Folded values order: '[' (0x5B) is below both a and A.
        {"[", "a", 1, -1},
        {"[", "A", 1, -1},
        {"A", "[", 1, 1},
        // Bytes from 0x80 order as unsigned values.
        {"\x83", "a", 1, 1},
        {"\x83\x41", "\x83\x61", 2, 0},
        {"x", "y", 0, 0},
        {nullptr, nullptr, 0, 0}, // a count of 0 reads neither string
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.text ? row.text : "(null)") + " / " +
                     (row.pattern ? row.pattern : "(null)") + " / " + std::to_string(row.count));
        EXPECT_EQ(CompareNoCase(row.text, row.pattern, row.count), row.expected);
    }
}

TEST(FindNoCase, Table) {
    struct Row {
        const char *text;
        size_t start;
        const char *pattern;
        ptrdiff_t expected;
    } rows[] = {
        {"xxAbCabc", 0, "abc", 2},
        {"xxAbCabc", 3, "abc", 5},
        {"ab", 0, "abc", kNone},
        {"abc", 1, "", 1},
        {"", 0, "", 0},
        {"", 0, "a", kNone},
        {"aaab", 0, "AAB", 1},
        {"abc", 1, "abc", kNone},
        {"xabcy", 0, "y", 4},
        {"x\x83\x41y", 0, "\x83\x61", 1},
        {"\x83\x41\x62", 0, "ab", 1}, // a match may begin on a second byte
        {"a[b", 0, "{", kNone},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.text) + " / " + row.pattern);
        EXPECT_EQ(Offset(row.text, FindNoCase(row.text + row.start, row.pattern)), row.expected);
    }
}

TEST(OpenGap, MovesTheTailThroughItsNul) {
    struct Row {
        size_t position;
        ptrdiff_t distance;
        std::string expected; // the first 10 bytes of the buffer afterwards
    } rows[] = {
        // The gap keeps its old bytes; the caller overwrites them.
        {2, 3, std::string("abcdecdef\0", 10)},
        // The bytes behind the new NUL are left over.
        {4, -2, std::string("abef\0f\0\0\0\0", 10)},
        {0, 0, std::string("abcdef\0\0\0\0", 10)},
        {0, 4, std::string("abcdabcdef", 10)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.position) + " by " + std::to_string(row.distance));
        char buffer[16] = "abcdef";
        char *result = OpenGap(buffer + row.position, row.distance);
        EXPECT_EQ(result - buffer, ptrdiff_t(row.position) + row.distance);
        EXPECT_EQ(std::string(buffer, 10), row.expected);
        EXPECT_STREQ(result, buffer + row.position + row.distance);
    }
}

TEST(ReplaceAll, Table) {
    struct Row {
        const char *text;
        const char *search;
        const char *replacement;
        const char *expected;
    } rows[] = {
        {"aaaa", "aa", "a", "aa"},
        {"aaa", "aa", "b", "ba"},
        {"abcabc", "abc", "x", "xx"},
        {"xabcy", "b", "", "xacy"},
        {"abc", "abc", "abc", "abc"},
        {"", "a", "", ""},
        {"abc", "d", "", "abc"},
        // A backslash does not escape the next one.
        {"\\\\r", "\\r", "\r", "\\\r"},
        {"a\\r\\nb\\r", "\\r", "\r", "a\r\\nb\r"},
        // Exact comparison: an upper-case R is not the escape.
        {"\\R", "\\r", "\r", "\\R"},
        {"Abab", "ab", "-", "Ab-"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.text) + " / " + row.search);
        char buffer[32];
        strcpy(buffer, row.text);
        ReplaceAll(buffer, row.search, row.replacement);
        EXPECT_STREQ(buffer, row.expected);
    }
}

} // namespace
