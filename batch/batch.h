// One sivrane-batch invocation. Its options become a plan (the settings,
// the server, the paths in the window's list order with the folder each
// was found under and what the window's gate made of it), the plan a
// RunRequest; the sinks fill a tally as the run tells them what happened,
// and the exit status comes from the tally alone.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "batch/options.h"
#include "batch/paths.h"
#include "platform/types.h"
#include "settings/settings.h"

// What the window's gate made of a path.
enum class Gate {
    Usable,
    Missing,  // its attributes cannot be had (the reason says why)
    ReadOnly, // no write permission
};

struct PlannedPath {
    std::string path;
    // For a path found under a folder (-r): the length of the folder
    // given, below which the run follows no link; 0 for a path given.
    size_t beneath = 0;
    bool found = false;
    Gate gate = Gate::Usable;
    std::string reason; // the system's, for Missing
};

// What the run came to, as the sinks count it.
struct Tally {
    size_t taken = 0;       // paths the run took
    size_t done = 0;        // of those, worked on to their end
    size_t skipped = 0;     // turned away by the gate
    size_t errors = 0;      // errors shown: a file's, a folder not listed, the rules
    size_t written = 0;     // files written back (in a dry run: that would be)
    long long regions = 0;  // in every file's line
    bool logLost = false;   // the log (or JSON) did not all get out
    std::string logLostReason; // the system's, "" for none
};

struct Batch {
    Options options;
    std::atomic<int> stop{0}; // the exit status of a request to stop
    // The plan.
    char settingsPath[PATH_BUFFER] = "";
    std::string server;          // the server run; empty with --cut
    int32_t serverPosition = -1; // its place in the server list
    std::vector<PlannedPath> paths; // after the lists and the folders
    RuleTable rules = {};        // the server's, or those of --cut
    bool rulesFit = false;       // false: the server has more than the table holds
    PassedOver passedOver;       // by -r
    size_t unlisted = 0;         // folders that could not be listed
    // What happened.
    Tally tally;
};

// The whole program: returns its exit status. `exact` as for
// ParseArguments.
int BatchMain(int argc, char **argv, const std::vector<bool> &exact = {});
