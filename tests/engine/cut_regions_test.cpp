// Region cutting and the read-only probe for a region, checked against a
// table of cases, against a plain per-region reference on random inputs,
// and under failing resizes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "tests/testkit/plain_find.h"

namespace {

// The per-region algorithm, written plainly over std::string: one search,
// one cut, one search on from just after the replacement.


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

// A long text shown by its start and length, for traces.
std::string Brief(const std::string &bytes) {
    if (bytes.size() <= 400)
        return Show(bytes);
    return Show(bytes.substr(0, 60)) + "... (" + std::to_string(bytes.size()) + " bytes)";
}

// `unit` repeated from its byte `phase` on to `length` bytes, each letter
// in a random case.
std::string Periodic(std::mt19937 &rng, const std::string &unit, size_t phase, size_t length) {
    std::string s;
    for (size_t i = 0; i < length; ++i) {
        char c = unit[(phase + i) % unit.size()];
        s += c >= 'a' && c <= 'z' && rng() % 2 ? char(c - 0x20) : c;
    }
    return s;
}

// Markers and texts built against the search: both repeat one short unit,
// so that every position of the text passes the first bytes' filter, and a
// marker often has a byte changed, mostly near its end, so that it fails
// late, or near its start (b then a{20}). Markers are short, long, or
// longer than any the settings allow.
std::string HardMarker(std::mt19937 &rng, const std::string &unit) {
    static const size_t lengths[] = {1, 2, 3, 5, 8, 9, 13, 21, 40, 254, 255, 256, 1000};
    size_t length = lengths[rng() % (sizeof lengths / sizeof *lengths)];
    std::string marker = Periodic(rng, unit, rng() % unit.size(), length);
    for (int changes = int(rng() % 3); changes > 0; --changes) {
        size_t near = rng() % (length < 4 ? length : 4);
        size_t at = rng() % 4 == 0 ? rng() % length : rng() % 3 ? length - 1 - near : near;
        marker[at] = marker[at] == 'b' || marker[at] == 'B' ? 'a' : 'b';
    }
    return marker;
}

// Thousands of candidates that fail on the marker's third byte: the search
// has turned from the filter to its worst-case method by the end of them.
std::string Poison(const std::string &marker) {
    std::string poison;
    for (int i = 0; marker.size() > 2 && i < 1400; ++i)
        poison += marker.substr(0, 2) + "\x01";
    return poison;
}

// The unit repeated, bytes changed here and there (rarely to a NUL), and
// copies of some rules' regions put in, at the very end too. Half of the
// texts begin with poison for the first rule's start marker, then that
// marker, then poison for its end marker, so that both searches of that
// rule meet the rest of the text with the worst-case method.
std::string HardText(std::mt19937 &rng, const std::string &unit,
                     const std::vector<std::string> &markers) {
    std::string text = Periodic(rng, unit, 0, 100 + rng() % 2000);
    for (size_t changes = rng() % (text.size() / (1 + rng() % 64)); changes > 0; --changes)
        text[rng() % text.size()] = "abx\x83\0"[rng() % 5];
    for (size_t i = 0; i + 1 < markers.size(); i += 2) {
        if (rng() % 2)
            continue;
        std::string region = markers[i] + Periodic(rng, unit, 0, rng() % 20) + markers[i + 1];
        text.insert(rng() % 3 ? rng() % (text.size() + 1) : text.size(), region);
    }
    if (rng() % 2)
        text = Poison(markers[0]) + markers[0] + Poison(markers[1]) + text;
    return text;
}

TEST_F(CutRegionsTest, AgreesWithReferenceOnRandomInput) {
    using namespace std::string_literals;
    const std::string textBytes = "aAbB[]x\x83\0"s;
    const std::string markerBytes = "aAbB[]x\x83";
    const std::string replacementBytes = "aAbB[]x\x83-";
    std::mt19937 rng(20240611);
    int cuts = 0, manyCuts = 0, grown = 0, shrunk = 0, failedGrowths = 0, failedShrinks = 0;
    int probed = 0, probedAfterNul = 0, probedYes = 0, hardCuts = 0, hardLong = 0;
    for (int round = 0; round < 20000; ++round) {
        // One round in twenty on inputs built against the search.
        bool hard = round % 20 == 0;
        std::string unit = RandomBytes(rng, "aab", 1 + rng() % 6);
        int rules = 1 + int(rng() % 3);
        std::vector<std::string> markers; // each rule's start and end
        for (int i = 0; i < 2 * rules; ++i)
            markers.push_back(hard ? HardMarker(rng, unit)
                                   : RandomBytes(rng, markerBytes, 1 + rng() % 3));
        size_t length = rng() % 8 == 0 ? rng() % 400 : rng() % 40;
        std::string file =
            hard ? HardText(rng, unit, markers) : RandomBytes(rng, textBytes, length);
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
        for (int rule = 0; rule < rules; ++rule) {
            const std::string &start = markers[2 * rule], &end = markers[2 * rule + 1];
            std::string replacement = RandomBytes(rng, replacementBytes, rng() % 9);
            SCOPED_TRACE("round " + std::to_string(round) + ": " + Brief(file) + " rule " +
                         std::to_string(rule) + ": " + Brief(start) + " " + Brief(end) + " " +
                         Show(replacement));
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
            ASSERT_TRUE(b.file() == text + after)
                << Show(b.file()) << " instead of " << Show(text + after);
            ASSERT_TRUE(b.lastIsNul());
            ASSERT_EQ(b.block.size, text.size() + after.size() + 1);
            ExpectFrugal(b);
            expectedCount += expected;
            manyCuts += expected >= 3;
            hardCuts += hard ? expected : 0;
            hardLong += hard && expected > 0 && start.size() + end.size() >= 255;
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
    EXPECT_GT(hardCuts, 5000);
    EXPECT_GT(hardLong, 100);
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

std::string Repeat(const std::string &unit, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i)
        s += unit;
    return s;
}

// Where the text's first region ends, by the reference; npos for none. A
// prefix of the text holds a region exactly when it holds this one: an
// earlier start or end occurrence would end earlier.
size_t RefFirstRegionEnd(const std::string &text, const std::string &start,
                         const std::string &end) {
    size_t s = RefFind(text, 0, start);
    size_t e = s == std::string::npos ? s : RefFind(text, s + start.size(), end);
    return e == std::string::npos ? e : e + end.size();
}

// CutRegions on the whole text and HasRegion on it cut short at each of
// its last few hundred lengths, both against the reference.
void ExpectAgreement(const std::string &text, const std::string &start, const std::string &end) {
    std::string expected = text;
    int count = RefCut(expected, start, end, "-");
    FileBlock b(text);
    size_t replaced = 0;
    ASSERT_EQ(CutRegions(&b.block, start.c_str(), end.c_str(), "-", &replaced), 1);
    ASSERT_TRUE(b.file() == expected) << Brief(b.file()) << " instead of " << Brief(expected);
    ASSERT_EQ(replaced, size_t(count));
    size_t firstEnd = RefFirstRegionEnd(text, start, end);
    for (size_t length = text.size() > 300 ? text.size() - 300 : 0; length <= text.size();
         ++length)
        ASSERT_EQ(Probe(text.substr(0, length), start.c_str(), end.c_str()),
                  firstEnd <= length ? 1 : 0)
            << "length " << length;
}

// Searches built against the filter and against Two-Way's shifts, each as
// it is, after poison for the start marker (so that its search meets the
// text with the worst-case method) and after a start marker and poison for
// the end marker (the same for the end marker's search).
TEST_F(CutRegionsTest, HardSearchesAgreeWithReference) {
    struct Row {
        std::string text, start, end;
    };
    const std::string a254b = Repeat("a", 254) + "b";
    const Row rows[] = {
        // Period 2: after the left part fails, one period on, the byte
        // just past the earlier attempt differs.
        {"bBAbAbabaBaaa]", "aBaBaBaBaBa", "]"},
        // The critical point of b then a{20} comes from the reversed byte
        // order; a shift from the other would pass the occurrence at 8.
        {"bAaaaaaaBaaaaaaAaaaaaaaaaaaaaaaa]", "B" + Repeat("a", 20), "]"},
        // Not periodic: after the left part fails, nothing at the next
        // place is known to match.
        {"baaabbaabababaababa]", "ababbaababa", "]"},
        // aaaab and aAaA mixes, matched at the very end.
        {Repeat("aAaA", 30) + "aaAAb]", "AaAab", "]"},
        {Repeat("aA", 40) + "b]", "aAaAaAaAaAb", "]"},
        // A 255-byte marker of period 2 among near misses, at the very end.
        {Repeat(Repeat("ab", 126) + "b", 4) + Repeat("aB", 127) + "a]", Repeat("Ab", 127) + "a",
         "]"},
        // Long markers after thousands of near misses, and one that begins
        // at the text's last possible place without an end after it.
        {Repeat("a", 3000) + a254b + "]", a254b, "]"},
        {"[" + Repeat("a", 3000) + a254b, "[", a254b},
        {Repeat("a", 3000) + a254b, a254b, "]"},
        {Repeat("A", 2500) + Repeat("a", 999) + "B]", Repeat("a", 999) + "b", "]"},
        // Markers as long as the text, and longer.
        {Repeat("a", 299), Repeat("a", 300), "]"},
        {Repeat("a", 300) + "]", Repeat("a", 300), "]"},
        {"[" + Repeat("a", 999), "[", Repeat("a", 1000)},
    };
    for (const Row &row : rows) {
        const std::string leads[] = {"", Poison(row.start), row.start + Poison(row.end)};
        for (const std::string &lead : leads) {
            SCOPED_TRACE(Brief(lead + row.text) + " " + Brief(row.start) + " " + Brief(row.end));
            ExpectAgreement(lead + row.text, row.start, row.end);
        }
    }
}

// A flood of candidates that fail, then a region at the very end, for every
// length of the flood: wherever the search turns from the filter to its
// worst-case method, it neither skips nor invents an occurrence.
TEST_F(CutRegionsTest, FloodOfEveryLength) {
    struct Row {
        std::string lead, unit, tail, start, end;
        size_t most; // flood lengths
    };
    const std::string a20b = Repeat("a", 20) + "b", a254b = Repeat("a", 254) + "b";
    const Row rows[] = {
        {"", "aA", "aab]", "aab", "]", 1200},
        {"", "a", a20b + "]", a20b, "]", 600},
        {"", "a", a254b + "]", a254b, "]", 300},
        {"[", "Aa", "aab", "[", "aab", 1200},
        {"", "ab", "abc]", "ABabc", "]", 1600},
    };
    for (const Row &row : rows)
        for (size_t length = 0; length <= row.most; ++length) {
            SCOPED_TRACE(Brief(row.start) + " after " + std::to_string(length) + " bytes");
            std::string text = row.lead + Repeat(row.unit, length).substr(0, length) + row.tail;
            std::string expected = text;
            int count = RefCut(expected, row.start, row.end, "-");
            FileBlock b(text);
            size_t replaced = 0;
            ASSERT_EQ(CutRegions(&b.block, row.start.c_str(), row.end.c_str(), "-", &replaced), 1);
            ASSERT_EQ(b.file(), expected);
            ASSERT_EQ(replaced, size_t(count));
            ASSERT_EQ(Probe(text, row.start.c_str(), row.end.c_str()), count > 0 ? 1 : 0);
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
