#include "engine/engine.h"

#include <stdint.h>
#include <string.h>


#if defined(__SSE2__) && !defined(SIVRANE_PORTABLE_SCAN)
#include <emmintrin.h>
#endif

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

const size_t kNone = SIZE_MAX;

// A pattern byte as a test on a text byte: (byte | mask) == value. The two
// cases of a letter differ only in 0x20, so one test takes both; any other
// byte matches only itself.
struct ByteTest {
    unsigned char mask;
    unsigned char value;
};

ByteTest MakeTest(char byte) {
    unsigned char folded = FoldByte(static_cast<unsigned char>(byte));
    return {static_cast<unsigned char>(folded >= 'a' && folded <= 'z' ? 0x20 : 0), folded};
}

bool Passes(ByteTest test, unsigned char byte) { return (byte | test.mask) == test.value; }

// Searches one pattern in a text of known length (a NUL in it is never a
// candidate, as no pattern byte is a NUL). A candidate must pass the tests
// of the pattern's first two bytes (one for a one-byte pattern), which in
// ordinary text leaves few candidates to compare.
struct Finder {
    const unsigned char *text;
    size_t length;
    size_t limit; // candidates lie before this: the whole pattern must fit
    const char *pattern;
    size_t patternLength;
    ByteTest first, second;
};

Finder MakeFinder(const char *text, size_t length, const char *pattern, size_t patternLength) {
    Finder f;
    f.text = reinterpret_cast<const unsigned char *>(text);
    f.length = length;
    f.limit = length >= patternLength ? length - patternLength + 1 : 0;
    f.pattern = pattern;
    f.patternLength = patternLength;
    f.first = MakeTest(pattern[0]);
    f.second = patternLength > 1 ? MakeTest(pattern[1]) : f.first;
    return f;
}

bool IsCandidate(const Finder &f, size_t p) {
    return Passes(f.first, f.text[p]) && (f.patternLength < 2 || Passes(f.second, f.text[p + 1]));
}

// The first candidate at or after `from`, or kNone.
#if defined(__SSE2__) && !defined(SIVRANE_PORTABLE_SCAN)
// The candidates among the 16 positions from p, as a vector of 0xFF bytes.
// With two tests the second load reads one byte further.
inline __m128i Candidates(const Finder &f, size_t p, bool two, __m128i mask1, __m128i value1,
                          __m128i mask2, __m128i value2) {
    const __m128i *at = reinterpret_cast<const __m128i *>(f.text + p);
    __m128i hits = _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(at), mask1), value1);
    if (two) {
        const __m128i *next = reinterpret_cast<const __m128i *>(f.text + p + 1);
        hits = _mm_and_si128(hits,
                             _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(next), mask2), value2));
    }
    return hits;
}

size_t NextCandidate(const Finder &f, size_t from) {
    const bool two = f.patternLength > 1;
    const size_t span = two ? 17 : 16; // bytes read for 16 positions
    const __m128i mask1 = _mm_set1_epi8(static_cast<char>(f.first.mask));
    const __m128i value1 = _mm_set1_epi8(static_cast<char>(f.first.value));
    const __m128i mask2 = _mm_set1_epi8(static_cast<char>(f.second.mask));
    const __m128i value2 = _mm_set1_epi8(static_cast<char>(f.second.value));
    size_t p = from;
    // 64 positions at a time while none is a candidate; every load stays
    // within the text.
    while (p < f.limit && f.length - p >= span + 48) {
        __m128i any = _mm_or_si128(
            _mm_or_si128(Candidates(f, p, two, mask1, value1, mask2, value2),
                         Candidates(f, p + 16, two, mask1, value1, mask2, value2)),
            _mm_or_si128(Candidates(f, p + 32, two, mask1, value1, mask2, value2),
                         Candidates(f, p + 48, two, mask1, value1, mask2, value2)));
        if (_mm_movemask_epi8(any))
            break;
        p += 64;
    }
    while (p < f.limit && f.length - p >= span) {
        unsigned bits = static_cast<unsigned>(
            _mm_movemask_epi8(Candidates(f, p, two, mask1, value1, mask2, value2)));
        if (bits) {
            size_t hit = p + static_cast<size_t>(__builtin_ctz(bits));
            return hit < f.limit ? hit : kNone;
        }
        p += 16;
    }
    for (; p < f.limit; ++p)
        if (IsCandidate(f, p))
            return p;
    return kNone;
}
#else
// A word at a time: a word none of whose bytes passes the first test is
// skipped whole; (x - ones) & ~x & highs is nonzero exactly when some byte
// of x is zero. The bytes of any other word are looked at one by one.
size_t NextCandidate(const Finder &f, size_t from) {
    const size_t ones = SIZE_MAX / 0xFF;
    const size_t highs = ones * 0x80;
    const size_t mask = ones * f.first.mask;
    const size_t value = ones * f.first.value;
    size_t p = from;
    while (p < f.limit) {
        if (f.length - p >= sizeof(size_t)) {
            size_t word;
            memcpy(&word, f.text + p, sizeof word);
            size_t x = (word | mask) ^ value;
            if (((x - ones) & ~x & highs) == 0) {
                p += sizeof(size_t);
                continue;
            }
        }
        for (size_t stop = p + sizeof(size_t); p < stop && p < f.limit; ++p)
            if (IsCandidate(f, p))
                return p;
    }
    return kNone;
}
#endif

// Leftmost occurrence at or after `from`.
size_t Find(const Finder &f, size_t from) {
    const size_t checked = f.patternLength < 2 ? 1 : 2; // the candidate tests' bytes
    for (;;) {
        size_t p = NextCandidate(f, from);
        if (p == kNone)
            return kNone;
        size_t i = checked;
        while (i < f.patternLength &&
               FoldByte(f.text[p + i]) == FoldByte(static_cast<unsigned char>(f.pattern[i])))
            ++i;
        if (i == f.patternLength)
            return p;
        from = p + 1;
    }
}

// The next region [*start, *end) at or after `from`: a start marker through
// the first end marker after it.
bool NextRegion(const Finder &starts, const Finder &ends, size_t from, size_t *start,
                size_t *end) {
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
               const char *replacement, size_t *replaced) {
    *replaced = 0;
    size_t startLength = strlen(startMarker);
    size_t endLength = strlen(endMarker);
    size_t replacementLength = strlen(replacement);
    if (startLength == 0 || endLength == 0 || block->size == 0)
        return 1;
    size_t size = block->size;
    // The text ends at the block's first NUL; a block without one has no text.
    const char *nul = static_cast<const char *>(memchr(block->data, 0, size));
    if (!nul)
        return 1;
    size_t length = size_t(nul - block->data);

    size_t lift = 0;
    size_t s, end;
    if (replacementLength > startLength + endLength) {
        Finder starts = MakeFinder(block->data, length, startMarker, startLength);
        Finder ends = MakeFinder(block->data, length, endMarker, endLength);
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
            void *grown = block->allocator->resize(block->data, size + lift);
            if (!grown)
                return 0;
            block->data = static_cast<char *>(grown);
            memmove(block->data + lift, block->data, size);
        }
    }

    char *base = block->data;
    const char *source = base + lift;
    Finder starts = MakeFinder(source, length, startMarker, startLength);
    Finder ends = MakeFinder(source, length, endMarker, endLength);
    size_t in = 0, out = 0;
    while (NextRegion(starts, ends, in, &s, &end)) {
        memmove(base + out, source + in, s - in);
        out += s - in;
        memcpy(base + out, replacement, replacementLength);
        out += replacementLength;
        in = end;
        ++*replaced;
    }
    // The rest of the text, its NUL and any bytes after it.
    if (base + out != source + in)
        memmove(base + out, source + in, size - in);
    size_t newSize = out + (size - in);
    block->size = newSize;
    if (newSize != size + lift) {
        void *fitted = block->allocator->resize(base, newSize);
        if (!fitted)
            return 0; // every cut is done; the block is just larger
        block->data = static_cast<char *>(fitted);
    }
    return 1;
}

// The search runs over all `length` bytes, NULs included (no pattern byte is
// a NUL, so none is a candidate). Should the text's first NUL come before the
// first region found, there is no region in the text: a region within the
// text would have been found first, since an occurrence that begins before
// the NUL cannot reach past it. So the common answer, no region, needs no
// pass to find the NUL.
int HasRegion(const char *text, size_t length, const char *startMarker, const char *endMarker) {
    size_t startLength = strlen(startMarker);
    size_t endLength = strlen(endMarker);
    if (startLength == 0 || endLength == 0)
        return 0;
    Finder starts = MakeFinder(text, length, startMarker, startLength);
    Finder ends = MakeFinder(text, length, endMarker, endLength);
    size_t s, end;
    if (!NextRegion(starts, ends, 0, &s, &end))
        return 0;
    return memchr(text, 0, end) ? 0 : 1;
}

// The cut of CutRegions read from a text that stays where it is: the
// pieces of the result go out in order, each kept span of the text and
// each replacement, so the text is never copied into a block of its own.
// The text ends at its first NUL: a region that reaches it is not one, and
// everything from it on goes out unchanged.
int CutRegionsInto(const char *text, size_t length, const char *startMarker,
                   const char *endMarker, const char *replacement, PieceSink sink,
                   void *context, size_t *replaced) {
    *replaced = 0;
    size_t startLength = strlen(startMarker);
    size_t endLength = strlen(endMarker);
    size_t replacementLength = strlen(replacement);
    size_t in = 0;
    if (startLength && endLength) {
        Finder starts = MakeFinder(text, length, startMarker, startLength);
        Finder ends = MakeFinder(text, length, endMarker, endLength);
        size_t s, end;
        while (NextRegion(starts, ends, in, &s, &end)) {
            if (memchr(text + in, 0, end - in))
                break;
            if ((s > in && !sink(text + in, s - in, context)) ||
                (replacementLength && !sink(replacement, replacementLength, context)))
                return 0;
            in = end;
            ++*replaced;
        }
    }
    return in == length || sink(text + in, length - in, context);
}
