// The order of turns: which turns of a run hang on an earlier one, so that
// their outcome is the same as with one job.
#pragma once
#include <stddef.h>

#include <vector>

#include "processing/run.h"

struct TurnOrder {
    // For each path, the last earlier one that names the same file (by its
    // identity, or by the very same name for a file yet to be made);
    // SIZE_MAX for none.
    std::vector<size_t> earlier;
    // With several jobs: the earlier turn each must wait for (SIZE_MAX for
    // none), so that the turns whose outcome may hang on one another come
    // in the list's order, as with one job.
    std::vector<size_t> after;
};

// Which turns hang on which. Besides the turns of one file, a file and
// another entry that names one of our own names beside it (a backup's, the
// journal's, a working name): the file's backup may take that name, or
// find it taken because that entry's open made the file. Two spellings of
// a file yet to be made are one file too. All other turns run freely. One
// pass over the paths and a look-up for each entry named as ours: a huge
// list costs little more than the identities it needs anyway.
TurnOrder OrderTurns(const RunRequest &request, bool parallel);
