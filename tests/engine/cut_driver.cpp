// Runs CutRegions for regex_oracle.py. Each input line holds four hex
// fields (file bytes, start marker, end marker, replacement; "-" for none);
// each output line the result, the count and the file bytes afterwards.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <iostream>
#include <string>

#include "engine/engine.h"

namespace {

std::string FromHex(const std::string &hex) {
    std::string bytes;
    if (hex == "-")
        return bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += char(strtol(hex.substr(i, 2).c_str(), nullptr, 16));
    return bytes;
}

std::string ToHex(const char *data, size_t size) {
    std::string hex;
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(data[i]));
        hex += pair;
    }
    return hex.empty() ? "-" : hex;
}

} // namespace

int main() {
    std::string fields[4];
    while (std::cin >> fields[0] >> fields[1] >> fields[2] >> fields[3]) {
        std::string file = FromHex(fields[0]);
        ContentBlock block = {static_cast<char *>(malloc(file.size() + 1)), file.size() + 1,
                              &g_standardAllocator};
        if (!block.data)
            return 1;
        memcpy(block.data, file.data(), file.size());
        block.data[file.size()] = 0;
        size_t replaced = 0;
        int result = CutRegions(&block, FromHex(fields[1]).c_str(), FromHex(fields[2]).c_str(),
                                FromHex(fields[3]).c_str(), &replaced);
        printf("%d %zu %s\n", result, replaced, ToHex(block.data, block.size - 1).c_str());
        free(block.data);
    }
    return 0;
}
