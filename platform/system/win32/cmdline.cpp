// Win32 command line: implements cmdline.h with the run-time library's own
// split of the command line (__argc, __argv).
#include <windows.h>

#include <stdlib.h>

#include "platform/system/cmdline.h"

namespace {
// Arguments handed over by SetArguments, which Sivrane.exe itself never
// calls; tests and sivrane-batch do, to play a command line of their own.
int g_count = -1; // -1: the run-time library's own
char **g_arguments = nullptr;
} // namespace

int ArgumentCount() { return g_count < 0 ? __argc : g_count; }

const char *Argument(int index) {
    if (index < 0 || index >= ArgumentCount())
        return nullptr;
    return g_count < 0 ? __argv[index] : g_arguments[index];
}

// A null list goes back to the run-time library's split.
void SetArguments(int count, char **arguments) {
    g_count = arguments ? (count > 0 ? count : 0) : -1;
    g_arguments = arguments;
}
