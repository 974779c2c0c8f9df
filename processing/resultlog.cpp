#include "processing/resultlog.h"

#include <stdio.h>
#include <string.h>

#include "platform/memory.h"
#include "platform/window.h"
#include "resources/templates.h"

ResultLogText ResultLog = {nullptr, 0};

namespace {

const char kHeader[] = "置換回数\tファイルパス\r\n"
                       "-----------------------------------------------------";
const char kFileLine[] = "\r\n%d回\t";
const char kSummary[] = "\r\n-----------------------------------------------------\r\n"
                        "%d個のファイルを処理しました。";
const char kNoMemory[] = "結果表示のためのメモリ確保に失敗したため、\r\n"
                         "結果表示は正常に行われません。";

// Room for the longest formatted piece, the summary, with any count: 96
// bytes in Shift-JIS, but 110 in UTF-8.
const int kLineBuffer = 128;

// The text the log window shows when it opens.
const char *g_logWindowText = nullptr;

// Appends `first` and `second` with one resize. A log whose block could
// not be had is taken as empty, so a later piece still gets through; a
// failed resize leaves the log as it was.
void Append(Window owner, const char *first, const char *second) {
    size_t firstLength = strlen(first);
    size_t secondLength = strlen(second);
    int32_t length = ResultLog.text ? ResultLog.length : 1;
    if (firstLength + secondLength > static_cast<size_t>(INT32_MAX - length)) {
        ShowErrorBox(owner, kNoMemory);
        return;
    }
    int32_t newLength = length + static_cast<int32_t>(firstLength + secondLength);
    char *block = static_cast<char *>(g_blockAllocator->resize(ResultLog.text, static_cast<size_t>(newLength)));
    if (!block) {
        ShowErrorBox(owner, kNoMemory);
        return;
    }
    if (!ResultLog.text)
        block[0] = '\0';
    char *end = block + length - 1;
    memcpy(end, first, firstLength);
    memcpy(end + firstLength, second, secondLength + 1);
    ResultLog.text = block;
    ResultLog.length = newLength;
}

} // namespace

void StartResultLog(Window owner) {
    ResultLog.length = static_cast<int32_t>(sizeof kHeader);
    ResultLog.text = static_cast<char *>(g_blockAllocator->allocate(sizeof kHeader));
    if (!ResultLog.text) {
        ShowErrorBox(owner, kNoMemory);
        return;
    }
    memcpy(ResultLog.text, kHeader, sizeof kHeader);
}

void AppendFileLine(Window owner, int32_t count, const char *path) {
    char line[kLineBuffer];
    snprintf(line, sizeof line, kFileLine, static_cast<int>(count));
    Append(owner, line, path);
}

void AppendSummary(Window owner, int32_t processed) {
    char line[kLineBuffer];
    snprintf(line, sizeof line, kSummary, static_cast<int>(processed));
    Append(owner, line, "");
}

void ShowResultLog(Window owner) {
    g_logWindowText = ResultLog.text ? ResultLog.text : "";
    RunDialog(IDD_LOG, owner, LogDialogProc);
    g_logWindowText = nullptr;
    g_blockAllocator->release(ResultLog.text);
    ResultLog.text = nullptr;
    ResultLog.length = 0;
}

intptr_t DIALOG_CALL LogDialogProc(Window dialog, unsigned message, uintptr_t wParam,
                                   intptr_t) {
    if (message == WM_INITDIALOG)
        SetControlText(dialog, IDC_LOGTEXT, g_logWindowText ? g_logWindowText : "");
    else if (message == WM_COMMAND && COMMAND_ID(wParam) == IDC_QUIT)
        EndDialogWith(dialog, IDC_QUIT);
    return 0;
}
