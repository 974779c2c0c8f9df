// Files dropped on a window from the shell or a file manager.
#pragma once
#include "platform/types.h"

// From now on, files dropped on `window` arrive as WM_DROPFILES, the drop
// handle in wParam.
void AcceptDroppedFiles(Window window);
unsigned DropCount(DropHandle drop);
// Copies path `index` into `buffer`, cut to size - 1 bytes and a NUL.
void DropGetPath(DropHandle drop, unsigned index, char *buffer, unsigned size);
void DropRelease(DropHandle drop);
