// Win32 command line: implements cmdline.h with the command line as typed
// (GetCommandLineW, split by CommandLineToArgvW with the run-time library's
// rules), each argument put into the ANSI code page exactly or with '?'
// where it has no form there. The run-time library's own ANSI split would
// give a look-alike instead (é as e): another file's name.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/system/cmdline.h"
#include "platform/system/fspath.h"

namespace {

struct TypedArguments {
    std::vector<std::string> texts;
    std::vector<bool> exact;
};

const TypedArguments &Typed() {
    static const TypedArguments typed = [] {
        TypedArguments found;
        int count = 0;
        LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
        for (int i = 0; wide && i < count; ++i) {
            std::string text;
            found.exact.push_back(FromFilesystemPathExactly(std::filesystem::path(wide[i]), &text));
            found.texts.push_back(text);
        }
        if (wide)
            LocalFree(wide);
        return found;
    }();
    return typed;
}

// Arguments handed over by SetArguments, which the programs never call;
// tests do, to play a command line of their own.
int g_count = -1; // -1: the command line as typed
char **g_arguments = nullptr;

} // namespace

int ArgumentCount() {
    return g_count < 0 ? static_cast<int>(Typed().texts.size()) : g_count;
}

const char *Argument(int index) {
    if (index < 0 || index >= ArgumentCount())
        return nullptr;
    return g_count < 0 ? Typed().texts[index].c_str() : g_arguments[index];
}

bool ArgumentIsExact(int index) {
    if (index < 0 || index >= ArgumentCount())
        return false;
    return g_count >= 0 || Typed().exact[index];
}

// A null list goes back to the command line as typed.
void SetArguments(int count, char **arguments) {
    g_count = arguments ? (count > 0 ? count : 0) : -1;
    g_arguments = arguments;
}

void TakeMainArguments(int, char **) {}
