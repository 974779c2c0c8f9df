// POSIX paths: implements fspath.h. Names are bytes on both sides, and the
// system's code page is UTF-8.
#include "platform/system/fspath.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/system/posix/fd.h"

// Passes path bytes through unchanged in both directions and reads text as UTF-8 in two ways. The
// strict check accepts or refuses a text as a whole, while the splitter takes whatever bytes it
// gets and never fails. Both hold to the same limits on what counts as a valid sequence.
std::filesystem::path ToFilesystemPath(const std::string &path) { return path; }
std::string FromFilesystemPath(const std::filesystem::path &path) { return path.string(); }

namespace {

// The whole name of a held folder (/proc/self/fd/N), from the link /proc
// keeps for it, which the kernel makes from the folder's own entries (no
// link among them): one call where realpath would look at every part of
// both names. A folder removed since ("... (deleted)") or out of this
// process's reach (no leading slash) is left to realpath, which fails.
bool HeldFolderName(const std::string &folder, std::string *whole) {
    static const char kGone[] = " (deleted)";
    char target[PATH_MAX];
    ssize_t length = readlink(folder.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target || target[0] != '/')
        return false;
    size_t size = static_cast<size_t>(length);
    if (size >= sizeof kGone - 1 &&
        memcmp(target + size - (sizeof kGone - 1), kGone, sizeof kGone - 1) == 0)
        return false;
    whole->assign(target, size);
    return true;
}

} // namespace

bool FullRealName(const std::string &path, std::string *full) {
    if (path.empty())
        return false;
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string whole, named;
    AtPath held = FolderAt(path.c_str(), &named);
    if (held.dir == AT_FDCWD || strcmp(held.name, ".") != 0 ||
        !HeldFolderName(folder, &whole)) {
        char *real = realpath(folder.c_str(), nullptr);
        if (!real)
            return false;
        whole = real;
        free(real);
    }
    if (last.empty() || last == "." || last == "..") {
        // The folder itself, or its parent: no entry of its own to keep.
        char *again = realpath(path.c_str(), nullptr);
        if (!again)
            return false;
        *full = again;
        free(again);
        return true;
    }
    *full = (whole == "/" ? "" : whole) + "/" + last;
    return true;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool SystemToUtf8(const std::string &text, std::string *utf8) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    const unsigned char *end = p + text.size();
    while (p < end) {
        unsigned c = *p;
        // Continuation bytes the lead byte calls for; 4 marks a byte that cannot lead, such as
        // 0x80 or 0xF8.
        size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2
                                    : (c & 0xF8) == 0xF0 ? 3 : 4;
        if (more == 4 || static_cast<size_t>(end - p) < more + 1)
            return false;
        // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three
        // continuation bytes.
        unsigned code = more ? c & (0x3F >> more) : c;
        for (size_t i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code = code << 6 | (p[i] & 0x3F);
        }
        static const unsigned smallest[] = {0, 0x80, 0x800, 0x10000};
        // C0 80 decodes to 0, below the 0x80 a two-byte form must reach, so it is refused.
        if (code < smallest[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += more + 1;
    }
    *utf8 = text;
    return true;
}

std::vector<uint32_t> SystemCharacters(const std::string &text) {
    std::vector<uint32_t> chars;
    chars.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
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
        // A stray continuation byte, C0, C1 or F5 and up still has length 1 here and fails.
        bool valid = c < 0x80 || (length > 1 && i + length <= text.size());
        for (size_t k = 1; valid && k < length; ++k) {
            unsigned char b = static_cast<unsigned char>(text[i + k]);
            valid = k == 1 ? b >= low && b <= high : b >= 0x80 && b <= 0xBF;
            point = point << 6 | (b & 0x3F);
        }
        if (!valid) {
            // Bad bytes land above the last code point, so they stay distinct from real
            // characters. Only one byte is consumed: E3 81 41 gives 0x1100E3, 0x110081, 0x41.
            chars.push_back(0x110000 + c);
            ++i;
            continue;
        }
        chars.push_back(point);
        i += length;
    }
    return chars;
}
