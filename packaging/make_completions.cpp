// Writes the shell completions of sivrane-batch (batch/completions.h) at
// build time: make_completions BASH-FILE ZSH-FILE FISH-FILE.
#include <stdio.h>

#include <string>

#include "batch/completions.h"

namespace {

bool WriteFile(const char *path, const std::string &text) {
    // Binary mode, so that a build on Windows leaves each "\n" as it is.
    FILE *file = fopen(path, "wb");
    if (!file) {
        perror(path);
        return false;
    }
    bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose stands first so the file is closed even after a short write; it also flushes, so a
    // full disk may show only here.
    if (fclose(file) != 0 || !written) {
        perror(path);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        fputs("usage: make_completions BASH-FILE ZSH-FILE FISH-FILE\n", stderr);
        return 2;
    }
    // Stops at the first failure: if ZSH-FILE fails, BASH-FILE stays written and FISH-FILE is not
    // opened.
    bool ok = WriteFile(argv[1], BashCompletion()) && WriteFile(argv[2], ZshCompletion()) &&
              WriteFile(argv[3], FishCompletion());
    return ok ? 0 : 1;
}
