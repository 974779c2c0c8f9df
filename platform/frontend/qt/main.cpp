// The Linux program: Qt draws the windows of the model dialog manager.
#include <QApplication>
#include <QTimer>

#include <atomic>

#include "platform/dialog/model/model.h"
#include "platform/frontend/qt/qt_frontend.h"
#include "platform/system/cmdline.h"
#include "platform/system/interrupt.h"
#include "ui/program.h"

int main(int argc, char **argv) {
    // QApplication takes its own options (-platform, -style, ...) out of
    // argv; every argument left is a path to list.
    QApplication application(argc, argv);
    QtFrontEnd::UseJapaneseTexts();
    QtFrontEnd frontEnd; // installs itself as the model's front end
    SetArguments(argc, argv);

    // SIGTERM or Ctrl+C asks the main window to close, as its close box
    // does: a run stops after the file under way, and the program ends
    // once its log window is closed.
    static std::atomic<int> stop{0};
    CatchStopRequests(&stop);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [] {
        if (stop.load() == 0 || OpenDialogs().empty())
            return;
        stop.store(0);
        SystemCloseRequest(*OpenDialogs().front());
        QtFrontEnd::Refresh();
    });
    watch.start(100);
    return ProgramMain();
}
