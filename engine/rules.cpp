#include "engine/rules.h"

#include <string.h>

#include <algorithm>
#include <new>

#if defined(__SSE2__) && !defined(SIVRANE_PORTABLE_SCAN)
#include <emmintrin.h>
#define SIVRANE_RULES_SSE2 1
#endif

namespace {

// A byte passes when (byte | mask) == value: one test takes both cases of a
// letter, and mask 0xFF passes every byte.
struct ByteTest {
    unsigned char mask, value;
};

// A place where a marker may begin: its byte and the next pass these.
struct PairTest {
    ByteTest first, second;
};

// The most pairs the scan at the root tests on many bytes at once; with
// more (the NUL's counted), each byte is looked up in a table.
const size_t kMostTests = 8;
// The longest marker looked for together with others (a rule's strings
// hold 255 bytes).
const size_t kLongestMarker = 255;

} // namespace

// A deterministic automaton over the folded bytes of every applied rule's
// two markers (Aho-Corasick, with every transition filled in), so that a
// pass costs one table look-up a byte whatever the markers. Bytes that
// occur in no marker share one class. Rows are a power of two wide, and
// states are held as their row's first index, so a step is one load. The
// states where a marker ends come last (from `interesting`), the state a
// NUL leads to last of all, so that one comparison a byte tells whether
// anything happened.
struct RuleSet::Automaton {
    struct Terminal {
        uint8_t rule;
        uint8_t end; // 1 for the end marker, 0 for the start marker
        uint16_t length;
    };
    unsigned shift = 0;
    std::vector<uint32_t> next;
    uint32_t interesting = 0;
    uint32_t stop = 0;
    unsigned char classOf[256] = {};
    // The markers that end in each interesting state (its own and those
    // that are suffixes of it): outs[outBegin[i] .. outBegin[i + 1]).
    std::vector<uint32_t> outBegin;
    std::vector<Terminal> outs;
    size_t longest = 0;
    // The bytes that leave the root, the NUL among them.
    bool leaves[256] = {};
    // The markers' first two bytes (one, for a one-byte marker) and the NUL:
    // where the automaton may leave the root and not come straight back.
    PairTest tests[kMostTests];
    size_t testCount = 0; // more than kMostTests: byte at a time
#ifdef SIVRANE_RULES_SSE2
    __m128i masks[2 * kMostTests], values[2 * kMostTests]; // the tests, 16 bytes at once
    // The places among the 16 from i that may begin a marker, as 0xFF bytes.
    __m128i Places(const unsigned char *text, size_t i) const {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i + 1));
        __m128i hit = _mm_cmpeq_epi8(x, _mm_setzero_si128());
        for (size_t j = 1; j < testCount; ++j)
            hit = _mm_or_si128(
                hit, _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(x, masks[2 * j]), values[2 * j]),
                                   _mm_cmpeq_epi8(_mm_or_si128(y, masks[2 * j + 1]),
                                                  values[2 * j + 1])));
        return hit;
    }
#endif

    uint32_t Step(uint32_t state, unsigned char byte) const {
        return next[state + classOf[byte]];
    }
    const Terminal *OutsBegin(uint32_t state) const {
        return outs.data() + outBegin[(state - interesting) >> shift];
    }
    const Terminal *OutsEnd(uint32_t state) const {
        return outs.data() + outBegin[((state - interesting) >> shift) + 1];
    }
    // The first position from `i` whose byte leaves the root, or `n`.
    size_t Skip(const unsigned char *text, size_t i, size_t n) const;
};

namespace {

unsigned char Fold(unsigned char byte) { return byte >= 'A' && byte <= 'Z' ? byte + 0x20 : byte; }

#ifndef SIVRANE_RULES_SSE2
const size_t kOnes = SIZE_MAX / 0xFF;
const size_t kHighs = kOnes * 0x80;
inline bool HasZeroByte(size_t x) { return ((x - kOnes) & ~x & kHighs) != 0; }
#endif

// Builds the automaton, or gives null when the rules are too few to gain
// from it or no memory could be had.
RuleSet::Automaton *Build(const std::vector<std::string> &markers,
                          const std::vector<RuleSet::Automaton::Terminal> &terminals) {
    using Terminal = RuleSet::Automaton::Terminal;
    auto a = new (std::nothrow) RuleSet::Automaton;
    if (!a)
        return nullptr;
    try {
        // Classes: 0 for bytes in no marker, then one for each folded byte
        // that is in one, then the NUL's.
        unsigned char classOfFolded[256] = {};
        unsigned classes = 1;
        for (const std::string &m : markers)
            for (unsigned char c : m)
                if (!classOfFolded[Fold(c)])
                    classOfFolded[Fold(c)] = static_cast<unsigned char>(classes++);
        const unsigned nulClass = classes++;
        unsigned width = 1;
        while (width < classes) {
            width <<= 1;
            ++a->shift;
        }
        for (unsigned b = 0; b < 256; ++b)
            a->classOf[b] = b == 0 ? static_cast<unsigned char>(nulClass)
                                   : classOfFolded[Fold(static_cast<unsigned char>(b))];

        // The trie: node numbers, 0 the root; 0 in `child` for none. Its
        // rows, and the stop state's, are made room for at once: the table
        // grows into the automaton's.
        size_t most = 2;
        for (const std::string &m : markers)
            most += m.size();
        std::vector<uint32_t> child;
        child.reserve(most * width);
        child.assign(width, 0);
        std::vector<std::vector<Terminal>> own(1);
        for (size_t p = 0; p < markers.size(); ++p) {
            uint32_t node = 0;
            for (unsigned char c : markers[p]) {
                uint32_t &slot = child[size_t(node) * width + classOfFolded[Fold(c)]];
                if (!slot) {
                    slot = static_cast<uint32_t>(own.size());
                    own.emplace_back();
                    child.resize(child.size() + width, 0);
                }
                node = child[size_t(node) * width + classOfFolded[Fold(c)]];
            }
            own[node].push_back(terminals[p]);
            if (markers[p].size() > a->longest)
                a->longest = markers[p].size();
        }
        const size_t nodes = own.size();

        // Breadth first: each node's failure (its longest proper suffix in
        // the trie), and every missing transition filled in from it. The
        // stop state is node `nodes`.
        const uint32_t stopNode = static_cast<uint32_t>(nodes);
        std::vector<uint32_t> fail(nodes, 0), order;
        order.reserve(nodes);
        order.push_back(0);
        std::vector<std::vector<Terminal>> full(nodes);
        for (size_t head = 0; head < order.size(); ++head) {
            uint32_t u = order[head];
            full[u] = own[u];
            if (u)
                full[u].insert(full[u].end(), full[fail[u]].begin(), full[fail[u]].end());
            for (unsigned c = 1; c < width; ++c) {
                uint32_t &slot = child[size_t(u) * width + c];
                if (c == nulClass) {
                    slot = stopNode;
                } else if (c >= classes) {
                    slot = 0; // no byte has this class
                } else if (slot) {
                    fail[slot] = u ? child[size_t(fail[u]) * width + c] : 0;
                    order.push_back(slot);
                } else {
                    slot = u ? child[size_t(fail[u]) * width + c] : 0;
                }
            }
            child[size_t(u) * width] = 0; // a byte in no marker goes back to the root
        }

        // New numbers: the root first, the states where nothing ends, then
        // those where a marker ends, then the stop state.
        std::vector<uint32_t> number(nodes + 1);
        uint32_t n = 0;
        for (size_t u = 0; u < nodes; ++u)
            if (full[u].empty())
                number[u] = n++;
        uint32_t firstInteresting = n;
        for (size_t u = 0; u < nodes; ++u)
            if (!full[u].empty())
                number[u] = n++;
        number[nodes] = n++;
        a->interesting = firstInteresting << a->shift;
        a->stop = number[nodes] << a->shift;
        // The table in place of the trie's, so that only one is ever held:
        // each entry made the row its state now has, then each row moved to
        // its state's new number, following the permutation's cycles.
        child.resize((nodes + 1) * width, stopNode); // the stop state's row
        for (uint32_t &entry : child)
            entry = number[entry] << a->shift;
        std::vector<uint32_t> row(width), held(width);
        std::vector<bool> placed(nodes + 1, false);
        for (size_t start = 0; start <= nodes; ++start) {
            if (placed[start])
                continue;
            // Rows move along the cycle from `start`: each to its number.
            std::copy(child.begin() + start * width, child.begin() + (start + 1) * width,
                      held.begin());
            for (size_t u = start; !placed[u];) {
                size_t to = number[u];
                std::copy(child.begin() + to * width, child.begin() + (to + 1) * width,
                          row.begin());
                std::copy(held.begin(), held.end(), child.begin() + to * width);
                placed[u] = true;
                held.swap(row);
                // The row now held is the one that was at `to`: old node `to`'s.
                u = to;
            }
        }
        a->next = std::move(child);
        a->outBegin.assign(n - firstInteresting + 1, 0);
        std::vector<uint32_t> byNumber(n);
        for (size_t u = 0; u < nodes; ++u)
            byNumber[number[u]] = static_cast<uint32_t>(u);
        for (uint32_t k = firstInteresting; k + 1 < n; ++k) {
            a->outBegin[k - firstInteresting] = static_cast<uint32_t>(a->outs.size());
            const std::vector<Terminal> &list = full[byNumber[k]];
            a->outs.insert(a->outs.end(), list.begin(), list.end());
        }
        a->outBegin[n - 1 - firstInteresting] = static_cast<uint32_t>(a->outs.size());
        a->outBegin[n - firstInteresting] = static_cast<uint32_t>(a->outs.size());

        // The scan at the root looks for the markers' first two bytes and
        // the NUL.
        auto test = [](unsigned char byte) {
            unsigned char f = Fold(byte);
            return ByteTest{static_cast<unsigned char>(f >= 'a' && f <= 'z' ? 0x20 : 0), f};
        };
        const ByteTest any = {0xFF, 0xFF};
        a->tests[a->testCount++] = {{0, 0}, any};
        bool first[256] = {};
        for (const std::string &m : markers) {
            first[Fold(static_cast<unsigned char>(m[0]))] = true;
            PairTest pair = {test(static_cast<unsigned char>(m[0])),
                             m.size() > 1 ? test(static_cast<unsigned char>(m[1])) : any};
            bool known = false;
            for (size_t j = 0; j < a->testCount && j < kMostTests; ++j)
                known = known || (a->tests[j].first.value == pair.first.value &&
                                   a->tests[j].second.mask == pair.second.mask &&
                                   a->tests[j].second.value == pair.second.value);
            if (known)
                continue;
            if (a->testCount < kMostTests)
                a->tests[a->testCount] = pair;
            ++a->testCount;
        }
        for (unsigned b = 0; b < 256; ++b)
            a->leaves[b] = b == 0 || first[Fold(static_cast<unsigned char>(b))];
#ifdef SIVRANE_RULES_SSE2
        for (size_t j = 0; j < a->testCount && j < kMostTests; ++j) {
            a->masks[2 * j] = _mm_set1_epi8(static_cast<char>(a->tests[j].first.mask));
            a->values[2 * j] = _mm_set1_epi8(static_cast<char>(a->tests[j].first.value));
            a->masks[2 * j + 1] = _mm_set1_epi8(static_cast<char>(a->tests[j].second.mask));
            a->values[2 * j + 1] = _mm_set1_epi8(static_cast<char>(a->tests[j].second.value));
        }
#endif
    } catch (const std::bad_alloc &) {
        delete a;
        return nullptr;
    }
    return a;
}

} // namespace

size_t RuleSet::Automaton::Skip(const unsigned char *text, size_t i, size_t n) const {
    if (testCount <= kMostTests) {
        // Each place and the byte after it: the last byte is left to the
        // table below.
#ifdef SIVRANE_RULES_SSE2
        // 64 places a round while none may begin a marker.
        while (i + 65 <= n &&
               !_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(Places(text, i), Places(text, i + 16)),
                                               _mm_or_si128(Places(text, i + 32),
                                                            Places(text, i + 48)))))
            i += 64;
        for (; i + 17 <= n; i += 16) {
            unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(Places(text, i)));
            if (bits)
                return i + static_cast<size_t>(__builtin_ctz(bits));
        }
#else
        size_t masks[2 * kMostTests], values[2 * kMostTests];
        for (size_t j = 0; j < testCount; ++j) {
            masks[2 * j] = kOnes * tests[j].first.mask;
            values[2 * j] = kOnes * tests[j].first.value;
            masks[2 * j + 1] = kOnes * tests[j].second.mask;
            values[2 * j + 1] = kOnes * tests[j].second.value;
        }
        for (; i + sizeof(size_t) + 1 <= n; i += sizeof(size_t)) {
            size_t x, y;
            memcpy(&x, text + i, sizeof x);
            memcpy(&y, text + i + 1, sizeof y);
            bool hit = HasZeroByte(x);
            // A zero byte where both bytes of a pair pass.
            for (size_t j = 1; j < testCount && !hit; ++j)
                hit = HasZeroByte(((x | masks[2 * j]) ^ values[2 * j]) |
                                  ((y | masks[2 * j + 1]) ^ values[2 * j + 1]));
            if (hit)
                break; // the place itself is found below
        }
#endif
    }
    while (i < n && !leaves[text[i]])
        ++i;
    return i;
}

RuleSet::RuleSet(const RuleText *rules, size_t count) {
    if (count > kMostRules)
        count = kMostRules;
    std::vector<std::string> markers;
    std::vector<Automaton::Terminal> terminals;
    for (size_t k = 0; k < count; ++k) {
        rules_.push_back({rules[k].start, rules[k].end, rules[k].replacement});
        const Rule &rule = rules_.back();
        if (rule.start.empty() || rule.end.empty())
            continue;
        applied_ |= RuleMask(1) << k;
        markers.push_back(rule.start);
        terminals.push_back({static_cast<uint8_t>(k), 0, static_cast<uint16_t>(rule.start.size())});
        markers.push_back(rule.end);
        terminals.push_back({static_cast<uint8_t>(k), 1, static_cast<uint16_t>(rule.end.size())});
    }
    // One rule's own search is faster than any automaton.
    bool fits = true;
    for (const std::string &m : markers)
        fits = fits && m.size() <= kLongestMarker;
    if (markers.size() >= 4 && fits)
        automaton_ = Build(markers, terminals);
}

RuleSet::~RuleSet() { delete automaton_; }

// Up to this many rules, each rule's own scan (two bytes tested at once, at
// about memory speed where nothing matches) costs less in all than one
// look of the automaton, which steps a byte at a time near every candidate.
const int kFewRules = 3;

RuleHits RuleSet::Find(const char *text, size_t length) const {
    RuleHits hits;
    if (!automaton_ || __builtin_popcountll(applied_) <= kFewRules) {
        for (size_t k = 0; k < rules_.size(); ++k)
            if (applied_ >> k & 1 &&
                HasRegion(text, length, rules_[k].start.c_str(), rules_[k].end.c_str()))
                hits.regions |= RuleMask(1) << k;
        hits.starts = applied_; // not looked for: any may occur
        return hits;
    }
    const Automaton &a = *automaton_;
    const unsigned char *t = reinterpret_cast<const unsigned char *>(text);
    // Where each rule's first start marker ends, for the rules whose start
    // marker was seen and that have no region yet.
    size_t startEnd[kMostRules];
    uint32_t state = 0;
    for (size_t i = 0; i < length;) {
        if (state == 0) {
            i = a.Skip(t, i, length);
            if (i == length)
                break;
        }
        state = a.Step(state, t[i++]);
        if (state < a.interesting)
            continue;
        if (state == a.stop)
            break; // the text ends at its first NUL
        for (const Automaton::Terminal *m = a.OutsBegin(state), *e = a.OutsEnd(state); m != e;
             ++m) {
            RuleMask bit = RuleMask(1) << m->rule;
            if (hits.regions & bit)
                continue;
            if (!m->end) {
                if (!(hits.starts & bit)) {
                    hits.starts |= bit;
                    startEnd[m->rule] = i;
                }
            } else if (hits.starts & bit && i - m->length >= startEnd[m->rule]) {
                // An end marker that begins after the whole first start marker.
                hits.regions |= bit;
                if (hits.regions == applied_)
                    return hits;
            }
        }
    }
    return hits;
}

namespace {

// Looks through the pieces of a cut's result for markers it may have made:
// occurrences that are not inside one kept span, so that they lie in a
// replacement or across the bound of a piece. Such an occurrence ends in a
// replacement, or in the first `reach` bytes of a kept span (reach: the
// longest marker less one) and begins before it, no further back than
// `reach` bytes. So the automaton runs over each replacement and the first
// `reach` bytes of each kept span, from `reach` bytes before it (unless it
// ran there already): each byte of the result at most once. The last
// `reach` bytes of a kept span it did not reach are kept for that.
struct Watch {
    const RuleSet::Automaton *a;
    RuleHits *hits;
    RuleMask starts, ends; // whose start markers, whose end markers are watched
    size_t reach;
    uint32_t state = 0;
    size_t out = 0;     // the bytes of the result so far
    size_t scanned = 0; // the automaton has run over the result up to here
    bool over = false;  // the text's NUL was met
    unsigned char carry[kLongestMarker];
    size_t carried = 0; // the bytes [out - carried, out) of the result

    // A marker ending `at` bytes into a piece.
    void Seen(uint32_t at, int replacement) {
        for (const RuleSet::Automaton::Terminal *m = a->OutsBegin(state), *e = a->OutsEnd(state);
             m != e; ++m) {
            RuleMask bit = RuleMask(1) << m->rule;
            if (!((m->end ? ends : starts) & bit))
                continue;
            if (replacement || m->length > at) {
                hits->regions |= bit;
                hits->starts |= bit;
                starts &= ~bit;
                ends &= ~bit;
            }
        }
    }

    static void Take(const char *piece, size_t length, int replacement, void *context) {
        Watch &w = *static_cast<Watch *>(context);
        if (w.over || !(w.starts | w.ends)) {
            w.out += length;
            return;
        }
        const RuleSet::Automaton &a = *w.a;
        const unsigned char *p = reinterpret_cast<const unsigned char *>(piece);
        if (w.scanned < w.out) {
            if (w.out - w.carried > w.scanned)
                w.state = 0; // a gap: what lies in it is inside one kept span
            for (size_t i = 0; i < w.carried; ++i)
                w.state = a.Step(w.state, w.carry[i]);
        }
        size_t limit = replacement || length < w.reach ? length : w.reach;
        for (size_t i = 0; i < limit; ++i) {
            w.state = a.Step(w.state, p[i]);
            if (w.state < a.interesting)
                continue;
            if (w.state == a.stop) {
                w.over = true;
                return;
            }
            w.Seen(static_cast<uint32_t>(i + 1), replacement);
        }
        w.scanned = w.out + limit;
        w.out += length;
        w.carried = w.out - w.scanned < w.reach ? w.out - w.scanned : w.reach;
        memcpy(w.carry, p + length - w.carried, w.carried);
    }
};

} // namespace

int RuleSet::Apply(ContentBlock *block, size_t from, const RuleHits *given,
                   uint64_t *replaced) const {
    RuleHits hits;
    if (automaton_)
        hits = given ? *given : Find(block->data, block->size);
    int ok = 1;
    for (size_t k = from; k < rules_.size(); ++k) {
        const Rule &rule = rules_[k];
        if (!(applied_ >> k & 1) || (automaton_ && ok && !(hits.regions >> k & 1)))
            continue;
        size_t cut = 0;
        if (!automaton_ || !ok) {
            // Rule after rule, as they come.
            if (!CutRegions(block, rule.start.c_str(), rule.end.c_str(), rule.replacement.c_str(),
                            &cut))
                ok = 0;
            *replaced += cut;
            continue;
        }
        RuleHits before = hits;
        hits.regions &= After(k);
        hits.starts &= After(k);
        RuleMask watched = applied_ & After(k) & ~before.regions;
        Watch watch = {automaton_, &hits, watched, watched & before.starts,
                       automaton_->longest - 1};
        CutObserver observer = {Watch::Take, &watch};
        // A cut that fails leaves the later rules to be applied as they come.
        if (!CutRegions(block, rule.start.c_str(), rule.end.c_str(), rule.replacement.c_str(), &cut,
                        watched ? &observer : nullptr))
            ok = 0;
        *replaced += cut;
    }
    return ok;
}

int RuleSet::CutInto(const char *text, size_t length, size_t rule, RuleHits *hits,
                     PieceSink sink, void *context, size_t *replaced) const {
    const Rule &r = rules_[rule];
    RuleHits before = *hits;
    hits->regions &= After(rule);
    hits->starts &= After(rule);
    if (!automaton_) {
        hits->regions = hits->starts = applied_ & After(rule); // nothing known: every later rule
        return CutRegionsInto(text, length, r.start.c_str(), r.end.c_str(), r.replacement.c_str(),
                              sink, context, replaced);
    }
    RuleMask watched = applied_ & After(rule) & ~before.regions;
    Watch watch = {automaton_, hits, watched, watched & before.starts, automaton_->longest - 1};
    CutObserver observer = {Watch::Take, &watch};
    return CutRegionsInto(text, length, r.start.c_str(), r.end.c_str(), r.replacement.c_str(),
                          sink, context, replaced, watched ? &observer : nullptr);
}
