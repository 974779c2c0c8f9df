#include "batch/restore.h"

#include <string>

#include "batch/output.h"
#include "batch/sinks.h"
#include "batch/words.h"
#include "platform/system/errors.h"
#include "processing/backups.h"
#include "processing/leftovers.h"
#include "processing/errors.h"
#include "processing/writeback.h"

namespace {

// An error about `path` in the command line's words, with the reason.
void SayError(const std::string &path, RunError error) {
    std::string reason = LastSystemError();
    std::string words = Words(ErrorWords(error));
    Say(ShownPath(path) + ": " + (reason.empty() ? words : Words("%1 (%2)", {words, reason})));
}

// False once the output did not all get out; `*lost` keeps the first
// reason.
bool Flush(std::string *lost) {
    ClearSystemError();
    bool ok = fflush(stdout) == 0 && !ferror(stdout);
    if (!ok && lost->empty())
        *lost = LastSystemError();
    return ok;
}

} // namespace

int Restore(Batch *batch) {
    const Options &options = batch->options;
    WriteServices services;
    services.cancel = &batch->stop;
    int status = EXIT_DONE;
    std::string lost; // why the output did not get out, the first time
    for (size_t i = 0; i < batch->paths.size(); ++i) {
        const std::string &given = batch->paths[i].path;
        if (batch->stop.load())
            break;
        // Found by a walk: no name of Sivrane's fits beside it.
        if (given.size() >= PATH_BUFFER) {
            ClearSystemError();
            SayError(given, RunError::PathTooLong);
            status = EXIT_FAILED;
            continue;
        }
        // The backups were named from the file's own name, as the run knows
        // it, whatever spelling the run was given (a short name, a trailing
        // dot): so are they looked for. A name with no exact form is none.
        char real[kTempPathBuffer];
        if (!services.files->realName(given.c_str(), real, sizeof real)) {
            SayError(given, RunError::OpenFailed);
            status = EXIT_FAILED;
            continue;
        }
        const std::string path = real;
        // What a stopped run left (a backup name on the old file, say) is
        // put right first: it is no backup of a run that went through.
        if (!options.dryRun && !SettleStoppedRun(services, path)) {
            SayError(path, RunError::JournalStuck);
            status = EXIT_FAILED;
            continue;
        }
        std::string backup = LastBackup(services, path);
        // Under a folder, most files were never changed: only a file named
        // on its own must have a backup.
        if (backup.empty() && batch->paths[i].found)
            continue;
        if (backup.empty()) {
            Say(Words("no backup of %1 to restore", {ShownPath(path)}));
            status = EXIT_FAILED;
            continue;
        }
        if (options.dryRun) {
            WriteText(stdout, Words("would restore %1 from %2", {ShownPath(path), ShownPath(backup)}) +
                                  "\n");
            continue;
        }
        RunError error = RunError::ReadFailed;
        ClearSystemError();
        RestoreResult restored =
            RestoreBackup(services, path.c_str(), backup.c_str(), options.force, &error);
        if (restored == RestoreResult::ChangedSince) {
            Say(Words("%1 was changed after the run that made %2: not put back (--force puts it "
                      "back all the same)",
                      {ShownPath(path), ShownPath(backup)}));
            status = EXIT_FAILED;
            continue;
        }
        if (restored == RestoreResult::Untrusted) {
            Say(Words("%1 is not put back: it is not the file owner's alone", {ShownPath(backup)}));
            status = EXIT_FAILED;
            continue;
        }
        if (restored != RestoreResult::Done) {
            SayError(path, error);
            status = EXIT_FAILED;
            continue;
        }
        WriteText(stdout, Words("restored %1 from %2", {ShownPath(path), ShownPath(backup)}) + "\n");
        Flush(&lost);
    }
    // As for a run: a folder that could not be listed, or a log that did
    // not get out, is a failure.
    if (!Flush(&lost)) {
        Say(lost.empty() ? Words("cannot write the log to standard output")
                         : Words("cannot write the log to standard output (%1)", {lost}));
        return EXIT_FAILED;
    }
    if (int stop = batch->stop.load())
        return stop;
    return batch->unlisted ? EXIT_FAILED : status;
}

