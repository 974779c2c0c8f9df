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

} // namespace
