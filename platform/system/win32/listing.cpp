// Windows folder listings: the listFolder of files.h, with FindFirstFileExW.
// The names are read wide and put into the code page without best fit, as
// FromFilesystemPath does: the A call would give é as e, another file.
#include <windows.h>

#include <string>

#include "platform/system/files.h"
#include "platform/system/fspath.h"

namespace {

unsigned KindOf(const WIN32_FIND_DATAW &found) {
    DWORD attributes = found.dwFileAttributes;
    // A link or a junction is never looked through; other reparse points
    // (a deduplicated or cloud file) are what their attributes say.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
         found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT))
        return LISTED_OTHER;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return LISTED_OTHER;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? LISTED_FOLDER : LISTED_FILE;
}

bool Dots(const wchar_t *name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

} // namespace

int NativeListFolder(const char *path, ListedEach each, void *context) {
    std::wstring folder = ToFilesystemPath(path).native();
    if (folder.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    std::wstring pattern = folder;
    if (pattern.back() != L'\\' && pattern.back() != L'/' && pattern.back() != L':')
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    // The basic form: no 8.3 names, which are none of ours.
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD reason = GetLastError();
        // A drive's root has no . entry: empty, it matches nothing.
        DWORD attributes = GetFileAttributesW(folder.c_str());
        if (reason == ERROR_FILE_NOT_FOUND && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return 1;
        SetLastError(reason);
        return 0;
    }
    DWORD reason = ERROR_NO_MORE_FILES;
    for (;;) {
        if (!Dots(found.cFileName)) {
            std::string name = FromFilesystemPath(std::filesystem::path(found.cFileName));
            each(name.c_str(), KindOf(found), context);
        }
        if (!FindNextFileW(search, &found)) {
            reason = GetLastError();
            break;
        }
    }
    FindClose(search);
    if (reason == ERROR_NO_MORE_FILES) {
        SetLastError(ERROR_SUCCESS);
        return 1;
    }
    SetLastError(reason);
    return 0;
}
