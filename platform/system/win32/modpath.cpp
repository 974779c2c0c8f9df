// Win32 module path: implements modpath.h with KERNEL32.
#include <windows.h>

#include "platform/system/modpath.h"

int GetExecutablePath(char *buffer, int size) {
    if (size <= 0)
        return 0;
    DWORD length = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(size));
    // A path that fills the buffer was cut (and, on older Windows, left
    // without its NUL).
    if (length == 0 || length >= static_cast<DWORD>(size)) {
        buffer[0] = '\0';
        return 0;
    }
    return static_cast<int>(length);
}
