// The rules at work on a file mapped in view: its cut straight from the
// view into its replacement, and the later rules after it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "engine/engine.h"
#include "engine/rules.h"
#include "processing/reading.h"
#include "processing/turn.h"

// The file's content cut from its view straight into its new content in
// `replacement` (with the first rule that finds a region, then the later
// ones), ready to be put in the file's place (outcome->commit): no copy of
// the file in fresh memory. `hits`: what every rule finds in the view.
// Read::Cut with the outcome, or Read::Failed after an error.
Read StreamFile(FileTurn &turn, MappedView &mapped, RuleHits hits, Outcome *outcome,
                Replacement &replacement);
