// Settings lookups on POSIX: our own reader of INI-style files, made to read
// a file the way the Windows profile reader (GetPrivateProfileStringA) does,
// so that one settings file means the same on both. What Windows leaves
// undocumented was taken from its implementation in Wine (ja_JP locale,
// code page 932):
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
//                        buffer unwritten); here the system code page is
//                        UTF-8, so a split UTF-8 sequence is dropped
//   NUL byte in a line   ends the value; the lines after it still count
//   UTF-8 byte order mark at the start of the file: skipped
//
// The file is read anew on every lookup, as the system reader does; a file
// that cannot be read, or is no regular file (a folder, FIFO, socket or
// device), is treated as missing.
#include "platform/system/profile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The whole file in a heap block (the caller frees it), or null.
char *ReadWholeFile(const char *path, size_t *length) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. Reads
    // of a regular file ignore it.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    size_t capacity = info.st_size > 0 ? size_t(info.st_size) : 1;
    size_t used = 0;
    char *data = static_cast<char *>(malloc(capacity));
    while (data) {
        if (used == capacity) {
            char *grown = static_cast<char *>(realloc(data, capacity * 2));
            if (!grown) {
                free(data);
                data = nullptr;
                break;
            }
            data = grown;
            capacity *= 2;
        }
        ssize_t got = read(fd, data + used, capacity - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            free(data);
            data = nullptr;
        } else if (got == 0) {
            break;
        } else {
            used += size_t(got);
        }
    }
    close(fd);
    *length = used;
    return data;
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

} // namespace

int ReadProfileString(const char *section, const char *key, const char *fallback, char *dest,
                      int size, const char *path) {
    if (!dest || size <= 0)
        return 0;
    if (!section || !key || !path)
        return CopyDefault(fallback, dest, size);
    size_t length = 0;
    char *text = ReadWholeFile(path, &length);
    if (!text)
        return CopyDefault(fallback, dest, size);
    Span value;
    Span wantedSection = Trim({section, section + strlen(section)});
    Span wantedKey = Trim({key, key + strlen(key)});
    int copied = FindValue(text, length, wantedSection, wantedKey, &value)
                     ? CopyCut(value, dest, size)
                     : CopyDefault(fallback, dest, size);
    free(text);
    return copied;
}
