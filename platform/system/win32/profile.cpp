// Win32 settings lookups: implements profile.h with KERNEL32's
// profile-string reader, and our own reader (profile_reader.cpp) for the
// file's own bytes.
#include <windows.h>

#include <stdlib.h>

#include <vector>

#include "platform/system/profile.h"
#include "platform/system/profile_reader.h"

namespace {

// The whole file, or false when it cannot be read or is no regular file.
bool ReadWholeFile(const char *path, std::vector<char> *text) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool ok = GetFileType(file) == FILE_TYPE_DISK;
    char buffer[65536];
    while (ok) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        text->insert(text->end(), buffer, buffer + got);
    }
    CloseHandle(file);
    return ok;
}

} // namespace

int ReadProfileString(const char *section, const char *key, const char *fallback, char *dest,
                      int size, const char *path) {
    if (size <= 0)
        return 0;
    return static_cast<int>(GetPrivateProfileStringA(section, key, fallback, dest,
                                                     static_cast<DWORD>(size), path));
}

int ReadProfileBytes(const char *section, const char *key, const char *fallback, char *dest,
                     int size, const char *path) {
    std::vector<char> text;
    bool read = path && ReadWholeFile(path, &text);
    return LookUpProfileText(read ? text.data() : nullptr, text.size(), section, key, fallback,
                             dest, size);
}

ProfileEncoding ProfileFileEncoding(const char *path) {
    std::vector<char> text;
    bool utf8 = path && ReadWholeFile(path, &text) && IsUtf8SettingsText(text.data(), text.size());
    return utf8 ? PROFILE_UTF8 : PROFILE_CODE_PAGE;
}

std::string ProfileTextForDisplay(const std::string &text, ProfileEncoding encoding,
                                  bool *exact) {
    bool ignored;
    bool &allThere = exact ? *exact : ignored;
    allThere = true;
    if (encoding != PROFILE_UTF8 || text.empty())
        return text;
    int wide = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                   nullptr, 0);
    allThere = false; // until it is converted
    if (wide <= 0)
        return text;
    std::vector<wchar_t> utf16(static_cast<size_t>(wide));
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf16.data(),
                        wide);
    // No best fit: a character without a counterpart shows as "?", not as
    // another that could be the name of another server.
    const DWORD flags = WC_NO_BEST_FIT_CHARS;
    int bytes =
        WideCharToMultiByte(CP_ACP, flags, utf16.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return text;
    std::string shown(static_cast<size_t>(bytes), '\0');
    BOOL usedDefault = FALSE;
    WideCharToMultiByte(CP_ACP, flags, utf16.data(), wide, &shown[0], bytes, nullptr,
                        &usedDefault);
    allThere = !usedDefault;
    return shown;
}

bool ProfileShownAsRead(ProfileEncoding encoding) { return encoding != PROFILE_UTF8; }
