// The plainest search there is, for the tests and fuzz targets to check the
// engine's against (ASCII letters folded, a byte at a time), and how their
// failures show a text.
#pragma once
#include <stddef.h>
#include <stdio.h>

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

// A text's bytes as a failed check shows them: printable ASCII as it is,
// every other byte in hex.
inline std::string Show(const std::string &bytes) {
    std::string shown;
    for (unsigned char c : bytes) {
        char hex[8];
        snprintf(hex, sizeof hex, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
        shown += hex;
    }
    return "'" + shown + "'";
}
