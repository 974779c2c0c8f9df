#include "batch/restore.h"

#include <stdint.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "batch/output.h"
#include "platform/system/files.h"
#include "platform/system/fspath.h"
#include "processing/run.h"

namespace {

// The backup of `path` made last, or "" when it has none. A run takes the
// first free name, so once .bac is deleted the next run makes .bac again:
// the number tells nothing, the change time (set when the backup was
// linked or made) does. A tie goes to the higher number (.bac is 1).
std::string LastBackup(const std::string &path) {
    std::string last;
    int64_t lastChanged = 0;
    unsigned long long lastNumber = 0;
    namespace fs = std::filesystem;
    fs::path whole = ToFilesystemPath(path);
    std::string name = FromFilesystemPath(whole.filename()) + ".bac";
    fs::path folder = whole.has_parent_path() ? whole.parent_path() : fs::path(".");
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string entry = FromFilesystemPath(it->path().filename());
        if (entry.compare(0, name.size(), name) != 0)
            continue;
        std::string number = entry.substr(name.size());
        unsigned long long n = 1;
        if (!number.empty()) {
            if (number[0] == '0' || number.size() > 18 ||
                number.find_first_not_of("0123456789") != std::string::npos)
                continue;
            n = std::stoull(number);
            if (n < 2)
                continue;
        }
        std::string backup = path + entry.substr(name.size() - 4);
        FileStamp stamp;
        int64_t changed = g_fileOps->stampPath(backup.c_str(), &stamp) ? stamp.changed : INT64_MIN;
        if (last.empty() || changed > lastChanged || (changed == lastChanged && n > lastNumber)) {
            last = backup;
            lastChanged = changed;
            lastNumber = n;
        }
    }
    return last;
}

} // namespace

int Restore(Batch *batch) {
    const Options &options = batch->options;
    RunRequest request;
    request.backup = false;
    request.dryRun = options.dryRun;
    request.cancel = &batch->stop;
    int status = EXIT_DONE;
    for (size_t i = 0; i < batch->paths.size(); ++i) {
        const std::string &path = batch->paths[i];
        if (batch->stop.load())
            break;
        std::string backup = LastBackup(path);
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
        if (!RestoreBackup(request, path.c_str(), backup.c_str(), &errorText)) {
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

