// The unified diffs: small cases written out as GNU diff -u writes them,
// the header names, and round trips through a strict applier of our own
// (GNU patch itself is diff_patch_test.py; these run in the Windows
// build too).
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch/diff.h"

namespace {

using namespace std::string_literals;

std::string Diff(const std::string &before, const std::string &after, int context = 3,
                 const std::string &path = "f") {
    std::string out;
    AppendUnifiedDiff(&out, path, before, after, context);
    return out;
}

const char kNoNewline[] = "\\ No newline at end of file\n";

TEST(UnifiedDiff, SmallCases) {
    struct Row {
        const char *what;
        std::string before, after;
        int context;
        std::string hunks; // the diff after its two header lines
    } rows[] = {
        {"identical", "a\nb\n", "a\nb\n", 3, ""},
        {"both empty", "", "", 3, ""},
        {"identical without last LF", "a\nb", "a\nb", 3, ""},
        {"insert at start", "a\nb\n", "X\na\nb\n", 3, "@@ -1,2 +1,3 @@\n+X\n a\n b\n"},
        {"insert in middle", "a\nb\n", "a\nX\nb\n", 3, "@@ -1,2 +1,3 @@\n a\n+X\n b\n"},
        {"insert at end", "a\nb\n", "a\nb\nX\n", 3, "@@ -1,2 +1,3 @@\n a\n b\n+X\n"},
        {"delete at start", "a\nb\nc\n", "b\nc\n", 3, "@@ -1,3 +1,2 @@\n-a\n b\n c\n"},
        {"delete in middle", "a\nb\nc\n", "a\nc\n", 3, "@@ -1,3 +1,2 @@\n a\n-b\n c\n"},
        {"delete at end", "a\nb\nc\n", "a\nb\n", 3, "@@ -1,3 +1,2 @@\n a\n b\n-c\n"},
        {"replace at start", "a\nb\nc\nd\ne\n", "X\nb\nc\nd\ne\n", 3,
         "@@ -1,4 +1,4 @@\n-a\n+X\n b\n c\n d\n"},
        {"replace in middle", "1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\n2\n3\n4\nX\n6\n7\n8\n9\n", 3,
         "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+X\n 6\n 7\n 8\n"},
        {"replace at end", "a\nb\nc\nd\ne\n", "a\nb\nc\nd\nX\n", 3,
         "@@ -2,4 +2,4 @@\n b\n c\n d\n-e\n+X\n"},
        {"removed lines before added ones", "a\nb\nc\n", "a\nX\nY\nc\n", 3,
         "@@ -1,3 +1,4 @@\n a\n-b\n+X\n+Y\n c\n"},
        {"new text lacks the last LF", "a\nb\nc\n", "a\nb\nc", 3,
         "@@ -1,3 +1,3 @@\n a\n b\n-c\n+c\n"s + kNoNewline},
        {"old text lacked the last LF", "a\nb\nc", "a\nb\nc\n", 3,
         "@@ -1,3 +1,3 @@\n a\n b\n-c\n"s + kNoNewline + "+c\n"},
        {"both lack it, kept as context", "a\nb\nc", "X\nb\nc", 3,
         "@@ -1,3 +1,3 @@\n-a\n+X\n b\n c\n"s + kNoNewline},
        {"both lack it, changed", "a\nb", "a\nc", 3,
         "@@ -1,2 +1,2 @@\n a\n-b\n"s + kNoNewline + "+c\n" + kNoNewline},
        {"a line after one without LF", "a", "a\nb", 3,
         "@@ -1 +1,2 @@\n-a\n"s + kNoNewline + "+a\n+b\n" + kNoNewline},
        {"CR LF kept", "a\r\nb\r\nc\r\n", "a\r\nX\r\nc\r\n", 3,
         "@@ -1,3 +1,3 @@\n a\r\n-b\r\n+X\r\n c\r\n"},
        {"CR only differs", "a\r\nb\r\n", "a\nb\r\n", 3, "@@ -1,2 +1,2 @@\n-a\r\n+a\n b\r\n"},
        {"CR at the very end", "a\n", "a\n\r", 3, "@@ -1 +1,2 @@\n a\n+\r\n"s + kNoNewline},
        {"NUL and high bytes", "a\0b\n\xff\n"s, "a\0c\n\xff\n"s, 3,
         "@@ -1,2 +1,2 @@\n-a\0b\n+a\0c\n \xff\n"s},
        {"empty before", "", "a\nb\n", 3, "@@ -0,0 +1,2 @@\n+a\n+b\n"},
        {"empty after", "a\nb\n", "", 3, "@@ -1,2 +0,0 @@\n-a\n-b\n"},
        {"empty line added", "", "\n", 3, "@@ -0,0 +1 @@\n+\n"},
        // Changes 2*context apart share a hunk; one line further, two hunks.
        {"contexts touch", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", "1\nX\n3\n4\n5\n6\n7\n8\nY\n10\n", 3,
         "@@ -1,10 +1,10 @@\n 1\n-2\n+X\n 3\n 4\n 5\n 6\n 7\n 8\n-9\n+Y\n 10\n"},
        {"contexts apart", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", "1\nX\n3\n4\n5\n6\n7\n8\n9\nY\n", 3,
         "@@ -1,5 +1,5 @@\n 1\n-2\n+X\n 3\n 4\n 5\n@@ -7,4 +7,4 @@\n 7\n 8\n 9\n-10\n+Y\n"},
        {"context 1", "1\n2\n3\n4\n5\n6\n", "1\n2\nX\n4\n5\nY\n", 1,
         "@@ -2,5 +2,5 @@\n 2\n-3\n+X\n 4\n 5\n-6\n+Y\n"},
        {"context 0", "1\n2\n3\n4\n5\n", "1\n2\n3\nX\n4\n5\n", 0, "@@ -3,0 +4 @@\n+X\n"},
        {"context 0, one removed", "1\n2\n3\n", "1\n3\n", 0, "@@ -2 +1,0 @@\n-2\n"},
        {"negative context as 0", "1\n2\n3\n", "1\nX\n3\n", -2, "@@ -2 +2 @@\n-2\n+X\n"},
        {"context beyond the text", "1\n2\n3\n", "1\nX\n3\n", 100,
         "@@ -1,3 +1,3 @@\n 1\n-2\n+X\n 3\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::string expected = row.hunks.empty() ? "" : "--- a/f\n+++ b/f\n" + row.hunks;
        EXPECT_EQ(Diff(row.before, row.after, row.context), expected);
    }
}

TEST(UnifiedDiff, AppendsAfterWhatIsThere) {
    std::string out = "kept\n";
    AppendUnifiedDiff(&out, "x", "a\n", "b\n");
    AppendUnifiedDiff(&out, "y", "same\n", "same\n");
    EXPECT_EQ(out, "kept\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n");
}

// The first header line for each name; GNU patch reads every one back
// (diff_patch_test.py).
TEST(UnifiedDiff, HeaderNames) {
    struct Row {
        std::string path, header;
    } rows[] = {
        {"dir/file.txt", "--- a/dir/file.txt\n"},
        {"back\\slash\"quote", "--- a/back\\slash\"quote\n"},
        {"\\lead", "--- a/\\lead\n"},
        {"\x82\xa0\xff.txt", "--- a/\x82\xa0\xff.txt\n"},
        // patch ends a plain name at a space unless a TAB follows.
        {"with space", "--- a/with space\t\n"},
        {" lead", "--- a/ lead\t\n"},
        // Quoted: control bytes, a space at the end.
        {"trail ", "--- \"a/trail \"\n"},
        {"new\nline", "--- \"a/new\\nline\"\n"},
        {"tab\t", "--- \"a/tab\\t\"\n"},
        {"cr\r\x01\x7f", "--- \"a/cr\\015\\001\\177\"\n"},
        {"q\"\\\n\xff", "--- \"a/q\\\"\\\\\\n\xff\"\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        std::string diff = Diff("a\n", "b\n", 3, row.path);
        std::string plus = "+++ " + row.header.substr(4);
        plus[plus.find("a/")] = 'b';
        EXPECT_EQ(diff, row.header + plus + "@@ -1 +1 @@\n-a\n+b\n");
    }
}

// Lines, each through its LF; the last one may have none.
std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t lf = text.find('\n', at);
        size_t end = lf == std::string::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// Applies a one-file diff to `before`, failing the test on any line that
// does not fit: a count that disagrees with its hunk header, context or a
// removed line that is not the old text's, hunks out of order.
std::string Apply(const std::string &before, const std::string &diff) {
    std::vector<std::string> old = SplitLines(before), lines;
    for (size_t at = 0; at < diff.size();) {
        size_t end = diff.find('\n', at) + 1;
        EXPECT_NE(end, 0u) << "a diff line without LF";
        if (end == 0)
            return "";
        lines.push_back(diff.substr(at, end - at));
        at = end;
    }
    std::string out;
    size_t next = 0;     // the first old line not yet copied
    size_t outLines = 0; // lines written to `out`
    for (size_t l = 2; l < lines.size();) {
        unsigned long oldStart = 0, oldCount = 1, newStart = 0, newCount = 1;
        const char *p = lines[l].c_str() + 4;
        char *end;
        oldStart = strtoul(p, &end, 10);
        if (*end == ',')
            oldCount = strtoul(end + 1, &end, 10);
        newStart = strtoul(end + 2, &end, 10);
        if (*end == ',')
            newCount = strtoul(end + 1, &end, 10);
        EXPECT_EQ(std::string(end), " @@\n");
        size_t first = oldCount == 0 ? oldStart : oldStart - 1;
        EXPECT_GE(first, next);
        EXPECT_LE(first, old.size());
        if (first < next || first > old.size())
            return "";
        for (; next < first; ++next, ++outLines)
            out += old[next];
        EXPECT_EQ(newCount == 0 ? newStart : newStart - 1, outLines);
        unsigned long seenOld = 0, seenNew = 0;
        for (++l; l < lines.size() && lines[l].compare(0, 3, "@@ ") != 0; ++l) {
            std::string text = lines[l].substr(1);
            if (l + 1 < lines.size() && lines[l + 1] == kNoNewline) {
                text.pop_back();
                lines.erase(lines.begin() + ptrdiff_t(l) + 1);
            }
            char mark = lines[l][0];
            if (mark == ' ' || mark == '-') {
                EXPECT_LT(next, old.size());
                if (next >= old.size())
                    return "";
                EXPECT_EQ(text, old[next]) << "line " << next + 1;
                ++next;
                ++seenOld;
            }
            if (mark == ' ' || mark == '+') {
                out += text;
                ++seenNew;
                ++outLines;
            }
            EXPECT_TRUE(mark == ' ' || mark == '-' || mark == '+') << lines[l];
        }
        EXPECT_EQ(seenOld, oldCount);
        EXPECT_EQ(seenNew, newCount);
    }
    for (; next < old.size(); ++next)
        out += old[next];
    return out;
}

// A text of `lines` lines drawn from the first `kinds` of a few, some with
// CR LF, one without LF; few kinds make long runs of equal lines, which
// leave nothing to anchor on.
std::string RandomText(std::mt19937 &rng, size_t lines, size_t kinds) {
    static const char *const pool[] = {"a\n", "b\n", "\r\n", "\n", "c\r\n", "--- a/f\n", "d\n", "e"};
    std::string text;
    for (size_t i = 0; i < lines; ++i)
        text += pool[rng() % kinds];
    return text;
}

size_t CountLines(const std::string &text) {
    size_t lines = size_t(std::count(text.begin(), text.end(), '\n'));
    return lines + (!text.empty() && text.back() != '\n');
}

// `text` with `edits` runs of lines inserted, removed or replaced; adds to
// *changed how many lines went out and came in (and one for a line the
// edit may join to the next).
std::string Edit(std::mt19937 &rng, const std::string &text, size_t edits, size_t kinds,
                 size_t *changed = nullptr) {
    std::string out = text;
    for (size_t e = 0; e < edits; ++e) {
        size_t at = out.empty() ? 0 : rng() % out.size();
        at = out.rfind('\n', at) == std::string::npos ? 0 : out.rfind('\n', at) + 1;
        size_t end = at;
        for (size_t n = rng() % 4; n > 0 && end < out.size(); --n) {
            size_t lf = out.find('\n', end);
            end = lf == std::string::npos ? out.size() : lf + 1;
        }
        std::string in = RandomText(rng, rng() % 4, kinds);
        if (changed)
            *changed += CountLines(out.substr(at, end - at)) + CountLines(in) + 1;
        out.replace(at, end - at, in);
    }
    return out;
}

std::string Join(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines)
        text += line;
    return text;
}

size_t ChangedLines(const std::string &diff) {
    size_t changed = 0;
    for (size_t at = 16; at < diff.size() && at != 0; at = diff.find('\n', at) + 1)
        changed += diff[at] == '-' || diff[at] == '+';
    return changed;
}

// The diff takes `before` to `after`, changing at most `most` lines.
void ExpectRoundTrip(const std::string &before, const std::string &after, int context,
                     size_t most = SIZE_MAX) {
    std::string diff = Diff(before, after, context);
    EXPECT_EQ(diff.empty(), before == after);
    if (diff.empty())
        return;
    EXPECT_EQ(diff.compare(0, 16, "--- a/f\n+++ b/f\n"), 0);
    EXPECT_EQ(Apply(before, diff), after);
    EXPECT_LE(ChangedLines(diff), most);
}

TEST(UnifiedDiff, RandomRoundTrips) {
    std::mt19937 rng(12345);
    for (int trial = 0; trial < 3000; ++trial) {
        size_t kinds = 2 + rng() % 7;
        size_t lines = trial % 10 == 0 ? rng() % 400 : rng() % 20;
        std::string before = RandomText(rng, lines, kinds);
        std::string after = trial % 5 == 0 ? RandomText(rng, rng() % 20, kinds)
                                            : Edit(rng, before, 1 + rng() % 5, kinds);
        int context = int(rng() % 5);
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        ExpectRoundTrip(before, after, context);
        if (HasFailure())
            break;
    }
}

// Where no line occurs once on each side (past the common first and last
// lines), Myers' search alone aligns the lines, and finds a shortest
// script: as many changed lines as the longest common subsequence leaves.
TEST(UnifiedDiff, ShortestWithoutAnchors) {
    std::mt19937 rng(99);
    int checked = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        // Unrelated texts, one often much shorter, take the search to the
        // edges of its box.
        size_t kinds = 2 + rng() % 2;
        std::string before = RandomText(rng, rng() % 200, kinds);
        std::string after = trial % 3 ? Edit(rng, before, 1 + rng() % 6, 3)
                                      : RandomText(rng, rng() % 200, kinds);
        if (trial % 2)
            std::swap(before, after);
        std::vector<std::string> a = SplitLines(before), b = SplitLines(after);
        size_t head = 0, tail = 0;
        while (head < a.size() && head < b.size() && a[head] == b[head])
            ++head;
        while (tail < a.size() - head && tail < b.size() - head &&
               a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
            ++tail;
        bool anchor = false;
        for (size_t i = head; i < a.size() - tail; ++i)
            anchor = anchor ||
                     (std::count(a.begin() + ptrdiff_t(head), a.end() - ptrdiff_t(tail), a[i]) == 1 &&
                      std::count(b.begin() + ptrdiff_t(head), b.end() - ptrdiff_t(tail), a[i]) == 1);
        if (anchor)
            continue;
        // The longest common subsequence, row by row.
        std::vector<size_t> row(b.size() + 1, 0), next(b.size() + 1, 0);
        for (size_t i = a.size(); i-- > 0; row.swap(next))
            for (size_t j = b.size(); j-- > 0;)
                next[j] = a[i] == b[j] ? row[j + 1] + 1 : std::max(row[j], next[j + 1]);
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        EXPECT_EQ(ChangedLines(Diff(before, after)), a.size() + b.size() - 2 * row[0]);
        ++checked;
    }
    EXPECT_GT(checked, 1000);
}

// Past the search's bounds: many edits among lines of two kinds, long
// texts without a common line, lines in reverse order.
TEST(UnifiedDiff, LargeRoundTrips) {
    std::mt19937 rng(777);
    std::string unique, reversed, crlf(200000, '\n'), lf(100000, '\n');
    for (int i = 0; i < 100000; ++i) {
        unique += "line " + std::to_string(i) + "\n";
        crlf[2 * size_t(i)] = '\r';
    }
    std::string forward = unique.substr(0, unique.find("line 30000"));
    for (int i = 30000; i-- > 0;)
        reversed += "line " + std::to_string(i) + "\n";
    // Neighbours swapped at 2000 places: the lines still occur on both
    // sides, only their order tells the changes.
    std::vector<std::string> swapped;
    for (int i = 0; i < 100000; ++i)
        swapped.push_back("line " + std::to_string(i) + "\n");
    for (int i = 0; i < 2000; ++i)
        std::swap(swapped[size_t(i) * 50], swapped[size_t(i) * 50 + 1]);
    std::string twoKinds = RandomText(rng, 40000, 2);
    std::string sameLines(200000, '\n');
    for (size_t i = 0; i < sameLines.size(); i += 2)
        sameLines[i] = '\r';
    // Where the edits are few or the lines unique, no more lines change
    // than the edits changed.
    size_t uniqueEdits = 0, sameEdits = 0, twoKindsEdits = 0;
    struct Row {
        const char *what;
        std::string before, after;
        size_t most;
    } rows[] = {
        {"unique lines, many edits", unique, Edit(rng, unique, 5000, 6, &uniqueEdits), uniqueEdits},
        {"unique lines, swapped neighbours", unique, Join(swapped), 2 * 2000},
        {"equal lines, a few edits", sameLines, Edit(rng, sameLines, 5, 3, &sameEdits), sameEdits},
        {"two kinds, a few edits", twoKinds, Edit(rng, twoKinds, 20, 2, &twoKindsEdits),
         twoKindsEdits},
        {"two kinds, many edits", twoKinds, Edit(rng, twoKinds, 3000, 2), SIZE_MAX},
        {"two kinds, unrelated", twoKinds, RandomText(rng, 40000, 2), SIZE_MAX},
        {"CR LF to LF", crlf, lf, SIZE_MAX},
        {"reversed", forward, reversed, SIZE_MAX},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ExpectRoundTrip(row.before, row.after, 3, row.most);
    }
}

} // namespace
