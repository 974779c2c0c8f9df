// Several rules applied one after another to one text, each to what the
// rules before it left (their replacements included), with the text looked
// at once for the markers of all of them. A rule is applied only where it
// can find a region, so the result is byte for byte that of CutRegions
// called for every rule in turn, at one pass over the text (and one more
// for each rule that cuts) instead of one pass a rule.
//
// How a rule is known to find nothing without a pass of its own: one pass
// of a multi-pattern automaton over the text (every rule's start and end
// marker, folded) tells which rules find a region in it. A cut changes the
// text only where it puts a replacement or joins two pieces; everything
// else is a kept span of the text it cut. So a rule that found no region
// before a cut can find one after it only if one of its markers occurs in
// the result other than inside a single kept span: within a replacement,
// or across the bound of a piece. The cut shows its pieces to a watch that
// runs the same automaton over just those places (each byte of the result
// at most once), and a rule seen there is applied. Up to three rules are
// looked for with their own scans, which cost less than the automaton's
// look on plain text; the automaton still watches their cuts. Where it
// cannot be had (one rule, a marker over 255 bytes, no memory), every rule
// is applied as it comes.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "engine/engine.h"

struct RuleText {
    const char *start, *end, *replacement; // a rule with an empty marker is never applied
};

// Bit k for rule k.
typedef uint64_t RuleMask;
inline constexpr size_t kMostRules = 64;

// What is known of a text for each rule: none outside `regions` finds a
// region in it, and the start marker of none outside `starts` occurs in it.
// Either may hold more rules than that (a rule in `regions` may find none).
struct RuleHits {
    RuleMask regions = 0;
    RuleMask starts = 0;
};

class RuleSet {
public:
    // The rules, in the order they are applied; at most kMostRules (any
    // after those are left out). The strings are copied.
    RuleSet(const RuleText *rules, size_t count);
    ~RuleSet();
    RuleSet(const RuleSet &) = delete;
    RuleSet &operator=(const RuleSet &) = delete;

    size_t count() const { return rules_.size(); }
    RuleText text(size_t rule) const {
        const Rule &r = rules_[rule];
        return {r.start.c_str(), r.end.c_str(), r.replacement.c_str()};
    }
    // The rules with neither marker empty.
    RuleMask applied() const { return applied_; }

    // What each rule finds in the text held by the first `length` bytes at
    // `text` (it ends at the first NUL among them): `regions` exactly the
    // rules for which CutRegions would replace a region, each as if it were
    // the first rule applied. One pass; nothing at or beyond `length` is
    // read.
    RuleHits Find(const char *text, size_t length) const;

    // Applies the rules from `from` on to the block in order, as CutRegions
    // called for each applied rule would, adding the regions replaced to
    // `*replaced`. `hits`, when given, holds for the block's text (else it
    // is looked for first). 1, or 0 when a resize failed: the later rules
    // are still applied to what the block holds, as they would be.
    int Apply(ContentBlock *block, size_t from, const RuleHits *hits, uint64_t *replaced) const;

    // CutRegionsInto with rule `rule` (an applied one) on a text for which
    // `*hits` holds; afterwards `*hits` holds for the result, for the rules
    // after `rule` (the others are left out of it). It grows while the
    // pieces go out, so that the sink can tell early that a later rule
    // will find a region.
    int CutInto(const char *text, size_t length, size_t rule, RuleHits *hits, PieceSink sink,
                void *context, size_t *replaced) const;

    // Rules after `rule`.
    static RuleMask After(size_t rule) {
        return rule + 1 >= kMostRules ? 0 : ~RuleMask(0) << (rule + 1);
    }

    struct Automaton;

private:
    struct Rule {
        std::string start, end, replacement;
    };
    std::vector<Rule> rules_;
    RuleMask applied_ = 0;
    Automaton *automaton_ = nullptr; // null: every rule is applied
};

// The lowest rule in `mask`; kMostRules for none.
inline size_t FirstRule(RuleMask mask) {
    for (size_t k = 0; k < kMostRules; ++k)
        if (mask >> k & 1)
            return k;
    return kMostRules;
}
