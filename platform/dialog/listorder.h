// The order of a sorted list box, as the Windows dialog manager keeps it:
// ASCII letters fold to lower case; texts equal under folding fall back to
// their raw bytes, so the order is always the same. The model dialog
// manager sorts by it, and sivrane-batch orders its paths by it as the
// main window's list would.
#pragma once
#include <stddef.h>

#include <string>

inline bool ListSortsBefore(const std::string &a, const std::string &b) {
    auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        int x = fold(static_cast<unsigned char>(a[i])), y = fold(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b; // std::string compares bytes as unsigned
}
