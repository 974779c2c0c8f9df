// sivrane-batch: the main window's run from the command line, and more.
//
// It builds the run's request from its arguments, as the main window
// builds it from its controls: the rules (a server's, or --cut's), the
// paths that pass the window's own gate (in the order of the window's
// sorted list), the backup choice; and then the options of its own (a dry
// run, parallel jobs, ...). The sink of the output form asked for turns
// the run's events into the log, JSON Lines or a diff, and every error the
// window would show in a box into a line on standard error.
#include "batch/batch.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "batch/output.h"
#include "batch/paths.h"
#include "batch/restore.h"
#include "batch/rules.h"
#include "batch/sinks.h"
#include "platform/dialog/listorder.h"
#include "platform/system/console.h"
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
                batch->failed = true;
            for (std::string &file : found) {
                FileStamp stamp;
                if (settingsKnown && g_fileOps->stampPath(file.c_str(), &stamp) &&
                    stamp.device == settings.device && stamp.inode == settings.inode) {
                    ++batch->passedOver.ownFiles;
                    continue;
                }
                batch->foundUnder.push_back(file.compare(0, path.size(), path) == 0 ? path.size()
                                                                                    : 0);
                batch->paths.push_back(std::move(file));
                batch->found.push_back(true);
            }
        } else {
            batch->paths.push_back(path);
            batch->found.push_back(false);
            batch->foundUnder.push_back(0);
        }
    }
    // The window's list holds no path of 260 bytes or more. One a walk
    // found is that file's failure alone, which the run reports.
    for (size_t i = 0; i < batch->paths.size(); ++i)
        if (batch->paths[i].size() >= PATH_BUFFER && !batch->found[i])
            return UsageError("path too long (260 bytes or more): " + ShownPath(batch->paths[i]));
    return -1;
}

// The paths that pass the window's gate, in the order of its sorted list,
// into `request` with the folders they were found under; the paths go
// from `batch` (they are held once).
void TakeUsablePaths(Batch *batch, RunRequest *request) {
    std::vector<size_t> usable;
    for (size_t i = 0; i < batch->paths.size(); ++i) {
        const std::string &path = batch->paths[i];
        // The run refuses a path too long with a box of its own.
        if (IsUsableFile(path.c_str()) || (batch->found[i] && path.size() >= PATH_BUFFER)) {
            usable.push_back(i);
        } else {
            Say(std::string(kSkippedText) + ": " + ShownPath(path));
            batch->skipped.push_back(path);
            batch->failed = true;
        }
    }
    std::stable_sort(usable.begin(), usable.end(), [&](size_t a, size_t b) {
        return ListSortsBefore(batch->paths[a], batch->paths[b]);
    });
    // A path both given and found, or found under two folders, is held as
    // the last folder it was found under has it, wherever it is listed.
    std::vector<size_t> byName(batch->paths.size());
    for (size_t i = 0; i < byName.size(); ++i)
        byName[i] = i;
    std::stable_sort(byName.begin(), byName.end(),
                     [&](size_t a, size_t b) { return batch->paths[a] < batch->paths[b]; });
    for (size_t k = 0, end; k < byName.size(); k = end) {
        size_t beneath = 0;
        for (end = k; end < byName.size() && batch->paths[byName[end]] == batch->paths[byName[k]];
             ++end)
            if (batch->foundUnder[byName[end]])
                beneath = batch->foundUnder[byName[end]];
        for (size_t j = k; j < end; ++j)
            batch->foundUnder[byName[j]] = beneath;
    }
    byName = {};
    request->beneath.reserve(usable.size());
    for (size_t i : usable)
        request->beneath.push_back(batch->foundUnder[i]);
    request->paths.reserve(usable.size());
    for (size_t i : usable)
        request->paths.push_back(std::move(batch->paths[i]));
    batch->paths.clear();
    batch->paths.shrink_to_fit();
    batch->found.clear();
    batch->foundUnder.clear();
    batch->foundUnder.shrink_to_fit();
}

unsigned Jobs(const Options &options) {
    return options.jobs ? options.jobs : DefaultJobs();
}

// The run over the usable paths with the chosen rules.
void Run(Batch *batch) {
    const Options &options = batch->options;
    RunRequest request;
    TakeUsablePaths(batch, &request);
    std::unique_ptr<OutputSink> sink = MakeOutputSink(batch);
    sink->Skipped(batch->skipped);
    if (request.paths.empty()) {
        Say("no file to process");
        sink->Finish();
        return;
    }
    request.backup = options.backup;
    request.dryRun = options.dryRun;
    request.reportChanges = options.diff;
    request.cancel = &batch->stop;
    request.jobs = Jobs(options);
    RuleTable rules;
    request.rules = &rules;
    if (!LoadRules(*batch, &rules)) {
        ReportErrorBox("", kTooManyRulesText);
        batch->failed = true;
        request.paths.clear();
    }
    batch->total = request.paths.size();
    StartProgress(request.paths.size());
    sink->Begin();
    RunReplacement(request, *sink);
    EndProgress();
    sink->Finish();
}

// The exit status of a run that went to its end or was stopped.
int RunStatus(const Batch &batch) {
    // A reader that went away stopped the run: that says more than the
    // output it could not take.
    bool logLost = fflush(stdout) != 0 || ferror(stdout);
    if (logLost && batch.stop.load() != kReaderGoneStatus) {
        Say("cannot write the log to standard output");
        return EXIT_FAILED;
    }
    if (int stop = batch.stop.load()) {
        std::string stopped = stop == 130 ? "interrupted" : "stopped";
        // The request may come when every file is done (the reader of the
        // log gone at its last lines): no file was left.
        if (batch.done >= batch.total)
            Say(stopped + " after the last file: " + std::to_string(batch.total) +
                (batch.total == 1 ? " file was" : " files were") + " worked on");
        else
            Say(stopped + " after " + std::to_string(batch.done) + " of " +
                std::to_string(batch.total) + " files; the others were left as they were");
        return stop;
    }
    if (batch.failed)
        return EXIT_FAILED;
    return batch.options.check && batch.changed ? EXIT_WOULD_CHANGE : EXIT_DONE;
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
    if ((status = ChooseSettings(&batch)) >= 0)
        return status;
    if (options.listServers)
        return ListServers(batch);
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
