// Region cutting and the read-only probe for a region, checked against a
// table of cases, against a plain per-region reference on random inputs,
// and under failing resizes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "engine/engine.h"

namespace {

// The per-region algorithm, written plainly over std::string: one search,
// one cut, one search on from just after the replacement.
char RefFold(char c) { return c >= 'A' && c <= 'Z' ? char(c + 0x20) : c; }

size_t RefFind(const std::string &text, size_t from, const std::string &pattern) {
    for (size_t p = from; p + pattern.size() <= text.size(); ++p) {
        size_t i = 0;
        while (i < pattern.size() && RefFold(text[p + i]) == RefFold(pattern[i]))
            ++i;
        if (i == pattern.size())
            return p;
    }
    return std::string::npos;
}

int RefCut(std::string &text, const std::string &start, const std::string &end,
           const std::string &replacement) {
    int cuts = 0;
    size_t position = 0;
    for (;;) {
        size_t s = RefFind(text, position, start);
        if (s == std::string::npos)
            break;
        size_t e = RefFind(text, s + start.size(), end);
        if (e == std::string::npos)
            break;
        text.replace(s, e + end.size() - s, replacement);
        ++cuts;
        position = s + replacement.size();
    }
    return cuts;
}

std::string Show(const std::string &bytes) {
    std::string shown;
    for (unsigned char c : bytes) {
        char hex[8];
        snprintf(hex, sizeof hex, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
        shown += hex;
    }
    return "'" + shown + "'";
}

// A heap that keeps each block's size in front of it and moves the block on
// every resize (poisoning the old place), so an address kept across a resize
// shows, and so the test can see whether a block is exactly sized.
struct TestHeap {
    int allocations = 0;
    int resizes = 0;
    int growths = 0;
    int shrinks = 0;
    int failResizeAt = 0; // the resize (from 1) that fails; 0 for none
};

TestHeap *g_heap = nullptr;
const size_t kHeader = 16;

char *RawAllocate(size_t size) {
    char *raw = static_cast<char *>(malloc(kHeader + size));
    if (!raw)
        abort();
    memcpy(raw, &size, sizeof size);
    return raw + kHeader;
}
size_t Capacity(const void *block) {
    size_t size;
    memcpy(&size, static_cast<const char *>(block) - kHeader, sizeof size);
    return size;
}
void RawRelease(void *block) { free(static_cast<char *>(block) - kHeader); }

void *TestAllocate(size_t size) {
    ++g_heap->allocations;
    return RawAllocate(size);
}
void *TestResize(void *block, size_t size) {
    if (++g_heap->resizes == g_heap->failResizeAt)
        return nullptr;
    size_t old = Capacity(block);
    if (size > old)
        ++g_heap->growths;
    if (size < old)
        ++g_heap->shrinks;
    char *moved = RawAllocate(size);
    memcpy(moved, block, old < size ? old : size);
    memset(block, 0xDD, old);
    RawRelease(block);
    return moved;
}
void TestRelease(void *block) {
    if (block)
        RawRelease(block);
}
const BlockAllocator kTestAllocator = {TestAllocate, TestResize, TestRelease};

// One file's content as the run holds it: the file's bytes and one NUL more.
struct FileBlock {
    ContentBlock block;
    explicit FileBlock(const std::string &file) {
        block.allocator = &kTestAllocator;
        block.size = file.size() + 1;
        block.data = RawAllocate(block.size);
        memcpy(block.data, file.data(), file.size());
        block.data[file.size()] = 0;
    }
    ~FileBlock() { RawRelease(block.data); }
    FileBlock(const FileBlock &) = delete;
    FileBlock &operator=(const FileBlock &) = delete;
    // What the run writes back: every byte but the last NUL.
    std::string file() const { return std::string(block.data, block.size - 1); }
    bool lastIsNul() const { return block.data[block.size - 1] == 0; }
    size_t capacity() const { return Capacity(block.data); }
};

struct CutCase {
    std::string text;
    const char *start;
    const char *end;
    const char *replacement;
    std::string expected;
    int count;
};

class CutRegionsTest : public ::testing::Test {
protected:
    void SetUp() override { g_heap = &heap_; }
    void TearDown() override { g_heap = nullptr; }
    // CutRegions, its regions added to `replaced_`, as a run adds up a
    // file's rules.
    int Cut(ContentBlock *block, const char *start, const char *end, const char *replacement) {
        size_t replaced = 0;
        int result = CutRegions(block, start, end, replacement, &replaced);
        replaced_ += static_cast<int>(replaced);
        return result;
    }
    // The block is exactly sized and was resized at most once each way,
    // through the allocator seam only.
    void ExpectFrugal(const FileBlock &b) {
        EXPECT_EQ(b.capacity(), b.block.size);
        EXPECT_LE(heap_.growths, 1);
        EXPECT_LE(heap_.shrinks, 1);
        EXPECT_EQ(heap_.resizes, heap_.growths + heap_.shrinks);
        EXPECT_EQ(heap_.allocations, 0);
    }
    // Each case cut on a fresh block and heap: text, count, the NUL after
    // it and a frugal heap.
    void ExpectCuts(std::span<const CutCase> cases) {
        for (const CutCase &c : cases) {
            SCOPED_TRACE(Show(c.text) + " " + c.start + " " + c.end + " " + c.replacement);
            heap_ = TestHeap();
            replaced_ = 0;
            FileBlock b(c.text);
            EXPECT_EQ(Cut(&b.block, c.start, c.end, c.replacement), 1);
            EXPECT_EQ(Show(b.file()), Show(c.expected));
            EXPECT_TRUE(b.lastIsNul());
            EXPECT_EQ(replaced_, c.count);
            ExpectFrugal(b);
        }
    }
    TestHeap heap_;
    int replaced_ = 0;
};

TEST_F(CutRegionsTest, Table) {
    const CutCase cases[] = {
        {"a[b]c[d]e", "[", "]", "", "ace", 2},
        {"x{Begin}1{END}y", "{begin}", "{end}", "", "xy", 1},
        {"abAB", "A", "b", "-", "--", 2},
        {"a[b]c[d]e", "[", "]", "(removed)", "a(removed)c(removed)e", 2},
        {"abab", "a", "b", "XY", "XYXY", 2},
        {"xaybz", "a", "b", "ab", "xabz", 1},
        {"a[b]c[d", "[", "]", "", "ac[d", 1},
        {"a]b[c]d", "[", "]", "", "a]bd", 1},
        {"a[]b", "[", "]", "", "ab", 1},
        {"x/*a/*b*/c*/y", "/*", "*/", "", "xc*/y", 1},
        {"[[]]", "[", "]", "#", "#]", 1},
        {"a%%b%%c%%d", "%%", "%%", "", "ac%%d", 1},
        {"xabay", "ab", "ba", "-", "xabay", 0},
        {"one two", "o", "o", "0", "0", 1},
        {"", "a", "b", "c", "", 0},
        // x, the katakana ヂ, y: ア as the start marker matches ヂ.
        {"\x78\x83\x61\x79", "\x83\x41", "y", "", "x", 1},
        // ア then bz: the match begins on the second byte of ア.
        {"\x83\x41\x62\x7A", "a", "z", "-", "\x83\x2D", 1},
        // A replacement longer than the markers on regions that shrink,
        // grow, and grow only at the very end.
        {"[a]xx[bbbbbbbb]y", "[", "]", "(xx)", "(xx)xx(xx)y", 2},
        {"[bbbbbbbb]xx[a]", "[", "]", "(xx)", "(xx)xx(xx)", 2},
        {"[abc]", "[", "]", "(xx)", "(xx)", 1},
        {"[]", "[", "]", "(xx)", "(xx)", 1},
        {"a[b]", "[", "]", "(long)", "a(long)", 1},
    };
    ExpectCuts(cases);
}

TEST_F(CutRegionsTest, LaterRuleSeesEarlierReplacements) {
    FileBlock b("a[b]c");
    ASSERT_EQ(Cut(&b.block, "[", "]", "{x}"), 1);
    EXPECT_EQ(b.file(), "a{x}c");
    ASSERT_EQ(Cut(&b.block, "{", "}", ""), 1);
    EXPECT_EQ(b.file(), "ac");
    EXPECT_EQ(replaced_, 2);
    EXPECT_EQ(b.capacity(), b.block.size);
}

TEST_F(CutRegionsTest, EmptyMarkerChangesNothing) {
    FileBlock b("a[b]c");
    EXPECT_EQ(Cut(&b.block, "", "]", "x"), 1);
    EXPECT_EQ(Cut(&b.block, "[", "", "x"), 1);
    EXPECT_EQ(b.file(), "a[b]c");
    EXPECT_EQ(replaced_, 0);
    EXPECT_EQ(heap_.resizes, 0);
}

TEST_F(CutRegionsTest, BytesAfterANulSurvive) {
    using namespace std::string_literals;
    const CutCase cases[] = {
        {"a[b]c\0x[y]z"s, "[", "]", "", "ac\0x[y]z"s, 1},
        {"a[b]c\0x[y]z"s, "[", "]", "(long)", "a(long)c\0x[y]z"s, 1},
        {"a[b]c\0x[y]z"s, "[", "]", "<>", "a<>c\0x[y]z"s, 1},
        {"[a]xx[bbbbbbbb]\0[t]"s, "[", "]", "(xx)", "(xx)xx(xx)\0[t]"s, 2},
        {"[a]\0\0"s, "[", "]", "", "\0\0"s, 1},
        {"\0[a]"s, "[", "]", "", "\0[a]"s, 0},
        // An end marker only after the NUL is not seen.
        {"[a\0]"s, "[", "]", "", "[a\0]"s, 0},
    };
    ExpectCuts(cases);
}

// A block need not end in a NUL of its own: the text ends at the first one.
// A block with none holds no text and is left alone.
TEST_F(CutRegionsTest, TextEndsAtTheBlocksFirstNul) {
    const char bytes[] = {'a', '[', 'b', ']', 'c', 0, 'x', ']'};
    ContentBlock block = {RawAllocate(sizeof bytes), sizeof bytes, &kTestAllocator};
    memcpy(block.data, bytes, sizeof bytes);
    EXPECT_EQ(Cut(&block, "[", "]", ""), 1);
    EXPECT_EQ(Show(std::string(block.data, block.size)), Show(std::string("ac\0x]", 5)));
    EXPECT_EQ(Capacity(block.data), block.size);

    memcpy(block.data, "[a]b[", 5);
    EXPECT_EQ(Cut(&block, "[", "]", "x"), 1);
    EXPECT_EQ(std::string(block.data, block.size), "[a]b[");
    RawRelease(block.data);
    EXPECT_EQ(replaced_, 1);
}

// A failed growth comes before any cut: the block is as it was and still
// the caller's to use.
TEST_F(CutRegionsTest, FailedGrowthCutsNothing) {
    FileBlock b("a[b]c[d]e[f]g");
    char *before = b.block.data;
    heap_.failResizeAt = 1;
    EXPECT_EQ(Cut(&b.block, "[", "]", "(xx)"), 0);
    EXPECT_EQ(b.block.data, before);
    EXPECT_EQ(b.file(), "a[b]c[d]e[f]g");
    EXPECT_EQ(b.block.size, b.capacity());
    EXPECT_EQ(replaced_, 0);

    EXPECT_EQ(Cut(&b.block, "[", "]", "(xx)"), 1);
    EXPECT_EQ(b.file(), "a(xx)c(xx)e(xx)g");
    EXPECT_EQ(replaced_, 3);
}

// A failed final shrink leaves every cut done in the larger block, with the
// size telling the content's length.
TEST_F(CutRegionsTest, FailedShrinkKeepsEveryCut) {
    FileBlock b("a{b}c{d}e{f}g");
    char *before = b.block.data;
    size_t oldSize = b.block.size;
    heap_.failResizeAt = 1;
    EXPECT_EQ(Cut(&b.block, "{", "}", ""), 0);
    EXPECT_EQ(b.block.data, before);
    EXPECT_EQ(b.capacity(), oldSize);
    EXPECT_EQ(b.file(), "aceg");
    EXPECT_TRUE(b.lastIsNul());
    EXPECT_EQ(replaced_, 3);

    // The next rule works on it and brings the block to its exact size.
    EXPECT_EQ(Cut(&b.block, "c", "e", ""), 1);
    EXPECT_EQ(b.file(), "ag");
    EXPECT_EQ(b.capacity(), b.block.size);
    EXPECT_EQ(replaced_, 4);
}

TEST_F(CutRegionsTest, FailedShrinkAfterGrowth) {
    using namespace std::string_literals;
    FileBlock b("[a]xx[bbbbbbbb]\0[t]"s);
    heap_.failResizeAt = 2;
    EXPECT_EQ(Cut(&b.block, "[", "]", "(xx)"), 0);
    EXPECT_EQ(heap_.growths, 1);
    EXPECT_EQ(Show(b.file()), Show("(xx)xx(xx)\0[t]"s));
    EXPECT_TRUE(b.lastIsNul());
    EXPECT_GT(b.capacity(), b.block.size);
    EXPECT_EQ(replaced_, 2);
}

std::string RandomBytes(std::mt19937 &rng, const std::string &alphabet, size_t length) {
    std::string s;
    for (size_t i = 0; i < length; ++i)
        s += alphabet[rng() % alphabet.size()];
    return s;
}

TEST_F(CutRegionsTest, AgreesWithReferenceOnRandomInput) {
    using namespace std::string_literals;
    const std::string textBytes = "aAbB[]x\x83\0"s;
    const std::string markerBytes = "aAbB[]x\x83";
    const std::string replacementBytes = "aAbB[]x\x83-";
    std::mt19937 rng(20240611);
    int cuts = 0, manyCuts = 0, grown = 0, shrunk = 0, failedGrowths = 0, failedShrinks = 0;
    int probed = 0, probedAfterNul = 0, probedYes = 0;
    for (int round = 0; round < 20000; ++round) {
        size_t length = rng() % 8 == 0 ? rng() % 400 : rng() % 40;
        std::string file = RandomBytes(rng, textBytes, length);
        // Mostly texts without a NUL of their own, so the rules see them whole.
        if (rng() % 4)
            for (char &c : file)
                if (c == 0)
                    c = 'x';
        size_t nul = file.find('\0');
        std::string text = file.substr(0, nul);
        std::string after = nul == std::string::npos ? "" : file.substr(nul);

        FileBlock b(file);
        replaced_ = 0;
        int expectedCount = 0;
        int rules = 1 + int(rng() % 3);
        for (int rule = 0; rule < rules; ++rule) {
            std::string start = RandomBytes(rng, markerBytes, 1 + rng() % 3);
            std::string end = RandomBytes(rng, markerBytes, 1 + rng() % 3);
            std::string replacement = RandomBytes(rng, replacementBytes, rng() % 9);
            SCOPED_TRACE(Show(file) + " rule " + std::to_string(rule) + ": " + Show(start) + " " +
                         Show(end) + " " + Show(replacement));
            std::string before = text;
            int expected = RefCut(text, start, end, replacement);

            // The probe on the file's bytes as a view holds them: no NUL at
            // the end of its length (the bytes after it could complete a
            // region), and any NUL inside ends the text.
            {
                std::string view = before + after + end;
                size_t viewLength = before.size() + after.size();
                ASSERT_EQ(HasRegion(view.data(), viewLength, start.c_str(), end.c_str()),
                          expected > 0 ? 1 : 0);
                probed += 1;
                probedAfterNul += !after.empty();
                probedYes += expected > 0;
            }

            // The same cut once more with the first resize failing.
            {
                FileBlock f(before + after);
                int saved = replaced_;
                replaced_ = 0;
                heap_ = TestHeap();
                heap_.failResizeAt = 1;
                int result = Cut(&f.block, start.c_str(), end.c_str(), replacement.c_str());
                bool cutAll = f.file() == text + after && replaced_ == expected;
                bool cutNone = f.file() == before + after && replaced_ == 0;
                ASSERT_TRUE(result ? cutAll : (cutAll || cutNone))
                    << "result " << result << " gave " << Show(f.file());
                ASSERT_TRUE(f.lastIsNul());
                failedGrowths += !result && cutNone;
                failedShrinks += !result && cutAll;
                replaced_ = saved;
            }

            heap_ = TestHeap();
            ASSERT_EQ(Cut(&b.block, start.c_str(), end.c_str(), replacement.c_str()), 1);
            ASSERT_EQ(Show(b.file()), Show(text + after));
            ASSERT_TRUE(b.lastIsNul());
            ASSERT_EQ(b.block.size, text.size() + after.size() + 1);
            ExpectFrugal(b);
            expectedCount += expected;
            manyCuts += expected >= 3;
            grown += heap_.growths;
            shrunk += heap_.shrinks;
        }
        ASSERT_EQ(replaced_, expectedCount);
        cuts += expectedCount;
    }
    // The inputs reached both ways of building the result, calls with many
    // regions, and both kinds of failed resize.
    EXPECT_GT(cuts, 10000);
    EXPECT_GT(manyCuts, 1000);
    EXPECT_GT(grown, 1000);
    EXPECT_GT(shrunk, 1000);
    EXPECT_GT(failedGrowths, 500);
    EXPECT_GT(failedShrinks, 500);
    EXPECT_GT(probedAfterNul, 5000);
    EXPECT_GT(probedYes, 5000);
    EXPECT_GT(probed - probedYes, 5000);
}

// The probe reads exactly `length` bytes: each text lies in a block of just
// that size, so that reading past it shows under AddressSanitizer.
struct ProbeCase {
    std::string text;
    const char *start;
    const char *end;
    int expected;
};

int Probe(const std::string &text, const char *start, const char *end) {
    char *exact = static_cast<char *>(malloc(text.size() ? text.size() : 1));
    memcpy(exact, text.data(), text.size());
    int result = HasRegion(exact, text.size(), start, end);
    free(exact);
    return result;
}

TEST(HasRegion, Table) {
    using namespace std::string_literals;
    const ProbeCase cases[] = {
        {"a[b]c", "[", "]", 1},
        {"a[b", "[", "]", 0},
        {"a[b]", "[", "]", 1},
        {"a]b[c", "[", "]", 0},
        {"x{Begin}1{END}y", "{begin}", "{end}", 1},
        {"xabay", "ab", "ba", 0},
        {"", "a", "b", 0},
        {"[a]", "", "]", 0},
        {"[a]", "[", "", 0},
        // Bytes that differ only in 0x20 but are no letters do not fold.
        {"`x@", "@", "`", 0},
        {"{x]", "[", "]", 0},
        {"\x83\x61y", "\x83\x41", "y", 1},
        // The text ends at its first NUL.
        {"a[b\0]c"s, "[", "]", 0},
        {"\0[a]"s, "[", "]", 0},
        {"[a]\0[b]"s, "[", "]", 1},
        {"[a\0b]\0[c]"s, "[", "]", 0},
    };
    for (const ProbeCase &c : cases) {
        SCOPED_TRACE(Show(c.text) + " " + c.start + " " + c.end);
        EXPECT_EQ(Probe(c.text, c.start, c.end), c.expected);
    }
}

// A region at every offset, in texts cut short at every length, among
// bytes that pass the first byte's test and often the second's too.
TEST(HasRegion, EveryOffsetAndLength) {
    const std::string region = "CuT-x-END";
    for (size_t offset = 0; offset < 40; ++offset) {
        std::string full;
        for (size_t i = 0; i < offset; ++i)
            full += "cCuU"[i % 4];
        full += region;
        full += "cutCUT";
        for (size_t length = 0; length <= full.size(); ++length) {
            SCOPED_TRACE(Show(full.substr(0, length)));
            ASSERT_EQ(Probe(full.substr(0, length), "cut-", "end"),
                      length >= offset + region.size() ? 1 : 0);
            ASSERT_EQ(Probe(full.substr(0, length), "-", "d"),
                      length >= offset + region.size() ? 1 : 0);
        }
    }
}

TEST(FindNoCaseRandom, AgreesWithReference) {
    const std::string bytes = "aAbB[]x\x83";
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        std::string text = RandomBytes(rng, bytes, rng() % 30);
        std::string pattern = RandomBytes(rng, bytes, rng() % 4);
        size_t from = text.empty() ? 0 : rng() % (text.size() + 1);
        SCOPED_TRACE(Show(text) + " from " + std::to_string(from) + " " + Show(pattern));
        const char *found = FindNoCase(text.c_str() + from, pattern.c_str());
        size_t expected = RefFind(text, from, pattern);
        ASSERT_EQ(found ? size_t(found - text.c_str()) : std::string::npos, expected);
    }
}

} // namespace
