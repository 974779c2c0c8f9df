// Writes to standard output the diff of each (path, before, after) triple
// of its arguments, one after the other, with the context given first:
//   diff_driver CONTEXT PATH BEFORE-FILE AFTER-FILE [PATH BEFORE-FILE AFTER-FILE]...
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include "batch/diff.h"

namespace {

bool Read(const char *name, std::string *bytes) {
    std::ifstream in(name, std::ios::binary);
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad() && in.is_open();
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || (argc - 2) % 3 != 0) {
        fprintf(stderr, "usage: diff_driver CONTEXT [PATH BEFORE AFTER]...\n");
        return 2;
    }
    std::string out;
    for (int i = 2; i < argc; i += 3) {
        std::string before, after;
        if (!Read(argv[i + 1], &before) || !Read(argv[i + 2], &after)) {
            fprintf(stderr, "diff_driver: cannot read %s or %s\n", argv[i + 1], argv[i + 2]);
            return 1;
        }
        AppendUnifiedDiff(&out, argv[i], before, after, atoi(argv[1]));
    }
    return fwrite(out.data(), 1, out.size(), stdout) == out.size() && fflush(stdout) == 0 ? 0 : 1;
}
