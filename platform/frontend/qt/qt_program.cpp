#include "platform/frontend/qt/qt_program.h"

#include <stdio.h>
#include <string.h>

#include <QApplication>

#include "platform/frontend/qt/qt_frontend.h"
#include "platform/system/cmdline.h"
#include "sivrane_version.h"
#include "ui/program.h"

namespace {

const char kHelp[] =
    "usage: sivrane [FILE...]\n"
    "Opens the Sivrane window (its interface is Japanese) with each FILE in\n"
    "its list: choose a server, a rule set of the settings file, and start to\n"
    "cut every region from a rule's start marker through its end marker.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Qt's own options (-platform NAME, -style NAME, ...) are taken too; name\n"
    "a file that starts with '-' as ./-NAME. The settings file is looked for\n"
    "in ~/.config/sivrane/, then the folders of $XDG_CONFIG_DIRS (/etc/xdg)\n"
    "and /etc/sivrane/: see sivrane(1). sivrane-batch(1) runs the same cut\n"
    "from a command line.\n";

// --help and --version answer without a display: before Qt, which would
// need one (or open the window on the offscreen platform). -1 when neither
// was asked for, else the exit status.
int AnswerInfoOption(int argc, char **argv) {
    const char *text = nullptr;
    char version[64];
    for (int i = 1; i < argc && !text; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            text = kHelp;
        } else if (strcmp(argv[i], "--version") == 0) {
            snprintf(version, sizeof version, "sivrane %s\n", SIVRANE_VERSION);
            text = version;
        }
    }
    if (!text)
        return -1;
    // A text that did not reach its reader (a full disk, a closed pipe) is
    // a failure, as for sivrane-batch.
    bool written = fputs(text, stdout) >= 0;
    return fflush(stdout) == 0 && written && !ferror(stdout) ? 0 : 1;
}

} // namespace

int RunQtProgram(int argc, char **argv) {
    int answered = AnswerInfoOption(argc, argv);
    if (answered >= 0)
        return answered;
    // QApplication takes its own options (-platform, -style, ...) out of
    // argv; every argument left is a path to list.
    QApplication application(argc, argv);
    QtFrontEnd::UseJapaneseTexts();
    QtFrontEnd frontEnd; // installs itself as the model's front end
    // SIGTERM closes the window as its close box does: a run stops after
    // the file under way, and the program ends once its log is closed.
    QtFrontEnd::CloseOnStopRequests();
    SetArguments(argc, argv);
    return ProgramMain();
}
