#include "batch/paths.h"

#include <stdint.h>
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
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "batch/output.h"
#include "platform/system/fspath.h"

namespace fs = std::filesystem;

namespace {

// The characters of a name, each as one number: on Windows a Shift-JIS
// double-byte character (a lead byte, then a trail byte) or a byte; on
// POSIX a valid UTF-8 sequence as its code point, or a byte that is not
// part of one as 0x110000 + the byte, so that it never equals a code point.
std::vector<uint32_t> Characters(const std::string &text) {
    std::vector<uint32_t> chars;
    chars.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
#ifdef _WIN32
        unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        bool trail = (next >= 0x40 && next <= 0x7E) || (next >= 0x80 && next <= 0xFC);
        if (lead && trail) {
            chars.push_back(static_cast<uint32_t>(c) << 8 | next);
            i += 2;
            continue;
        }
        chars.push_back(c);
        ++i;
#else
        // The sequence's length and the range of its second byte, which
        // rules out overlong forms, surrogates and code points past U+10FFFF.
        size_t length = 1;
        unsigned char low = 0x80, high = 0xBF;
        uint32_t point = c;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            point = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            point = c & 0x0F;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            point = c & 0x07;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        }
        bool valid = c < 0x80 || (length > 1 && i + length <= text.size());
        for (size_t k = 1; valid && k < length; ++k) {
            unsigned char b = static_cast<unsigned char>(text[i + k]);
            valid = k == 1 ? b >= low && b <= high : b >= 0x80 && b <= 0xBF;
            point = point << 6 | (b & 0x3F);
        }
        if (!valid) {
            chars.push_back(0x110000 + c);
            ++i;
            continue;
        }
        chars.push_back(point);
        i += length;
#endif
    }
    return chars;
}

// A glob in pieces: '*', '?', a set "[...]", or a character standing for
// itself.
struct Piece {
    enum Kind { STAR, ANY, SET, CHARACTER } kind = CHARACTER;
    uint32_t character = 0;
    bool negate = false;
    std::vector<std::pair<uint32_t, uint32_t>> ranges; // of a set
};

std::vector<Piece> Pieces(const std::string &glob) {
    std::vector<uint32_t> g = Characters(glob);
    std::vector<Piece> pieces;
    for (size_t i = 0; i < g.size();) {
        Piece piece;
        if (g[i] == '*' || g[i] == '?') {
            piece.kind = g[i] == '*' ? Piece::STAR : Piece::ANY;
            ++i;
        } else if (g[i] == '[') {
            size_t j = i + 1;
            piece.negate = j < g.size() && (g[j] == '!' || g[j] == '^');
            if (piece.negate)
                ++j;
            // A ']' first in the set is one of its characters.
            for (bool first = true; j < g.size() && (first || g[j] != ']'); first = false) {
                uint32_t low = g[j], high = low;
                if (j + 2 < g.size() && g[j + 1] == '-' && g[j + 2] != ']') {
                    high = g[j + 2];
                    j += 3;
                } else {
                    j += 1;
                }
                piece.ranges.push_back({low, high});
            }
            if (j < g.size()) {
                piece.kind = Piece::SET;
                i = j + 1;
            } else { // a lone '[' stands for itself
                piece.character = '[';
                ++i;
            }
        } else {
            piece.character = g[i++];
        }
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

bool Fits(const Piece &piece, uint32_t c) {
    if (piece.kind == Piece::ANY)
        return true;
    if (piece.kind == Piece::CHARACTER)
        return c == piece.character;
    bool in = std::any_of(piece.ranges.begin(), piece.ranges.end(),
                          [c](const auto &range) { return c >= range.first && c <= range.second; });
    return in != piece.negate;
}

// Iterative matching, character by character, with one point to come back
// to for the last '*', so that no glob takes more than length x length
// steps.
bool Match(const std::string &glob, const std::string &text) {
    std::vector<Piece> pieces = Pieces(glob);
    std::vector<uint32_t> chars = Characters(text);
    size_t g = 0, t = 0, starG = std::string::npos, starT = 0;
    while (t < chars.size()) {
        if (g < pieces.size() && pieces[g].kind == Piece::STAR) {
            starG = ++g;
            starT = t;
            continue;
        }
        if (g < pieces.size() && Fits(pieces[g], chars[t])) {
            ++g;
            ++t;
            continue;
        }
        if (starG == std::string::npos)
            return false;
        g = starG;
        t = ++starT;
    }
    while (g < pieces.size() && pieces[g].kind == Piece::STAR)
        ++g;
    return g == pieces.size();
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
    bool listedAll = true;
    fs::path root;
    try {
        root = ToFilesystemPath(folder);
    } catch (const std::exception &e) {
        Say("cannot list the folder " + ShownPath(folder) + ": " + e.what());
        return false;
    }
    // Folder by folder, so that one that cannot be listed (a subfolder the
    // user may not read) costs only its own files.
    std::vector<fs::path> pending = {root};
    while (!pending.empty()) {
        fs::path dir = std::move(pending.back());
        pending.pop_back();
        std::string shown = folder;
        std::string reason;
        try {
            std::string parent = FromFilesystemPath(dir);
            shown = parent;
            std::error_code error;
            for (fs::directory_iterator it(dir, error), end; !error && it != end;
                 it.increment(error)) {
                std::string name = FromFilesystemPath(it->path().filename());
                namesIn[parent].push_back(name);
                std::error_code ignored;
                fs::file_status status = it->symlink_status(ignored);
                if (fs::is_directory(status)) {
                    pending.push_back(it->path());
                } else if (fs::is_regular_file(status)) {
                    fs::path relative = it->path().lexically_relative(root);
#ifdef _WIN32
                    // '/' between the parts, put in as characters: a byte
                    // 0x5C may be half of one.
                    relative = fs::path(relative.generic_wstring());
#else
                    relative = fs::path(relative.generic_string());
#endif
                    found.push_back({FromFilesystemPath(it->path()), name, parent,
                                     FromFilesystemPath(relative)});
                }
            }
            if (error)
                reason = error.message();
        } catch (const std::exception &e) {
            reason = e.what();
        }
        if (!reason.empty()) {
            Say("cannot list the folder " + ShownPath(shown) + ": " + reason);
            listedAll = false;
        }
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
    return listedAll;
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
    size_t line = 1;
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
        // c_str() would cut such a path at the NUL: a list of find -print0
        // read as lines would run on its first file alone.
        if (path.find('\0') != std::string::npos) {
            Say("the list of files " + ShownPath(file) + " holds a NUL byte in line " +
                std::to_string(line) + ": for PATHs separated by NUL bytes (find -print0), add -0");
            return false;
        }
        if (!path.empty())
            paths->push_back(path);
        start = end + 1;
        ++line;
    }
    return true;
}
