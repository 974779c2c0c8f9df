#include "engine/engine.h"

#include <stdint.h>
#include <string.h>

#include "engine/block.h"

int32_t ReplaceCount = 0;

unsigned char FoldByte(unsigned char byte) {
    return byte >= 0x41 && byte <= 0x5A ? byte + 0x20 : byte;
}

const char *FindCharNoCase(const char *start, char byte) {
    unsigned char folded = FoldByte(byte);
    if (folded >= 'a' && folded <= 'z') {
        const char cases[3] = {char(folded), char(folded - 0x20), 0};
        return strpbrk(start, cases);
    }
    // Any other byte matches only itself; strchr also finds the NUL itself.
    return strchr(start, byte);
}

int CompareNoCase(const char *text, const char *pattern, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        unsigned char x = FoldByte(text[i]);
        unsigned char y = FoldByte(pattern[i]);
        if (x != y)
            return x > y ? 1 : -1;
        if (x == 0)
            return 0;
    }
    return 0;
}

const char *FindNoCase(const char *start, const char *pattern) {
    if (!*pattern)
        return start;
    size_t length = strlen(pattern);
    for (const char *p = FindCharNoCase(start, *pattern); p; p = FindCharNoCase(p + 1, *pattern))
        if (CompareNoCase(p, pattern, length) == 0)
            return p;
    return nullptr;
}

char *OpenGap(char *position, ptrdiff_t distance) {
    memmove(position + distance, position, strlen(position) + 1);
    return position + distance;
}

void ReplaceAll(char *text, const char *search, const char *replacement) {
    size_t a = strlen(replacement);
    size_t b = strlen(search);
    if (b == 0 || a > b)
        return; // would never end, or would need room the string lacks
    // One forward pass: the write position never passes the read position,
    // and the text after it is the original, so searching there gives the
    // same occurrences as searching the rewritten string.
    char *out = text;
    const char *in = text;
    for (const char *hit = strstr(in, search); hit; hit = strstr(in, search)) {
        memmove(out, in, size_t(hit - in));
        out += hit - in;
        memcpy(out, replacement, a);
        out += a;
        in = hit + b;
    }
    if (out != in)
        memmove(out, in, strlen(in) + 1);
}

namespace {

const size_t kNone = SIZE_MAX - 1;
const size_t kUnscanned = SIZE_MAX;

// Searches one pattern in a NUL-terminated text. The first byte is scanned
// with strchr, which stops at the NUL by itself, so the text's length is
// never needed; each case of the byte keeps its next hit, so a run of
// searches moving forward reads every byte once per case.
struct Finder {
    const char *text;
    const char *pattern;
    size_t patternLength;
    int caseCount;
    unsigned char cases[2];
    size_t next[2]; // the next hit of each case, kNone, or kUnscanned
};

Finder MakeFinder(const char *text, const char *pattern, size_t patternLength) {
    unsigned char first = FoldByte(pattern[0]);
    bool letter = first >= 'a' && first <= 'z';
    unsigned char other = letter ? first - 0x20 : first;
    return {text, pattern, patternLength, letter ? 2 : 1, {first, other}, {kUnscanned, kUnscanned}};
}

// Leftmost occurrence at or after `from`, which never moves backward
// between calls on one finder.
size_t Find(Finder &f, size_t from) {
    for (;;) {
        size_t p = kNone;
        for (int i = 0; i < f.caseCount; ++i) {
            if (f.next[i] == kUnscanned || f.next[i] < from) {
                const char *hit = strchr(f.text + from, f.cases[i]);
                f.next[i] = hit ? size_t(hit - f.text) : kNone;
            }
            if (f.next[i] < p)
                p = f.next[i];
        }
        if (p == kNone || CompareNoCase(f.text + p, f.pattern, f.patternLength) == 0)
            return p;
        from = p + 1;
    }
}

// The next region [*start, *end) at or after `from`: a start marker through
// the first end marker after it.
bool NextRegion(Finder &starts, Finder &ends, size_t from, size_t *start, size_t *end) {
    size_t s = Find(starts, from);
    if (s == kNone)
        return false;
    size_t e = Find(ends, s + starts.patternLength);
    if (e == kNone)
        return false;
    *start = s;
    *end = e + ends.patternLength;
    return true;
}

bool AddSize(size_t *sum, size_t more) {
    if (more > SIZE_MAX - *sum)
        return false;
    *sum += more;
    return true;
}

} // namespace

// The regions are found in the original text (a cut never changes what a
// later search of the same call sees), and the result is built in one
// forward pass that writes behind the read position. When a replacement
// can be longer than its region, a first pass measures how far the output
// ever runs ahead of the input (`lift`); the block grows once by that much
// and the text moves up by it before the pass. Cost: linear in the text and
// the output, with at most one growth and one final shrink.
int CutRegions(ContentBlock *block, const char *startMarker, const char *endMarker,
               const char *replacement) {
    size_t startLength = strlen(startMarker);
    size_t endLength = strlen(endMarker);
    size_t replacementLength = strlen(replacement);
    if (startLength == 0 || endLength == 0 || block->size == 0)
        return 1;
    size_t size = block->size;
    // The scans stop at the text's NUL; a block without one has no text.
    if (block->data[size - 1] != 0 && !memchr(block->data, 0, size))
        return 1;

    size_t lift = 0;
    size_t s, end;
    if (replacementLength > startLength + endLength) {
        Finder starts = MakeFinder(block->data, startMarker, startLength);
        Finder ends = MakeFinder(block->data, endMarker, endLength);
        size_t in = 0, out = 0;
        while (NextRegion(starts, ends, in, &s, &end)) {
            if (!AddSize(&out, s - in) || !AddSize(&out, replacementLength))
                return 0; // no block could hold the result
            in = end;
            if (out > in && out - in > lift)
                lift = out - in;
        }
        if (in == 0)
            return 1; // no region
        if (lift > SIZE_MAX - size)
            return 0;
        if (lift) {
            void *grown = BlockResize(block->data, size + lift);
            if (!grown)
                return 0;
            block->data = static_cast<char *>(grown);
            memmove(block->data + lift, block->data, size);
        }
    }

    char *base = block->data;
    const char *source = base + lift;
    Finder starts = MakeFinder(source, startMarker, startLength);
    Finder ends = MakeFinder(source, endMarker, endLength);
    size_t in = 0, out = 0;
    while (NextRegion(starts, ends, in, &s, &end)) {
        memmove(base + out, source + in, s - in);
        out += s - in;
        memcpy(base + out, replacement, replacementLength);
        out += replacementLength;
        in = end;
        ++ReplaceCount;
    }
    // The rest of the text, its NUL and any bytes after it.
    if (base + out != source + in)
        memmove(base + out, source + in, size - in);
    size_t newSize = out + (size - in);
    block->size = newSize;
    if (newSize != size + lift) {
        void *fitted = BlockResize(base, newSize);
        if (!fitted)
            return 0; // every cut is done; the block is just larger
        block->data = static_cast<char *>(fitted);
    }
    return 1;
}
