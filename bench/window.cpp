// The window's run for compare.py: the main window opened as the program
// opens it, over the dialog model, with the files on its command line; a
// scripted user picks the server, clears the backup box when asked, clicks
// Start and closes the log. What the window does for the run is all here;
// only the drawing of a real front end is not.
//
//   bench_window SETTINGS SERVER [--no-backup] FILE...
//
// SERVER is the server's number in the list, from 0. Prints the log's last
// line and exits 1 when a message box came up.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/dialog/model/model.h"
#include "platform/dialog/model/scripted.h"
#include "platform/dialog/window.h"
#include "platform/system/cmdline.h"
#include "resources/templates.h"
#include "ui/main_window.h"

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: bench_window SETTINGS SERVER [--no-backup] FILE...\n");
        return 2;
    }
    UseSettingsFile(argv[1]);
    int server = atoi(argv[2]);
    int first = 3;
    bool backup = true;
    if (first < argc && strcmp(argv[first], "--no-backup") == 0) {
        backup = false;
        ++first;
    }
    // The window reads its files from the program's arguments.
    std::vector<char *> arguments = {argv[0]};
    for (int i = first; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    SetArguments(static_cast<int>(arguments.size() - 1), arguments.data());

    ScriptedFrontEnd user;
    std::string log;
    user.OnDialog(IDD_MAIN, [&](ModelDialog &main) {
        UserSelectItem(main, IDC_SERVERLIST, server);
        if (!backup)
            UserClick(main, IDC_BACKUP);
        user.OnDialog(IDD_LOG, [&](ModelDialog &window) {
            log = window.control(IDC_LOGTEXT)->text;
            UserClick(window, IDC_QUIT);
        });
        UserClick(main, IDC_START);
        if (!main.ended)
            UserPressEscape(main);
    });
    RunDialog(IDD_MAIN, nullptr, MainDialogProc);
    size_t last = log.rfind('\n');
    printf("%s\n", last == std::string::npos ? log.c_str() : log.c_str() + last + 1);
    for (const ShownMessage &message : user.messages)
        fprintf(stderr, "bench_window: %s\n", message.text.c_str());
    return user.messages.empty() && user.problems.empty() ? 0 : 1;
}
