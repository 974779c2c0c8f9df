// The result log of one run: a header, a line per file read and cut, and
// a summary, shown in the log window at the end of the run.
#pragma once
#include <stdint.h>

#include "platform/types.h"

struct ResultLogText {
    char *text;     // heap block holding the NUL-terminated text; null when none
    int32_t length; // the block's size: the text's length plus its NUL
};

extern ResultLogText ResultLog;

void StartResultLog(Window owner);
void AppendFileLine(Window owner, int32_t count, const char *path);
void AppendSummary(Window owner, int32_t processed);
// Shows the log window, owned by `owner`, until the user closes it; then
// frees the log.
void ShowResultLog(Window owner);

intptr_t DIALOG_CALL LogDialogProc(Window dialog, unsigned message, uintptr_t wParam,
                                   intptr_t lParam);
