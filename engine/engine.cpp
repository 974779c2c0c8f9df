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

ByteTest MakeTest(unsigned char byte) {
    unsigned char folded = FoldByte(byte);
    return {static_cast<unsigned char>(folded >= 'a' && folded <= 'z' ? 0x20 : 0), folded};
}

bool Passes(ByteTest test, unsigned char byte) { return (byte | test.mask) == test.value; }

// The most pattern bytes a candidate is tested on before it is compared.
const size_t kWindow = 8;
#if defined(__SSE2__) && !defined(SIVRANE_PORTABLE_SCAN)
// Pattern bytes kept folded for comparing (markers are rarely longer).
const size_t kStored = 256;
#endif

// Searches one pattern in a text of known length (a NUL in it is never a
// candidate, as no pattern byte is a NUL). A candidate must pass the tests
// of a few pattern bytes, at first the pattern's first two, which in
// ordinary text leaves few candidates to compare. The scan looks for the
// first two tests, and only where they pass at the others. When the
// candidates fail in bulk (spending more on comparing than the scan gains),
// the search turns to Two-Way for good: its shifts bound the work by the
// text's length whatever the text, and more tests keep dense near misses
// from costing an attempt each.
struct Finder {
    const unsigned char *text;
    size_t length;
    size_t limit; // candidates lie before this: the whole pattern must fit
    const unsigned char *pattern;
    size_t patternLength;
    size_t width;            // the number of tests: 2, or kWindow under Two-Way
    size_t offsets[kWindow]; // the pattern byte each one tests
    size_t reach;            // the largest offset
    ByteTest tests[kWindow];
#if defined(__SSE2__) && !defined(SIVRANE_PORTABLE_SCAN)
    __m128i masks[kWindow], values[kWindow]; // the tests, for 16 bytes at once
    // The first kStored pattern bytes folded, and 0x20 where they are
    // letters, so that comparing needs no folding of the pattern; a shorter
    // pattern is followed by zeros up to 16 bytes.
    unsigned char folded[kStored], letters[kStored];
#else
    size_t wordMasks[kWindow], wordValues[kWindow]; // the tests, for a word at once
#endif
    size_t credit; // the scan's gain, spent on comparing failed candidates
    bool twoWay;
    // Two-Way's split of the folded pattern into a left and a right part,
    // and its shift after the right part matched but the left did not. A
    // periodic pattern shifts by its period and keeps the bytes still known
    // to match (the pattern's length less the period).
    size_t critical;
    size_t shift;
    bool periodic;
};

// Enough for a few thousand early failures before the first turn, and an
// upper bound, so that a long clean stretch does not pay for a later flood.
const size_t kFirstCredit = 4096;
const size_t kMostCredit = 65536;
// A failed candidate costs about this many scanned bytes besides its compare.
const size_t kCandidateCost = 8;

void SetTests(Finder *f, const size_t *offsets, size_t width) {
    f->width = width;
    f->reach = 0;
    for (size_t j = 0; j < width; ++j) {
        f->offsets[j] = offsets[j];
        f->reach = offsets[j] > f->reach ? offsets[j] : f->reach;
        f->tests[j] = MakeTest(f->pattern[offsets[j]]);
#if defined(__SSE2__) && !defined(SIVRANE_PORTABLE_SCAN)
        f->masks[j] = _mm_set1_epi8(static_cast<char>(f->tests[j].mask));
        f->values[j] = _mm_set1_epi8(static_cast<char>(f->tests[j].value));
#else
        f->wordMasks[j] = SIZE_MAX / 0xFF * f->tests[j].mask;
        f->wordValues[j] = SIZE_MAX / 0xFF * f->tests[j].value;
#endif
    }
}

#if defined(__SSE2__) && !defined(SIVRANE_PORTABLE_SCAN)
// 0x20 where the 16 pattern bytes are letters.
inline __m128i Letters(__m128i pattern) {
    __m128i lower = _mm_or_si128(pattern, _mm_set1_epi8(0x20));
    // lower - 'a' below 26, unsigned, as a signed compare from -128.
    __m128i fromA = _mm_add_epi8(lower, _mm_set1_epi8(static_cast<char>(0x80 - 'a')));
    __m128i letter = _mm_cmplt_epi8(fromA, _mm_set1_epi8(static_cast<char>(0x80 + 26)));
    return _mm_and_si128(letter, _mm_set1_epi8(0x20));
}

void StorePattern(Finder *f) {
    const size_t stored = f->patternLength < kStored ? f->patternLength : kStored;
    for (size_t i = 0; stored < 16 && i < 16; ++i) {
        unsigned char folded = i < stored ? FoldByte(f->pattern[i]) : 0;
        f->folded[i] = folded;
        f->letters[i] = folded >= 'a' && folded <= 'z' ? 0x20 : 0;
    }
    for (size_t c = 0; stored >= 16 && c < stored; c += 16) {
        size_t at = c + 16 <= stored ? c : stored - 16;
        __m128i pattern = _mm_loadu_si128(reinterpret_cast<const __m128i *>(f->pattern + at));
        __m128i letters = Letters(pattern);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(f->letters + at), letters);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(f->folded + at),
                         _mm_or_si128(pattern, letters));
    }
}
#endif

Finder MakeFinder(const char *text, size_t length, const char *pattern, size_t patternLength) {
    Finder f;
    f.text = reinterpret_cast<const unsigned char *>(text);
    f.length = length;
    f.limit = length >= patternLength ? length - patternLength + 1 : 0;
    f.pattern = reinterpret_cast<const unsigned char *>(pattern);
    f.patternLength = patternLength;
    // A one-byte pattern tests its byte twice.
    const size_t firstTwo[] = {0, patternLength > 1 ? size_t(1) : 0};
    SetTests(&f, firstTwo, 2);
#if defined(__SSE2__) && !defined(SIVRANE_PORTABLE_SCAN)
    StorePattern(&f);
#endif
    f.credit = kFirstCredit;
    f.twoWay = false;
    f.critical = 0;
    f.shift = 1;
    f.periodic = false;
    return f;
}

bool IsCandidate(const Finder &f, size_t p) {
    for (size_t j = 0; j < f.width; ++j)
        if (!Passes(f.tests[j], f.text[p + f.offsets[j]]))
            return false;
    return true;
}

// The first candidate at or after `from`, or kNone.
#if defined(__SSE2__) && !defined(SIVRANE_PORTABLE_SCAN)
// Test j on the 16 positions from p, as a vector of 0xFF bytes.
inline __m128i Passing(const Finder &f, size_t j, size_t p) {
    const __m128i *at = reinterpret_cast<const __m128i *>(f.text + p + f.offsets[j]);
    return _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(at), f.masks[j]), f.values[j]);
}

// The same 16 positions under the tests after the first two (there are
// none or all kWindow), as bits.
inline unsigned LaterTests(const Finder &f, size_t p) {
    __m128i hits = _mm_and_si128(_mm_and_si128(Passing(f, 2, p), Passing(f, 3, p)),
                                 _mm_and_si128(Passing(f, 4, p), Passing(f, 5, p)));
    hits = _mm_and_si128(hits, _mm_and_si128(Passing(f, 6, p), Passing(f, 7, p)));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

// The scan for the first two tests, kept in registers.
struct FirstTwo {
    const unsigned char *first, *second; // the text at each test's offset
    __m128i mask0, value0, mask1, value1;
    // The 16 positions from p that pass both, as a vector of 0xFF bytes.
    __m128i Candidates(size_t p) const {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(first + p));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(second + p));
        return _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, mask0), value0),
                             _mm_cmpeq_epi8(_mm_or_si128(b, mask1), value1));
    }
};

size_t NextCandidate(const Finder &f, size_t from) {
    if (from >= f.limit)
        return kNone;
    const FirstTwo scan = {f.text + f.offsets[0], f.text + f.offsets[1], f.masks[0],
                           f.values[0],           f.masks[1],            f.values[1]};
    // Every load stays within the text: 16 positions from p read up to
    // p + reach + 15.
    const size_t span = f.reach + 16;
    size_t p = from;
    while (p < f.limit && f.length - p >= span) {
        // 64 positions at a time while none passes the first two tests.
        if (f.length - p >= span + 48 &&
            !_mm_movemask_epi8(
                _mm_or_si128(_mm_or_si128(scan.Candidates(p), scan.Candidates(p + 16)),
                             _mm_or_si128(scan.Candidates(p + 32), scan.Candidates(p + 48))))) {
            p += 64;
            continue;
        }
        for (size_t block = 0; block < 4 && p < f.limit && f.length - p >= span;
             ++block, p += 16) {
            unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(scan.Candidates(p)));
            if (bits && f.width > 2)
                bits &= LaterTests(f, p);
            if (bits) {
                size_t hit = p + static_cast<size_t>(__builtin_ctz(bits));
                return hit < f.limit ? hit : kNone;
            }
        }
    }
    for (; p < f.limit; ++p)
        if (IsCandidate(f, p))
            return p;
    return kNone;
}

// Bit k set when the text byte at t[c + k] does not match pattern byte
// c + k, for 16 bytes. A pattern letter lets the text byte's 0x20 go.
inline unsigned Mismatches(const Finder &f, const unsigned char *t, size_t c) {
    __m128i letters, folded;
    if (c + 16 <= kStored) {
        letters = _mm_loadu_si128(reinterpret_cast<const __m128i *>(f.letters + c));
        folded = _mm_loadu_si128(reinterpret_cast<const __m128i *>(f.folded + c));
    } else {
        __m128i pattern = _mm_loadu_si128(reinterpret_cast<const __m128i *>(f.pattern + c));
        letters = Letters(pattern);
        folded = _mm_or_si128(pattern, letters);
    }
    __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + c));
    __m128i same = _mm_cmpeq_epi8(_mm_or_si128(text, letters), folded);
    return ~static_cast<unsigned>(_mm_movemask_epi8(same)) & 0xFFFF;
}

// The first i in [from, to) where the text at p + i does not match pattern
// byte i, or `to`. 16 bytes at a time, the last 16 of the pattern for its
// tail, so no load leaves the pattern or the occurrence's place.
size_t FirstMismatch(const Finder &f, size_t p, size_t from, size_t to) {
    const size_t m = f.patternLength;
    const unsigned char *t = f.text + p;
    if (m < 16 && f.length - p >= 16) {
        // The padding's bits lie at or beyond m, so at or beyond `to`.
        unsigned bits = Mismatches(f, t, 0) >> from << from;
        size_t found = bits ? static_cast<size_t>(__builtin_ctz(bits)) : to;
        return found < to ? found : to;
    }
    if (m < 16) {
        for (size_t i = from; i < to; ++i)
            if (FoldByte(t[i]) != FoldByte(f.pattern[i]))
                return i;
        return to;
    }
    size_t i = from;
    for (; i + 32 <= to; i += 32) {
        unsigned low = Mismatches(f, t, i), high = Mismatches(f, t, i + 16);
        if (low | high)
            return i + static_cast<size_t>(low ? __builtin_ctz(low) : 16 + __builtin_ctz(high));
    }
    while (i < to) {
        size_t chunk = i + 16 <= m ? i : m - 16;
        unsigned bits = Mismatches(f, t, chunk) >> (i - chunk);
        if (bits) {
            size_t found = i + static_cast<size_t>(__builtin_ctz(bits));
            return found < to ? found : to;
        }
        i = chunk + 16;
    }
    return to;
}
#else
// A word of positions at a time. For each test, the word loaded at its
// offset, ORed with the test's mask and XORed with its value, is zero in
// the bytes of the positions that pass; so the OR over the tests has a
// zero byte exactly where a position passes them all, and
// (x - ones) & ~x & highs is nonzero exactly when x has a zero byte. The
// second test is looked at only where the first passes, the others only
// where both do.
const size_t kOnes = SIZE_MAX / 0xFF;
const size_t kHighs = kOnes * 0x80;

inline size_t Misses(const Finder &f, size_t j, size_t p) {
    size_t word;
    memcpy(&word, f.text + p + f.offsets[j], sizeof word);
    return (word | f.wordMasks[j]) ^ f.wordValues[j];
}

inline bool HasZeroByte(size_t x) { return ((x - kOnes) & ~x & kHighs) != 0; }

size_t NextCandidate(const Finder &f, size_t from) {
    if (from >= f.limit)
        return kNone;
    const size_t span = f.reach + sizeof(size_t); // bytes a word of positions reads
    const unsigned char *first = f.text + f.offsets[0], *second = f.text + f.offsets[1];
    const size_t mask0 = f.wordMasks[0], value0 = f.wordValues[0];
    const size_t mask1 = f.wordMasks[1], value1 = f.wordValues[1];
    size_t p = from;
    for (; p < f.limit && f.length - p >= span; p += sizeof(size_t)) {
        size_t x, y;
        memcpy(&x, first + p, sizeof x);
        x = (x | mask0) ^ value0;
        if (!HasZeroByte(x))
            continue;
        memcpy(&y, second + p, sizeof y);
        x |= (y | mask1) ^ value1;
        if (HasZeroByte(x) && f.width > 2)
            for (size_t j = 2; j < kWindow; ++j)
                x |= Misses(f, j, p);
        if (!HasZeroByte(x))
            continue;
        // The zero bytes, in the text's order whatever the byte order.
        unsigned char bytes[sizeof x];
        memcpy(bytes, &x, sizeof x);
        for (size_t k = 0; k < sizeof x; ++k)
            if (bytes[k] == 0)
                return p + k < f.limit ? p + k : kNone;
    }
    for (; p < f.limit; ++p)
        if (IsCandidate(f, p))
            return p;
    return kNone;
}

// 0x20 in the bytes of the word that hold a letter: the byte | 0x20, below
// 0x80, from 'a' to 'z'. The sums never carry out of a byte.
inline size_t Letters(size_t word) {
    size_t lower = word | kOnes * 0x20;
    size_t low = lower & ~kHighs;
    size_t fromA = low + kOnes * (0x80 - 'a');
    size_t pastZ = low + kOnes * (0x80 - 'z' - 1);
    return (fromA & ~pastZ & ~lower & kHighs) >> 2;
}

// The first i in [from, to) where the text at p + i does not match pattern
// byte i, or `to`: a word at a time while they agree.
size_t FirstMismatch(const Finder &f, size_t p, size_t from, size_t to) {
    size_t i = from;
    for (; i + sizeof(size_t) <= to; i += sizeof(size_t)) {
        size_t text, pattern;
        memcpy(&text, f.text + p + i, sizeof text);
        memcpy(&pattern, f.pattern + i, sizeof pattern);
        size_t letters = Letters(pattern);
        if ((text | letters) != (pattern | letters))
            break;
    }
    for (; i < to; ++i)
        if (FoldByte(f.text[p + i]) != FoldByte(f.pattern[i]))
            return i;
    return to;
}
#endif

// The maximal suffix of the folded pattern under the byte order, or under
// its reverse: where it starts, and its period.
void MaximalSuffix(const unsigned char *x, size_t m, bool reverse, size_t *start,
                   size_t *period) {
    size_t s = 0, j = 1, k = 0, p = 1; // best suffix s, rival j, k bytes alike
    while (j + k < m) {
        unsigned char a = FoldByte(x[j + k]), b = FoldByte(x[s + k]);
        if (a == b) {
            if (++k == p) {
                j += p;
                k = 0;
            }
        } else if ((a < b) != reverse) {
            j += k + 1; // the rival is smaller, and so is every start up to here
            k = 0;
            p = j - s;
        } else {
            s = j; // the rival is larger
            j = s + 1;
            k = 0;
            p = 1;
        }
    }
    *start = s;
    *period = p;
}

// Turns the finder to Two-Way. The later of the two maximal suffixes gives
// a critical factorization. The tests move to a window of the right part's
// first bytes (the pattern's last when the right part is shorter), so that
// an attempt that fails in the right part shifts past the whole window;
// the scan looks for the window's two bytes that are rarest in the pattern
// (in a* against a{254}b, the b and an a), the others come after.
void StartTwoWay(Finder *f) {
    const size_t m = f->patternLength;
    size_t start, period, reverseStart, reversePeriod;
    MaximalSuffix(f->pattern, m, false, &start, &period);
    MaximalSuffix(f->pattern, m, true, &reverseStart, &reversePeriod);
    if (reverseStart > start) {
        start = reverseStart;
        period = reversePeriod;
    }
    bool periodic = true; // the whole pattern has the right part's period
    for (size_t i = 0; i < start && periodic; ++i)
        periodic = FoldByte(f->pattern[i]) == FoldByte(f->pattern[i + period]);
    f->twoWay = true;
    f->critical = start;
    f->periodic = periodic;
    f->shift = periodic ? period : (start > m - start ? start : m - start) + 1;
    // A pattern shorter than the window tests some of its bytes twice.
    size_t width = m < kWindow ? m : kWindow;
    size_t at = start + width > m ? m - width : start;
    size_t count[256] = {};
    for (size_t i = 0; i < m; ++i)
        ++count[FoldByte(f->pattern[i])];
    size_t offsets[kWindow];
    for (size_t j = 0; j < width; ++j) { // by count, later bytes first among equals
        size_t k = j;
        for (; k > 0 && count[FoldByte(f->pattern[offsets[k - 1]])] >
                            count[FoldByte(f->pattern[at + width - 1 - j])];
             --k)
            offsets[k] = offsets[k - 1];
        offsets[k] = at + width - 1 - j;
    }
    for (size_t j = width; j < kWindow; ++j)
        offsets[j] = offsets[j - width];
    SetTests(f, offsets, kWindow);
}

size_t FindTwoWay(const Finder &f, size_t from) {
    const size_t m = f.patternLength, critical = f.critical;
    size_t p = from, memory = 0; // the first `memory` bytes at p are known to match
    for (;;) {
        if (memory == 0) {
            p = NextCandidate(f, p);
            if (p == kNone)
                return kNone;
        } else if (p >= f.limit) {
            return kNone;
        }
        size_t i = FirstMismatch(f, p, critical > memory ? critical : memory, m);
        if (i < m) {
            p += i - critical + 1;
            memory = 0;
        } else if (FirstMismatch(f, p, memory, critical) == critical) {
            return p;
        } else {
            p += f.shift;
            memory = f.periodic ? m - f.shift : 0;
        }
    }
}

// Leftmost occurrence at or after `from`.
size_t Find(Finder &f, size_t from) {
    if (f.twoWay)
        return FindTwoWay(f, from);
    const size_t m = f.patternLength;
    const size_t checked = m < 2 ? m : 2; // a candidate passed these bytes' tests
    size_t scanned = from;          // the scan's gain is counted up to here
    for (size_t p = from;; ++p) {
        p = NextCandidate(f, p);
        if (p == kNone)
            return kNone;
        size_t gain = p - scanned;
        f.credit = gain < kMostCredit - f.credit ? f.credit + gain : kMostCredit;
        scanned = p;
        size_t i = FirstMismatch(f, p, checked, m);
        if (i == m)
            return p;
        size_t cost = kCandidateCost + (i - checked);
        if (cost > f.credit) {
            StartTwoWay(&f);
            return FindTwoWay(f, p + 1);
        }
        f.credit -= cost;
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
               const char *replacement, size_t *replaced, const CutObserver *observer) {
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
        if (observer && s > in)
            observer->take(base + out, s - in, 0, observer->context);
        out += s - in;
        memcpy(base + out, replacement, replacementLength);
        if (observer && replacementLength)
            observer->take(base + out, replacementLength, 1, observer->context);
        out += replacementLength;
        in = end;
        ++*replaced;
    }
    // The rest of the text, its NUL and any bytes after it.
    if (base + out != source + in)
        memmove(base + out, source + in, size - in);
    if (observer && *replaced && length > in)
        observer->take(base + out, length - in, 0, observer->context);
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

namespace {

// The cut of CutRegions read from a text that stays where it is: the
// pieces of the result go out in order, each kept span of the text and
// each replacement, so the text is never copied into a block of its own.
// The text ends at its first NUL: a region that reaches it is not one, and
// everything from it on goes out unchanged, as the last piece. So only the
// last piece can hold a NUL.
int CutInto(const char *text, size_t length, const char *startMarker, const char *endMarker,
            const char *replacement, PieceSink sink, void *context, size_t *replaced,
            const CutObserver *observer) {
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
            if (observer && s > in)
                observer->take(text + in, s - in, 0, observer->context);
            if (observer && replacementLength)
                observer->take(replacement, replacementLength, 1, observer->context);
            in = end;
            ++*replaced;
        }
    }
    if (in == length)
        return 1;
    if (!sink(text + in, length - in, context))
        return 0;
    if (observer && *replaced)
        observer->take(text + in, length - in, 0, observer->context);
    return 1;
}

} // namespace

int CutRegionsInto(const char *text, size_t length, const char *startMarker,
                   const char *endMarker, const char *replacement, PieceSink sink,
                   void *context, size_t *replaced, const CutObserver *observer) {
    return CutInto(text, length, startMarker, endMarker, replacement, sink, context, replaced,
                   observer);
}
