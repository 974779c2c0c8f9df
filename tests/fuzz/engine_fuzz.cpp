// libFuzzer target for the rule engine: CutRegions, HasRegion, ReplaceAll,
// FindNoCase, FindCharNoCase and CompareNoCase against plain references
// over std::string, CutRegions under failing resizes, and the rules looked
// for together (RuleSet) against the same rules cut one after another.
//
// An input is a control byte, a delimiter byte, then fields split at the
// delimiter: the file's bytes, then the start marker, end marker and
// replacement of up to four rules, which are cut one after another on one
// block, as a run does. Control bits 0-2: the resize (from 1, counted over
// the whole input) that fails, 0 for none; bit 3: every later resize fails
// too; bit 4: the block gets no NUL of its own after the file's bytes.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/testkit/plain_find.h"
#include "engine/rules.h"

namespace {

const size_t kNone = std::string::npos;
// Rules can multiply the text. One that could take it past this many bytes
// ends the input: on a larger text the references, and ReplaceAll under
// AddressSanitizer (whose strstr measures the rest of the text on every
// call), take seconds and reach nothing new.
const size_t kMostBytes = size_t(1) << 16;

void Expect(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "engine_fuzz: check failed: %s\n", what);
        abort();
    }
}

// The references, as plain as they can be.


std::string RefFoldAll(std::string s) {
    for (char &c : s)
        c = RefFold(c);
    return s;
}


// One region at a time: find a start, the first end after it; copy what
// lies before the region and the replacement; go on after the region.
int RefCut(std::string &text, const std::string &start, const std::string &end,
           const std::string &replacement) {
    if (start.empty() || end.empty())
        return 0;
    int cuts = 0;
    std::string out;
    size_t from = 0;
    for (;;) {
        size_t s = RefFind(text, from, start);
        if (s == kNone)
            break;
        size_t e = RefFind(text, s + start.size(), end);
        if (e == kNone)
            break;
        out += text.substr(from, s - from) + replacement;
        from = e + end.size();
        ++cuts;
    }
    text = out + text.substr(from);
    return cuts;
}

std::string RefReplaceAll(const std::string &text, const std::string &search,
                          const std::string &replacement) {
    if (search.empty() || replacement.size() > search.size())
        return text;
    std::string out;
    size_t from = 0;
    for (size_t hit; (hit = text.find(search, from)) != kNone; from = hit + search.size())
        out += text.substr(from, hit - from) + replacement;
    return out + text.substr(from);
}

// Strings without a NUL inside: the shorter one ends in a NUL, which is
// below every other byte, as a shorter string is in std::string's order.
int RefCompare(const std::string &text, const std::string &pattern, size_t count) {
    int c = RefFoldAll(text.substr(0, count)).compare(RefFoldAll(pattern.substr(0, count)));
    return (c > 0) - (c < 0);
}

// A heap copy of exactly these bytes, so that AddressSanitizer flags any
// access past them.
struct Exact {
    char *data;
    explicit Exact(const std::string &bytes) : data(static_cast<char *>(malloc(bytes.size()))) {
        memcpy(data, bytes.data(), bytes.size());
    }
    ~Exact() { free(data); }
    Exact(const Exact &) = delete;
    Exact &operator=(const Exact &) = delete;
};

std::string WithNul(const std::string &s) { return s + '\0'; }

// The block's heap: it knows the size of every block it gave out, moves a
// block on every resize (so an address kept across one is caught), and
// fails the resize the input asks for.
struct Heap {
    std::map<const void *, size_t> sizes;
    int resizes = 0;
    int failAt = 0;
    bool failAfter = false;
    // For the current call. A resize to more than the bytes the block now
    // holds for the engine (`extent`) is a growth, even when the block is
    // larger from an earlier failed shrink.
    size_t extent = 0;
    int growths = 0, shrinks = 0, failedGrowths = 0, failedShrinks = 0, others = 0;
};
Heap g_heap;

void *NewBlock(size_t size) {
    void *block = malloc(size);
    Expect(block != nullptr, "test heap out of memory");
    g_heap.sizes[block] = size;
    return block;
}
void FreeBlock(void *block) {
    Expect(g_heap.sizes.erase(block) == 1, "release of a block the heap did not give out");
    free(block);
}

void *HeapAllocate(size_t size) {
    ++g_heap.others;
    return NewBlock(size);
}
void *HeapResize(void *block, size_t size) {
    auto it = g_heap.sizes.find(block);
    Expect(it != g_heap.sizes.end(), "resize of a block the heap did not give out");
    size_t old = it->second;
    bool growth = size > g_heap.extent;
    ++(growth ? g_heap.growths : g_heap.shrinks);
    ++g_heap.resizes;
    if (g_heap.failAt &&
        (g_heap.resizes == g_heap.failAt || (g_heap.failAfter && g_heap.resizes > g_heap.failAt))) {
        ++(growth ? g_heap.failedGrowths : g_heap.failedShrinks);
        return nullptr;
    }
    void *moved = NewBlock(size);
    memcpy(moved, block, old < size ? old : size);
    FreeBlock(block);
    g_heap.extent = size;
    return moved;
}
void HeapRelease(void *block) {
    ++g_heap.others;
    if (block)
        FreeBlock(block);
}
const BlockAllocator kHeap = {HeapAllocate, HeapResize, HeapRelease};

// The searches on the text the rules see (up to its first NUL).
void CheckSearches(const std::string &text, const std::string &start, const std::string &end,
                   const std::string &replacement) {
    Exact t(WithNul(text));
    for (const std::string *pattern : {&start, &end}) {
        Exact p(WithNul(*pattern));
        // A few occurrences, each search from just after the last one.
        size_t from = 0;
        for (int round = 0; round < 8 && from <= text.size(); ++round) {
            const char *found = FindNoCase(t.data + from, p.data);
            size_t expected = RefFind(text, from, *pattern);
            Expect((found ? size_t(found - t.data) : kNone) == expected, "FindNoCase");
            if (expected == kNone)
                break;
            from = expected + 1;
        }
        char first = pattern->empty() ? '\0' : (*pattern)[0];
        const char *found = FindCharNoCase(t.data, first);
        size_t expected = first ? RefFind(text, 0, std::string(1, first)) : text.size();
        Expect((found ? size_t(found - t.data) : kNone) == expected, "FindCharNoCase");

        Expect(CompareNoCase(t.data, p.data, pattern->size()) ==
                   RefCompare(text, *pattern, pattern->size()),
               "CompareNoCase over the pattern's length");
        Expect(CompareNoCase(t.data, p.data, SIZE_MAX) == RefCompare(text, *pattern, SIZE_MAX),
               "CompareNoCase up to a NUL");
    }

    Exact s(WithNul(start)), r(WithNul(replacement));
    ReplaceAll(t.data, s.data, r.data);
    Expect(std::string(t.data) == RefReplaceAll(text, start, replacement), "ReplaceAll");
}

bool Has(const std::string &bytes, const std::string &start, const std::string &end) {
    Exact view(bytes), s(WithNul(start)), e(WithNul(end));
    int result = HasRegion(view.data, bytes.size(), s.data, e.data);
    Expect(result == 0 || result == 1, "HasRegion answers 0 or 1");
    return result == 1;
}

// One rule on the block, whose bytes should be `expected`; afterwards
// `expected` holds what they should be now.
void CheckCut(ContentBlock &block, std::string &expected, const std::string &start,
              const std::string &end, const std::string &replacement) {
    // The rules see the bytes up to the first NUL; a block without one has
    // no text. The probe's text ends at the first NUL or at its length.
    size_t nul = expected.find('\0');
    std::string text = expected.substr(0, nul);
    std::string cut = text;
    int regions = RefCut(cut, start, end, replacement);
    std::string after = nul == kNone ? expected : cut + expected.substr(nul);
    int count = nul == kNone ? 0 : regions;

    // The probe on the block's bytes, and on the file's bytes as a view
    // holds them: without the block's own NUL.
    bool has = Has(expected, start, end);
    Expect(has == (regions > 0), "HasRegion on the block's bytes");
    if (!expected.empty() && expected.back() == '\0')
        Expect(Has(expected.substr(0, expected.size() - 1), start, end) == has,
               "HasRegion without the last NUL");

    g_heap.growths = g_heap.shrinks = g_heap.failedGrowths = g_heap.failedShrinks = 0;
    g_heap.others = 0;
    g_heap.extent = block.size;
    char *before = block.data;
    size_t sizeBefore = block.size;
    bool wasExact = g_heap.sizes.at(block.data) == block.size;
    Exact s(WithNul(start)), e(WithNul(end)), r(WithNul(replacement));
    size_t replaced = 12345;
    int result = CutRegions(&block, s.data, e.data, r.data, &replaced);

    auto it = g_heap.sizes.find(block.data);
    Expect(it != g_heap.sizes.end(), "the block is one the heap gave out");
    size_t capacity = it->second;
    std::string bytes(block.data, block.size <= capacity ? block.size : capacity);
    Expect(block.size <= capacity, "the block holds its size");
    Expect(g_heap.others == 0, "only resizes");
    Expect(g_heap.growths <= 1 && g_heap.shrinks <= 1, "at most one growth and one shrink");
    Expect(count > 0 || g_heap.growths + g_heap.shrinks == 0, "nothing to cut, no resize");

    if (g_heap.failedGrowths) {
        // Before any cut: the block is as it was.
        Expect(result == 0, "a failed growth returns 0");
        Expect(replaced == 0, "a failed growth counts nothing");
        Expect(block.data == before && block.size == sizeBefore, "a failed growth keeps the block");
        Expect(bytes == expected, "a failed growth keeps the bytes");
        return;
    }
    Expect(bytes == after, "the bytes after the cut");
    Expect(replaced == size_t(count), "the count");
    if (nul != kNone)
        Expect((replaced > 0) == has, "HasRegion agrees with CutRegions");
    if (g_heap.failedShrinks) {
        Expect(result == 0, "a failed shrink returns 0");
        Expect(capacity > block.size, "a failed shrink leaves the larger block");
    } else {
        Expect(result == 1, "CutRegions succeeds");
        // Exactly sized, unless it was larger already and nothing resized it.
        if (wasExact || block.size != sizeBefore || g_heap.growths + g_heap.shrinks)
            Expect(capacity == block.size, "the block is exactly sized");
    }
    expected = after;
}

std::vector<std::string> Split(const std::string &s, char delimiter) {
    std::vector<std::string> fields(1);
    for (char c : s) {
        if (c == delimiter)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

// A marker or replacement is a C string: it ends at its first NUL.
std::string CString(const std::vector<std::string> &fields, size_t i) {
    return i < fields.size() ? fields[i].substr(0, fields[i].find('\0')) : std::string();
}

struct Rule {
    std::string start, end, replacement;
};

int AppendPiece(const char *piece, size_t length, void *context) {
    static_cast<std::string *>(context)->append(piece, length);
    return 1;
}

// The rules looked for together, on the block's bytes as they were and on
// a view of the file's bytes (without the block's own NUL), as the run
// cuts a mapped file: they make `after`, what the rules made one after
// another, with as many regions.
void CheckTogether(const std::string &bytes, bool ownNul, const std::vector<Rule> &rules,
                   const std::string &after, uint64_t count) {
    std::vector<RuleText> texts;
    for (const Rule &r : rules)
        texts.push_back({r.start.c_str(), r.end.c_str(), r.replacement.c_str()});
    RuleSet set(texts.data(), texts.size());

    ContentBlock block = {static_cast<char *>(malloc(bytes.size() ? bytes.size() : 1)),
                          bytes.size(), &g_standardAllocator};
    memcpy(block.data, bytes.data(), bytes.size());
    uint64_t together = 0;
    Expect(set.Apply(&block, 0, nullptr, &together) == 1, "RuleSet::Apply succeeds");
    Expect(std::string(block.data, block.size) == after, "RuleSet::Apply makes rule after rule");
    Expect(together == count, "RuleSet::Apply counts rule after rule");
    free(block.data);
    if (!ownNul)
        return; // a view's text runs to its end, a block's needs a NUL

    std::string file = bytes.substr(0, bytes.size() - 1);
    Exact view(file);
    RuleHits hits = set.Find(view.data, file.size());
    for (size_t k = 0; k < rules.size(); ++k)
        Expect(bool(hits.regions >> k & 1) == Has(file, rules[k].start, rules[k].end),
               "RuleSet::Find as HasRegion");
    std::string out = file;
    together = 0;
    if (hits.regions) {
        out.clear();
        size_t rule = FirstRule(hits.regions);
        size_t cut = 0;
        Expect(set.CutInto(view.data, file.size(), rule, &hits, AppendPiece, &out, &cut) == 1,
               "RuleSet::CutInto succeeds");
        together = cut;
        if (hits.regions) {
            ContentBlock later = {static_cast<char *>(malloc(out.size() + 1)), out.size() + 1,
                                  &g_standardAllocator};
            memcpy(later.data, out.data(), out.size());
            later.data[out.size()] = 0;
            Expect(set.Apply(&later, rule + 1, &hits, &together) == 1, "the later rules apply");
            out.assign(later.data, later.size - 1);
            free(later.data);
        }
    }
    Expect(out + '\0' == after, "a view cut as the run does makes rule after rule");
    Expect(together == count, "a view cut counts rule after rule");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const unsigned control = data[0];
    std::vector<std::string> fields =
        Split(std::string(reinterpret_cast<const char *>(data) + 2, size - 2), char(data[1]));

    g_heap = Heap();
    g_heap.failAt = int(control & 7);
    g_heap.failAfter = (control & 8) != 0;
    std::string expected = fields[0];
    if (!(control & 0x10))
        expected += '\0';
    ContentBlock block = {static_cast<char *>(NewBlock(expected.size())), expected.size(), &kHeap};
    memcpy(block.data, expected.data(), expected.size());

    const std::string original = expected;
    std::vector<Rule> rules;
    uint64_t count = 0;
    for (size_t rule = 0; rule < 4 && 1 + 3 * rule < fields.size(); ++rule) {
        std::string start = CString(fields, 1 + 3 * rule);
        std::string end = CString(fields, 2 + 3 * rule);
        std::string replacement = CString(fields, 3 + 3 * rule);
        if (!start.empty() && !end.empty() &&
            expected.size() / (start.size() + end.size()) * replacement.size() > kMostBytes)
            break;
        CheckSearches(expected.substr(0, expected.find('\0')), start, end, replacement);
        size_t nul = expected.find('\0');
        std::string cut = expected.substr(0, nul);
        if (nul != kNone)
            count += RefCut(cut, start, end, replacement);
        CheckCut(block, expected, start, end, replacement);
        rules.push_back({start, end, replacement});
    }
    FreeBlock(block.data);
    if (!g_heap.failAt)
        CheckTogether(original, !(control & 0x10), rules, expected, count);
    return 0;
}
