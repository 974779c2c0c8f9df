// The diff works in four steps. The common head and tail are cut off as
// bytes, before any line is looked at, so that a small change in a big file
// costs little more than comparing the bytes. The lines left are numbered
// so that equal lines share a number (hash first, bytes second). The
// numbers are then aligned: lines that occur once on each side anchor the
// rest (patience diff: the longest increasing run of such pairs), and the
// gaps between anchors are aligned the same way in turn; a gap without
// anchors goes to Myers' O(ND) search, which gives up past a bound on its
// edits and its work, leaving the gap as one replacement. Last, the
// changed lines are grouped into hunks with their context.
#include "batch/diff.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "platform/types.h"

namespace {

// Myers' search stops past this many edits: its history takes about the
// square of it, and a gap that needs more is rare once anchors split it.
const ptrdiff_t kMaxEdits = 1500;
// Its work (diagonals visited and runs of equal lines passed) per line of
// the gap, so that a gap costs at most a few passes over it.
const size_t kWorkPerLine = 16;
const size_t kWorkMinimum = 4096;
// Anchoring inside anchored gaps goes at most this deep; each level costs
// at most one pass over the lines, so the whole stays near linear even
// when every level finds a single anchor (lines in reverse order).
const int kMaxDepth = 16;

// Common leading bytes of a and b, both at least `size` long; blocks go
// through memcmp first.
size_t CommonPrefix(const char *a, const char *b, size_t size) {
    const size_t block = 4096;
    size_t done = 0;
    while (size - done >= block && memcmp(a + done, b + done, block) == 0)
        done += block;
    while (done < size && a[done] == b[done])
        ++done;
    return done;
}

// Common bytes just before aEnd and bEnd, at most `limit`.
size_t CommonSuffix(const char *aEnd, const char *bEnd, size_t limit) {
    const size_t block = 4096;
    size_t done = 0;
    while (limit - done >= block && memcmp(aEnd - done - block, bEnd - done - block, block) == 0)
        done += block;
    while (done < limit && aEnd[-1 - ptrdiff_t(done)] == bEnd[-1 - ptrdiff_t(done)])
        ++done;
    return done;
}

const uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;

// The LFs among the eight bytes at p.
size_t LfsIn(const char *p) {
    uint64_t word;
    memcpy(&word, p, 8);
    word ^= 0x0a0a0a0a0a0a0a0aull;                            // a zero byte where an LF was
    uint64_t zeros = ~(((word & kLow7) + kLow7) | word | kLow7) >> 7; // 1 in each
    return size_t((zeros * 0x0101010101010101ull) >> 56);
}

// The lines of [p, end): its LFs, eight bytes at a time, and one more for
// a last line without LF.
size_t CountLines(const char *p, const char *end) {
    size_t lines = p < end && end[-1] != '\n';
    for (; end - p >= 8; p += 8)
        lines += LfsIn(p);
    for (; p < end; ++p)
        lines += *p == '\n';
    return lines;
}

// Where the line `count` lines after the one at p starts (or `end`).
const char *SkipLines(const char *p, const char *end, size_t count) {
    while (count > 0 && p < end) {
        size_t lfs;
        if (end - p >= 8 && (lfs = LfsIn(p)) < count) {
            count -= lfs;
            p += 8;
        } else {
            count -= *p++ == '\n';
        }
    }
    return p;
}

// Length of the line at p (through its LF, or to `end`).
size_t LineLength(const char *p, const char *end) {
    const void *lf = memchr(p, '\n', size_t(end - p));
    return lf ? size_t(static_cast<const char *>(lf) - p) + 1 : size_t(end - p);
}

uint32_t HashLine(const char *p, size_t n) {
    uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
    while (n >= 8) {
        uint64_t word;
        memcpy(&word, p, 8);
        h = (h ^ word) * 0xff51afd7ed558ccdull;
        h ^= h >> 31;
        p += 8;
        n -= 8;
    }
    uint64_t word = 0;
    memcpy(&word, p, n);
    h = (h ^ word) * 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 29;
    h *= 0x94d049bb133111ebull;
    return uint32_t(h ^ (h >> 32));
}

// Numbers lines so that equal lines (same bytes) share one number. More
// than 2^32 different lines would need far more memory than either build
// can have.
class LineNumbering {
public:
    LineNumbering() : slots_(1024, 0) {}

    // Asks for the slot of a hash ahead of Number.
    void Prefetch(uint32_t hash) const {
        __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
    }

    // The number of the line, whose HashLine is `hash`.
    uint32_t Number(const char *line, size_t length, uint64_t hash) {
        const size_t mask = slots_.size() - 1;
        size_t slot = size_t(hash) & mask;
        for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
            if (slots_[slot] >> 32 != hash)
                continue;
            uint32_t number = uint32_t(slots_[slot]) - 1;
            if (kinds_[number].length == length && memcmp(kinds_[number].line, line, length) == 0)
                return number;
        }
        kinds_.push_back({line, length});
        uint32_t number = uint32_t(kinds_.size() - 1);
        slots_[slot] = hash << 32 | (number + 1);
        if (kinds_.size() * 2 > slots_.size())
            Grow();
        return number;
    }

    size_t count() const { return kinds_.size(); }

private:
    struct Kind {
        const char *line;
        size_t length;
    };

    void Grow() {
        std::vector<uint64_t> old(slots_.size() * 2, 0);
        old.swap(slots_);
        const size_t mask = slots_.size() - 1;
        for (uint64_t entry : old) {
            if (entry == 0)
                continue;
            size_t slot = size_t(entry >> 32) & mask;
            while (slots_[slot] != 0)
                slot = (slot + 1) & mask;
            slots_[slot] = entry;
        }
    }

    // The line's hash in the high half, its number + 1 in the low half; 0
    // for a free slot.
    std::vector<uint64_t> slots_;
    std::vector<Kind> kinds_;
};

// The numbers of the lines of [p, end), which ends at a line's end. They
// go in batches: the table slots of a whole batch are asked for at once,
// rather than waited for one after the other.
std::vector<uint32_t> NumberLines(LineNumbering *numbering, const char *p, const char *end) {
    struct Line {
        const char *start;
        size_t length; // 0: the same line as the one before
        uint32_t hash;
    };
    const size_t kBatch = 16;
    Line batch[kBatch];
    std::vector<uint32_t> numbers;
    numbers.reserve(CountLines(p, end));
    const char *last = nullptr;
    size_t lastLength = 0;
    while (p < end) {
        size_t count = 0;
        for (; count < kBatch && p < end; ++count) {
            // The same bytes as the line before, which ends at its only LF,
            // are the same line: a run of equal lines needs no search.
            if (last && size_t(end - p) >= lastLength && memcmp(p, last, lastLength) == 0) {
                batch[count] = {p, 0, 0};
                p += lastLength;
                continue;
            }
            last = p;
            lastLength = LineLength(p, end);
            batch[count] = {p, lastLength, HashLine(p, lastLength)};
            numbering->Prefetch(batch[count].hash);
            p += lastLength;
        }
        for (size_t i = 0; i < count; ++i) {
            const Line &line = batch[i];
            numbers.push_back(line.length == 0 ? numbers.back()
                                               : numbering->Number(line.start, line.length, line.hash));
        }
    }
    return numbers;
}

// For each line, how many lines from it on are the same line: a run of
// equal lines on both sides is then passed in one step.
std::vector<uint32_t> Runs(const uint32_t *lines, size_t n) {
    std::vector<uint32_t> runs(n, 1);
    for (size_t i = n; i > 1; --i)
        if (lines[i - 2] == lines[i - 1] && runs[i - 1] < UINT32_MAX)
            runs[i - 2] = runs[i - 1] + 1;
    return runs;
}

// Myers' greedy search for the shortest edit script from x[0, n) to
// y[0, m), keeping every step's furthest points to trace the path back.
// Calls match(i, j) for each pair of lines it keeps, last first; returns
// false, having called nothing, when the script needs more than kMaxEdits
// edits or the search more than `budget` work.
template <class Match>
bool MyersAlign(const uint32_t *x, size_t n, const uint32_t *y, size_t m, size_t budget,
                Match match) {
    const ptrdiff_t N = ptrdiff_t(n), M = ptrdiff_t(m);
    if (N - M > kMaxEdits || M - N > kMaxEdits)
        return false;
    const std::vector<uint32_t> xRuns = Runs(x, n), yRuns = Runs(y, m);
    const ptrdiff_t kBlock = 16;
    // Step d holds diagonals k = x - y from -d to d by twos; -1 where no
    // path of d edits ends.
    std::vector<ptrdiff_t> furthest;
    auto at = [&](ptrdiff_t d, ptrdiff_t k) -> ptrdiff_t & {
        return furthest[size_t(d * (d + 1) / 2 + (k + d) / 2)];
    };
    // Where step d on diagonal k starts (before its run of equal lines)
    // and the diagonal it comes from; -1 when nothing reaches it. A move
    // down keeps x, a move right adds one; neither may leave the box.
    auto from = [&](ptrdiff_t d, ptrdiff_t k, ptrdiff_t *fromK) {
        ptrdiff_t down = k + 1 <= d - 1 ? at(d - 1, k + 1) : -1;
        if (down >= 0 && down - k > M)
            down = -1;
        ptrdiff_t right = k - 1 >= 1 - d ? at(d - 1, k - 1) : -1;
        if (right >= 0 && ++right > N)
            right = -1;
        *fromK = down >= right ? k + 1 : k - 1;
        return std::max(down, right);
    };

    size_t work = 0;
    ptrdiff_t endD = -1, endK = 0;
    for (ptrdiff_t d = 0; d <= kMaxEdits && endD < 0; ++d) {
        furthest.resize(furthest.size() + size_t(d) + 1, -1);
        ptrdiff_t low = std::max(-d, -M), high = std::min(d, N);
        low += (low + d) % 2;
        high -= (d - high) % 2;
        for (ptrdiff_t k = low; k <= high; k += 2) {
            ptrdiff_t fromK;
            ptrdiff_t i = d == 0 ? 0 : from(d, k, &fromK);
            if (i < 0)
                continue;
            ptrdiff_t j = i - k;
            while (i < N && j < M && x[i] == y[j]) {
                ptrdiff_t run = std::min(xRuns[size_t(i)], yRuns[size_t(j)]);
                // Lines that differ from their neighbours (a b a b ...) go
                // sixteen at a time.
                if (run == 1)
                    while (N - i > kBlock && M - j > kBlock &&
                           memcmp(x + i + 1, y + j + 1, kBlock * sizeof *x) == 0) {
                        i += kBlock;
                        j += kBlock;
                        ++work;
                    }
                i += run;
                j += run;
                ++work;
            }
            ++work;
            at(d, k) = i;
            if (i == N && j == M) {
                endD = d;
                endK = k;
                break;
            }
            if (work > budget)
                return false;
        }
    }
    if (endD < 0)
        return false;

    ptrdiff_t k = endK, i = at(endD, endK);
    for (ptrdiff_t d = endD; d > 0; --d) {
        ptrdiff_t fromK;
        ptrdiff_t start = from(d, k, &fromK);
        while (i > start) {
            --i;
            match(size_t(i), size_t(i - k));
        }
        k = fromK;
        i = at(d - 1, k);
    }
    while (i > 0) {
        --i;
        match(size_t(i), size_t(i));
    }
    return true;
}

// Decides which lines of a and b (line numbers from LineNumbering) are
// kept; every other line is removed from a or added from b. Kept lines
// pair up in order, equal.
class Aligner {
public:
    Aligner(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, size_t kinds)
        : changedA(a.size(), 0), changedB(b.size(), 0), a_(a), b_(b), inA_(kinds, 0),
          inB_(kinds, 0), whereB_(kinds, 0) {}

    void Run() {
        // A list rather than recursion: the nesting can be deep.
        std::vector<Range> todo{{0, a_.size(), 0, b_.size(), 0}};
        while (!todo.empty()) {
            Range range = todo.back();
            todo.pop_back();
            Step(range, &todo);
        }
    }

    std::vector<unsigned char> changedA, changedB;

private:
    struct Range {
        size_t a0, a1, b0, b1;
        int depth;
    };

    void Step(Range r, std::vector<Range> *todo) {
        while (r.a0 < r.a1 && r.b0 < r.b1 && a_[r.a0] == b_[r.b0]) {
            ++r.a0;
            ++r.b0;
        }
        while (r.a0 < r.a1 && r.b0 < r.b1 && a_[r.a1 - 1] == b_[r.b1 - 1]) {
            --r.a1;
            --r.b1;
        }
        if (r.a0 == r.a1 || r.b0 == r.b1) {
            Change(r);
            return;
        }
        Count(r);
        if (r.depth >= kMaxDepth || !Anchor(r, todo))
            Search(r);
        Uncount(r);
    }

    void Change(const Range &r) {
        std::fill(changedA.begin() + ptrdiff_t(r.a0), changedA.begin() + ptrdiff_t(r.a1), 1);
        std::fill(changedB.begin() + ptrdiff_t(r.b0), changedB.begin() + ptrdiff_t(r.b1), 1);
    }

    // Counts each kind of line in the range on either side: 0, 1 or 2 for
    // more; for B also where (the last one).
    void Count(const Range &r) {
        for (size_t i = r.a0; i < r.a1; ++i)
            inA_[a_[i]] = uint8_t(std::min(inA_[a_[i]] + 1, 2));
        for (size_t j = r.b0; j < r.b1; ++j) {
            inB_[b_[j]] = uint8_t(std::min(inB_[b_[j]] + 1, 2));
            whereB_[b_[j]] = j;
        }
    }

    void Uncount(const Range &r) {
        for (size_t i = r.a0; i < r.a1; ++i)
            inA_[a_[i]] = 0;
        for (size_t j = r.b0; j < r.b1; ++j)
            inB_[b_[j]] = 0;
    }

    // Patience: pairs of lines that occur once in the range on each side,
    // the longest run of them in order on both, and the gaps between them
    // queued. False when no line qualifies.
    bool Anchor(const Range &r, std::vector<Range> *todo) {
        std::vector<std::pair<size_t, size_t>> pairs;
        for (size_t i = r.a0; i < r.a1; ++i)
            if (inA_[a_[i]] == 1 && inB_[a_[i]] == 1)
                pairs.push_back({i, whereB_[a_[i]]});
        if (pairs.empty())
            return false;

        // Longest increasing run of the B positions (in A order): tops[t]
        // ends the best run of length t + 1 found so far.
        std::vector<size_t> tops, before(pairs.size());
        for (size_t p = 0; p < pairs.size(); ++p) {
            auto place = std::lower_bound(tops.begin(), tops.end(), pairs[p].second,
                                          [&](size_t top, size_t b) { return pairs[top].second < b; });
            before[p] = place == tops.begin() ? SIZE_MAX : *(place - 1);
            if (place == tops.end())
                tops.push_back(p);
            else
                *place = p;
        }
        std::vector<size_t> chain;
        for (size_t p = tops.back(); p != SIZE_MAX; p = before[p])
            chain.push_back(p);

        size_t a = r.a0, b = r.b0;
        for (auto p = chain.rbegin(); p != chain.rend(); ++p) {
            todo->push_back({a, pairs[*p].first, b, pairs[*p].second, r.depth + 1});
            a = pairs[*p].first + 1;
            b = pairs[*p].second + 1;
        }
        todo->push_back({a, r.a1, b, r.b1, r.depth + 1});
        return true;
    }

    // Myers on a range without anchors, counted, whose first and last lines
    // differ. Lines found only on one side of it are changed for certain.
    // When there are few, the search first runs on all the lines, with a
    // quarter of the budget, which places the changes best; else (or when
    // that fails) only on the lines found on both sides, which needs fewer
    // edits. Past the bounds the range stays one replacement.
    void Search(const Range &r) {
        Change(r);
        const size_t n = r.a1 - r.a0, m = r.b1 - r.b0;
        size_t droppedA = 0, droppedB = 0;
        for (size_t i = r.a0; i < r.a1; ++i)
            droppedA += !inB_[a_[i]];
        for (size_t j = r.b0; j < r.b1; ++j)
            droppedB += !inA_[b_[j]];
        const size_t dropped = droppedA + droppedB;
        if (dropped > 0 && dropped <= size_t(kMaxEdits) &&
            MyersAlign(&a_[r.a0], n, &b_[r.b0], m, Budget(n + m) / 4, [&](size_t i, size_t j) {
                changedA[r.a0 + i] = 0;
                changedB[r.b0 + j] = 0;
            }))
            return;
        std::vector<uint32_t> xs, ys;
        std::vector<size_t> xAt, yAt;
        xs.reserve(n - droppedA);
        xAt.reserve(n - droppedA);
        ys.reserve(m - droppedB);
        yAt.reserve(m - droppedB);
        for (size_t i = r.a0; i < r.a1; ++i)
            if (inB_[a_[i]]) {
                xs.push_back(a_[i]);
                xAt.push_back(i);
            }
        for (size_t j = r.b0; j < r.b1; ++j)
            if (inA_[b_[j]]) {
                ys.push_back(b_[j]);
                yAt.push_back(j);
            }
        if (xs.empty() || ys.empty())
            return;

        size_t head = 0, tail = 0;
        while (head < xs.size() && head < ys.size() && xs[head] == ys[head]) {
            changedA[xAt[head]] = changedB[yAt[head]] = 0;
            ++head;
        }
        while (tail < xs.size() - head && tail < ys.size() - head &&
               xs[xs.size() - 1 - tail] == ys[ys.size() - 1 - tail]) {
            changedA[xAt[xs.size() - 1 - tail]] = changedB[yAt[ys.size() - 1 - tail]] = 0;
            ++tail;
        }
        size_t xn = xs.size() - head - tail, yn = ys.size() - head - tail;
        if (xn == 0 || yn == 0)
            return;
        MyersAlign(&xs[head], xn, &ys[head], yn, Budget(xn + yn), [&](size_t i, size_t j) {
            changedA[xAt[head + i]] = 0;
            changedB[yAt[head + j]] = 0;
        });
    }

    static size_t Budget(size_t lines) {
        return lines > (SIZE_MAX - kWorkMinimum) / kWorkPerLine ? SIZE_MAX
                                                                : kWorkPerLine * lines + kWorkMinimum;
    }

    const std::vector<uint32_t> &a_, &b_;
    std::vector<uint8_t> inA_, inB_;
    std::vector<size_t> whereB_;
};

// A name as a header line gives it to GNU patch: plain, or followed by a
// TAB when it holds a space (patch reads a name up to its first space
// unless a TAB follows), or in C-style quotes when it holds a control byte
// or ends in a space (patch would cut it there).
void AppendName(std::string *out, const std::string &name) {
    bool quote = !name.empty() && name.back() == ' ';
    for (unsigned char c : name)
        quote = quote || c < 0x20 || c == 0x7f;
    if (!quote) {
        *out += name;
        if (name.find(' ') != std::string::npos)
            *out += '\t';
        return;
    }
    *out += '"';
    for (unsigned char c : name) {
        if (c == '"' || c == '\\') {
            *out += '\\';
            *out += char(c);
        } else if (c == '\n') {
            *out += "\\n";
        } else if (c == '\t') {
            *out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            const char octal[] = {'\\', char('0' + (c >> 6)), char('0' + ((c >> 3) & 7)),
                                  char('0' + (c & 7))};
            out->append(octal, sizeof octal);
        } else {
            *out += char(c);
        }
    }
    *out += '"';
}

// A hunk's range on one side as GNU diff writes it: "first,count", the
// count left out when it is 1, and for no lines the line before them.
void AppendRange(std::string *out, size_t start, size_t count) {
    *out += std::to_string(count == 0 ? start : start + 1);
    if (count != 1)
        *out += ',' + std::to_string(count);
}

// Reads one side's lines in order.
struct LineReader {
    const char *p, *end;
    size_t line; // the number of the line at p, from 0

    void SkipTo(size_t target) {
        p = SkipLines(p, end, target - line);
        line = target;
    }

    void Append(std::string *out, char mark) {
        size_t length = LineLength(p, end);
        *out += mark;
        out->append(p, length);
        if (length == 0 || p[length - 1] != '\n')
            *out += "\n\\ No newline at end of file\n";
        p += length;
        ++line;
    }
};

} // namespace

namespace {

// A path from the root: "/..." (and on Windows "C:...").
bool IsAbsolute(const std::string &path) {
    return (!path.empty() && path[0] == '/') ||
           (PATH_SEPARATOR == '\\' && path.size() > 1 && path[1] == ':');
}

// The path as diff -ru names it: no "." steps and no doubled slashes
// ("./site//a.html" is "site/a.html"). Only '/' is taken apart: a
// backslash may be the second byte of a Shift-JIS character, except in a
// leading ".\" (Windows).
std::string HeadName(const std::string &path) {
    size_t root = 0;
    if (IsAbsolute(path)) {
        root = path[0] == '/' ? 1 : 2;
        if (root == 2 && path.size() > 2 && (path[2] == '/' || path[2] == '\\'))
            root = 3;
    }
    std::string steps;
    for (size_t start = root; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string step = path.substr(start, end - start);
        while (PATH_SEPARATOR == '\\' && steps.empty() && step.compare(0, 2, ".\\") == 0)
            step.erase(0, 2);
        if (!step.empty() && step != ".")
            steps += (steps.empty() ? "" : "/") + step;
        start = end + 1;
    }
    return steps.empty() ? path : path.substr(0, root) + steps;
}

} // namespace

void AppendUnifiedDiff(std::string *out, const std::string &path, const std::string &before,
                       const std::string &after, int context) {
    const size_t around = context < 0 ? 0 : size_t(context);
    const char *a = before.data(), *b = after.data();
    const size_t aSize = before.size(), bSize = after.size();
    size_t head = CommonPrefix(a, b, std::min(aSize, bSize));
    if (head == aSize && head == bSize)
        return;

    // Only whole lines are common; then as many lines as the context takes
    // go back into the lines that are compared, where they are kept.
    while (head > 0 && a[head - 1] != '\n')
        --head;
    size_t tail = CommonSuffix(a + aSize, b + bSize, std::min(aSize, bSize) - head);
    bool aStartsLine = tail == aSize - head || a[aSize - tail - 1] == '\n';
    bool bStartsLine = tail == bSize - head || b[bSize - tail - 1] == '\n';
    if (tail > 0 && !(aStartsLine && bStartsLine)) {
        const void *lf = memchr(a + aSize - tail, '\n', tail);
        tail = lf ? size_t(a + aSize - (static_cast<const char *>(lf) + 1)) : 0;
    }
    for (size_t i = 0; i < around && head > 0; ++i) {
        --head;
        while (head > 0 && a[head - 1] != '\n')
            --head;
    }
    for (size_t i = 0; i < around && tail > 0; ++i)
        tail -= LineLength(a + aSize - tail, a + aSize);
    const size_t firstLine = CountLines(a, a + head);
    const char *aEnd = a + aSize - tail, *bEnd = b + bSize - tail;

    LineNumbering numbering;
    std::vector<uint32_t> aLines = NumberLines(&numbering, a + head, aEnd);
    std::vector<uint32_t> bLines = NumberLines(&numbering, b + head, bEnd);
    Aligner aligner(aLines, bLines, numbering.count());
    aligner.Run();
    const std::vector<unsigned char> &changedA = aligner.changedA, &changedB = aligner.changedB;

    // Runs of changed lines: [a0, a1) removed, [b0, b1) added.
    struct Change {
        size_t a0, a1, b0, b1;
    };
    std::vector<Change> changes;
    const size_t aCount = aLines.size(), bCount = bLines.size();
    for (size_t i = 0, j = 0; i < aCount || j < bCount;) {
        if (i < aCount && j < bCount && !changedA[i] && !changedB[j] && aLines[i] == bLines[j]) {
            ++i;
            ++j;
            continue;
        }
        Change change = {i, i, j, j};
        while (change.a1 < aCount && changedA[change.a1])
            ++change.a1;
        while (change.b1 < bCount && changedB[change.b1])
            ++change.b1;
        // Kept lines that do not pair up would be a fault of the aligner;
        // taking them as changed keeps the diff right.
        if (change.a1 == i && change.b1 == j) {
            change.a1 += i < aCount;
            change.b1 += j < bCount;
        }
        changes.push_back(change);
        i = change.a1;
        j = change.b1;
    }
    if (changes.empty())
        return;

    std::string name = HeadName(path);
    bool absolute = IsAbsolute(name);
    *out += "--- ";
    AppendName(out, absolute ? name : "a/" + name);
    *out += "\n+++ ";
    AppendName(out, absolute ? name : "b/" + name);
    *out += '\n';
    LineReader aReader = {a + head, aEnd, 0}, bReader = {b + head, bEnd, 0};
    for (size_t first = 0; first < changes.size();) {
        // A hunk takes the changes whose context would touch or overlap.
        size_t last = first;
        while (last + 1 < changes.size() &&
               changes[last + 1].a0 - changes[last].a1 <= 2 * around)
            ++last;
        size_t lead = std::min(around, changes[first].a0);
        size_t trail = std::min(around, aCount - changes[last].a1);
        size_t a0 = changes[first].a0 - lead, b0 = changes[first].b0 - lead;
        size_t a1 = changes[last].a1 + trail, b1 = changes[last].b1 + trail;
        *out += "@@ -";
        AppendRange(out, firstLine + a0, a1 - a0);
        *out += " +";
        AppendRange(out, firstLine + b0, b1 - b0);
        *out += " @@\n";

        aReader.SkipTo(a0);
        bReader.SkipTo(b0);
        for (size_t c = first; c <= last; ++c) {
            while (aReader.line < changes[c].a0) {
                aReader.Append(out, ' ');
                bReader.SkipTo(bReader.line + 1);
            }
            while (aReader.line < changes[c].a1)
                aReader.Append(out, '-');
            while (bReader.line < changes[c].b1)
                bReader.Append(out, '+');
        }
        while (aReader.line < a1) {
            aReader.Append(out, ' ');
            bReader.SkipTo(bReader.line + 1);
        }
        first = last + 1;
    }
}
