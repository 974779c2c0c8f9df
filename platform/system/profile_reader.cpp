// Our own reader of INI-style settings files, made to read a file the way
// the Windows profile reader (GetPrivateProfileStringA) does, so that one
// settings file means the same everywhere. It gives the file's own bytes:
// the POSIX lookups use it for every file, the Windows ones for UTF-8 files,
// which the system's reader would convert to the ANSI code page.
//
// What Windows leaves undocumented was taken from its implementation in
// Wine (ja_JP locale, code page 932):
//
//   line ends            CR, LF and CR LF all end a line
//   blanks               space, TAB, VT and FF around section names, keys,
//                        values and the names asked for are dropped;
//                        other bytes (NBSP, ideographic space) are kept
//   blank lines          skipped
//   section line         first non-blank byte '[', and a ']' later on the
//                        line: the name lies between '[' and the LAST ']';
//                        the rest of the line is ignored ("[Sec] x" = Sec)
//   "[Open" (no ']')     an ordinary key line
//   before any section   keys belong to the section named "", which
//                        always exists, even with no line before the
//                        first header
//   "[]", "[ ]"          a section named "" (blanks dropped), so a repeat
//                        of the one before the first header: invisible
//                        wherever it stands, first in the file or not.
//                        Asking for "" (or " ", blanks dropped) finds only
//                        the keys before the first header
//   key line             split at the first '=' ("Key==x" gives "=x")
//   line without '='     a key with no value: finding it gives the default
//   ';' and '#'          no meaning: ";Key=x" is a key named ";Key"
//   names                match ASCII letters without regard to case; no
//                        other folding (full-width letters differ)
//   repeated section     only the first counts; later ones are invisible
//   repeated key         the first wins
//   quotes               "x" or 'x' (same quote at both ends, length >= 2)
//                        lose them, after the blanks are dropped; a quote
//                        at one end only stays
//   empty value          "Key=" gives "", not the default
//   default              trailing spaces dropped (never its first byte),
//                        then quotes as for values
//   cut                  at size - 1 bytes. A double-byte character split
//                        by the cut is dropped (Wine leaves that byte of the
//                        buffer unwritten); the text read here is UTF-8 (or
//                        bytes in another code page that are taken as they
//                        come), so a split UTF-8 sequence is dropped
//   NUL byte in a line   ends the value; the lines after it still count
//   UTF-8 byte order mark at the start of the file: skipped
//
// The file is read anew on every lookup, as the system reader does (each
// backend reads it: profile.cpp); a file that cannot be read, or is no
// regular file (a folder, FIFO, socket or device), is treated as missing.
#include "platform/system/profile_reader.h"

#include <string.h>

namespace {

struct Span {
    const char *begin;
    const char *end;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

Span Trim(Span s) {
    while (s.begin < s.end && IsBlank(*s.begin))
        ++s.begin;
    while (s.end > s.begin && IsBlank(s.end[-1]))
        --s.end;
    return s;
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 0x20) : c; }

bool SameName(Span a, Span b) {
    if (a.end - a.begin != b.end - b.begin)
        return false;
    for (const char *p = a.begin, *q = b.begin; p < a.end; ++p, ++q)
        if (FoldAscii(*p) != FoldAscii(*q))
            return false;
    return true;
}

Span StripQuotes(Span s) {
    if (s.end - s.begin >= 2 && (*s.begin == '"' || *s.begin == '\'') && s.end[-1] == *s.begin) {
        ++s.begin;
        --s.end;
    }
    return s;
}

// Copies `s` into `dest`, cut to size - 1 bytes without splitting a UTF-8
// sequence, and NUL-terminates it. Returns the length copied.
int CopyCut(Span s, char *dest, int size) {
    size_t length = size_t(s.end - s.begin);
    size_t room = size_t(size - 1);
    if (length > room) {
        length = room;
        const unsigned char *v = reinterpret_cast<const unsigned char *>(s.begin);
        if ((v[length] & 0xC0) == 0x80) {
            // The cut falls inside a character: go back to its lead byte.
            size_t lead = length;
            while (lead > 0 && length - lead < 3 && (v[lead - 1] & 0xC0) == 0x80)
                --lead;
            if (lead > 0) {
                unsigned char first = v[lead - 1];
                size_t need = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 0;
                if (need > length - (lead - 1))
                    length = lead - 1;
            }
        }
    }
    memcpy(dest, s.begin, length);
    dest[length] = '\0';
    return int(length);
}

int CopyDefault(const char *fallback, char *dest, int size) {
    if (!fallback)
        fallback = "";
    Span s = {fallback, fallback + strlen(fallback)};
    while (s.end - s.begin > 1 && s.end[-1] == ' ')
        --s.end;
    return CopyCut(StripQuotes(s), dest, size);
}

// Finds `key` in the first section named `section`. Returns 1 with the
// value in `*value`, or 0 when there is no such key or it has no value.
int FindValue(const char *text, size_t length, Span section, Span key, Span *value) {
    const char *p = text;
    const char *end = text + length;
    if (length >= 3 && memcmp(p, "\xEF\xBB\xBF", 3) == 0)
        p += 3;
    // The lines before the first section header form the section "".
    enum { BEFORE, INSIDE } state = section.begin == section.end ? INSIDE : BEFORE;
    while (p < end) {
        const char *lineEnd = p;
        while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n')
            ++lineEnd;
        Span line = Trim({p, lineEnd});
        p = lineEnd < end ? lineEnd + 1 : end;
        if (line.begin == line.end)
            continue;
        if (*line.begin == '[') {
            // `close` ends up just past the line's last ']', if it has one
            // after the '['.
            const char *close = line.end;
            while (close > line.begin + 1 && close[-1] != ']')
                --close;
            if (close > line.begin + 1) {
                if (state == INSIDE)
                    return 0; // the first section of that name is over
                if (SameName(Trim({line.begin + 1, close - 1}), section))
                    state = INSIDE;
                continue;
            }
        }
        if (state != INSIDE)
            continue;
        const char *equals =
            static_cast<const char *>(memchr(line.begin, '=', size_t(line.end - line.begin)));
        Span name = Trim({line.begin, equals ? equals : line.end});
        if (!SameName(name, key))
            continue;
        if (!equals)
            return 0;
        Span v = Trim({equals + 1, line.end});
        const char *nul = static_cast<const char *>(memchr(v.begin, '\0', size_t(v.end - v.begin)));
        if (nul)
            v.end = nul;
        *value = StripQuotes(v);
        return 1;
    }
    return 0;
}

bool IsUtf8Sequence(const unsigned char *p, const unsigned char *end, size_t *length) {
    unsigned char c = *p;
    size_t need;
    unsigned min;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        min = 0x10000;
    } else {
        return false;
    }
    if (size_t(end - p) < need + 1)
        return false;
    unsigned value = c & (0x3F >> need);
    for (size_t i = 1; i <= need; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return false;
        value = (value << 6) | (p[i] & 0x3F);
    }
    // No overlong form, no surrogate, nothing past U+10FFFF.
    if (value < min || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return false;
    *length = need + 1;
    return true;
}

} // namespace

int LookUpProfileText(const char *text, size_t length, const char *section, const char *key,
                      const char *fallback, char *dest, int size) {
    if (!dest || size <= 0)
        return 0;
    if (!text || !section || !key)
        return CopyDefault(fallback, dest, size);
    Span value;
    Span wantedSection = Trim({section, section + strlen(section)});
    Span wantedKey = Trim({key, key + strlen(key)});
    return FindValue(text, length, wantedSection, wantedKey, &value)
               ? CopyCut(value, dest, size)
               : CopyDefault(fallback, dest, size);
}

bool IsUtf8SettingsText(const char *text, size_t length) {
    if (length >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0)
        return true;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *end = p + length;
    bool beyondAscii = false;
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        size_t n;
        if (!IsUtf8Sequence(p, end, &n))
            return false;
        beyondAscii = true;
        p += n;
    }
    return beyondAscii;
}
