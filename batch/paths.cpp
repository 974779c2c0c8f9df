#include "batch/paths.h"

#include <stdio.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "batch/output.h"
#include "platform/system/fspath.h"

namespace fs = std::filesystem;

namespace {

// One set of "[...]" at `p`; moves `p` past it. False when `c` is not in it.
bool InSet(const std::string &glob, size_t *p, unsigned char c, bool *valid) {
    size_t i = *p + 1;
    bool negate = i < glob.size() && (glob[i] == '!' || glob[i] == '^');
    if (negate)
        ++i;
    bool found = false;
    bool first = true;
    for (; i < glob.size() && (first || glob[i] != ']'); first = false) {
        unsigned char low = static_cast<unsigned char>(glob[i]);
        unsigned char high = low;
        if (i + 2 < glob.size() && glob[i + 1] == '-' && glob[i + 2] != ']') {
            high = static_cast<unsigned char>(glob[i + 2]);
            i += 3;
        } else {
            i += 1;
        }
        found = found || (c >= low && c <= high);
    }
    *valid = i < glob.size();
    *p = i + 1;
    return found != negate;
}

// Iterative matching with one point to come back to for the last '*',
// so that no glob takes more than length x length steps.
bool Match(const std::string &glob, const std::string &text) {
    size_t g = 0, t = 0, starG = std::string::npos, starT = 0;
    while (t < text.size()) {
        if (g < glob.size() && glob[g] == '*') {
            starG = ++g;
            starT = t;
            continue;
        }
        if (g < glob.size()) {
            unsigned char c = static_cast<unsigned char>(text[t]);
            if (glob[g] == '[') {
                size_t after = g;
                bool valid = false;
                bool in = InSet(glob, &after, c, &valid);
                if (valid) {
                    if (in) {
                        g = after;
                        ++t;
                        continue;
                    }
                } else if (glob[g] == text[t]) { // a lone '[' stands for itself
                    ++g;
                    ++t;
                    continue;
                }
            } else if (glob[g] == '?' || glob[g] == text[t]) {
                ++g;
                ++t;
                continue;
            }
        }
        if (starG == std::string::npos)
            return false;
        g = starG;
        t = ++starT;
    }
    while (g < glob.size() && glob[g] == '*')
        ++g;
    return g == glob.size();
}

bool IsDigits(const std::string &text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
}

// NAME for a backup name NAME.bac or NAME.bacN (N from 2, as the run
// numbers them); "" for any other name.
std::string BackedUpName(const std::string &name) {
    size_t at = name.rfind(".bac");
    if (at == std::string::npos || at == 0)
        return "";
    std::string number = name.substr(at + 4);
    if (!number.empty() && (!IsDigits(number) || number[0] == '0' || number == "1"))
        return "";
    return name.substr(0, at);
}

// NAME for a working file of a run beside NAME: the new content on its way
// (NAME.sivrane-new-XXXXXX), the old file's second name
// (NAME.sivrane-old-XXXXXX), a journal (NAME.sivrane-undo); "" otherwise.
std::string WorkedOnName(const std::string &name) {
    if (name.size() > 13 && name.compare(name.size() - 13, 13, ".sivrane-undo") == 0)
        return name.substr(0, name.size() - 13);
    for (const char *infix : {".sivrane-new-", ".sivrane-old-"}) {
        size_t at = name.rfind(infix);
        if (at != std::string::npos && at > 0 && name.size() - at == 19)
            return name.substr(0, at);
    }
    return "";
}

} // namespace

bool GlobMatches(const std::string &glob, const std::string &text) { return Match(glob, text); }

bool IsOwnFileBeside(const std::string &name, const std::vector<std::string> &names,
                     bool includeBackups) {
    auto beside = [&](const std::string &other) {
        return !other.empty() && std::find(names.begin(), names.end(), other) != names.end();
    };
    if (beside(WorkedOnName(name)))
        return true;
    return !includeBackups && beside(BackedUpName(name));
}

bool ListFolder(const std::string &folder, const PathChoice &choice,
                std::vector<std::string> *files) {
    struct Found {
        std::string path, name, parent, relative;
    };
    std::vector<Found> found;
    std::map<std::string, std::vector<std::string>> namesIn; // by folder
    std::error_code error;
    try {
        fs::path root = ToFilesystemPath(folder);
        fs::recursive_directory_iterator it(root, error);
        const fs::recursive_directory_iterator end;
        while (!error && it != end) {
            std::string path = FromFilesystemPath(it->path());
            std::string name = FromFilesystemPath(it->path().filename());
            std::string parent = FromFilesystemPath(it->path().parent_path());
            namesIn[parent].push_back(name);
            std::error_code ignored;
            if (!it->is_symlink(ignored) && it->is_regular_file(ignored)) {
                fs::path relative = it->path().lexically_relative(root);
#ifdef _WIN32
                // '/' between the parts, put in as characters: a byte 0x5C
                // may be half of one.
                relative = fs::path(relative.generic_wstring());
#else
                relative = fs::path(relative.generic_string());
#endif
                found.push_back({path, name, parent, FromFilesystemPath(relative)});
            }
            it.increment(error);
        }
    } catch (const std::exception &e) {
        Say("cannot list the folder " + ShownPath(folder) + ": " + e.what());
        return false;
    }
    if (error) {
        Say("cannot list the folder " + ShownPath(folder) + ": " + error.message());
        return false;
    }
    std::vector<std::string> chosen;
    for (const Found &f : found) {
        if (IsOwnFileBeside(f.name, namesIn[f.parent], choice.includeBackups))
            continue;
        auto matches = [&](const std::string &glob) {
            return GlobMatches(glob, glob.find('/') != std::string::npos ? f.relative : f.name);
        };
        if (!choice.includes.empty() &&
            std::none_of(choice.includes.begin(), choice.includes.end(), matches))
            continue;
        if (std::any_of(choice.excludes.begin(), choice.excludes.end(), matches))
            continue;
        chosen.push_back(f.path);
    }
    std::sort(chosen.begin(), chosen.end());
    files->insert(files->end(), chosen.begin(), chosen.end());
    return true;
}

bool ReadPathList(const std::string &file, bool nulSeparated, std::vector<std::string> *paths) {
    FILE *stream = stdin;
    if (file != "-")
        stream = fopen(file.c_str(), "rb");
#ifdef _WIN32
    else
        _setmode(_fileno(stdin), _O_BINARY);
#endif
    if (!stream) {
        Say("cannot read the list of files " + ShownPath(file));
        return false;
    }
    std::string bytes;
    char buffer[1 << 16];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, stream)) > 0)
        bytes.append(buffer, got);
    bool failed = ferror(stream) != 0;
    if (stream != stdin)
        fclose(stream);
    if (failed) {
        Say("cannot read the list of files " + ShownPath(file));
        return false;
    }
    char separator = nulSeparated ? '\0' : '\n';
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find(separator, start);
        if (end == std::string::npos)
            end = bytes.size();
        std::string path = bytes.substr(start, end - start);
#ifdef _WIN32
        // Lists written on Windows end their lines with CR LF; no name
        // there holds a CR.
        if (!nulSeparated && !path.empty() && path.back() == '\r')
            path.pop_back();
#endif
        if (!path.empty())
            paths->push_back(path);
        start = end + 1;
    }
    return true;
}
