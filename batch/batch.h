// One sivrane-batch invocation: its options and what it has found and done
// so far, handed from step to step (settings, paths, run, output).
#pragma once
#include <stddef.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "batch/options.h"
#include "batch/paths.h"
#include "platform/types.h"

struct Batch {
    Options options;
    std::atomic<int> stop{0}; // the exit status of a request to stop
    size_t done = 0;          // files worked on to their end
    size_t total = 0;         // files in the run
    char settingsPath[PATH_BUFFER] = "";
    std::string server;             // the server run; empty with --cut
    int32_t serverPosition = -1;    // its place in the server list
    std::vector<std::string> paths; // after the lists and the folders
    std::vector<bool> found;        // for each path: found in a folder (-r)
    // For each path found in a folder: the length of the folder given,
    // below which the run follows no link (0 for the rest).
    std::vector<size_t> foundUnder;
    PassedOver passedOver; // by -r
    bool failed = false;            // a path skipped, an error shown
    bool changed = false;           // a file was (or would be) written back
    std::vector<std::string> skipped;
};

// The whole program: returns its exit status. `exact` as for
// ParseArguments.
int BatchMain(int argc, char **argv, const std::vector<bool> &exact = {});
