// The processing run as a function: a request (the paths, the rules, the
// backup choice) in, events out to a sink. The run reads no control and
// shows no window; the main window turns the events into error boxes and
// its log window, sivrane-batch into lines on its standard output and
// error. A run keeps nothing between calls, so runs never meet.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/system/files.h"
#include "platform/system/memory.h"
#include "settings/settings.h"

struct RunRequest {
    std::vector<std::string> paths; // worked through in this order
    const RuleTable *rules = nullptr; // null: no rule
    bool backup = true;
    // The services the run calls; tests hand in failing ones.
    const FileOps *files = g_fileOps;
    const BlockAllocator *memory = g_blockAllocator;
};

// What the run tells its caller, in the order it happens. `index` is the
// path's place in the request.
class RunSink {
public:
    virtual ~RunSink() = default;
    // Work on path `index` begins.
    virtual void OnFileStart(size_t index, const std::string &path) {
        (void)index;
        (void)path;
    }
    // An error about path `index`, as the text of the window's error box.
    virtual void OnError(size_t index, const std::string &path, const char *text) = 0;
    // The file's line in the log: the regions replaced in it.
    virtual void OnFileLine(size_t index, const std::string &path, int32_t count) = 0;
    // After the last file: the number of files written back.
    virtual void OnSummary(int32_t processed) = 0;
};

// The whole run over the request's paths; returns 1.
int RunReplacement(const RunRequest &request, RunSink &sink);

// Shown by the caller instead of a run when LoadRuleSet refuses a rule
// count above MAX_RULES.
extern const char kTooManyRulesText[];

// The first free backup name for `path` (".bac", ".bac2", ...) into
// `backupPath` (a path buffer); 0 when no free name fits.
int ChooseBackupName(const FileOps *files, const char *path, char *backupPath);

// Write-back results.
enum {
    WRITE_BACK_DONE = 0,
    WRITE_BACK_CLOSE_FAILED = -1, // the new content is in place
    WRITE_BACK_FAILED = -2,       // the file keeps its old content
};

// Replaces the content of the existing file `path` by `length` bytes of
// `data`, in place: the file keeps its identity and attributes, and ends
// up with either its whole old content or the whole new one. For any
// result but WRITE_BACK_DONE, `*errorText` is the error box's text.
int WriteBack(const FileOps *files, const BlockAllocator *memory, const char *data,
              uint32_t length, const char *path, const char **errorText);
