// POSIX paths: implements fspath.h. Names are bytes on both sides, and the
// system's code page is UTF-8.
#include "platform/system/fspath.h"

std::filesystem::path ToFilesystemPath(const std::string &path) { return path; }
std::string FromFilesystemPath(const std::filesystem::path &path) { return path.string(); }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool SystemToUtf8(const std::string &text, std::string *utf8) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    const unsigned char *end = p + text.size();
    while (p < end) {
        unsigned c = *p;
        size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2
                                    : (c & 0xF8) == 0xF0 ? 3 : 4;
        if (more == 4 || static_cast<size_t>(end - p) < more + 1)
            return false;
        unsigned code = more ? c & (0x3F >> more) : c;
        for (size_t i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code = code << 6 | (p[i] & 0x3F);
        }
        static const unsigned smallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < smallest[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += more + 1;
    }
    *utf8 = text;
    return true;
}
