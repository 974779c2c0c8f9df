// Two engine figures without Google Benchmark, so that the i686 Windows
// build (under Wine) and the Linux build can be timed by the same loop:
// a scan of 16 MiB where the start marker never occurs, and a cut of 65,536
// regions out of 16 MiB, with HasRegion and memchr beside them. Prints one
// JSON object per figure: the median and best time of the repetitions and
// the median throughput in MiB/s.
//
//   bench_engine_loop [REPETITIONS]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/engine_text.h"
#include "engine/engine.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Times `work` `repetitions` times; `prepare` runs before each, untimed.
template <class Prepare, class Work>
void Report(const char *name, int repetitions, Prepare prepare, Work work) {
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        prepare();
        auto started = std::chrono::steady_clock::now();
        work();
        times.push_back(Seconds(std::chrono::steady_clock::now() - started));
    }
    std::sort(times.begin(), times.end());
    double median = times[times.size() / 2];
    printf("{\"name\":\"%s\",\"bytes\":%.0f,\"repetitions\":%d,\"median_ms\":%.4f,"
           "\"best_ms\":%.4f,\"mib_per_s\":%.1f}\n",
           name, double(kTextSize), repetitions, median * 1e3, times[0] * 1e3,
           double(kTextSize) / double(1 << 20) / median);
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    int repetitions = argc > 1 ? atoi(argv[1]) : 41;
    if (repetitions < 1)
        repetitions = 1;
    volatile size_t sink = 0; // keeps the results, so no call is left out

    std::string plain = MakeText(0);
    ContentBlock block = {static_cast<char *>(malloc(plain.size() + 1)), plain.size() + 1,
                          &g_standardAllocator};
    memcpy(block.data, plain.c_str(), plain.size() + 1);
    Report("scan, no region", repetitions, [] {}, [&] {
        size_t replaced = 0;
        CutRegions(&block, "<start", "end", "", &replaced);
        sink = sink + replaced;
    });
    Report("HasRegion, no region", repetitions, [] {}, [&] {
        sink = sink + size_t(HasRegion(block.data, kTextSize, "<start", "end"));
    });
    Report("memchr", repetitions, [] {}, [&] {
        sink = sink + size_t(memchr(block.data, '<', kTextSize) != nullptr);
    });
    free(block.data);

    // Each cut works on a fresh copy; the copy is not timed.
    std::string text = MakeText(65536);
    ContentBlock cut = {nullptr, 0, &g_standardAllocator};
    Report(
        "cut, 65536 regions", repetitions,
        [&] {
            free(cut.data);
            cut.data = static_cast<char *>(malloc(text.size() + 1));
            cut.size = text.size() + 1;
            memcpy(cut.data, text.c_str(), text.size() + 1);
        },
        [&] {
            size_t replaced = 0;
            if (!CutRegions(&cut, kStart, kEnd, "", &replaced) || replaced != 65536) {
                fprintf(stderr, "the cut went wrong: %.0f regions\n", double(replaced));
                exit(1);
            }
            sink = sink + replaced;
        });
    free(cut.data);
    return sink ? 0 : 1;
}
