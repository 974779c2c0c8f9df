// Win32 drag and drop: implements drop.h with SHELL32.
#include <windows.h>

#include <shellapi.h>

#include "platform/dialog/drop.h"

namespace {
HDROP Hdrop(DropHandle drop) { return reinterpret_cast<HDROP>(drop); }
} // namespace

void AcceptDroppedFiles(Window window) { DragAcceptFiles(reinterpret_cast<HWND>(window), TRUE); }

unsigned DropCount(DropHandle drop) { return DragQueryFileA(Hdrop(drop), 0xFFFFFFFF, nullptr, 0); }

void DropGetPath(DropHandle drop, unsigned index, char *buffer, unsigned size) {
    if (size == 0)
        return;
    buffer[0] = '\0'; // left empty when the index is out of range
    DragQueryFileA(Hdrop(drop), index, buffer, size);
}

void DropRelease(DropHandle drop) { DragFinish(Hdrop(drop)); }
