// The About box (template 102).
#pragma once
#include "platform/types.h"

intptr_t DIALOG_CALL AboutDialogProc(Window box, unsigned message, uintptr_t wParam,
                                     intptr_t lParam);
FontHandle CreateAboutFont(int height, int width, int italic);
// Runs the box owned by `owner`, and frees its font once it has closed.
void ShowAboutBox(Window owner);
