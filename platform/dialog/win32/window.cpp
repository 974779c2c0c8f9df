// Win32 window services: implements window.h with USER32's dialog manager
// and the standard controls.
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "platform/dialog/window.h"

namespace {

HWND Hwnd(Window window) { return reinterpret_cast<HWND>(window); }

LRESULT Send(Window dialog, int controlId, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendDlgItemMessageA(Hwnd(dialog), controlId, message, wParam, lParam);
}

// Item text of a list box or drop-down. The length message may report more
// than the text takes (Windows leaves room for double-byte characters when
// it converts), so a text reported too long is fetched into a scratch block
// and measured before it is refused; the caller's buffer is never overrun.
int GetItemText(Window dialog, int controlId, UINT lengthMessage, UINT textMessage, int index,
                char *buffer, int size) {
    if (size <= 0)
        return -1;
    buffer[0] = '\0';
    LRESULT length = Send(dialog, controlId, lengthMessage, index, 0);
    if (length < 0)
        return -1;
    if (length < size) {
        LRESULT got = Send(dialog, controlId, textMessage, index, reinterpret_cast<LPARAM>(buffer));
        return got < 0 ? (buffer[0] = '\0', -1) : static_cast<int>(got);
    }
    char *scratch = static_cast<char *>(calloc(static_cast<size_t>(length) + 1, 1));
    LRESULT got = scratch ? Send(dialog, controlId, textMessage, index,
                                 reinterpret_cast<LPARAM>(scratch))
                          : -1;
    int fits = got >= 0 && got < size;
    if (fits)
        memcpy(buffer, scratch, static_cast<size_t>(got) + 1);
    free(scratch);
    return fits ? static_cast<int>(got) : -1;
}

} // namespace

intptr_t RunDialog(int templateId, Window owner, DialogProc handler) {
    // DialogProc has DLGPROC's signature and calling convention.
    return DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(templateId), Hwnd(owner),
                           reinterpret_cast<DLGPROC>(handler), 0);
}

void EndDialogWith(Window dialog, intptr_t result) { EndDialog(Hwnd(dialog), result); }

void SetDialogTitle(Window dialog, const char *text) { SetWindowTextA(Hwnd(dialog), text); }

namespace {

// Keys and clicks the user aims at a window's client area. Alt+F4 is let
// through: the default window procedure turns it into a request to close.
bool IsUserInput(const MSG &msg) {
    if (msg.message == WM_SYSKEYDOWN && msg.wParam == VK_F4)
        return false;
    if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST)
        return true;
    if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST)
        return msg.message != WM_MOUSEMOVE;
    return false;
}

} // namespace

void KeepDialogsAlive(Window) {
    // Paints, timers, the title bar (its close box too) and whatever other
    // programs send are handled; a drop reaches the handler, which knows
    // it is busy. Keys and clicks are dropped so they do not act later.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (IsUserInput(msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void EnableControl(Window dialog, int controlId, int enabled) {
    EnableWindow(GetDlgItem(Hwnd(dialog), controlId), enabled ? TRUE : FALSE);
}

void ListAdd(Window dialog, int controlId, const char *text) {
    Send(dialog, controlId, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
}

int ListCount(Window dialog, int controlId) {
    return static_cast<int>(Send(dialog, controlId, LB_GETCOUNT, 0, 0));
}

int ListGetText(Window dialog, int controlId, int index, char *buffer, int size) {
    return GetItemText(dialog, controlId, LB_GETTEXTLEN, LB_GETTEXT, index, buffer, size);
}

int ListSelected(Window dialog, int controlId) {
    return static_cast<int>(Send(dialog, controlId, LB_GETCURSEL, 0, 0));
}

void ListDelete(Window dialog, int controlId, int index) {
    Send(dialog, controlId, LB_DELETESTRING, index, 0);
}

void ComboInsert(Window dialog, int controlId, int index, const char *text) {
    Send(dialog, controlId, CB_INSERTSTRING, index, reinterpret_cast<LPARAM>(text));
}

void ComboSelect(Window dialog, int controlId, int index) {
    Send(dialog, controlId, CB_SETCURSEL, index, 0);
}

int ComboSelected(Window dialog, int controlId) {
    return static_cast<int>(Send(dialog, controlId, CB_GETCURSEL, 0, 0));
}

int ComboGetText(Window dialog, int controlId, int index, char *buffer, int size) {
    return GetItemText(dialog, controlId, CB_GETLBTEXTLEN, CB_GETLBTEXT, index, buffer, size);
}

void CheckButton(Window dialog, int controlId) {
    Send(dialog, controlId, BM_SETCHECK, BST_CHECKED, 0);
}

int IsButtonChecked(Window dialog, int controlId) {
    return IsDlgButtonChecked(Hwnd(dialog), controlId) != 0;
}

void SetControlText(Window dialog, int controlId, const char *text) {
    SetDlgItemTextA(Hwnd(dialog), controlId, text);
}

void SetControlFont(Window dialog, int controlId, FontHandle font) {
    Send(dialog, controlId, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void ShowErrorBox(Window owner, const char *text) { MessageBoxA(Hwnd(owner), text, "Error", MB_OK); }
