// Windows paths: implements fspath.h. Our names are in the ANSI code page
// (Shift-JIS); they cross over to std::filesystem as UTF-16.
#include <windows.h>

#include "platform/system/fspath.h"

std::filesystem::path ToFilesystemPath(const std::string &path) {
    std::wstring wide(path.size(), L'\0'); // never more characters than bytes
    int length = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()),
                                     wide.data(), static_cast<int>(wide.size()));
    wide.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return std::filesystem::path(wide);
}

std::string FromFilesystemPath(const std::filesystem::path &path) {
    const std::wstring &wide = path.native();
    if (wide.empty())
        return "";
    int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string bytes(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), size,
                        nullptr, nullptr);
    return bytes;
}
