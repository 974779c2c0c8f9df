// Several rules looked for together: what RuleSet makes of a text, in a
// block and from a view as the run cuts one, must be byte for byte what
// applying the rules one after another gives. Checked on a table of cases
// where one rule's cut makes or unmakes another's markers, on random rule
// sets with a fixed seed, on long texts of near misses, and under failing
// resizes; and the one-pass look itself against a search for each rule.
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/rules.h"
#include "tests/testkit/plain_find.h"

namespace {

using namespace std::string_literals;

struct TestRule {
    std::string start, end, replacement;
};

// The reference: each rule in turn over std::string, one region at a time,
// on the text up to its first NUL; the rest is carried along.


size_t RefCut(std::string &file, const TestRule &rule) {
    if (rule.start.empty() || rule.end.empty())
        return 0;
    size_t nul = file.find('\0');
    std::string text = file.substr(0, nul), rest = nul == std::string::npos ? "" : file.substr(nul);
    size_t cuts = 0, position = 0;
    for (;;) {
        size_t s = RefFind(text, position, rule.start);
        if (s == std::string::npos)
            break;
        size_t e = RefFind(text, s + rule.start.size(), rule.end);
        if (e == std::string::npos)
            break;
        text.replace(s, e + rule.end.size() - s, rule.replacement);
        position = s + rule.replacement.size();
        ++cuts;
    }
    file = text + rest;
    return cuts;
}

uint64_t RefApply(std::string &file, const std::vector<TestRule> &rules) {
    uint64_t count = 0;
    for (const TestRule &rule : rules)
        count += RefCut(file, rule);
    return count;
}

struct Prepared {
    std::vector<RuleText> texts;
    RuleSet set;
    explicit Prepared(const std::vector<TestRule> &rules)
        : texts(Texts(rules)), set(texts.data(), texts.size()) {}
    static std::vector<RuleText> Texts(const std::vector<TestRule> &rules) {
        std::vector<RuleText> texts;
        for (const TestRule &r : rules)
            texts.push_back({r.start.c_str(), r.end.c_str(), r.replacement.c_str()});
        return texts;
    }
};

ContentBlock NewBlock(const std::string &file, const BlockAllocator *allocator) {
    ContentBlock block = {static_cast<char *>(malloc(file.size() + 1)), file.size() + 1,
                          allocator};
    memcpy(block.data, file.data(), file.size());
    block.data[file.size()] = 0;
    return block;
}

// The file's content in a block, as the run reads a small file.
std::string ApplyInBlock(const RuleSet &set, const std::string &file, uint64_t *count) {
    ContentBlock block = NewBlock(file, &g_standardAllocator);
    *count = 0;
    EXPECT_EQ(set.Apply(&block, 0, nullptr, count), 1);
    std::string result(block.data, block.size - 1);
    free(block.data);
    return result;
}

int Append(const char *piece, size_t length, void *context) {
    static_cast<std::string *>(context)->append(piece, length);
    return 1;
}

// The way the run cuts a mapped file: one look at the view, the first rule
// with a region cut from the view into pieces, and the later rules applied
// to a block of those pieces only when one of them may find a region.
// `*later` says whether that block was needed.
std::string ApplyFromView(const RuleSet &set, const std::string &file, uint64_t *count,
                          bool *later) {
    char *exact = static_cast<char *>(malloc(file.size() ? file.size() : 1));
    memcpy(exact, file.data(), file.size());
    *count = 0;
    *later = false;
    RuleHits hits = set.Find(exact, file.size());
    std::string out = file;
    if (hits.regions) {
        out.clear();
        size_t rule = FirstRule(hits.regions);
        size_t cut = 0;
        EXPECT_EQ(set.CutInto(exact, file.size(), rule, &hits, Append, &out, &cut), 1);
        EXPECT_GT(cut, 0u);
        *count = cut;
        if (hits.regions) {
            *later = true;
            ContentBlock block = NewBlock(out, &g_standardAllocator);
            EXPECT_EQ(set.Apply(&block, rule + 1, &hits, count), 1);
            out.assign(block.data, block.size - 1);
            free(block.data);
        }
    }
    free(exact);
    return out;
}

// Both ways give what the rules give one after another.
void ExpectSequential(const std::vector<TestRule> &rules, const std::string &file,
                      bool *laterNeeded = nullptr) {
    std::string want = file;
    uint64_t wantCount = RefApply(want, rules);
    Prepared p(rules);
    uint64_t count = 0;
    EXPECT_EQ(Show(ApplyInBlock(p.set, file, &count)), Show(want)) << "in a block";
    EXPECT_EQ(count, wantCount) << "in a block";
    bool later = false;
    EXPECT_EQ(Show(ApplyFromView(p.set, file, &count, &later)), Show(want)) << "from a view";
    EXPECT_EQ(count, wantCount) << "from a view";
    if (laterNeeded)
        *laterNeeded = later;
}

struct Case {
    const char *name;
    std::string file;
    std::vector<TestRule> rules;
    std::string expected;
    uint64_t count;
};

TEST(RuleSet, TableOfRulesThatMeet) {
    const Case cases[] = {
        {"a replacement makes a later start", "a[x]b|c",
         {{"[", "]", "<m"}, {"<m", "|", ""}}, "ac", 2},
        {"a join makes a later start", "<[x]m|", {{"[", "]", ""}, {"<m", "|", "#"}}, "#", 2},
        {"a replacement makes a later end", "<m[x]z", {{"[", "]", "|"}, {"<m", "|", ""}}, "z", 2},
        {"a join makes a later end", "<m|[x]|", {{"[", "]", ""}, {"<m", "||", ""}}, "", 2},
        {"a start made before an end that was there", "<[x]m|<m",
         {{"[", "]", ""}, {"<m", "|", "#"}}, "#<m", 2},
        {"a later region cut away first", "[<m|]", {{"[", "]", ""}, {"<m", "|", "#"}}, "", 1},
        {"a later start cut away, its end left", "a[<m]|b", {{"[", "]", ""}, {"<m", "|", "#"}},
         "a|b", 1},
        {"a chain of three", "a(b)c", {{"(", ")", "[x]"}, {"[", "]", "{y}"}, {"{", "}", ""}}, "ac",
         3},
        {"two replacements joined", "<[1][2]>", {{"[", "]", "m"}, {"<mm", ">", "#"}}, "#", 3},
        {"text, replacement, text", "x<[1]k>y", {{"[", "]", "ar"}, {"<ark", ">", ""}}, "xy", 2},
        {"case folds across a bound", "[x]ARK>|", {{"[", "]", "<m"}, {"<mark>", "|", ""}}, "", 2},
        {"a marker only in what was cut", "a[<m|]b", {{"[", "]", ""}, {"<m", "|", "#"}}, "ab", 1},
        {"a marker after the text's NUL", "a[x]b\0<m|"s, {{"[", "]", ""}, {"<m", "|", "#"}},
         "ab\0<m|"s, 1},
        {"a marker across the text's NUL", "a[x]<\0m|"s, {{"[", "]", ""}, {"<", "m", "#"}},
         "a<\0m|"s, 1},
        {"equal markers, one rule within another's", "a%%b%%c%d%e",
         {{"%%", "%%", ""}, {"%", "%", "-"}}, "ac-e", 2},
        {"a rule with an empty marker in between", "a[b]c{d}e",
         {{"[", "]", "{"}, {"", "}", "x"}, {"{", "}", ""}}, "ae", 2},
        {"a replacement that is its own rule's region", "a[b]c", {{"[", "]", "[]"}, {"[", "]", "[]"}},
         "a[]c", 2},
        {"markers sharing a beginning", "<!--ab x --> y",
         {{"<!--a", "-->", ""}, {"<!--ab", "-->", "#"}}, " y", 1},
        {"one marker inside another", "aaab c", {{"aab", "c", ""}, {"ab", "c", "X"}}, "a", 1},
        {"a later rule first in the text", "{a}[b]", {{"[", "]", ""}, {"{", "}", ""}}, "", 2},
        {"no rule finds anything", "plain text", {{"[", "]", ""}, {"{", "}", ""}}, "plain text",
         0},
        {"a start without an end, then one made", "<m x[y]", {{"[", "]", "|"}, {"<m", "|", "-"}},
         "-", 2},
        {"a later rule's end made before its start", "|[x]<m", {{"[", "]", "|"}, {"<m", "|", ""}},
         "||<m", 1},
        {"one rule, as alone", "a[b]c", {{"[", "]", "-"}}, "a-c", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string want = c.file;
        EXPECT_EQ(Show(want = (RefApply(want, c.rules), want)), Show(c.expected));
        ExpectSequential(c.rules, c.file);
    }
}

// The one look tells exactly which rules find a region, each as if first;
// a rule left out of `starts` has no start marker in the text.
void ExpectFindExact(const std::vector<TestRule> &rules, const std::string &file) {
    Prepared p(rules);
    char *exact = static_cast<char *>(malloc(file.size() ? file.size() : 1));
    memcpy(exact, file.data(), file.size());
    RuleHits hits = p.set.Find(exact, file.size());
    free(exact);
    std::string text = file.substr(0, file.find('\0'));
    for (size_t k = 0; k < rules.size(); ++k) {
        std::string alone = file;
        bool region = RefCut(alone, rules[k]) > 0;
        ASSERT_EQ(bool(hits.regions >> k & 1), region) << "rule " << k << " in " << Show(file);
        bool start = !rules[k].start.empty() && !rules[k].end.empty() &&
                     RefFind(text, 0, rules[k].start) != std::string::npos;
        if (start) {
            ASSERT_TRUE(hits.starts >> k & 1) << "rule " << k << " in " << Show(file);
        }
    }
}

std::string Random(std::mt19937 &rng, const std::string &alphabet, size_t length) {
    std::string s;
    for (size_t i = 0; i < length; ++i)
        s += alphabet[rng() % alphabet.size()];
    return s;
}

// Random rule sets over a few bytes, so that markers meet, overlap, are
// made by replacements and joins, and are cut away.
TEST(RuleSet, AgreesWithRuleAfterRuleOnRandomInput) {
    const std::string text = "aAbB[]<\0"s, marker = "aAbB[]<", replacement = "aAbB[]<";
    std::mt19937 rng(24);
    size_t chained = 0, skipped = 0, needed = 0;
    for (int round = 0; round < 30000; ++round) {
        std::string file = Random(rng, text, rng() % (round % 10 == 0 ? 200 : 40));
        if (rng() % 3)
            for (char &c : file)
                if (c == 0)
                    c = 'a';
        std::vector<TestRule> rules(1 + rng() % 8);
        for (TestRule &r : rules) {
            r.start = Random(rng, marker, rng() % 20 == 0 ? 0 : 1 + rng() % 3);
            r.end = Random(rng, marker, 1 + rng() % 3);
            r.replacement = Random(rng, replacement, rng() % 5);
        }
        SCOPED_TRACE(Show(file));
        bool later = false;
        ExpectSequential(rules, file, &later);
        ExpectFindExact(rules, file);
        if (HasFailure())
            return;
        // How often the later rules were applied after the first cut, and
        // how often they could all be passed over.
        std::string after = file;
        size_t cutting = 0;
        for (const TestRule &r : rules)
            cutting += RefCut(after, r) > 0;
        chained += cutting >= 2;
        needed += later;
        skipped += cutting == 1 && !later && rules.size() > 1;
    }
    EXPECT_GT(chained, 2000u);
    EXPECT_GT(needed, 2000u);
    EXPECT_GT(skipped, 2000u);
}

// Long texts built against the look: dense near misses of long markers
// that share their beginnings, markers inside markers, a start at every
// byte. Each against the reference, in both ways.
TEST(RuleSet, HardTextsAgreeWithRuleAfterRule) {
    struct Hard {
        const char *name;
        std::string file;
        std::vector<TestRule> rules;
    };
    std::string as(3000, 'a'), near;
    for (int i = 0; i < 300; ++i)
        near += "<!--note-" + std::to_string(i % 30) + " ";
    near += "<!--note-7-->x<!--/note-7-->";
    std::vector<TestRule> notes;
    for (int k = 0; k < 20; ++k)
        notes.push_back({"<!--note-" + std::to_string(k) + "-->",
                         "<!--/note-" + std::to_string(k) + "-->", k == 7 ? "<!--note-8-->" : ""});
    notes.push_back({"<!--note-8-->", "x", "!"});
    const Hard cases[] = {
        {"a* against a{k}b", as + "b",
         {{std::string(30, 'a') + "b", "c", ""}, {std::string(20, 'a') + "b", "b", "x"},
          {"ab", "zz", ""}}},
        {"a start at every byte", as, {{"a", std::string(40, 'a') + "b", ""}, {"aa", "b", ""}}},
        {"near misses of twenty rules", near, notes},
        {"a start at every byte, ends made by the first cut", "[" + as + "]" + as,
         {{"[", "]", "b"}, {"a", "b", "-"}, {"-", "a", "+"}}},
        // Longer than any rule string: the rules are applied as they come.
        {"a marker too long to be looked for together",
         "x" + std::string(300, 'q') + "y[" + std::string(300, 'q') + "]",
         {{std::string(300, 'q'), "y", "["}, {"[", "]", "-"}, {"x", "-", ""}, {"a", "b", ""}}},
    };
    for (const Hard &c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSequential(c.rules, c.file);
        ExpectFindExact(c.rules, c.file);
    }
}

// What the cut of the first rule learns for the later ones: a later rule
// whose markers the cut may have made (in a replacement, across the bound
// of a piece) is to be applied; one whose markers lie only inside a kept
// span, in what was cut, or after the text's NUL, is passed over. The
// second rule is "<mark>" to "|" in each.
TEST(RuleSet, TheCutTellsWhatItMayHaveMade) {
    struct Watched {
        const char *name;
        std::string file;
        const char *replacement;
        bool applied;
    };
    const Watched cases[] = {
        {"in the replacement", "a[x]b|", "<MARK>", true},
        {"replacement, then text", "a[x]ark>c|", "<m", true},
        {"text, then replacement", "a<ma[x]c|", "rk>", true},
        {"text, replacement, text", "a<m[x]rk>c|", "a", true},
        {"across regions next to each other", "<m[1][2]ark>|", "", true},
        {"across kept spans of an empty replacement", "<ma[x]rk>|", "", true},
        {"an end made for a start that was there", "<mark>[x]", "|", true},
        {"case folds across a bound", "[x]ARK>|", "<m", true},
        {"only in what was cut", "a|[<mark>]b", "", false},
        {"replacement and text that do not join", "<m[x]rk>|", "Z", false},
        {"cut short by the end", "a[x]<mar", "", false},
        {"after the result's NUL", "a[x]b\0<mark>|"s, "", false},
        {"across the result's NUL", "a[x]<ma\0rk>|"s, "", false},
        {"a kept span far from any bound", "a[x]bbbbbbbbbbbbbbbbbb<mark>", "", false},
    };
    for (const Watched &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TestRule> rules = {{"[", "]", c.replacement}, {"<mark>", "|", "#"}};
        bool later = false;
        ExpectSequential(rules, c.file, &later);
        EXPECT_EQ(later, c.applied);
    }
}

// Resizes that fail, counted from 1 over the whole file: the rules looked
// for together fail where rule after rule fails, and leave the same text.
const BlockAllocator *g_real = &g_standardAllocator;
int g_resizes = 0, g_failAt = 0;
void *CountingAllocate(size_t size) { return g_real->allocate(size); }
void *CountingResize(void *block, size_t size) {
    return ++g_resizes == g_failAt ? nullptr : g_real->resize(block, size);
}
void CountingRelease(void *block) { g_real->release(block); }
const BlockAllocator kCounting = {CountingAllocate, CountingResize, CountingRelease};

TEST(RuleSet, FailingResizesLeaveWhatRuleAfterRuleLeaves) {
    const std::vector<TestRule> rules = {
        {"[", "]", "(longer)"}, {"<", ">", ""}, {"(", ")", "{a}"}, {"{", "}", ""}};
    const std::string file = "a[1]b<2>c[3]d<4>e";
    Prepared p(rules);
    for (int failAt = 1; failAt <= 8; ++failAt) {
        SCOPED_TRACE(failAt);
        g_resizes = 0;
        g_failAt = failAt;
        ContentBlock one = NewBlock(file, &kCounting);
        int oneOk = 1;
        uint64_t oneCount = 0;
        for (const TestRule &r : rules) {
            size_t cut = 0;
            oneOk &= CutRegions(&one, r.start.c_str(), r.end.c_str(), r.replacement.c_str(), &cut);
            oneCount += cut;
        }
        g_resizes = 0;
        ContentBlock together = NewBlock(file, &kCounting);
        uint64_t count = 0;
        EXPECT_EQ(p.set.Apply(&together, 0, nullptr, &count), oneOk);
        EXPECT_EQ(count, oneCount);
        EXPECT_EQ(std::string(together.data, together.size),
                  std::string(one.data, one.size));
        free(one.data);
        free(together.data);
    }
    g_failAt = 0;
}

} // namespace
