// Paths between the system's code page, in which the program holds them,
// and std::filesystem, which on Windows reads narrow names as UTF-8.
#pragma once
#include <filesystem>
#include <string>

std::filesystem::path ToFilesystemPath(const std::string &path);
std::string FromFilesystemPath(const std::filesystem::path &path);
