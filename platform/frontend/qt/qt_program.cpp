#include "platform/frontend/qt/qt_program.h"

#include <QApplication>

#include "platform/frontend/qt/qt_frontend.h"
#include "platform/system/cmdline.h"
#include "ui/program.h"

int RunQtProgram(int argc, char **argv) {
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
