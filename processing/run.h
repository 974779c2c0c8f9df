// The processing run as a function: a request (the paths, the rules, the
// backup choice) in, events out to a sink. The run reads no control and
// shows no window; the main window turns the events into error boxes and
// its log window, sivrane-batch into lines on its standard output and
// error. A run keeps nothing between calls, so runs never meet.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/system/files.h"
#include "platform/system/memory.h"
#include "processing/errors.h"
#include "processing/services.h"
#include "settings/settings.h"

struct RunRequest {
    std::vector<std::string> paths; // worked through in this order
    // For each path (where given and not 0): the length of the folder it was
    // found under. No link is followed in the rest of its path, so that a
    // swap after the listing cannot send the run elsewhere; paths given as
    // they are (0) follow links.
    std::vector<size_t> beneath;
    const RuleTable *rules = nullptr; // null: no rule
    bool backup = true;
    // Set (by a signal handler, say) to stop the run: the file under way is
    // finished or abandoned, never left half written, and no later file is
    // begun.
    const std::atomic<int> *cancel = nullptr;
    // The most regions a file's line in the log can show; a file with more
    // is refused rather than counted wrong.
    uint64_t mostRegions = INT32_MAX;
    // Files worked on at once. The sink hears of them in the paths' order
    // all the same, on the calling thread, exactly as with one; a file
    // listed twice (by any of its names), and a file with another listed
    // as its backup's (or another of our own) name beside it, are worked
    // on in that order, so that the outcome is one job's.
    unsigned jobs = 1;
    // With several jobs: the most files put in their place (written)
    // beyond those the sink has heard the end of, so that a stop, or a sink
    // that is slow to take a file (an error box), finds no more than that
    // many written beyond what it was told; the files after them are read,
    // cut and written out meanwhile, and given up whole at a stop. 0: no
    // bound but the run's own.
    size_t ahead = 0;
    // Works out every file's count and tells the sink all it would tell,
    // but writes nothing, backs nothing up and creates nothing.
    bool dryRun = false;
    // Tells the sink each changed file's old and new content (OnChange).
    bool reportChanges = false;
    // The services the run calls; tests hand in failing ones.
    const FileOps *files = g_fileOps;
    const BlockAllocator *memory = g_blockAllocator;

    // What the write-back of each file is given of all this.
    WriteServices Services() const;
};

// What the run tells its caller, in the order of the paths. `index` is the
// path's place in the request.
class RunSink {
public:
    virtual ~RunSink() = default;
    // Work on path `index` begins.
    virtual void OnFileStart(size_t /*index*/, const std::string & /*path*/) {}
    // What went wrong with path `index`, and the reason the system gave
    // ("" when it gave none).
    virtual void OnError(size_t index, const std::string &path, RunError error,
                         const std::string &reason) = 0;
    // The file's line in the log: the regions replaced in it.
    virtual void OnFileLine(size_t index, const std::string &path, int32_t count) = 0;
    // Work on path `index` is over (not called for a file abandoned because
    // the run was asked to stop).
    virtual void OnFileEnd(size_t /*index*/, const std::string & /*path*/) {}
    // After the last file: the number of files written back (that would
    // have been, in a dry run).
    virtual void OnSummary(int32_t processed) = 0;
    // Path `index` was kept under `backupPath` before it was written.
    virtual void OnBackupMade(size_t /*index*/, const std::string & /*path*/,
                              const std::string & /*backupPath*/) {}
    // Path `index` was written back (in a dry run: would have been).
    virtual void OnWritten(size_t /*index*/, const std::string & /*path*/) {}
    // Path `index` changed from `before` to `after` (with reportChanges):
    // written back, or it would have been in a dry run. Comes before the
    // file's line.
    virtual void OnChange(size_t /*index*/, const std::string & /*path*/,
                          const std::string & /*before*/, const std::string & /*after*/) {}
    // The old content of path `index` was put back from the journal of an
    // earlier run that was stopped while it wrote the file in place.
    virtual void OnRecovered(size_t /*index*/, const std::string & /*path*/) {}
    // Now and then while the calling thread waits for the jobs to finish
    // the next file (with several jobs), so that a window stays alive.
    virtual void OnWaiting() {}
};

// One job a processor.
unsigned DefaultJobs();

// The whole run over the request's paths; returns 1.
int RunReplacement(const RunRequest &request, RunSink &sink);

// Shown by the caller instead of a run when LoadRuleSet refuses a rule
// count above MAX_RULES.
extern const char kTooManyRulesText[];
