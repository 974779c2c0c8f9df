// What a dry run carries from one turn on a file to the next.
#pragma once
#include <stddef.h>

#include <optional>
#include <string>
#include <vector>

#include "processing/run.h"
#include "processing/turn.h"

// A dry run changes no file, so a file listed again would be counted anew
// from its old content: each turn leaves the content it would have written
// for the next turn on the same file.
struct DryRunCarry {
    std::vector<std::optional<std::string>> left; // by turn
    std::vector<bool> needed;                     // a later turn takes it

    DryRunCarry(const RunRequest &request, const std::vector<size_t> &earlier) {
        if (!request.dryRun)
            return;
        left.resize(earlier.size());
        needed.assign(earlier.size(), false);
        for (size_t e : earlier)
            if (e != SIZE_MAX)
                needed[e] = true;
    }
    // The earlier turn is over before this one begins.
    void Prepare(FileTurn *turn, const std::vector<size_t> &earlier) {
        if (left.empty())
            return;
        size_t e = earlier[turn->index];
        if (e != SIZE_MAX && left[e])
            turn->given = &*left[e];
        if (needed[turn->index])
            turn->leaves = &left[turn->index];
    }
    // Nobody needs it once the next turn has begun with it.
    void Done(size_t index, const std::vector<size_t> &earlier) {
        if (!left.empty() && earlier[index] != SIZE_MAX)
            left[earlier[index]].reset();
    }
};
