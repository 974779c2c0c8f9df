// Win32 open-file dialog: implements openfile.h with COMDLG32.
#include "platform/dialog/win32/openfile_record.h"

namespace {

// One record for the life of the process, as the program has always kept it.
OPENFILENAMEA g_record;

} // namespace

OPENFILENAMEA *OpenFileRecord(const OpenFileQuestion &question) {
    g_record = {};
    // The record's size as Windows NT 4 defined it (76 bytes), the size
    // the program has always given.
    g_record.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
    g_record.hwndOwner = reinterpret_cast<HWND>(question.owner);
    g_record.lpstrFilter = question.filters;
    g_record.nFilterIndex = question.chosenFilter;
    g_record.lpstrFile = question.answer;
    g_record.nMaxFile = question.answerSize;
    g_record.lpstrTitle = question.title;
    g_record.Flags = OFN_EXPLORER | OFN_HIDEREADONLY;
    if (question.multiple)
        g_record.Flags |= OFN_ALLOWMULTISELECT;
    return &g_record;
}

// The dialog makes the folder it was closed in the current one (whatever
// the flags say), and relative paths already listed would then name other
// files: the current folder is put back.
int RunOpenFileDialog(const OpenFileQuestion *question) {
    if (!question)
        return 0;
    char folder[MAX_PATH];
    DWORD length = GetCurrentDirectoryA(sizeof folder, folder);
    int chosen = GetOpenFileNameA(OpenFileRecord(*question)) != 0;
    if (length > 0 && length < sizeof folder)
        SetCurrentDirectoryA(folder);
    return chosen;
}
