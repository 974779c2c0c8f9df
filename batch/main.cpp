// sivrane-batch: the main window's run from the command line.
//
// It builds the run's request from its arguments, as the main window
// builds it from its controls: the server's rules, the paths that pass the
// window's own gate (in the order of the window's sorted list), the backup
// choice. The log goes to standard output as the run goes, every error the
// window would show in a box to standard error, after the path it is about.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/timeb.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "sivrane_version.h"

#include "platform/system/files.h"
#include "platform/system/fspath.h"
#include "platform/system/interrupt.h"
#include "platform/dialog/listorder.h"
#include "processing/resultlog.h"
#include "processing/run.h"
#include "settings/settings.h"
#include "ui/usable_file.h"

namespace {

enum { EXIT_DONE = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

const char kVersion[] = "sivrane-batch Ver" SIVRANE_VERSION;
const char kUsage[] = "usage: sivrane-batch [options] PATH...";
const char kHelp[] =
    "usage: sivrane-batch [options] PATH...\n"
    "Runs the replacement of the Sivrane main window over the files PATH...\n"
    "without showing a window: the result log goes to standard output, and\n"
    "each error the window would show goes to standard error, after the path\n"
    "of the file it is about.\n"
    "\n"
    "  --server NAME    the server (rule set) to use; default: the first listed\n"
    "  --no-backup      make no backup copy (.bac) of the files that change\n"
    "  --settings FILE  the settings file; default: Sivrane2.ini, else\n"
    "                   Sivrane.ini, in the folder of this program\n"
    "  -r               list the regular files under each folder PATH, all\n"
    "                   levels down (links are not followed); without -r a\n"
    "                   folder is listed as it is, and the run fails on it\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "  --               end of the options: every later argument is a PATH\n"
    "\n"
    "A PATH that is missing or read-only is skipped, as in the window.\n"
    "\n"
    "Exit status: 0 when every file went through, 1 when a file was skipped\n"
    "or an error was shown, 2 for bad usage (then no file is touched).\n";

#ifdef _WIN32
const char kLineEnd[] = "\r\n";
#else
const char kLineEnd[] = "\n";
#endif

struct Options {
    bool hasServer = false;
    std::string server;
    bool backup = true;
    bool hasSettings = false;
    std::string settings;
    bool recursive = false;
    unsigned jobs = 0; // 0: one per processor
    std::vector<std::string> paths;
};

// ---- output

// The progress line on a terminal: "\r[i/N] path", only for a run that
// takes more than a second, at most ten times a second.
struct Progress {
    bool enabled = false;
    long long start = 0; // milliseconds
    long long shown = 0;
    int index = 0;
    int total = 0;
    std::string path;
    size_t width = 0; // bytes of the line now on the screen
};

Progress g_progress;

const size_t kProgressPath = 60; // bytes of the path shown, from its end

// A clock for the progress line, in milliseconds. (<chrono> does not
// compile with the Shift-JIS execution character set of the Windows build.)
long long NowMilliseconds() {
#ifdef _WIN32
    struct __timeb64 now;
    _ftime64(&now);
    return static_cast<long long>(now.time) * 1000 + now.millitm;
#else
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#endif
}

void ClearProgress() {
    if (!g_progress.width)
        return;
    fprintf(stderr, "\r%*s\r", static_cast<int>(g_progress.width), "");
    fflush(stderr);
    g_progress.width = 0;
}

void TickProgress() {
    if (!g_progress.enabled)
        return;
    long long now = NowMilliseconds();
    if (now - g_progress.start < 1000 || (g_progress.width && now - g_progress.shown < 100))
        return;
    g_progress.shown = now;
    // Only the tail of a long path, so that the line never wraps; the cut
    // skips the rest of a character cut in two.
    std::string path = g_progress.path;
    if (path.size() > kProgressPath) {
        size_t from = path.size() - kProgressPath;
        while (from < path.size() && static_cast<unsigned char>(path[from]) >= 0x80)
            ++from;
        path = "..." + path.substr(from);
    }
    char counter[48];
    snprintf(counter, sizeof counter, "[%d/%d] ", g_progress.index, g_progress.total);
    std::string line = counter + path;
    size_t width = line.size();
    if (width < g_progress.width)
        line.append(g_progress.width - width, ' ');
    fprintf(stderr, "\r%s", line.c_str());
    fflush(stderr);
    g_progress.width = std::max(width, g_progress.width);
}

// `text` with every `from` made `to`.
std::string Replaced(const std::string &text, const std::string &from, const char *to) {
    std::string out;
    out.reserve(text.size() + 2);
    size_t done = 0;
    for (size_t at; (at = text.find(from, done)) != std::string::npos; done = at + from.size())
        out.append(text, done, at - done).append(to);
    return out.append(text, done, std::string::npos);
}

// Our own texts: each LF becomes the platform's line end.
void WriteText(FILE *stream, const std::string &text) {
    std::string out = Replaced(text, "\n", kLineEnd);
    fwrite(out.data(), 1, out.size(), stream);
}

// A line on standard error: "sivrane-batch: message".
void Say(const std::string &message) {
    ClearProgress();
    WriteText(stderr, "sivrane-batch: " + message + "\n");
    fflush(stderr);
}

int UsageError(const std::string &message, bool showUsage = false) {
    Say(message);
    if (showUsage)
        WriteText(stderr, std::string(kUsage) + " (see sivrane-batch --help)\n");
    return EXIT_USAGE;
}

// A piece of the log window's text, with the platform's line ends.
void WriteLogPiece(const std::string &piece) {
    std::string out = Replaced(piece, "\r\n", kLineEnd);
    ClearProgress();
    fwrite(out.data(), 1, out.size(), stdout);
    // Each line as its file is done, for whoever reads along.
    fflush(stdout);
}

// An error box as one line: the file's path, then the box's text with
// each CR LF made a space.
void ReportErrorBox(const std::string &path, const std::string &text) {
    std::string line = path.empty() ? std::string("sivrane-batch") : path;
    line += ": " + Replaced(text, "\r\n", " ") + kLineEnd;
    ClearProgress();
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
}

// ---- the command line

bool IsTerminal(FILE *stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

// -1 to go on with `options` filled, or the exit status.
int ParseOptions(int argc, char **argv, Options *options) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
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
            options->recursive = true;
        } else if (argument == "--server" || argument == "--settings" || argument == "-j" ||
                   argument == "--jobs") {
            if (i + 1 >= argc)
                return UsageError("option " + argument + " needs an argument", true);
            if (argument == "-j" || argument == "--jobs") {
                const char *text = argv[++i];
                char *end = nullptr;
                unsigned long jobs = strtoul(text, &end, 10);
                if (!*text || *end || jobs < 1 || jobs > 1024 || *text == '-')
                    return UsageError(argument + " needs a number of files from 1 to 1024: " +
                                          text,
                                      true);
                options->jobs = static_cast<unsigned>(jobs);
            } else if (argument == "--server") {
                options->hasServer = true;
                options->server = argv[++i];
            } else {
                options->hasSettings = true;
                options->settings = argv[++i];
            }
        } else {
            return UsageError("unknown option: " + argument, true);
        }
    }
    return -1;
}

namespace fs = std::filesystem;


// The regular files under `folder`, all levels down, sorted by their
// bytes, appended to `files`. Links are not followed, so the run never
// leaves the folder. 0 (after a message) when the folder cannot be read.
int ListFolder(const std::string &folder, std::vector<std::string> *files) {
    std::vector<std::string> found;
    std::error_code error;
    try {
        fs::recursive_directory_iterator it(ToFilesystemPath(folder), error);
        const fs::recursive_directory_iterator end;
        while (!error && it != end) {
            std::error_code ignored;
            if (!it->is_symlink(ignored) && it->is_regular_file(ignored))
                found.push_back(FromFilesystemPath(it->path()));
            it.increment(error);
        }
    } catch (const std::exception &e) {
        Say("cannot list the folder " + folder + ": " + e.what());
        return 0;
    }
    if (error) {
        Say("cannot list the folder " + folder + ": " + error.message());
        return 0;
    }
    std::sort(found.begin(), found.end());
    files->insert(files->end(), found.begin(), found.end());
    return 1;
}

bool IsFolder(const std::string &path) {
    unsigned attributes = 0;
    return GetPathAttributes(path.c_str(), &attributes) &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// ---- the run

struct Batch {
    Options options;
    std::atomic<int> stop{0}; // the exit status of a request to stop
    size_t done = 0;          // files worked on to their end
    size_t total = 0;         // files in the run
    char settingsPath[PATH_BUFFER] = "";
    std::vector<std::string> paths; // after the folders' listing
    bool failed = false;            // a path skipped, an error shown
};

std::string NoServerMessage(const Batch &batch) {
    if (!batch.settingsPath[0])
        return "no server: no settings file next to the program";
    std::string shown =
        batch.options.hasSettings ? batch.options.settings : std::string(batch.settingsPath);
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
        return UsageError("unknown server: " + batch.options.server);
    *name = batch.options.server;
    return -1;
}

// The log on standard output, each error on standard error, the progress
// line on a terminal.
class BatchSink : public RunSink {
public:
    explicit BatchSink(Batch *batch) : batch_(batch) {}

    void OnFileStart(size_t index, const std::string &path) override {
        g_progress.index = static_cast<int>(index) + 1;
        g_progress.path = path;
        TickProgress();
    }
    void OnError(size_t, const std::string &path, const char *text) override {
        ReportErrorBox(path, text);
        batch_->failed = true;
    }
    void OnFileLine(size_t, const std::string &path, int32_t count) override {
        WriteLogPiece(FileLineText(count, path.c_str()));
    }
    void OnFileEnd(size_t, const std::string &) override { ++batch_->done; }
    void OnRecovered(size_t, const std::string &path) override {
        Say(path + ": put back the content it had before an earlier run was stopped "
                   "while it wrote the file");
    }
    void OnSummary(int32_t processed) override {
        WriteLogPiece(SummaryText(processed) + "\r\n");
    }

private:
    Batch *batch_;
};

// The paths that pass the window's gate, in the order of its sorted list.
std::vector<std::string> UsablePaths(Batch *batch) {
    std::vector<std::string> usable;
    for (const std::string &path : batch->paths) {
        if (IsUsableFile(path.c_str())) {
            usable.push_back(path);
        } else {
            Say("skipped (missing or read-only): " + path);
            batch->failed = true;
        }
    }
    std::stable_sort(usable.begin(), usable.end(), ListSortsBefore);
    return usable;
}

// The run over the usable paths with the chosen server's rules.
void Run(Batch *batch, const std::string &server) {
    RunRequest request;
    request.paths = UsablePaths(batch);
    if (request.paths.empty()) {
        Say("no file to process");
        return;
    }
    request.backup = batch->options.backup;
    request.cancel = &batch->stop;
    request.jobs = batch->options.jobs ? batch->options.jobs : std::thread::hardware_concurrency();
    batch->total = request.paths.size();
    RuleTable rules;
    rules.count = 0;
    request.rules = &rules;
    int32_t ruleCount = ReadRuleCount(batch->settingsPath, server.c_str());
    if (!LoadRuleSet(batch->settingsPath, server.c_str(), ruleCount, &rules)) {
        ReportErrorBox("", kTooManyRulesText);
        batch->failed = true;
        request.paths.clear();
    }
    g_progress.enabled = IsTerminal(stderr);
    g_progress.start = NowMilliseconds();
    g_progress.index = 0;
    g_progress.total = static_cast<int>(request.paths.size());
    WriteLogPiece(ResultLogHeader());
    BatchSink sink(batch);
    RunReplacement(request, sink);
    g_progress.enabled = false;
    ClearProgress();
}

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
        return UsageError("settings file not found: " + options.settings);
    // A FIFO or a device would never give a settings file.
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return UsageError("settings file is not a regular file: " + options.settings);
    if (!FullPath(options.settings, batch->settingsPath))
        return UsageError("settings file path too long (260 bytes or more in full): " +
                          options.settings);
    return -1;
}

// Folders listed with -r; every path checked against the window's limit.
int CollectPaths(Batch *batch) {
    for (const std::string &path : batch->options.paths) {
        if (batch->options.recursive && IsFolder(path)) {
            if (!ListFolder(path, &batch->paths))
                batch->failed = true;
        } else {
            batch->paths.push_back(path);
        }
    }
    // A drop cuts a path to 259 bytes, which could name another file.
    for (const std::string &path : batch->paths)
        if (path.size() >= PATH_BUFFER)
            return UsageError("path too long (260 bytes or more): " + path);
    return -1;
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
    if (batch.options.paths.empty())
        return UsageError("no PATH given", true);
    if ((status = ChooseSettings(&batch)) >= 0)
        return status;
    std::string server;
    if ((status = CollectPaths(&batch)) >= 0 || (status = ChooseServer(batch, &server)) >= 0)
        return status;

    CatchStopRequests(&batch.stop);
    Run(&batch, server);
    if (fflush(stdout) != 0 || ferror(stdout)) {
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
