// The text both engine benchmarks cut (bench_engine and, under Wine too,
// bench_engine_loop), so that their figures are of the same work.
#pragma once
#include <stddef.h>

#include <string>

inline constexpr size_t kTextSize = size_t(16) << 20;
inline constexpr char kStart[] = "<!--ad-->";
inline constexpr char kEnd[] = "<!--/ad-->";
inline constexpr char kRegion[] = "<!--ad-->buy now<!--/ad-->";

// Prose without '<' or 'q', with `regions` regions spread evenly.
inline std::string MakeText(size_t regions) {
    static const char prose[] = "Lorem ipsum dolor sit amet, consectetur adipiscing elit. ";
    std::string text;
    text.reserve(kTextSize + 1);
    size_t gap = kTextSize / (regions + 1) - (sizeof kRegion - 1);
    for (size_t r = 0; r <= regions; ++r) {
        for (size_t i = 0; i < gap; ++i)
            text += prose[i % (sizeof prose - 1)];
        if (r < regions)
            text += kRegion;
    }
    text.resize(kTextSize, '.');
    return text;
}
