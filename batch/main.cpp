// sivrane-batch: the main window's run from the command line.
//
// It opens the very main window that the program shows, through the model
// dialog manager, and acts in it as a user would: picks the server, clears
// the backup box when asked, drops the paths on the window (so that each
// one passes the window's own gate), clicks Start, reads the log window
// and closes it. The log goes to standard output, every error box to
// standard error, prefixed with the file the run was working on.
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
#include <vector>

#include "platform/cmdline.h"
#include "platform/files.h"
#include "platform/fspath.h"
#include "platform/model/model.h"
#include "platform/model/scripted.h"
#include "platform/window.h"
#include "resources/templates.h"
#include "settings/settings.h"
#include "ui/main_window.h"

namespace {

enum { EXIT_DONE = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

const char kVersion[] = "sivrane-batch Ver1.1.1";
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

// The log window's text, with the platform's line ends and a final one.
void WriteLog(const std::string &log) {
    std::string out = Replaced(log, "\r\n", kLineEnd) + kLineEnd;
    fwrite(out.data(), 1, out.size(), stdout);
}

// ---- the file the run is working on

// The run opens each file for reading first of all, so the last path
// opened that way names the file of any error box that follows.
const FileOps *g_innerOps = nullptr;
std::string g_currentPath;

FileHandle WatchOpenForRead(const char *path) {
    g_currentPath = path;
    ++g_progress.index;
    g_progress.path = path;
    TickProgress();
    return g_innerOps->openForRead(path);
}

FileHandle WatchOpenForWrite(const char *path) {
    TickProgress();
    return g_innerOps->openForWrite(path);
}

int WatchSize(FileHandle file, uint64_t *size) { return g_innerOps->size(file, size); }

int WatchRead(FileHandle file, void *buffer, uint32_t size, uint32_t *got) {
    TickProgress();
    return g_innerOps->read(file, buffer, size, got);
}

int WatchWriteAt(FileHandle file, uint64_t offset, const void *data, uint32_t size,
                 uint32_t *written) {
    TickProgress();
    return g_innerOps->writeAt(file, offset, data, size, written);
}

int WatchSetLength(FileHandle file, uint64_t length) {
    return g_innerOps->setLength(file, length);
}

int WatchClose(FileHandle file) { return g_innerOps->close(file); }

int WatchAttributes(const char *path, unsigned *attributes) {
    return g_innerOps->attributes(path, attributes);
}

int WatchCopy(const char *from, const char *to) {
    TickProgress();
    return g_innerOps->copy(from, to);
}

int WatchMapForRead(FileHandle file, uint64_t size, const void **view) {
    TickProgress();
    return g_innerOps->mapForRead(file, size, view);
}

void WatchUnmap(const void *view, uint64_t size) { g_innerOps->unmap(view, size); }

const FileOps kWatchOps = {
    WatchOpenForRead, WatchOpenForWrite, WatchSize,       WatchRead, WatchWriteAt,
    WatchSetLength,   WatchClose,        WatchAttributes, WatchCopy, WatchMapForRead,
    WatchUnmap,
};

// An error box as one line: the file's path, then the box's text with
// each CR LF made a space.
void ReportErrorBox(const std::string &text) {
    std::string line = g_currentPath.empty() ? std::string("sivrane-batch") : g_currentPath;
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
        } else if (argument == "--server" || argument == "--settings") {
            if (i + 1 >= argc)
                return UsageError("option " + argument + " needs an argument", true);
            if (argument == "--server") {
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

// ---- the run in the main window

struct Batch {
    Options options;
    std::vector<std::string> paths; // after the folders' listing
    int usage = 0;                  // EXIT_USAGE once bad usage was found
    bool failed = false;            // a path skipped, an error shown
    bool logShown = false;
    std::string log;
};

std::string NoServerMessage(const Options &options) {
    if (!SettingsPath[0])
        return "no server: no settings file next to the program";
    std::string shown = options.hasSettings ? options.settings : std::string(SettingsPath);
    if (!PathExists(SettingsPath))
        return "no server: no settings file " + shown;
    return "no server: the settings file " + shown + " lists none";
}

// What the user does in the main window: everything but the final Esc.
void DriveMainWindow(ModelDialog &main, ScriptedFrontEnd &user, Batch *batch) {
    Window window = main.window();
    const std::vector<std::string> &servers = main.control(IDC_SERVERLIST)->items;
    if (servers.empty()) {
        batch->usage = UsageError(NoServerMessage(batch->options));
        return;
    }
    int server = 0;
    if (batch->options.hasServer) {
        auto found = std::find(servers.begin(), servers.end(), batch->options.server);
        if (found == servers.end()) {
            batch->usage = UsageError("unknown server: " + batch->options.server);
            return;
        }
        server = static_cast<int>(found - servers.begin());
    }
    if (!UserSelectItem(main, IDC_SERVERLIST, server)) {
        Say("internal error: the server list takes no choice");
        batch->failed = true;
        return;
    }
    if (!batch->options.backup && IsButtonChecked(window, IDC_BACKUP))
        UserClick(main, IDC_BACKUP);

    // One path per drop, so that a path the window leaves out is known.
    for (const std::string &path : batch->paths) {
        int before = ListCount(window, IDC_FILELIST);
        UserDropFiles(main, {path});
        if (ListCount(window, IDC_FILELIST) == before) {
            Say("skipped (missing or read-only): " + path);
            batch->failed = true;
        }
    }
    int total = ListCount(window, IDC_FILELIST);
    if (total == 0) {
        Say("no file to process");
        return;
    }

    user.OnDialog(IDD_LOG, [batch](ModelDialog &logWindow) {
        batch->log = logWindow.control(IDC_LOGTEXT)->text;
        batch->logShown = true;
        UserClick(logWindow, IDC_QUIT);
    });
    g_progress.enabled = IsTerminal(stderr);
    g_progress.start = NowMilliseconds();
    g_progress.index = 0;
    g_progress.total = total;
    g_innerOps = g_fileOps;
    g_fileOps = &kWatchOps;
    bool started = UserClick(main, IDC_START);
    g_fileOps = g_innerOps;
    g_progress.enabled = false;
    ClearProgress();
    if (!started) {
        Say("internal error: Start takes no click");
        batch->failed = true;
    } else if (!batch->logShown) {
        Say("internal error: the run showed no log");
        batch->failed = true;
    }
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
int ChooseSettings(const Options &options) {
    if (!options.hasSettings) {
        if (!LocateSettings())
            SettingsPath[0] = '\0'; // no server then, as in the window
        return -1;
    }
    unsigned attributes = 0;
    if (options.settings.empty() || !GetPathAttributes(options.settings.c_str(), &attributes) ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return UsageError("settings file not found: " + options.settings);
    if (!FullPath(options.settings, SettingsPath))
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
    if ((status = ChooseSettings(batch.options)) >= 0)
        return status;
    if ((status = CollectPaths(&batch)) >= 0)
        return status;

    // The window's own command-line files: none, the paths come as drops.
    char *programOnly[] = {argv[0], nullptr};
    SetArguments(1, programOnly);

    ScriptedFrontEnd user;
    user.onMessage = [&batch](const ShownMessage &message) {
        ReportErrorBox(message.text);
        batch.failed = true;
    };
    user.OnDialog(IDD_MAIN, [&](ModelDialog &main) {
        DriveMainWindow(main, user, &batch);
        if (!main.ended)
            UserPressEscape(main);
    });
    RunDialog(IDD_MAIN, nullptr, MainDialogProc);
    for (const std::string &problem : user.problems) {
        Say("internal error: " + problem);
        batch.failed = true;
    }
    if (batch.usage)
        return batch.usage;

    if (batch.logShown) {
        WriteLog(batch.log);
        if (fflush(stdout) != 0 || ferror(stdout)) {
            Say("cannot write the log to standard output");
            return EXIT_FAILED;
        }
    }
    return batch.failed ? EXIT_FAILED : EXIT_DONE;
}
