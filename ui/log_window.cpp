#include "ui/log_window.h"

#include "platform/dialog/window.h"
#include "resources/templates.h"

namespace {

// The text the log window shows when it opens; set only while it is open.
const char *g_logWindowText = nullptr;

} // namespace

void ShowResultLog(Window owner, ResultLog *log) {
    g_logWindowText = ResultLogText(log);
    RunDialog(IDD_LOG, owner, LogDialogProc);
    g_logWindowText = nullptr;
    ReleaseResultLog(log);
}

intptr_t DIALOG_CALL LogDialogProc(Window dialog, unsigned message, uintptr_t wParam,
                                   intptr_t) {
    if (message == WM_INITDIALOG)
        SetControlText(dialog, IDC_LOGTEXT, g_logWindowText ? g_logWindowText : "");
    else if (message == WM_COMMAND && COMMAND_ID(wParam) == IDC_QUIT)
        EndDialogWith(dialog, IDC_QUIT);
    return 0;
}
