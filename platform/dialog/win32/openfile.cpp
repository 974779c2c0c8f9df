// Win32 open-file dialog: implements openfile.h with COMDLG32.
#include <windows.h>

#include <commdlg.h>

#include "platform/dialog/openfile.h"

int RunOpenFileDialog(OpenFileRequest *request) {
    // The fields the request carries; every other field stays zero.
    OPENFILENAMEA record = {};
    record.lStructSize = request->lStructSize;
    record.hwndOwner = reinterpret_cast<HWND>(request->hwndOwner);
    record.lpstrFilter = request->lpstrFilter;
    record.nFilterIndex = request->nFilterIndex;
    record.lpstrFile = request->lpstrFile;
    record.nMaxFile = request->nMaxFile;
    record.lpstrTitle = request->lpstrTitle;
    record.Flags = request->Flags;
    return GetOpenFileNameA(&record) != 0;
}
