// The unified diff of a 32 MiB file, the large cases of a run scaled down
// by 8 from 256 MiB, and of a million equal lines. The cost should grow
// with the bytes, never with their square.
#include <stdint.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "batch/diff.h"

namespace {

const size_t kSize = size_t(32) << 20;

// `count` lines of about 64 bytes, all different, with CR LF.
std::string ProseLines(size_t count) {
    std::string text;
    text.reserve(count * 64);
    for (size_t i = 0; i < count; ++i)
        text += "Lorem ipsum dolor sit amet, consectetur adipiscing, line " + std::to_string(i) +
                ".\r\n";
    return text;
}

struct Case {
    const char *label;
    std::string before, after;
};

Case MakeCase(int which) {
    const size_t proseLines = kSize / 64;
    Case c;
    switch (which) {
    case 0: {
        // 500,000 changed lines in 256 MiB: one line in eight.
        c.label = "one line in 8 changed";
        c.before = ProseLines(proseLines);
        c.after = c.before;
        for (size_t at = 0, line = 0; at < c.after.size(); ++line) {
            size_t end = c.after.find('\n', at) + 1;
            if (line % 8 == 3)
                c.after[at] = 'l';
            at = end;
        }
        break;
    }
    case 1: {
        c.label = "every line changed";
        c.before = ProseLines(proseLines);
        c.after = c.before;
        for (size_t at = 0; at < c.after.size(); at = c.after.find('\n', at) + 1)
            c.after[at] = 'l';
        break;
    }
    case 2:
        // A rule that takes the CR out of every line.
        c.label = "CR LF to LF";
        c.before = ProseLines(proseLines);
        for (char ch : c.before)
            if (ch != '\r')
                c.after += ch;
        break;
    case 3:
    case 4:
    case 5: {
        // CR LF lines, all equal: a million of them (2 MiB), or 32 MiB.
        size_t size = which == 5 ? kSize : size_t(2) << 20;
        c.before.assign(size, '\n');
        for (size_t i = 0; i < size; i += 2)
            c.before[i] = '\r';
        c.after = c.before;
        if (which == 4) {
            c.label = "a million equal lines, one in 8 changed";
            for (size_t i = 6; i < size; i += 16)
                c.after[i] = 'x';
        } else {
            c.label = which == 3 ? "a million equal lines, 64 changed"
                                 : "32 MiB of equal lines, 64 changed";
            for (size_t i = 64; i > 0; --i) // from the end: no line moves before it is changed
                c.after.replace(size / 65 * i & ~size_t(1), 2, "x\r\n");
        }
        break;
    }
    case 6: {
        // Two lines in turn, nothing unique anywhere: Myers' search over
        // the whole file, near its bound.
        c.label = "32 MiB of alternating lines, 64 changed";
        for (size_t i = 0; i < kSize; i += 2)
            c.before += i % 4 ? "b\n" : "a\n";
        c.after = c.before;
        for (size_t i = 1; i <= 64; ++i)
            c.after[kSize / 65 * i & ~size_t(1)] = 'x';
        break;
    }
    default: {
        // Distinct lines in reverse order (4 MiB): anchoring finds one pair
        // per gap, so its depth bound is what keeps the cost down.
        c.label = "lines reversed";
        c.before = ProseLines(proseLines / 8);
        std::vector<size_t> starts;
        for (size_t at = 0; at < c.before.size(); at = c.before.find('\n', at) + 1)
            starts.push_back(at);
        starts.push_back(c.before.size());
        for (size_t i = starts.size() - 1; i > 0; --i)
            c.after.append(c.before, starts[i - 1], starts[i] - starts[i - 1]);
        break;
    }
    }
    return c;
}

void BM_UnifiedDiff(benchmark::State &state) {
    Case c = MakeCase(int(state.range(0)));
    size_t diffSize = 0;
    for (auto _ : state) {
        std::string out;
        AppendUnifiedDiff(&out, "file.txt", c.before, c.after);
        diffSize = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.before.size() + c.after.size()));
    state.counters["diff_MiB"] = double(diffSize) / double(1 << 20);
    state.SetLabel(c.label);
}
BENCHMARK(BM_UnifiedDiff)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

} // namespace
