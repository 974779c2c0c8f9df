// The main window (template 101) and the program's entry.
#pragma once
#include <stdint.h>

#include "platform/dialog/drop.h"
#include "platform/types.h"
#include "ui/usable_file.h"

// The settings file the window reads (ProgramMain finds it; tests and
// other hosts of the window name one).
void UseSettingsFile(const char *path);
// Files the Start command's run works on at once; 0 (as at the start): one
// a processor. Tests that follow the calls in their order ask for one.
void UseJobs(unsigned jobs);

intptr_t DIALOG_CALL MainDialogProc(Window window, unsigned message, uintptr_t wParam,
                                    intptr_t lParam);

void SetButtonsEnabled(Window window, int enabled);
void UpdateStartButton(Window window);
void UpdateCountLabel(Window window);
void AddCommandLineFiles(Window window);
int AddDroppedFiles(Window window, DropHandle drop);
void AddFilesFromDialog(Window window);
