// sivrane-batch: the main window's run from the command line, and more.
//
// It builds the run's request from its arguments, as the main window
// builds it from its controls: the server's rules, the paths that pass the
// window's own gate (in the order of the window's sorted list), the backup
// choice; and then the options of its own (a dry run, parallel jobs, ...).
// The log goes to standard output as the run goes (or JSON Lines, or a
// diff), every error the window would show in a box to standard error,
// after the path it is about.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sivrane_version.h"

#include "batch/diff.h"
#include "batch/output.h"
#include "batch/paths.h"
#include "platform/dialog/listorder.h"
#include "platform/system/files.h"
#include "platform/system/fspath.h"
#include "platform/system/interrupt.h"
#include "processing/resultlog.h"
#include "processing/backups.h"
#include "processing/run.h"
#include "settings/settings.h"
#include "ui/usable_file.h"

namespace {

const char kVersion[] = "sivrane-batch Ver" SIVRANE_VERSION;
const char kHelp[] =
    "usage: sivrane-batch [options] PATH...\n"
    "       sivrane-batch --list-servers [--settings FILE]\n"
    "       sivrane-batch --restore [options] PATH...\n"
    "\n"
    "Runs the replacement of the Sivrane main window over the files PATH...:\n"
    "in each, every region from a start marker to the next end marker (ASCII\n"
    "letters matched without regard to case) is replaced as the server's rules\n"
    "say. The log goes to standard output, each error to standard error after\n"
    "the path it is about. A file is written whole or not at all, and keeps its\n"
    "owner, permissions and links.\n"
    "\n"
    "Rules and backups:\n"
    "  --server NAME      the server (rule set) to use; default: the first listed\n"
    "                       sivrane-batch --server Beta page.html\n"
    "  --settings FILE    the settings file (default: see below)\n"
    "                       sivrane-batch --settings site.ini page.html\n"
    "  --no-backup        make no backup copy (NAME.bac, NAME.bac2, ...)\n"
    "                       sivrane-batch --no-backup page.html\n"
    "  --restore          put each PATH's backup made last (the latest change\n"
    "                     time) back in its place; each --restore steps back one\n"
    "                     run (with -r, the files under a folder that have a backup)\n"
    "                       sivrane-batch --restore page.html\n"
    "\n"
    "Which files:\n"
    "  -r                 the regular files under each folder PATH, all levels\n"
    "                     down; links are not followed; passed over and counted\n"
    "                     in the summary: hidden files and folders (a name\n"
    "                     starting with .), binary files (a NUL byte in the first\n"
    "                     8 KiB), Sivrane's own files (NAME.bac, NAME.bacN beside\n"
    "                     a NAME, NAME.sivrane-new-XXXXXX, NAME.sivrane-undo); a\n"
    "                     folder that cannot be listed is passed over as an error\n"
    "                       sivrane-batch -r site/\n"
    "  --include GLOB     with -r: only files that match GLOB; may be given more\n"
    "                     than once. A GLOB without / matches names at any depth,\n"
    "                     one with / the path under the folder; * and ? never\n"
    "                     match /, ** matches across folders (**/ also none),\n"
    "                     [...] a set, {a,b} either; on characters, not bytes;\n"
    "                     case ignored where the file system ignores it (Windows)\n"
    "                       sivrane-batch -r --include '*.{html,htm}' site/\n"
    "  --exclude GLOB     with -r: leave out files and folders that match GLOB; a\n"
    "                     folder left out is not looked into (a GLOB ending in /\n"
    "                     matches folders only)\n"
    "                       sivrane-batch -r --exclude node_modules --exclude /drafts site/\n"
    "  --include-backups  with -r: work on backups too\n"
    "                       sivrane-batch -r --include-backups site/\n"
    "  --hidden           with -r: work on hidden files and folders too (.git too)\n"
    "                       sivrane-batch -r --hidden site/\n"
    "  --binary           with -r: work on binary files too\n"
    "                       sivrane-batch -r --binary data/\n"
    "  --files-from FILE  more PATHs from FILE, one per line; - reads standard input;\n"
    "                     a line holding a NUL byte is refused (use -0)\n"
    "                       sivrane-batch --files-from list.txt\n"
    "  -0, --null         with --files-from: PATHs separated by NUL bytes\n"
    "                       find site -name '*.html' -print0 | sivrane-batch --files-from - -0\n"
    "\n"
    "What it shows:\n"
    "  -n, --dry-run      change nothing, make no backup: print the log the run\n"
    "                     would print (the exit status is the run's)\n"
    "                       sivrane-batch -n -r site/\n"
    "  --diff             print the changes as a unified diff (the log goes to\n"
    "                     standard error then), a/ and b/ before the paths as\n"
    "                     given: patch -p1 applies it when the PATHs are relative\n"
    "                     and below the current folder\n"
    "                       sivrane-batch -n --diff -r site/ > changes.patch\n"
    "  --json             the log as JSON Lines: an object for each file (path,\n"
    "                     count, written, backup, errors), then a summary; a path\n"
    "                     that is not valid text comes as base64 in path_base64\n"
    "                       sivrane-batch --json -r site/ > log.jsonl\n"
    "  --list-servers     print the servers of the settings file, one per line;\n"
    "                     none is an error, as for a run\n"
    "                       sivrane-batch --list-servers\n"
    "  -j N, --jobs N     work on N files at once, N from 1 to 1024 (default: one\n"
    "                     per processor); the output is the same as with -j 1\n"
    "                       sivrane-batch -j 4 -r site/\n"
    "  --help             show this help\n"
    "  --version          show the version\n"
    "  --                 end of the options: every later argument is a PATH\n"
    "                       sivrane-batch -- -notes.txt\n"
    "\n"
    "A PATH that is missing or read-only is skipped, as in the window.\n"
    "The settings file is Sivrane2.ini, else Sivrane.ini, in the first of these\n"
    "folders that holds one: the folder of this program; $XDG_CONFIG_HOME/sivrane\n"
    "(~/.config/sivrane); /etc/xdg/sivrane. (On Windows: the program's folder.)\n"
    "\n"
    "Exit status: 0 when every file went through, 1 when a file was skipped\n"
    "or an error was shown, 2 for bad usage (then no file is touched), 130 when\n"
    "interrupted and 143 when asked to stop, after the file under way is\n"
    "finished or left as it was.\n";

struct Options {
    bool hasServer = false;
    std::string server;
    bool backup = true;
    bool hasSettings = false;
    std::string settings;
    PathChoice choice;
    std::vector<std::string> listFiles;
    bool nul = false;
    bool dryRun = false;
    bool diff = false;
    bool json = false;
    bool listServers = false;
    bool restore = false;
    unsigned jobs = 0; // 0: one per processor
    std::vector<std::string> paths;
};

// ---- the command line

// -1 to go on with `options` filled, or the exit status.
int ParseOptions(int argc, char **argv, Options *options) {
    bool optionsEnded = false;
    bool choiceGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        auto value = [&](std::string *to) {
            if (i + 1 >= argc)
                return false;
            *to = argv[++i];
            return true;
        };
        std::string text;
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            options->paths.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help") {
            WriteText(stdout, kHelp);
            return EXIT_DONE;
        } else if (argument == "--version") {
            WriteText(stdout, std::string(kVersion) + "\n");
            return EXIT_DONE;
        } else if (argument == "--no-backup") {
            options->backup = false;
        } else if (argument == "-r") {
            options->choice.recursive = true;
        } else if (argument == "--include-backups") {
            options->choice.includeBackups = true;
            choiceGiven = true;
        } else if (argument == "--hidden") {
            options->choice.hidden = true;
            choiceGiven = true;
        } else if (argument == "--binary") {
            options->choice.binary = true;
            choiceGiven = true;
        } else if (argument == "-0" || argument == "--null") {
            options->nul = true;
        } else if (argument == "-n" || argument == "--dry-run") {
            options->dryRun = true;
        } else if (argument == "--diff") {
            options->diff = true;
        } else if (argument == "--json") {
            options->json = true;
        } else if (argument == "--list-servers") {
            options->listServers = true;
        } else if (argument == "--restore") {
            options->restore = true;
        } else if (argument == "--server" || argument == "--settings" ||
                   argument == "--include" || argument == "--exclude" ||
                   argument == "--files-from" || argument == "-j" || argument == "--jobs") {
            if (!value(&text))
                return UsageError("option " + argument + " needs an argument", true);
            if (argument == "--server") {
                options->hasServer = true;
                options->server = text;
            } else if (argument == "--settings") {
                options->hasSettings = true;
                options->settings = text;
            } else if (argument == "--include") {
                options->choice.includes.push_back(text);
                choiceGiven = true;
            } else if (argument == "--exclude") {
                options->choice.excludes.push_back(text);
                choiceGiven = true;
            } else if (argument == "--files-from") {
                options->listFiles.push_back(text);
            } else {
                // Digits only: strtoul would take " 4", "+4" and "-4".
                bool digits = !text.empty() &&
                              text.find_first_not_of("0123456789") == std::string::npos;
                unsigned long jobs = digits ? strtoul(text.c_str(), nullptr, 10) : 0;
                if (jobs < 1 || jobs > 1024)
                    return UsageError(argument + " needs a number of files from 1 to 1024: " +
                                          text,
                                      true);
                options->jobs = static_cast<unsigned>(jobs);
            }
        } else {
            return UsageError("unknown option: " + argument, true);
        }
    }
    if (choiceGiven && !options->choice.recursive)
        return UsageError("--include, --exclude, --include-backups, --hidden and --binary "
                          "choose files under folders: they need -r",
                          true);
    if (options->nul && options->listFiles.empty())
        return UsageError("-0 says how --files-from separates its PATHs: it needs --files-from",
                          true);
    if (options->diff && options->json)
        return UsageError("--diff and --json both write to standard output: choose one", true);
    if (options->listServers && (options->restore || !options->paths.empty() ||
                                 !options->listFiles.empty()))
        return UsageError("--list-servers takes no PATH", true);
    if (options->restore && (options->diff || options->json))
        return UsageError("--restore shows what it restores; --diff and --json are for runs",
                          true);
    return -1;
}

bool IsFolder(const std::string &path) {
    unsigned attributes = 0;
    return GetPathAttributes(path.c_str(), &attributes) &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// ---- the settings and the server

struct Batch {
    Options options;
    std::atomic<int> stop{0}; // the exit status of a request to stop
    size_t done = 0;          // files worked on to their end
    size_t total = 0;         // files in the run
    char settingsPath[PATH_BUFFER] = "";
    std::vector<std::string> paths; // after the lists and the folders
    std::vector<bool> found;        // for each path: found in a folder (-r)
    // For a path found in a folder: the length of the folder given, below
    // which the run follows no link.
    std::map<std::string, size_t> foundUnder;
    bool failed = false;            // a path skipped, an error shown
    std::vector<std::string> skipped;
    PassedOver passedOver; // by -r
};

// `path` made absolute into `full` (a path buffer); 0 when it does not fit.
// The Windows profile reader looks for a bare file name in the Windows
// folder, not in the current one.
int FullPath(const std::string &path, char *full) {
#ifdef _WIN32
    return _fullpath(full, path.c_str(), PATH_BUFFER) != nullptr;
#else
    std::string joined = path;
    if (path[0] != '/') {
        char folder[PATH_BUFFER];
        if (!getcwd(folder, sizeof folder))
            return 0;
        joined = std::string(folder) + "/" + path;
    }
    if (joined.size() >= PATH_BUFFER)
        return 0;
    memcpy(full, joined.c_str(), joined.size() + 1);
    return 1;
#endif
}

// The settings file: the one named, or the window's own.
int ChooseSettings(Batch *batch) {
    const Options &options = batch->options;
    if (!options.hasSettings) {
        if (!LocateSettings(batch->settingsPath))
            batch->settingsPath[0] = '\0'; // no server then, as in the window
        return -1;
    }
    unsigned attributes = 0;
    if (options.settings.empty() || !GetPathAttributes(options.settings.c_str(), &attributes) ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return UsageError("settings file not found: " + ShownPath(options.settings));
    // A FIFO or a device would never give a settings file.
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return UsageError("settings file is not a regular file: " +
                          ShownPath(options.settings));
    if (!FullPath(options.settings, batch->settingsPath))
        return UsageError("settings file path too long (260 bytes or more in full): " +
                          ShownPath(options.settings));
    return -1;
}

std::string NoServerMessage(const Batch &batch) {
    if (!batch.settingsPath[0])
        return "no server: no settings file next to the program";
    std::string shown = ShownPath(batch.options.hasSettings ? batch.options.settings
                                                            : std::string(batch.settingsPath));
    if (!PathExists(batch.settingsPath))
        return "no server: no settings file " + shown;
    return "no server: the settings file " + shown + " lists none";
}

// The server to run: the one named, or the first. -1 to go on with
// `*name` set, or the exit status.
int ChooseServer(const Batch &batch, std::string *name) {
    std::vector<std::string> servers = LoadServerNames(batch.settingsPath);
    if (servers.empty())
        return UsageError(NoServerMessage(batch));
    if (!batch.options.hasServer) {
        *name = servers[0];
        return -1;
    }
    if (std::find(servers.begin(), servers.end(), batch.options.server) == servers.end())
        return UsageError("unknown server: " + ShownPath(batch.options.server));
    *name = batch.options.server;
    return -1;
}

// No server is the error a run gives, not an empty list a script takes
// for success.
int ListServers(const Batch &batch) {
    std::vector<std::string> servers = LoadServerNames(batch.settingsPath);
    if (servers.empty())
        return UsageError(NoServerMessage(batch));
    for (const std::string &name : servers)
        WriteText(stdout, ShownPath(name) + "\n");
    return fflush(stdout) == 0 && !ferror(stdout) ? EXIT_DONE : EXIT_FAILED;
}

// The PATHs, the lists' and the folders', every one checked against the
// window's limit.
int CollectPaths(Batch *batch) {
    std::vector<std::string> given = batch->options.paths;
    for (const std::string &list : batch->options.listFiles)
        if (!ReadPathList(list, batch->options.nul, &given))
            return EXIT_USAGE;
    if (given.empty())
        return UsageError("no PATH given", true);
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
            for (const std::string &file : found) {
                FileStamp stamp;
                if (settingsKnown && g_fileOps->stampPath(file.c_str(), &stamp) &&
                    stamp.device == settings.device && stamp.inode == settings.inode) {
                    ++batch->passedOver.ownFiles;
                    continue;
                }
                batch->paths.push_back(file);
                batch->found.push_back(true);
                if (file.compare(0, path.size(), path) == 0)
                    batch->foundUnder[file] = path.size();
            }
        } else {
            batch->paths.push_back(path);
            batch->found.push_back(false);
        }
    }
    // The window's list holds no path of 260 bytes or more.
    for (const std::string &path : batch->paths)
        if (path.size() >= PATH_BUFFER)
            return UsageError("path too long (260 bytes or more): " + ShownPath(path));
    return -1;
}

// The paths that pass the window's gate, in the order of its sorted list.
std::vector<std::string> UsablePaths(Batch *batch) {
    std::vector<std::string> usable;
    for (const std::string &path : batch->paths) {
        if (IsUsableFile(path.c_str())) {
            usable.push_back(path);
        } else {
            Say("skipped (missing or read-only): " + ShownPath(path));
            batch->skipped.push_back(path);
            batch->failed = true;
        }
    }
    std::stable_sort(usable.begin(), usable.end(), ListSortsBefore);
    return usable;
}

// ---- the run

// What a file's turn brought, for its JSON object.
struct FileRecord {
    int32_t count = -1; // -1: no line
    bool written = false;
    std::string backup;
    std::vector<std::string> errors;
};

std::string JsonList(const std::vector<std::string> &texts) {
    std::string list = "[";
    for (const std::string &text : texts) {
        std::string json;
        if (!JsonString(text, &json))
            json = "\"" + Base64(text) + "\"";
        list += (list.size() > 1 ? "," : "") + json;
    }
    return list + "]";
}

std::string JsonFile(const std::string &path, const FileRecord &record) {
    std::string line = "{\"type\":\"file\"," + JsonPathField("path", path) + ",\"count\":" +
                       (record.count < 0 ? std::string("null") : std::to_string(record.count)) +
                       ",\"written\":" + (record.written ? "true" : "false") + ",";
    line += record.backup.empty() ? "\"backup\":null" : JsonPathField("backup", record.backup);
    return line + ",\"errors\":" + JsonList(record.errors) + "}\n";
}

// A diff for a terminal: removed lines red, added ones green, hunk heads
// cyan, file heads bold.
std::string Coloured(const std::string &diff) {
    std::string out;
    size_t start = 0;
    while (start < diff.size()) {
        size_t end = diff.find('\n', start);
        end = end == std::string::npos ? diff.size() : end + 1;
        std::string line = diff.substr(start, end - start);
        const char *colour = nullptr;
        if (line.compare(0, 4, "--- ") == 0 || line.compare(0, 4, "+++ ") == 0)
            colour = "\033[1m";
        else if (line[0] == '-')
            colour = "\033[31m";
        else if (line[0] == '+')
            colour = "\033[32m";
        else if (line.compare(0, 2, "@@") == 0)
            colour = "\033[36m";
        if (colour) {
            size_t body = line.size() - (line.back() == '\n' ? 1 : 0);
            out += colour + line.substr(0, body) + "\033[m" + line.substr(body);
        } else {
            out += line;
        }
        start = end;
    }
    return out;
}

// The log on standard output (standard error with --diff, JSON Lines with
// --json), each error on standard error, the progress line on a terminal.
class BatchSink : public RunSink {
public:
    explicit BatchSink(Batch *batch) : batch_(batch) {
        const Options &options = batch->options;
        log_ = options.diff ? stderr : stdout;
        if (!options.json)
            WriteLogPiece(log_, ResultLogHeader());
    }

    void OnFileStart(size_t index, const std::string &path) override {
        record_ = FileRecord();
        ShowProgress(index, path);
    }
    void OnError(size_t, const std::string &path, const char *text) override {
        ReportErrorBox(path, text);
        record_.errors.push_back(text);
        batch_->failed = true;
    }
    void OnBackupMade(size_t, const std::string &, const std::string &backupPath) override {
        record_.backup = backupPath;
    }
    void OnWritten(size_t, const std::string &) override { record_.written = true; }
    void OnChange(size_t, const std::string &path, const std::string &before,
                  const std::string &after) override {
        std::string diff;
        AppendUnifiedDiff(&diff, path, before, after);
        if (IsTerminal(stdout))
            diff = Coloured(diff);
        fwrite(diff.data(), 1, diff.size(), stdout);
        fflush(stdout);
    }
    void OnFileLine(size_t, const std::string &path, int32_t count) override {
        record_.count = count;
        if (!batch_->options.json)
            WriteLogPiece(log_, FileLineText(count, ShownPath(path).c_str()));
    }
    void OnFileEnd(size_t, const std::string &path) override {
        ++batch_->done;
        if (batch_->options.json) {
            std::string line = JsonFile(path, record_);
            fwrite(line.data(), 1, line.size(), stdout);
            fflush(stdout);
        }
    }
    void OnRecovered(size_t, const std::string &path) override {
        Say(ShownPath(path) + ": put back the content it had before an earlier run was "
                              "stopped while it wrote the file");
    }
    void OnSummary(int32_t processed) override {
        if (!batch_->options.json)
            WriteLogPiece(log_, SummaryText(processed) + "\r\n" +
                                    PassedOverLine(batch_->passedOver));
        processed_ = processed;
    }

    int32_t processed() const { return processed_; }

private:
    Batch *batch_;
    FILE *log_;
    FileRecord record_;
    int32_t processed_ = 0;
};

// The JSON objects of the paths the window would not list.
void WriteSkippedJson(const Batch &batch) {
    for (const std::string &path : batch.skipped) {
        FileRecord record;
        record.errors.push_back("skipped (missing or read-only)");
        std::string line = JsonFile(path, record);
        fwrite(line.data(), 1, line.size(), stdout);
    }
}

void WriteSummaryJson(const Batch &batch, int32_t processed) {
    std::string line = "{\"type\":\"summary\",\"files\":" + std::to_string(batch.total) +
                       ",\"done\":" + std::to_string(batch.done) +
                       ",\"written\":" + std::to_string(processed) +
                       ",\"skipped\":" + std::to_string(batch.skipped.size()) +
                       ",\"failed\":" + (batch.failed ? "true" : "false") +
                       ",\"dry_run\":" + (batch.options.dryRun ? "true" : "false") +
                       ",\"stopped\":" +
                       (batch.stop.load() ? std::to_string(batch.stop.load()) : "null") + "," +
                       PassedOverJson(batch.passedOver) + "}\n";
    fwrite(line.data(), 1, line.size(), stdout);
}

unsigned Jobs(const Options &options) {
    if (options.jobs)
        return options.jobs;
    unsigned processors = std::thread::hardware_concurrency();
    return processors ? processors : 1;
}

// The run over the usable paths with the chosen server's rules.
void Run(Batch *batch, const std::string &server) {
    const Options &options = batch->options;
    RunRequest request;
    request.paths = UsablePaths(batch);
    for (const std::string &path : request.paths) {
        auto found = batch->foundUnder.find(path);
        request.beneath.push_back(found == batch->foundUnder.end() ? 0 : found->second);
    }
    if (options.json)
        WriteSkippedJson(*batch);
    if (request.paths.empty()) {
        Say("no file to process");
        if (options.json)
            WriteSummaryJson(*batch, 0);
        else
            WriteLogPiece(options.diff ? stderr : stdout, PassedOverLine(batch->passedOver));
        return;
    }
    request.backup = options.backup;
    request.dryRun = options.dryRun;
    request.reportChanges = options.diff;
    request.cancel = &batch->stop;
    request.jobs = Jobs(options);
    RuleTable rules;
    rules.count = 0;
    request.rules = &rules;
    int32_t ruleCount = ReadRuleCount(batch->settingsPath, server.c_str());
    if (!LoadRuleSet(batch->settingsPath, server.c_str(), ruleCount, &rules)) {
        ReportErrorBox("", kTooManyRulesText);
        batch->failed = true;
        request.paths.clear();
    }
    batch->total = request.paths.size();
    StartProgress(request.paths.size());
    BatchSink sink(batch);
    RunReplacement(request, sink);
    EndProgress();
    if (options.json)
        WriteSummaryJson(*batch, sink.processed());
}

// ---- putting backups back

int Restore(Batch *batch) {
    const Options &options = batch->options;
    WriteServices services;
    services.cancel = &batch->stop;
    int status = EXIT_DONE;
    for (size_t i = 0; i < batch->paths.size(); ++i) {
        const std::string &path = batch->paths[i];
        if (batch->stop.load())
            break;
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
        RestoreResult restored = RestoreBackup(services, path.c_str(), backup.c_str(), &errorText);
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

} // namespace

int main(int argc, char **argv) {
#ifdef _WIN32
    // Line ends are written as they are meant, never translated again.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    Batch batch;
    int status = ParseOptions(argc, argv, &batch.options);
    if (status >= 0)
        return status;
    const Options &options = batch.options;
    if (!options.listServers && options.paths.empty() && options.listFiles.empty())
        return UsageError("no PATH given", true);
    if ((status = ChooseSettings(&batch)) >= 0)
        return status;
    if (options.listServers)
        return ListServers(batch);
    if ((status = CollectPaths(&batch)) >= 0)
        return status;
    CatchStopRequests(&batch.stop);
    if (options.restore)
        return Restore(&batch);
    std::string server;
    if ((status = ChooseServer(batch, &server)) >= 0)
        return status;

    Run(&batch, server);
    // A reader that went away stopped the run: that says more than the
    // output it could not take.
    bool logLost = fflush(stdout) != 0 || ferror(stdout);
    if (logLost && batch.stop.load() != kReaderGoneStatus) {
        Say("cannot write the log to standard output");
        return EXIT_FAILED;
    }
    if (int stop = batch.stop.load()) {
        Say(std::string(stop == 130 ? "interrupted" : "stopped") + " after " +
            std::to_string(batch.done) + " of " + std::to_string(batch.total) +
            " files; the others were left as they were");
        return stop;
    }
    return batch.failed ? EXIT_FAILED : EXIT_DONE;
}
