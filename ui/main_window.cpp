#include "ui/main_window.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/system/cmdline.h"
#include "platform/system/files.h"
#include "platform/dialog/openfile.h"
#include "platform/dialog/window.h"
#include "processing/resultlog.h"
#include "processing/run.h"
#include "resources/templates.h"
#include "settings/settings.h"
#include "ui/about.h"
#include "ui/error_boxes.h"
#include "ui/log_window.h"
#include "ui/program.h"

namespace {

const int kCommandButtons[] = {IDC_START, IDC_QUIT, IDC_ABOUT, IDC_ADD, IDC_DELETE};
const int kLongestArgument = 256;
const uint32_t kResultBuffer = 10240;
const char kFilter[] = "全てのファイル (*.*)\0*.*\0";
const char kDialogTitle[] = "ファイル";
const char kNoServer[] = "サーバーが登録されていないため、置換作業を開始できません。\r\n"
                         "設定ファイルのサーバー名を確認してください。";
const char kSettingsRead[] = "\r\n\r\n読み込んだ設定ファイル:\r\n";
const char kSettingsPlaces[] = "\r\n\r\n設定ファイルを探す場所 (先に見つかったもの):\r\n";
const char kTitleRunning[] = "Sivrane - 処理中 %lu/%lu";
const char kRunStopped[] = "\r\n終了の指示により、処理を途中で中止しました。";

// The settings file, found once when the program starts.
char g_settingsPath[PATH_BUFFER];
unsigned g_jobs = 0; // see UseJobs

// The open-file dialog's answer; every Add clears it first.
char g_openFileResult[kResultBuffer];

// A run of the Start command is under way: the window takes no command
// and no drop, and a request to close stops the run instead.
bool g_running = false;
// The window was asked to close during the run: it closes once the run
// and its log window are over.
bool g_closeAfterRun = false;

void ListIfUsable(Window window, const char *path) {
    if (IsUsableFile(path))
        ListAdd(window, IDC_FILELIST, path);
}

void OnInitDialog(Window window) {
    SetButtonsEnabled(window, 0);
    AcceptDroppedFiles(window);
    std::vector<std::string> servers = LoadServerNames(g_settingsPath);
    for (size_t i = 0; i < servers.size(); ++i)
        ComboInsert(window, IDC_SERVERLIST, static_cast<int>(i), servers[i].c_str());
    if (!servers.empty())
        ComboSelect(window, IDC_SERVERLIST, 0);
    CheckButton(window, IDC_BACKUP);
    AddCommandLineFiles(window);
    SetButtonsEnabled(window, 1);
    UpdateStartButton(window);
}

// Turns the run's events into the window's error boxes and the lines of
// its result log. Between files the window is drawn, its title shows how
// far the run is, and a request to close it stops the run once the file
// under way is done.
class WindowRunSink : public RunSink {
public:
    WindowRunSink(Window window, ResultLog *log, size_t files, std::atomic<int> *stop)
        : window_(window), log_(log), files_(files), stop_(stop) {}

    // Before the first file: the run first takes every listed file's
    // identity, which can take seconds, and the count shows meanwhile.
    void Begin() {
        ShowCount(0);
        if (g_closeAfterRun)
            stop_->store(1);
    }
    void OnFileStart(size_t index, const std::string &) override { ShowCount(index + 1); }
    void OnFileEnd(size_t, const std::string &) override {
        ++ended_;
        KeepDialogsAlive(window_);
        if (g_closeAfterRun)
            stop_->store(1);
    }
    // While the jobs are at the next file.
    void OnWaiting() override {
        KeepDialogsAlive(window_);
        if (g_closeAfterRun)
            stop_->store(1);
    }
    // Files were left out because the window was asked to close.
    bool Stopped() const { return stop_->load() && ended_ < files_; }

    void OnError(size_t, const std::string &, RunError error, const std::string &) override {
        ShowErrorBox(window_, ErrorBoxText(error));
    }
    void OnFileLine(size_t, const std::string &path, int32_t count) override {
        if (!AppendFileLine(log_, count, path.c_str()))
            ShowErrorBox(window_, kLogNoMemoryText);
    }
    void OnSummary(int32_t processed) override {
        if (!AppendSummary(log_, processed))
            ShowErrorBox(window_, kLogNoMemoryText);
    }

private:
    void ShowCount(size_t count) {
        char title[96];
        snprintf(title, sizeof title, kTitleRunning, static_cast<unsigned long>(count),
                 static_cast<unsigned long>(files_));
        SetDialogTitle(window_, title);
        KeepDialogsAlive(window_);
    }

    Window window_;
    ResultLog *log_;
    size_t files_;
    std::atomic<int> *stop_;
    size_t ended_ = 0;
};

// Entry `index` of the file list, whatever its length (the run refuses a
// path too long for its buffer).
std::string ListEntry(Window window, int index) {
    std::vector<char> buffer(PATH_BUFFER);
    while (ListGetText(window, IDC_FILELIST, index, buffer.data(),
                       static_cast<int>(buffer.size())) < 0) {
        if (buffer.size() >= (1u << 20))
            return std::string(PATH_BUFFER, '?');
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

// The run of the Start command over the listed files with `serverName`,
// the entry at `position` of the server list, ending with the log window.
// The position finds the server's own section when another is shown alike.
void RunFromWindow(Window window, const char *serverName, int position) {
    int32_t ruleCount = ReadRuleCount(g_settingsPath, serverName, position);
    ResultLog log;
    if (!StartResultLog(&log, g_blockAllocator))
        ShowErrorBox(window, kLogNoMemoryText);
    RunRequest request;
    RuleTable rules;
    rules.count = 0;
    request.rules = &rules;
    if (LoadRuleSet(g_settingsPath, serverName, ruleCount, &rules, position)) {
        int entries = ListCount(window, IDC_FILELIST);
        for (int i = 0; i < entries; ++i)
            request.paths.push_back(ListEntry(window, i));
        request.backup = IsButtonChecked(window, IDC_BACKUP) != 0;
    } else {
        ShowErrorBox(window, kTooManyRulesText);
    }
    std::atomic<int> stop{0};
    request.cancel = &stop;
    // The window stays on this thread; only the files' work is spread, and
    // the boxes and the log still come in the list's order.
    request.jobs = g_jobs ? g_jobs : DefaultJobs();
    // A close, or an error box the user is reading, finds no more files
    // written beyond the title's count than there are jobs.
    request.ahead = request.jobs;
    WindowRunSink sink(window, &log, request.paths.size(), &stop);
    sink.Begin();
    RunReplacement(request, sink);
    SetDialogTitle(window, FindDialogTemplate(IDD_MAIN)->caption);
    if (sink.Stopped() && !AppendLogText(&log, kRunStopped))
        ShowErrorBox(window, kLogNoMemoryText);
    ShowResultLog(window, &log);
}

// The box for a window without a server: the file it read, or where it
// looked for one.
std::string NoServerText() {
    std::string text = kNoServer;
    if (PathExists(g_settingsPath))
        return text + kSettingsRead + g_settingsPath;
    text += kSettingsPlaces;
    std::vector<std::string> places = SettingsPlaces();
    for (size_t i = 0; i < places.size(); ++i)
        text += (i ? "\r\n" : "") + places[i];
    return text;
}

void OnStart(Window window) {
    SetButtonsEnabled(window, 0);
    g_running = true;
    g_closeAfterRun = false;
    char serverName[256];
    int selected = ComboSelected(window, IDC_SERVERLIST);
    if (selected < 0 || ComboGetText(window, IDC_SERVERLIST, selected, serverName,
                                     sizeof serverName) < 0) {
        // Nothing to run the files through: say so rather than run a server
        // that no one chose.
        ShowErrorBox(window, NoServerText().c_str());
    } else {
        RunFromWindow(window, serverName, selected);
    }
    g_running = false;
    SetButtonsEnabled(window, 1);
    if (g_closeAfterRun)
        EndDialogWith(window, IDC_QUIT);
}

void OnDelete(Window window) {
    SetButtonsEnabled(window, 0);
    ListDelete(window, IDC_FILELIST, ListSelected(window, IDC_FILELIST));
    UpdateCountLabel(window);
    SetButtonsEnabled(window, 1);
    UpdateStartButton(window);
}

void OnAdd(Window window) {
    SetButtonsEnabled(window, 0);
    AddFilesFromDialog(window);
    SetButtonsEnabled(window, 1);
    UpdateStartButton(window);
}

} // namespace

void SetButtonsEnabled(Window window, int enabled) {
    for (int id : kCommandButtons)
        EnableControl(window, id, enabled);
}

void UpdateStartButton(Window window) {
    EnableControl(window, IDC_START, ListCount(window, IDC_FILELIST) > 0);
}

void UpdateCountLabel(Window window) {
    char label[64];
    snprintf(label, sizeof label, "登録数:%d", ListCount(window, IDC_FILELIST));
    SetControlText(window, IDC_COUNTLABEL, label);
}

void AddCommandLineFiles(Window window) {
    for (int i = 1; i < ArgumentCount(); ++i) {
        // One typed with a character the code page lacks names no file
        // that the list could hold: skipped like any unusable path.
        const char *argument = Argument(i);
        if (ArgumentIsExact(i) && strlen(argument) <= kLongestArgument)
            ListIfUsable(window, argument);
    }
}

int AddDroppedFiles(Window window, DropHandle drop) {
    SetButtonsEnabled(window, 0);
    unsigned count = DropCount(drop);
    for (unsigned i = 0; i < count; ++i) {
        char path[PATH_BUFFER];
        DropGetPath(drop, i, path, sizeof path);
        ListIfUsable(window, path);
    }
    DropRelease(drop);
    SetButtonsEnabled(window, 1);
    UpdateStartButton(window);
    return 1;
}

void AddFilesFromDialog(Window window) {
    memset(g_openFileResult, 0, sizeof g_openFileResult);
    OpenFileQuestion question = {};
    question.owner = window;
    question.title = kDialogTitle;
    question.filters = kFilter;
    question.chosenFilter = 1;
    question.multiple = true;
    question.answer = g_openFileResult;
    question.answerSize = kResultBuffer;
    if (RunOpenFileDialog(&question)) {
        // The dialog leaves the last bytes of the buffer as they were (NUL),
        // so every string below ends inside it.
        g_openFileResult[kResultBuffer - 1] = '\0';
        g_openFileResult[kResultBuffer - 2] = '\0';
        const char *first = g_openFileResult;
        const char *name = first + strlen(first) + 1;
        if (!*name) {
            ListIfUsable(window, first);
        } else {
            for (; *name; name += strlen(name) + 1) {
                // Always folder, separator, name: looking for a separator
                // byte in the name would find the second byte of a
                // double-byte character (ソ is 0x83 0x5C in Shift-JIS).
                char path[PATH_BUFFER];
                int n = snprintf(path, sizeof path, "%s%c%s", first, PATH_SEPARATOR, name);
                if (n > 0 && n < PATH_BUFFER)
                    ListIfUsable(window, path);
            }
        }
    }
    UpdateCountLabel(window);
}

intptr_t DIALOG_CALL MainDialogProc(Window window, unsigned message, uintptr_t wParam,
                                    intptr_t) {
    if (g_running) {
        // Mid-run nothing is started, added, removed or ended; a request
        // to close is kept for when the run is over.
        if (message == WM_CLOSE) {
            g_closeAfterRun = true;
            return 1;
        }
        if (message == WM_DROPFILES) {
            DropRelease(reinterpret_cast<DropHandle>(wParam));
            return 1;
        }
        return 0;
    }
    switch (message) {
    case WM_INITDIALOG:
        OnInitDialog(window);
        return 0;
    case WM_DROPFILES:
        return AddDroppedFiles(window, reinterpret_cast<DropHandle>(wParam));
    case WM_COMMAND:
        switch (COMMAND_ID(wParam)) {
        case IDC_START:
            OnStart(window);
            break;
        case IDC_QUIT:
            EndDialogWith(window, IDC_QUIT);
            break;
        case IDC_ABOUT:
            ShowAboutBox(window);
            break;
        case IDC_DELETE:
            OnDelete(window);
            break;
        case IDC_ADD:
            OnAdd(window);
            break;
        }
        return 0;
    }
    return 0;
}

void UseJobs(unsigned jobs) { g_jobs = jobs; }

void UseSettingsFile(const char *path) {
    snprintf(g_settingsPath, sizeof g_settingsPath, "%s", path);
}

int ProgramMain() {
    if (!LocateSettings(g_settingsPath))
        return 0;
    RunDialog(IDD_MAIN, nullptr, MainDialogProc);
    return 0;
}
