#include "batch/restore.h"

#include <string>

#include "batch/output.h"
#include "processing/backups.h"
#include "processing/leftovers.h"
#include "processing/texts.h"
#include "processing/writeback.h"

int Restore(Batch *batch) {
    const Options &options = batch->options;
    WriteServices services;
    services.cancel = &batch->stop;
    int status = EXIT_DONE;
    for (size_t i = 0; i < batch->paths.size(); ++i) {
        const std::string &given = batch->paths[i];
        if (batch->stop.load())
            break;
        // Found by a walk: no name of Sivrane's fits beside it.
        if (given.size() >= PATH_BUFFER) {
            ReportErrorBox(given, kPathTooLong);
            status = EXIT_FAILED;
            continue;
        }
        // The backups were named from the file's own name, as the run knows
        // it, whatever spelling the run was given (a short name, a trailing
        // dot): so are they looked for. A name with no exact form is none.
        char real[kTempPathBuffer];
        if (!services.files->realName(given.c_str(), real, sizeof real)) {
            ReportErrorBox(given, kOpenFailed);
            status = EXIT_FAILED;
            continue;
        }
        const std::string path = real;
        // What a stopped run left (a backup name on the old file, say) is
        // put right first: it is no backup of a run that went through.
        if (!options.dryRun && !SettleStoppedRun(services, path)) {
            ReportErrorBox(path, kJournalStuck);
            status = EXIT_FAILED;
            continue;
        }
        std::string backup = LastBackup(services, path);
        // Under a folder, most files were never changed: only a file named
        // on its own must have a backup.
        if (backup.empty() && batch->found[i])
            continue;
        if (backup.empty()) {
            Say("no backup of " + ShownPath(path) + " to restore");
            status = EXIT_FAILED;
            continue;
        }
        if (options.dryRun) {
            WriteText(stdout, "would restore " + ShownPath(path) + " from " + ShownPath(backup) +
                                  "\n");
            continue;
        }
        const char *errorText = nullptr;
        RestoreResult restored =
            RestoreBackup(services, path.c_str(), backup.c_str(), options.force, &errorText);
        if (restored == RestoreResult::ChangedSince) {
            Say(ShownPath(path) + " was changed after the run that made " + ShownPath(backup) +
                ": not put back (--force puts it back all the same)");
            status = EXIT_FAILED;
            continue;
        }
        if (restored == RestoreResult::Untrusted) {
            Say(ShownPath(backup) + " is not put back: it is not the file owner's alone");
            status = EXIT_FAILED;
            continue;
        }
        if (restored != RestoreResult::Done) {
            ReportErrorBox(path, errorText ? errorText : "");
            status = EXIT_FAILED;
            continue;
        }
        WriteText(stdout, "restored " + ShownPath(path) + " from " + ShownPath(backup) + "\n");
        fflush(stdout);
    }
    // As for a run: a folder that could not be listed, or a log that did
    // not get out, is a failure.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        Say("cannot write the log to standard output");
        return EXIT_FAILED;
    }
    if (int stop = batch->stop.load())
        return stop;
    return batch->failed ? EXIT_FAILED : status;
}

