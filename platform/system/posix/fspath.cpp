// POSIX paths: implements fspath.h. Names are bytes on both sides.
#include "platform/system/fspath.h"

std::filesystem::path ToFilesystemPath(const std::string &path) { return path; }
std::string FromFilesystemPath(const std::filesystem::path &path) { return path.string(); }
