// Paths between the system's code page, in which the program holds them,
// and std::filesystem, which on Windows reads narrow names as UTF-8.
#pragma once
#include <filesystem>
#include <string>

std::filesystem::path ToFilesystemPath(const std::string &path);
std::string FromFilesystemPath(const std::filesystem::path &path);

// Text of the system's code page as UTF-8, for output that must be UTF-8
// (JSON); false when it is no valid text of that code page (a name of
// arbitrary bytes, as POSIX allows).
bool SystemToUtf8(const std::string &text, std::string *utf8);

// Whether the file system takes names that differ only in the case of
// letters for one name (Windows), as our own names must be matched.
bool FileNamesIgnoreCase();
