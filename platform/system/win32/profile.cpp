// Win32 settings lookups: implements profile.h with KERNEL32's profile-string reader.
#include <windows.h>

#include "platform/system/profile.h"

int ReadProfileString(const char *section, const char *key, const char *fallback, char *dest,
                      int size, const char *path) {
    if (size <= 0)
        return 0;
    return static_cast<int>(GetPrivateProfileStringA(section, key, fallback, dest,
                                                     static_cast<DWORD>(size), path));
}
