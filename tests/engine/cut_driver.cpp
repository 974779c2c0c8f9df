// Runs CutRegions for regex_oracle.py. Each input line holds hex fields
// ("-" for none): the file's bytes, then a start marker, end marker and
// replacement for each rule. Each output line holds the result, the count
// and the file's bytes afterwards: for one rule from CutRegions; for
// several from RuleSet on a block, then again from RuleSet on a view of the
// file, cut as the run cuts a mapped file.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/rules.h"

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

int Append(const char *piece, size_t length, void *context) {
    static_cast<std::string *>(context)->append(piece, length);
    return 1;
}

ContentBlock NewBlock(const std::string &bytes) {
    ContentBlock block = {static_cast<char *>(malloc(bytes.size() + 1)), bytes.size() + 1,
                          &g_standardAllocator};
    if (!block.data)
        exit(1);
    memcpy(block.data, bytes.data(), bytes.size());
    block.data[bytes.size()] = 0;
    return block;
}

void Print(int result, uint64_t count, const std::string &bytes, const char *after) {
    printf("%d %llu %s%s", result, static_cast<unsigned long long>(count),
           ToHex(bytes.data(), bytes.size()).c_str(), after);
}

void Several(const std::string &file, const std::vector<std::string> &strings) {
    std::vector<RuleText> rules;
    for (size_t i = 0; i + 2 < strings.size(); i += 3)
        rules.push_back({strings[i].c_str(), strings[i + 1].c_str(), strings[i + 2].c_str()});
    RuleSet set(rules.data(), rules.size());
    ContentBlock block = NewBlock(file);
    uint64_t count = 0;
    int result = set.Apply(&block, 0, nullptr, &count);
    Print(result, count, std::string(block.data, block.size - 1), " ");
    free(block.data);

    RuleHits hits = set.Find(file.data(), file.size());
    std::string out = file;
    count = 0;
    result = 1;
    if (hits.regions) {
        out.clear();
        size_t rule = FirstRule(hits.regions), cut = 0;
        result = set.CutInto(file.data(), file.size(), rule, &hits, Append, &out, &cut);
        count = cut;
        if (hits.regions) {
            ContentBlock later = NewBlock(out);
            result &= set.Apply(&later, rule + 1, &hits, &count);
            out.assign(later.data, later.size - 1);
            free(later.data);
        }
    }
    Print(result, count, out, "\n");
}

} // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream fields(line);
        std::vector<std::string> strings;
        for (std::string field; fields >> field;)
            strings.push_back(FromHex(field));
        if (strings.size() < 4)
            return 1;
        std::string file = strings[0];
        strings.erase(strings.begin());
        if (strings.size() > 3) {
            Several(file, strings);
            continue;
        }
        ContentBlock block = NewBlock(file);
        size_t replaced = 0;
        int result = CutRegions(&block, strings[0].c_str(), strings[1].c_str(),
                                strings[2].c_str(), &replaced);
        Print(result, replaced, std::string(block.data, block.size - 1), "\n");
        free(block.data);
    }
    return 0;
}
