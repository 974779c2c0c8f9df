#include "ui/main_window.h"

#include <stdio.h>
#include <string.h>

#include "platform/cmdline.h"
#include "platform/files.h"
#include "platform/openfile.h"
#include "platform/window.h"
#include "processing/run.h"
#include "resources/templates.h"
#include "settings/settings.h"
#include "ui/about.h"
#include "ui/program.h"

namespace {

const int kCommandButtons[] = {IDC_START, IDC_QUIT, IDC_ABOUT, IDC_ADD, IDC_DELETE};
const int kLongestArgument = 256;
const uint32_t kResultBuffer = 10240;
const char kFilter[] = "全てのファイル (*.*)\0*.*\0";
const char kDialogTitle[] = "ファイル";
const char kNoServer[] = "サーバーが登録されていないため、置換作業を開始できません。\r\n"
                         "設定ファイルのサーバー名を確認してください。";

// The open-file request lives as long as the process; every Add sets its
// fields anew.
OpenFileRequest g_openFile;
char g_openFileResult[kResultBuffer];

void ListIfUsable(Window window, const char *path) {
    if (IsUsableFile(path))
        ListAdd(window, IDC_FILELIST, path);
}

void OnInitDialog(Window window) {
    SetButtonsEnabled(window, 0);
    AcceptDroppedFiles(window);
    LoadServerNames(window, IDC_SERVERLIST);
    CheckButton(window, IDC_BACKUP);
    AddCommandLineFiles(window);
    SetButtonsEnabled(window, 1);
    UpdateStartButton(window);
}

void OnStart(Window window) {
    SetButtonsEnabled(window, 0);
    char serverName[256];
    int selected = ComboSelected(window, IDC_SERVERLIST);
    if (selected < 0 || ComboGetText(window, IDC_SERVERLIST, selected, serverName,
                                     sizeof serverName) < 0) {
        // Nothing to run the files through: say so rather than run a server
        // that no one chose.
        ShowErrorBox(window, kNoServer);
    } else {
        RunReplacement(window, ReadRuleCount(serverName), serverName);
    }
    SetButtonsEnabled(window, 1);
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

// A path may join the list when its attributes can be had and do not say
// read-only (folders pass too), and when it fits the run's path buffer.
int IsUsableFile(const char *path) {
    unsigned attributes;
    if (!*path || strlen(path) >= PATH_BUFFER || !GetPathAttributes(path, &attributes))
        return 0;
    return (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

void AddCommandLineFiles(Window window) {
    for (int i = 1; i < ArgumentCount(); ++i) {
        const char *argument = Argument(i);
        if (strlen(argument) <= kLongestArgument)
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
    g_openFile.lStructSize = 76;
    g_openFile.hwndOwner = window;
    g_openFile.lpstrFilter = kFilter;
    g_openFile.nFilterIndex = 1;
    g_openFile.lpstrFile = g_openFileResult;
    g_openFile.nMaxFile = kResultBuffer;
    g_openFile.lpstrTitle = kDialogTitle;
    g_openFile.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY;
    if (RunOpenFileDialog(&g_openFile)) {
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

int ProgramMain() {
    if (!LocateSettings())
        return 0;
    RunDialog(IDD_MAIN, nullptr, MainDialogProc);
    return 0;
}
