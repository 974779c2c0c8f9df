// sivrane-batch: the main window's run from the command line, and more.
//
// It builds the run's request from its arguments, as the main window
// builds it from its controls: the rules (a server's, or --cut's), the
// paths that pass the window's own gate (in the order of the window's
// sorted list), the backup choice; and then the options of its own (a dry
// run, parallel jobs, ...). The sink of the output form asked for turns
// the run's events into the log, JSON Lines or a diff, and every error
// into a line of its own words on standard error, and counts them.
#include "batch/batch.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "batch/filter.h"
#include "batch/output.h"
#include "batch/paths.h"
#include "batch/restore.h"
#include "batch/rules.h"
#include "batch/sinks.h"
#include "batch/words.h"
#include "platform/dialog/listorder.h"
#include "platform/system/console.h"
#include "platform/system/errors.h"
#include "platform/system/files.h"
#include "platform/system/interrupt.h"
#include "processing/run.h"
#include "ui/usable_file.h"

namespace {

bool IsFolder(const std::string &path) {
    unsigned attributes = 0;
    return GetPathAttributes(path.c_str(), &attributes) &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The length of the folder `path` names, without the separators after it
// ("site/" is the folder "site"; "/" stays).
size_t FolderGiven(const std::string &path) {
    size_t length = path.size();
    while (length > 1 && (path[length - 1] == '/' || path[length - 1] == PATH_SEPARATOR))
        --length;
    return length;
}

// The PATHs, the lists' and the folders', every one checked against the
// window's limit. An empty list is no error: the run has nothing to do.
int CollectPaths(Batch *batch) {
    std::vector<std::string> given = batch->options.paths;
    for (const std::string &list : batch->options.listFiles)
        if (!ReadPathList(list, batch->options.nul, &given))
            return EXIT_USAGE;
    // The settings file in use is never cut by a walk: the rules would
    // change under the next run.
    FileStamp settings;
    bool settingsKnown =
        batch->settingsPath[0] && g_fileOps->stampPath(batch->settingsPath, &settings);
    for (const std::string &path : given) {
        if (batch->options.choice.recursive && IsFolder(path)) {
            std::vector<std::string> found;
            if (!ListFolder(path, batch->options.choice, &found, &batch->passedOver))
                ++batch->unlisted;
            for (const std::string &file : found) {
                FileStamp stamp;
                if (settingsKnown && g_fileOps->stampPath(file.c_str(), &stamp) &&
                    stamp.device == settings.device && stamp.inode == settings.inode) {
                    ++batch->passedOver.ownFiles;
                    continue;
                }
                PlannedPath planned;
                planned.path = file;
                planned.found = true;
                if (file.compare(0, path.size(), path) == 0)
                    planned.beneath = FolderGiven(path);
                batch->paths.push_back(planned);
            }
        } else {
            PlannedPath planned;
            planned.path = path;
            batch->paths.push_back(planned);
        }
    }
    // The window's list holds no path of 260 bytes or more. One a walk
    // found is that file's failure alone, which the run reports.
    for (const PlannedPath &planned : batch->paths)
        if (planned.path.size() >= PATH_BUFFER && !planned.found)
            return UsageError(Words("path too long (260 bytes or more): %1",
                                    {ShownPath(planned.path)}));
    return -1;
}

// Each path through the window's gate, and all of them in the order of its
// sorted list: the run's order, and the order of the output.
void PassGate(Batch *batch) {
    for (PlannedPath &planned : batch->paths) {
        const std::string &path = planned.path;
        // The run refuses a path too long with an error of its own.
        if (IsUsableFile(path.c_str()) || (planned.found && path.size() >= PATH_BUFFER))
            continue;
        ClearSystemError();
        unsigned attributes = 0;
        if (GetPathAttributes(path.c_str(), &attributes)) {
            planned.gate = Gate::ReadOnly;
        } else {
            planned.gate = Gate::Missing;
            planned.reason = LastSystemError();
        }
    }
    std::stable_sort(batch->paths.begin(), batch->paths.end(),
                     [](const PlannedPath &a, const PlannedPath &b) {
                         return ListSortsBefore(a.path, b.path);
                     });
}

unsigned Jobs(const Options &options) {
    return options.jobs ? options.jobs : DefaultJobs();
}

// The plan as the run takes it: the paths that passed the gate, in order,
// with the plan's rules (none when they do not fit the table).
RunRequest MakeRequest(const Batch &batch) {
    const Options &options = batch.options;
    RunRequest request;
    for (const PlannedPath &planned : batch.paths) {
        if (planned.gate != Gate::Usable || !batch.rulesFit)
            continue;
        request.paths.push_back(planned.path);
        request.beneath.push_back(planned.beneath);
    }
    request.rules = &batch.rules;
    request.backup = options.backup;
    request.dryRun = options.dryRun;
    request.reportChanges = options.diff;
    request.cancel = &batch.stop;
    request.jobs = Jobs(options);
    return request;
}

// The run over the usable paths with the chosen rules.
void Run(Batch *batch) {
    PassGate(batch);
    batch->rulesFit = LoadRules(*batch, &batch->rules) != 0;
    RunRequest request = MakeRequest(*batch);
    std::unique_ptr<OutputSink> sink = MakeOutputSink(batch);
    sink->Planned();
    if (std::none_of(batch->paths.begin(), batch->paths.end(),
                     [](const PlannedPath &planned) { return planned.gate == Gate::Usable; })) {
        Say(Words("no file to process"));
        sink->Finish();
        return;
    }
    if (!batch->rulesFit)
        sink->TooManyRules();
    StartProgress(request.paths.size());
    sink->Begin(request.paths.size());
    RunReplacement(request, *sink);
    EndProgress();
    sink->Finish();
}

void SayStopped(const Batch &batch, int stop) {
    const Tally &tally = batch.tally;
    bool interrupted = stop == 130;
    // The request may come when every file is done (the reader of the
    // log gone at its last lines): no file was left.
    if (tally.done >= tally.taken)
        Say(interrupted ? CountWords(static_cast<long long>(tally.taken),
                                     "interrupted after the last file: %1 file was worked on",
                                     "interrupted after the last file: %1 files were worked on")
                        : CountWords(static_cast<long long>(tally.taken),
                                     "stopped after the last file: %1 file was worked on",
                                     "stopped after the last file: %1 files were worked on"));
    else
        Say(Words(interrupted ? "interrupted after %1 of %2 files; the others were left as "
                                "they were"
                              : "stopped after %1 of %2 files; the others were left as they were",
                  {std::to_string(tally.done), std::to_string(tally.taken)}));
}

// The exit status of a run that went to its end or was stopped, from the
// tally alone.
int RunStatus(const Batch &batch) {
    const Tally &tally = batch.tally;
    int stop = batch.stop.load();
    std::string reason = tally.logLostReason;
    ClearSystemError();
    bool logLost = tally.logLost || fflush(stdout) != 0 || ferror(stdout);
    if (logLost && reason.empty())
        reason = LastSystemError();
    // A reader that went away stopped the run: that says more than the
    // output it could not take.
    if (logLost && stop != kReaderGoneStatus) {
        Say(reason.empty() ? Words("cannot write the log to standard output")
                           : Words("cannot write the log to standard output (%1)", {reason}));
        return EXIT_FAILED;
    }
    if (stop) {
        SayStopped(batch, stop);
        return stop;
    }
    if (tally.errors || tally.skipped)
        return EXIT_FAILED;
    return batch.options.check && tally.written ? EXIT_WOULD_CHANGE : EXIT_DONE;
}

} // namespace

int BatchMain(int argc, char **argv, const std::vector<bool> &exact) {
    // Line ends are written as they are meant, never translated again.
    UseBinaryStream(stdout);
    UseBinaryStream(stderr);
    Batch batch;
    int status = ParseArguments(argc, argv, &batch.options, exact);
    if (status >= 0)
        return status;
    const Options &options = batch.options;
    // JSON keeps the system's reasons in its own, neutral language.
    if (!options.json && InJapanese())
        ReasonsFollowMessagesLocale();
    if ((status = ChooseSettings(&batch)) >= 0)
        return status;
    if (options.listServers)
        return ListServers(batch);
    if (IsFilter(options))
        return RunFilter(&batch);
    if ((status = CollectPaths(&batch)) >= 0)
        return status;
    CatchStopRequests(&batch.stop);
    if (options.restore)
        return Restore(&batch);
    if ((status = ChooseServer(&batch)) >= 0)
        return status;
    Run(&batch);
    return RunStatus(batch);
}
