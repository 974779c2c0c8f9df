// The Linux program: Qt draws the windows of the model dialog manager.
#include <QApplication>

#include "platform/system/cmdline.h"
#include "platform/frontend/qt/qt_frontend.h"
#include "ui/program.h"

int main(int argc, char **argv) {
    // QApplication takes its own options (-platform, -style, ...) out of
    // argv; every argument left is a path to list.
    QApplication application(argc, argv);
    QtFrontEnd frontEnd; // installs itself as the model's front end
    SetArguments(argc, argv);
    return ProgramMain();
}
