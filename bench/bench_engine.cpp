// Region cutting on a 16 MiB text. The cost should be the text's length
// plus a small constant per region, never their product (BM_CutOneAtATime
// shows the product), a text without a match should scan at about the
// speed of memchr, and texts built against the search (BM_HardText) should
// cost a small multiple of that scan, never the text's length times the
// marker's.
#include <stdlib.h>
#include <string.h>

#include <string>

#include <benchmark/benchmark.h>

#include "bench/engine_text.h"
#include "engine/engine.h"

namespace {

ContentBlock CopyBlock(const std::string &text) {
    ContentBlock block = {static_cast<char *>(malloc(text.size() + 1)), text.size() + 1,
                          &g_standardAllocator};
    memcpy(block.data, text.c_str(), text.size() + 1);
    return block;
}

// Arguments: the number of regions, and the replacement (0: cut out, which
// shrinks in place; 1: a longer text, which grows the block first).
typedef int (*CutFunction)(ContentBlock *, const char *, const char *, const char *, size_t *);

// Times `cut` on fresh copies of a text with state.range(0) regions; the
// copy and its release are not timed.
void TimeCuts(benchmark::State &state, CutFunction cut, const char *replacement) {
    std::string text = MakeText(size_t(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        ContentBlock block = CopyBlock(text);
        state.ResumeTiming();
        size_t replaced = 0;
        if (!cut(&block, kStart, kEnd, replacement, &replaced))
            state.SkipWithError("resize failed");
        benchmark::DoNotOptimize(block.data);
        state.PauseTiming();
        free(block.data);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextSize));
    state.counters["regions"] = double(state.range(0));
}

void BM_CutRegions(benchmark::State &state) {
    auto cut = [](ContentBlock *block, const char *start, const char *end, const char *replacement,
                  size_t *replaced) { return CutRegions(block, start, end, replacement, replaced); };
    TimeCuts(state, cut, state.range(1) ? "<p>a longer replacement text</p>" : "");
}
BENCHMARK(BM_CutRegions)
    ->ArgsProduct({benchmark::CreateRange(1 << 8, 1 << 18, 4), {0, 1}})
    ->Unit(benchmark::kMillisecond);

// For contrast, the way of one cut at a time: every cut moves the whole tail
// and resizes the block, so the cost per byte grows with the regions.
bool Resize(ContentBlock *block, size_t size) {
    void *resized = block->allocator->resize(block->data, size);
    if (!resized)
        return false;
    block->data = static_cast<char *>(resized);
    block->size = size;
    return true;
}

int CutOneAtATime(ContentBlock *block, const char *start, const char *end,
                  const char *replacement, size_t *replaced) {
    *replaced = 0;
    size_t startLength = strlen(start), endLength = strlen(end);
    size_t replacementLength = strlen(replacement);
    size_t size = strlen(block->data) + 1, position = 0;
    for (;;) {
        const char *s = FindNoCase(block->data + position, start);
        const char *e = s ? FindNoCase(s + startLength, end) : nullptr;
        if (!e)
            return 1;
        size_t at = size_t(s - block->data), length = size_t(e - s) + endLength;
        ptrdiff_t d = ptrdiff_t(replacementLength) - ptrdiff_t(length);
        size += size_t(d);
        if (d > 0 && !Resize(block, size))
            return 0;
        OpenGap(block->data + at + length, d);
        memcpy(block->data + at, replacement, replacementLength);
        if (d < 0 && !Resize(block, size))
            return 0;
        ++*replaced;
        position = at + replacementLength;
    }
}

void BM_CutOneAtATime(benchmark::State &state) { TimeCuts(state, CutOneAtATime, ""); }
BENCHMARK(BM_CutOneAtATime)
    ->RangeMultiplier(4)
    ->Range(1 << 4, 1 << 10)
    ->Unit(benchmark::kMillisecond);

// No start marker in the text: one scan for its first two bytes, a letter
// in both cases. The text is left as it was, so no copy is needed. The
// third start marker begins with a letter that is frequent in the text
// (about one byte in 30), as a marker's first letter is in real prose.
void BM_CutRegionsNoMatch(benchmark::State &state) {
    static const char *const starts[] = {"<start", "Q-start", "D-start"};
    static const char *const labels[] = {"symbol", "letter", "frequent letter"};
    std::string text = MakeText(0);
    ContentBlock block = CopyBlock(text);
    const char *start = starts[state.range(0)];
    for (auto _ : state) {
        size_t replaced = 0;
        CutRegions(&block, start, "end", "", &replaced);
        benchmark::DoNotOptimize(block.data);
    }
    free(block.data);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextSize));
    state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_CutRegionsNoMatch)->DenseRange(0, 2);

// Texts built against the search, each beside a plain one where the start
// marker never occurs (case 0). None has a region, so the block is searched
// again unchanged. Arguments: the case, and 0 for CutRegions or 1 for
// HasRegion.
struct HardCase {
    const char *label;
    std::string unit; // repeated to fill the text
    std::string start, end;
};

std::string Repeat(const std::string &unit, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i)
        s += unit;
    return s;
}

// Random letters from "aAbB", the same for each seed.
std::string RandomLetters(uint32_t seed, size_t length) {
    std::string s;
    for (size_t i = 0; i < length; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s += "aAbB"[seed >> 30];
    }
    return s;
}

const HardCase &GetHardCase(size_t which) {
    static const HardCase cases[] = {
        {"no start marker", "", "<start", "end"},
        // Every position passes the first two bytes and fails at the last.
        {"a* against a{254}b", "a", Repeat("a", 254) + "b", "end"},
        // Period 3 marker, near misses of 254 bytes at every third position.
        {"periodic", Repeat("aBc", 84) + "abD", Repeat("AbC", 85), "end"},
        // A start marker at every byte, the end marker a near miss everywhere.
        {"start everywhere, no end", "a", "a", Repeat("a", 254) + "b"},
        // The first two bytes of both markers every few bytes, failing soon after.
        {"many candidates", "<!-- x ", "<!--ad-->", "<!--/ad-->"},
        {"a* against a{999}b", "a", Repeat("a", 999) + "b", "end"},
        // Random a and b in either case: one position in four passes any two
        // bytes of the marker, and most fail within a few bytes.
        {"random ab against random ab", RandomLetters(1, 1 << 16), RandomLetters(2, 255), "end"},
    };
    return cases[which];
}

void BM_HardText(benchmark::State &state) {
    const HardCase &c = GetHardCase(size_t(state.range(0)));
    std::string text = c.unit.empty() ? MakeText(0) : Repeat(c.unit, kTextSize / c.unit.size());
    text.resize(kTextSize, '.');
    ContentBlock block = CopyBlock(text);
    for (auto _ : state) {
        if (state.range(1) == 0) {
            size_t replaced = 0;
            CutRegions(&block, c.start.c_str(), c.end.c_str(), "", &replaced);
            if (replaced)
                state.SkipWithError("the text has a region");
        } else if (HasRegion(block.data, kTextSize, c.start.c_str(), c.end.c_str())) {
            state.SkipWithError("the text has a region");
        }
        benchmark::DoNotOptimize(block.data);
    }
    free(block.data);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextSize));
    state.SetLabel(std::string(c.label) + (state.range(1) ? ", HasRegion" : ", CutRegions"));
}
BENCHMARK(BM_HardText)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 6, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The yardstick: memchr over the same text.
void BM_Memchr(benchmark::State &state) {
    std::string text = MakeText(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(memchr(text.data(), '<', text.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextSize));
}
BENCHMARK(BM_Memchr);

} // namespace
