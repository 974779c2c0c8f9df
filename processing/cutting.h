// The rules at work on a file: which of them finds a region, and the cut
// of a file from its view straight into its replacement.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "engine/engine.h"
#include "processing/reading.h"
#include "processing/turn.h"
#include "settings/settings.h"

// The rules from `from` on, as the engine and the looks at a view take them.
struct LaterRules {
    const RuleTable *rules;
    int32_t from;
};

inline bool Applies(const CutRule &rule) { return rule.start[0] && rule.end[0]; }

// The first rule (from 1, counting from `from`) that finds a region in the
// file's bytes, or 0; `context` points to the LaterRules.
int FirstRuleWithRegion(const char *text, size_t length, void *context);

// Applies the rules from `from` on, in order, adding their regions to
// `*count`; false when one of them ran out of memory (the later ones still
// run).
bool ApplyRules(const RuleTable *rules, int32_t from, ContentBlock *content, uint64_t *count);

// The file's content cut from its view straight into its new content in
// `replacement` (with the first rule that finds a region, then the later
// ones), ready to be put in the file's place (outcome->commit): no copy of
// the file in fresh memory. Read::Cut with the outcome, or Read::Failed
// after an error.
Read StreamFile(FileTurn &turn, MappedView &mapped, int rule, Outcome *outcome,
                Replacement &replacement);
