// Region cutting on a 16 MiB text. The cost should be the text's length
// plus a small constant per region, never their product (BM_CutOneAtATime
// shows the product), a text without a match should scan at about the
// speed of memchr, and texts built against the search (BM_HardText) should
// cost a small multiple of that scan, never the text's length times the
// marker's.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/engine_text.h"
#include "engine/engine.h"
#include "engine/rules.h"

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

// Several rules on one text, rule after rule (as the run did: one pass a
// rule) against RuleSet (one look for every rule's markers, a pass more
// for each rule that cuts). Arguments: the case, and the way: 0 CutRegions
// for each rule on a block, 1 RuleSet::Apply on a block, 2 HasRegion for
// each rule up to the first that finds a region (the run's old look at a
// mapped file), 3 RuleSet::Find. A case that cuts times fresh copies.
struct RulesCase {
    const char *label;
    std::string text;
    std::vector<std::string> starts, ends;
    std::vector<RuleText> rules;
};

std::string TwoDigits(int k) { return std::string(1, char('0' + k / 10)) + char('0' + k % 10); }

// Prose with a near miss of the rules' start markers every 64 bytes or so:
// "<!--note-" and two digits that no rule has, or a rule's number without
// its "-->".
std::string NearMisses() {
    static const char prose[] = "Lorem ipsum dolor sit amet, consectetur adipiscing elit. ";
    std::string text;
    text.reserve(kTextSize + 64);
    for (int i = 0; text.size() < kTextSize; ++i) {
        text.append(prose, sizeof prose - 1);
        text += i % 2 ? "<!--note-" + TwoDigits(21 + i % 79) + "-->" : "<!--note-" + TwoDigits(1 + i % 20) + " ";
    }
    text.resize(kTextSize, '.');
    return text;
}

RulesCase MakeRulesCase(size_t which) {
    RulesCase c;
    auto twenty = [&](const char *label) {
        c.label = label;
        for (int k = 1; k <= 20; ++k) {
            c.starts.push_back("<!--note-" + TwoDigits(k) + "-->");
            c.ends.push_back("<!--/note-" + TwoDigits(k) + "-->");
        }
    };
    switch (which) {
    case 0: // no region: every file's usual case
        twenty("20 rules, near misses, no region");
        c.text = NearMisses();
        break;
    case 1: { // one rule cuts 256 regions
        twenty("20 rules, near misses, one cuts");
        c.text = NearMisses();
        std::string region = c.starts[4] + "hidden" + c.ends[4];
        for (size_t r = 1; r <= 256; ++r)
            c.text.replace(r * (kTextSize / 257), region.size(), region);
        break;
    }
    case 2: // the automaton's worst: a marker's prefix at every byte
        c.label = "20 rules, a* against a{k}b";
        c.text.assign(kTextSize, 'a');
        for (int k = 0; k < 20; ++k) {
            c.starts.push_back(std::string(235 + k, 'a') + "b"); // up to 255 bytes
            c.ends.push_back(std::string(1 + k, 'a') + "c");
        }
        break;
    case 3: // random a/b against 20 random 255-byte a/b markers
        c.label = "20 rules, random ab";
        c.text = RandomLetters(1, kTextSize);
        for (int k = 0; k < 20; ++k) {
            c.starts.push_back(RandomLetters(2 + uint32_t(k), 255));
            c.ends.push_back(RandomLetters(40 + uint32_t(k), 255));
        }
        break;
    case 4: // one rule: the set falls back to the rule's own search
        c.label = "one rule, no region";
        c.text = NearMisses();
        c.starts = {"<!--note-05-->"};
        c.ends = {"<!--/note-05-->"};
        break;
    default: // two rules on prose without a near miss: two fast scans or one look
        c.label = "two rules, prose, no region";
        c.text = MakeText(0);
        c.starts = {"<!--ad-->", "OPEN-NOTE"};
        c.ends = {"<!--/ad-->", "CLOSE-NOTE"};
        break;
    }
    for (size_t k = 0; k < c.starts.size(); ++k)
        c.rules.push_back({c.starts[k].c_str(), c.ends[k].c_str(), ""});
    return c;
}

void BM_Rules(benchmark::State &state) {
    const RulesCase c = MakeRulesCase(size_t(state.range(0)));
    const RuleSet set(c.rules.data(), c.rules.size());
    const int way = int(state.range(1));
    ContentBlock kept = CopyBlock(c.text);
    uint64_t regions = 0;
    for (auto _ : state) {
        ContentBlock block = kept;
        if (way < 2 && state.range(0) == 1) {
            state.PauseTiming();
            block = CopyBlock(c.text);
            state.ResumeTiming();
        }
        regions = 0;
        if (way == 0) {
            for (const RuleText &r : c.rules) {
                size_t replaced = 0;
                CutRegions(&block, r.start, r.end, r.replacement, &replaced);
                regions += replaced;
            }
        } else if (way == 1) {
            set.Apply(&block, 0, nullptr, &regions);
        } else if (way == 2) {
            for (const RuleText &r : c.rules)
                if (HasRegion(block.data, block.size, r.start, r.end)) {
                    ++regions;
                    break;
                }
        } else {
            regions = set.Find(block.data, block.size).regions != 0;
        }
        benchmark::DoNotOptimize(block.data);
        if (block.data != kept.data) {
            state.PauseTiming();
            free(block.data);
            state.ResumeTiming();
        }
    }
    free(kept.data);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextSize));
    static const char *const ways[] = {"rule after rule", "RuleSet::Apply",
                                       "HasRegion each", "RuleSet::Find"};
    state.SetLabel(std::string(c.label) + ", " + ways[way]);
    state.counters["regions"] = double(regions);
}
BENCHMARK(BM_Rules)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 5, 1), benchmark::CreateDenseRange(0, 3, 1)})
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
