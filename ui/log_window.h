// The log window (template 105): shows one run's result log.
#pragma once
#include <stdint.h>

#include "platform/types.h"
#include "processing/resultlog.h"

// Shows `log` in the log window, owned by `owner`, until the user closes
// it; then releases the log.
void ShowResultLog(Window owner, ResultLog *log);

intptr_t DIALOG_CALL LogDialogProc(Window dialog, unsigned message, uintptr_t wParam,
                                   intptr_t lParam);
