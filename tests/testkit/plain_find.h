// The plainest search there is, for the tests and fuzz targets to check the
// engine's against: ASCII letters folded, a byte at a time.
#pragma once
#include <stddef.h>

#include <string>

inline char RefFold(char c) { return c >= 'A' && c <= 'Z' ? char(c + 0x20) : c; }

// Where `pattern` first stands in `text` at or after `from`, or npos.
inline size_t RefFind(const std::string &text, size_t from, const std::string &pattern) {
    for (size_t p = from; p + pattern.size() <= text.size(); ++p) {
        size_t i = 0;
        while (i < pattern.size() && RefFold(text[p + i]) == RefFold(pattern[i]))
            ++i;
        if (i == pattern.size())
            return p;
    }
    return std::string::npos;
}
