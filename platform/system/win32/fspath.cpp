// Windows paths: implements fspath.h. Our names are in the ANSI code page
// (Shift-JIS); they cross over to std::filesystem as UTF-16.
#include <windows.h>

#include <map>
#include <mutex>

#include "platform/system/files.h"
#include "platform/system/fspath.h"

std::filesystem::path ToFilesystemPath(const std::string &path) {
    std::wstring wide(path.size(), L'\0'); // never more characters than bytes
    int length = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()),
                                     wide.data(), static_cast<int>(wide.size()));
    wide.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return std::filesystem::path(wide);
}

bool FromFilesystemPathExactly(const std::filesystem::path &path, std::string *bytes) {
    const std::wstring &wide = path.native();
    bytes->clear();
    if (wide.empty())
        return true;
    // No best fit: é must not become e, another file's name.
    BOOL usedDefault = FALSE;
    int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                   static_cast<int>(wide.size()), nullptr, 0, "?", &usedDefault);
    bytes->assign(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                        bytes->data(), size, "?", &usedDefault);
    return size > 0 && !usedDefault;
}

std::string FromFilesystemPath(const std::filesystem::path &path) {
    std::string bytes;
    FromFilesystemPathExactly(path, &bytes);
    return bytes;
}

namespace {

// The file system's own whole name of the open `handle`, without the
// \\?\ form; false when it has no exact form in the code page.
bool FinalName(HANDLE handle, std::string *name) {
    std::wstring wide(4 * MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, wide.data(), static_cast<DWORD>(wide.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= wide.size())
        return false;
    wide.resize(length);
    if (wide.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        wide = L"\\" + wide.substr(7); // \\?\UNC\server\share: \\server\share
    else if (wide.compare(0, 4, L"\\\\?\\") == 0)
        wide = wide.substr(4);
    return FromFilesystemPathExactly(std::filesystem::path(wide), name);
}

HANDLE OpenEntry(const std::wstring &path) {
    // The entry itself (a link is not followed), a folder too.
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

// The whole real name of the folder that `whole` (an absolute path) is in,
// through links, as the file system gives it to a file opened there. Asked
// once a folder: an open of the folder for its name is a tenth of a
// millisecond and more under Wine, and every file in it would ask again.
bool FolderRealName(const std::filesystem::path &whole, std::string *name) {
    static std::mutex lock;
    static std::map<std::wstring, std::string> known;
    std::wstring folder = whole.parent_path().native();
    {
        std::lock_guard<std::mutex> held(lock);
        auto found = known.find(folder);
        if (found != known.end()) {
            *name = found->second;
            return true;
        }
    }
    HANDLE handle = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    bool named = FinalName(handle, name);
    CloseHandle(handle);
    if (!named)
        return false;
    std::lock_guard<std::mutex> held(lock);
    if (known.size() >= 4096)
        known.clear();
    known[folder] = *name;
    return true;
}

// An existing entry's whole real name without an open of its own: its
// folder's, and its own name as the folder spells it.
bool EntryRealName(const std::string &path, const std::filesystem::path &given,
                   std::string *full) {
    std::error_code error;
    std::filesystem::path whole = std::filesystem::absolute(given, error);
    char real[4 * MAX_PATH];
    std::string folder;
    if (error || !whole.has_filename() || !whole.has_parent_path() ||
        whole.parent_path() == whole || !g_nativeFileOps.realName(path.c_str(), real, sizeof real) ||
        !FolderRealName(whole, &folder))
        return false;
    std::string last = FromFilesystemPath(ToFilesystemPath(real).filename());
    if (last.empty())
        return false;
    *full = folder + (!folder.empty() && folder.back() == '\\' ? "" : "\\") + last;
    return true;
}

} // namespace

bool FullRealName(const std::string &path, std::string *full) {
    if (path.empty())
        return false;
    std::filesystem::path given = ToFilesystemPath(path);
    if (FromFilesystemPath(given) != path)
        return false; // no text of the code page
    DWORD attributes = GetFileAttributesW(given.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        EntryRealName(path, given, full))
        return true;
    HANDLE entry = OpenEntry(given.native());
    if (entry != INVALID_HANDLE_VALUE) {
        bool named = FinalName(entry, full);
        CloseHandle(entry);
        return named;
    }
    // Missing: its folder's whole name, and the last part as given.
    std::error_code error;
    std::filesystem::path whole = std::filesystem::absolute(given, error);
    if (error || !whole.has_filename())
        return false;
    HANDLE folder = OpenEntry(whole.parent_path().native());
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    std::string name;
    bool named = FinalName(folder, &name);
    CloseHandle(folder);
    std::string last;
    if (!named || !FromFilesystemPathExactly(whole.filename(), &last))
        return false;
    *full = name + (!name.empty() && name.back() == '\\' ? "" : "\\") + last;
    return true;
}

// As the file system compares names: by their characters, without regard
// to case.
bool SameFileName(const std::string &a, const std::string &b) {
    std::filesystem::path wa = ToFilesystemPath(a), wb = ToFilesystemPath(b);
    return CompareStringOrdinal(wa.native().data(), static_cast<int>(wa.native().size()),
                                wb.native().data(), static_cast<int>(wb.native().size()),
                                TRUE) == CSTR_EQUAL;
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

std::vector<uint32_t> SystemCharacters(const std::string &text) {
    std::vector<uint32_t> chars;
    chars.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        bool trail = (next >= 0x40 && next <= 0x7E) || (next >= 0x80 && next <= 0xFC);
        if (lead && trail) {
            chars.push_back(static_cast<uint32_t>(c) << 8 | next);
            i += 2;
        } else {
            chars.push_back(c);
            ++i;
        }
    }
    return chars;
}
