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

bool SystemToUtf8(const std::string &text, std::string *utf8) {
    utf8->clear();
    if (text.empty())
        return true;
    int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(),
                                     static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0)
        return false;
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), length);
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return false;
    utf8->assign(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8->data(), size, nullptr, nullptr);
    return true;
}

bool FileNamesIgnoreCase() { return true; }
