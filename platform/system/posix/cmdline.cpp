// The command line on POSIX: the arguments main received, kept as given.
#include "platform/system/cmdline.h"

namespace {
int g_count = 0;
char **g_arguments = nullptr;
} // namespace

void SetArguments(int count, char **arguments) {
    g_count = arguments && count > 0 ? count : 0;
    g_arguments = arguments;
}

void TakeMainArguments(int count, char **arguments) { SetArguments(count, arguments); }

int ArgumentCount() { return g_count; }

const char *Argument(int index) {
    if (index < 0 || index >= g_count)
        return nullptr;
    return g_arguments[index];
}

// Names are bytes here: every argument is a name as typed.
bool ArgumentIsExact(int index) { return index >= 0 && index < g_count; }
