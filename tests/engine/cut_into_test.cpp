// The cut read from a text that stays in place: byte for byte what
// CutRegions makes of the same bytes, on the table of the cut's cases and on
// random inputs, NULs included; a sink that fails stops it.
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"

namespace {

int Append(const char *piece, size_t length, void *context) {
    static_cast<std::string *>(context)->append(piece, length);
    return 1;
}

// CutRegions on a block holding `file`; the bytes it leaves and the count.
std::string CutInBlock(const std::string &file, const std::string &start, const std::string &end,
                       const std::string &replacement, size_t *count) {
    ContentBlock block = {static_cast<char *>(malloc(file.size() + 1)), file.size() + 1,
                          &g_standardAllocator};
    memcpy(block.data, file.data(), file.size());
    block.data[file.size()] = 0;
    EXPECT_EQ(CutRegions(&block, start.c_str(), end.c_str(), replacement.c_str(), count), 1);
    std::string result(block.data, block.size - 1);
    free(block.data);
    return result;
}

// The text given exactly `length` bytes, in a block of that size, so that
// reading past it shows under AddressSanitizer.
std::string CutFromView(const std::string &file, const std::string &start, const std::string &end,
                        const std::string &replacement, size_t *count) {
    char *exact = static_cast<char *>(malloc(file.size() ? file.size() : 1));
    memcpy(exact, file.data(), file.size());
    std::string out;
    EXPECT_EQ(CutRegionsInto(exact, file.size(), start.c_str(), end.c_str(), replacement.c_str(),
                             Append, &out, count),
              1);
    free(exact);
    return out;
}

TEST(CutRegionsInto, MakesWhatTheCutInABlockMakes) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        const char *start, *end, *replacement;
    };
    const Case cases[] = {
        {"a[b]c[d]e", "[", "]", ""},
        {"x{Begin}1{END}y", "{begin}", "{end}", ""},
        {"a[b]c[d]e", "[", "]", "(removed)"},
        {"xaybz", "a", "b", "ab"},
        {"a[b]c[d", "[", "]", ""},
        {"xabay", "ab", "ba", "-"},
        {"one two", "o", "o", "0"},
        {"", "a", "b", "c"},
        {"\x83\x41\x62\x7A", "a", "z", "-"},
        {"a[b]c\0x[y]z"s, "[", "]", ""},
        {"[a\0]"s, "[", "]", ""},
        {"\0[a]"s, "[", "]", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        size_t inBlock = 0, fromView = 0;
        EXPECT_EQ(CutFromView(c.text, c.start, c.end, c.replacement, &fromView),
                  CutInBlock(c.text, c.start, c.end, c.replacement, &inBlock));
        EXPECT_EQ(fromView, inBlock);
    }
}

TEST(CutRegionsInto, AgreesWithTheBlockOnRandomInput) {
    using namespace std::string_literals;
    const std::string bytes = "aAbB[]x\x83\0"s;
    std::mt19937 rng(99);
    auto random = [&](const std::string &alphabet, size_t length) {
        std::string s;
        for (size_t i = 0; i < length; ++i)
            s += alphabet[rng() % alphabet.size()];
        return s;
    };
    size_t cuts = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = random(bytes, rng() % 60);
        if (rng() % 3)
            for (char &c : text)
                if (c == 0)
                    c = 'x';
        std::string start = random(bytes.substr(0, 8), 1 + rng() % 3);
        std::string end = random(bytes.substr(0, 8), 1 + rng() % 3);
        std::string replacement = random(bytes.substr(0, 8), rng() % 6);
        size_t inBlock = 0, fromView = 0;
        std::string expected = CutInBlock(text, start, end, replacement, &inBlock);
        ASSERT_EQ(CutFromView(text, start, end, replacement, &fromView), expected)
            << text << " " << start << " " << end << " " << replacement;
        ASSERT_EQ(fromView, inBlock);
        cuts += fromView;
    }
    EXPECT_GT(cuts, 5000u);
}

TEST(CutRegionsInto, StopsWhenTheSinkFails) {
    int calls = 0;
    auto failSecond = [](const char *, size_t, void *context) {
        return ++*static_cast<int *>(context) < 2 ? 1 : 0;
    };
    size_t replaced = 0;
    EXPECT_EQ(CutRegionsInto("a[b]c[d]e", 9, "[", "]", "-", failSecond, &calls, &replaced), 0);
    EXPECT_EQ(calls, 2);
}

// Whether `marker` occurs in the text of `result` (before its first NUL).
bool OccursInText(const std::string &result, const std::string &marker) {
    return FindNoCase(result.c_str(), marker.c_str()) != nullptr;
}

// The cut from a view watching for `markers`: what it gives out, and what
// the watch saw.
std::string CutWatching(const std::string &file, const std::string &start, const std::string &end,
                        const std::string &replacement, const std::vector<std::string> &markers,
                        int *seen) {
    std::vector<const char *> pointers;
    for (const std::string &m : markers)
        pointers.push_back(m.c_str());
    MarkerWatch watch = {pointers.data(), pointers.size(), 0};
    char *exact = static_cast<char *>(malloc(file.size() ? file.size() : 1));
    memcpy(exact, file.data(), file.size());
    std::string out;
    size_t count = 0;
    EXPECT_EQ(CutRegionsInto(exact, file.size(), start.c_str(), end.c_str(), replacement.c_str(),
                             Append, &out, &count, &watch),
              1);
    free(exact);
    *seen = watch.seen;
    return out;
}

// A marker is seen where it lies in a kept span, in a replacement, or
// across the bounds of the pieces (a replacement and the text around it,
// several short pieces), without regard to case, and never in what the
// cut took out or after the result's first NUL.
TEST(CutRegionsInto, WatchSeesMarkersInTheResultAcrossPieces) {
    using namespace std::string_literals;
    struct Case {
        const char *name;
        std::string text;
        const char *replacement;
        std::vector<std::string> markers;
        bool seen;
    };
    const Case cases[] = {
        {"in a kept span", "a[x]b<mark>c", "", {"<mark>"}, true},
        {"in the replacement", "a[x]b", "<MARK>", {"<mark>"}, true},
        {"replacement, then text", "a[x]ark>c", "<m", {"<mark>"}, true},
        {"text, then replacement", "a<ma[x]c", "rk>", {"<mark>"}, true},
        {"text, replacement, text", "a<m[x]rk>c", "a", {"<mark>"}, true},
        {"across regions next to each other", "<[1][2][3]>", "a", {"<aaa>"}, true},
        {"across kept spans of an empty replacement", "<ma[x]rk>", "", {"<mark>"}, true},
        {"case folds across a bound", "[x]ARK>", "<m", {"<mark>"}, true},
        {"the second of several", "a[x]ark>", "<m", {"zz", "<mark>"}, true},
        {"only in what was cut", "a[<mark>]b", "", {"<mark>"}, false},
        {"only across a region's start", "za[x]b", "", {"a[x"}, false},
        {"replacement and text that do not join", "<m[x]rk>", "Z", {"<mark>"}, false},
        {"cut short by the end", "a[x]<mar", "", {"<mark>"}, false},
        {"after the result's NUL", "a[x]b\0<mark>"s, "", {"<mark>"}, false},
        {"across the result's NUL", "a[x]<ma\0rk>"s, "", {"<mark>"}, false},
        {"no region, marker in the text", "a<mark>", "", {"<mark>"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int seen = -1;
        std::string out = CutWatching(c.text, "[", "]", c.replacement, c.markers, &seen);
        size_t count = 0;
        EXPECT_EQ(out, CutInBlock(c.text, "[", "]", c.replacement, &count));
        EXPECT_EQ(seen, c.seen ? 1 : 0);
    }
}

// Against the result made in a block: the watch sees a marker exactly when
// it occurs in the result's text, on random inputs with short pieces, so
// that occurrences across bounds are common.
TEST(CutRegionsInto, WatchAgreesWithASearchOfTheResult) {
    using namespace std::string_literals;
    const std::string bytes = "aAbB[]\0"s;
    std::mt19937 rng(7);
    auto random = [&](const std::string &alphabet, size_t length) {
        std::string s;
        for (size_t i = 0; i < length; ++i)
            s += alphabet[rng() % alphabet.size()];
        return s;
    };
    size_t seenCount = 0, straddles = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = random(bytes, rng() % 40);
        if (rng() % 4)
            for (char &c : text)
                if (c == 0)
                    c = 'a';
        std::string replacement = random("aAbB", rng() % 4);
        std::vector<std::string> markers;
        for (size_t k = 1 + rng() % 3; k > 0; --k)
            markers.push_back(random("aAbB", 1 + rng() % 5));
        int seen = -1;
        std::string out = CutWatching(text, "[", "]", replacement, markers, &seen);
        size_t count = 0;
        ASSERT_EQ(out, CutInBlock(text, "[", "]", replacement, &count));
        bool expected = false, inPieces = false;
        for (const std::string &m : markers) {
            expected = expected || OccursInText(out, m);
            inPieces = inPieces || OccursInText(replacement, m);
        }
        ASSERT_EQ(seen, expected ? 1 : 0) << text << " -> " << out << " / " << replacement;
        seenCount += seen;
        // Seen, though neither in the text before the cut nor in the
        // replacement: made by the cut's joins.
        bool inText = false;
        for (const std::string &m : markers)
            inText = inText || OccursInText(text, m);
        straddles += expected && !inPieces && !inText;
    }
    EXPECT_GT(seenCount, 2000u);
    EXPECT_GT(straddles, 200u);
}

// Too many markers, or one too long to watch for, count as seen: the caller
// then looks at the result itself.
TEST(CutRegionsInto, WatchTakesWhatItCannotWatchForAsSeen) {
    int seen = 0;
    std::vector<std::string> many(kMostWatched + 1, "zz");
    EXPECT_EQ(CutWatching("a[b]c", "[", "]", "", many, &seen), "ac");
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(CutWatching("a[b]c", "[", "]", "", {std::string(kLongestWatched + 1, 'z')}, &seen),
              "ac");
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(CutWatching("a[b]c", "[", "]", "", {std::string(kLongestWatched, 'z')}, &seen), "ac");
    EXPECT_EQ(seen, 0);
}

} // namespace
