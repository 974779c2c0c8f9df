#include "tests/wine/e2e/driver.h"

#include <stdio.h>

#include <utility>

namespace {

const UINT kCodePage = 932;
const DWORD kPollMs = 20;

BOOL CALLBACK CollectVisible(HWND window, LPARAM data) {
    auto *request = reinterpret_cast<std::pair<DWORD, std::vector<HWND>> *>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == request->first && IsWindowVisible(window))
        request->second.push_back(window);
    return TRUE;
}

struct FindRequest {
    DWORD processId;
    const std::wstring *caption;
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM data) {
    auto *request = reinterpret_cast<FindRequest *>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != request->processId || !IsWindowVisible(window))
        return TRUE;
    // The caption as the system keeps it; no message goes to the window.
    wchar_t text[256];
    int length = GetWindowTextW(window, text, 256);
    if (std::wstring(text, length > 0 ? length : 0) != *request->caption)
        return TRUE;
    request->found = window;
    return FALSE;
}

BOOL CALLBACK CollectChild(HWND child, LPARAM data) {
    reinterpret_cast<std::vector<HWND> *>(data)->push_back(child);
    return TRUE;
}

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> children;
    EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&children));
    return children;
}

// Item texts of a list box or the list of a drop-down.
std::vector<std::string> Items(HWND list, UINT countMessage, UINT lengthMessage, UINT textMessage) {
    std::vector<std::string> items;
    LRESULT count = SendW(list, countMessage, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        // The text message takes no size: an entry that the window puts at
        // this index between the two messages may be longer, so the buffer
        // has room to spare, and the entry is read again when it fills it.
        LRESULT got = -1;
        std::wstring text;
        for (LRESULT room = 64; got < 0 && room <= 4096; room *= 2) {
            LRESULT length = SendW(list, lengthMessage, i, 0);
            if (length < 0)
                return items;
            text.assign(static_cast<size_t>(length + room), L'\0');
            got = SendW(list, textMessage, i, reinterpret_cast<LPARAM>(text.data()));
            if (got < 0)
                return items;
            if (got >= length + room - 1)
                got = -1;
        }
        text.resize(got > 0 ? static_cast<size_t>(got) : 0);
        items.push_back(ToCp932(text));
    }
    return items;
}

} // namespace

std::string ToCp932(const std::wstring &text) {
    if (text.empty())
        return "";
    int size = WideCharToMultiByte(kCodePage, 0, text.data(), static_cast<int>(text.size()),
                                   nullptr, 0, nullptr, nullptr);
    std::string bytes(size > 0 ? size : 0, '\0');
    WideCharToMultiByte(kCodePage, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                        size, nullptr, nullptr);
    return bytes;
}

std::wstring FromCp932(const std::string &text) {
    if (text.empty())
        return L"";
    int size =
        MultiByteToWideChar(kCodePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(size > 0 ? size : 0, L'\0');
    MultiByteToWideChar(kCodePage, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        size);
    return wide;
}

LRESULT SendW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kWaitMs, &result))
        return -1;
    return static_cast<LRESULT>(result);
}

std::string ShownTitle(HWND window) {
    wchar_t text[256];
    int length = InternalGetWindowText(window, text, 256);
    return ToCp932(std::wstring(text, static_cast<size_t>(length > 0 ? length : 0)));
}

std::string WindowText(HWND window) {
    // The text may grow between the two messages (a title that counts files
    // gains a digit), so there is room to spare, and a text that fills the
    // room is read again into more.
    LRESULT length = SendW(window, WM_GETTEXTLENGTH, 0, 0);
    if (length < 0)
        return "";
    for (size_t size = static_cast<size_t>(length) + 64;; size *= 2) {
        std::wstring text(size, L'\0');
        LRESULT got = SendW(window, WM_GETTEXT, size, reinterpret_cast<LPARAM>(text.data()));
        if (got < 0)
            return "";
        if (static_cast<size_t>(got) + 1 < size) {
            text.resize(static_cast<size_t>(got));
            return ToCp932(text);
        }
    }
}

std::string ControlText(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    return control ? WindowText(control) : "(no control " + std::to_string(id) + ")";
}

std::vector<std::string> ListEntries(HWND dialog, int id) {
    return Items(GetDlgItem(dialog, id), LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT);
}

std::vector<std::string> ComboItems(HWND dialog, int id) {
    return Items(GetDlgItem(dialog, id), CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT);
}

int ComboSelection(HWND dialog, int id) {
    return static_cast<int>(SendW(GetDlgItem(dialog, id), CB_GETCURSEL, 0, 0));
}

bool IsChecked(HWND dialog, int id) {
    return SendW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

bool IsControlEnabled(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    return control && IsWindowEnabled(control);
}

std::string ClassName(HWND window) {
    char name[64];
    int length = GetClassNameA(window, name, sizeof name);
    return std::string(name, length > 0 ? length : 0);
}

bool ClickNow(HWND dialog, int id) {
    HWND button = GetDlgItem(dialog, id);
    if (!button || !IsWindowEnabled(button) || !IsWindowVisible(button))
        return false;
    return SendW(button, BM_CLICK, 0, 0) != -1;
}

bool ClickLater(HWND dialog, int id) {
    HWND button = GetDlgItem(dialog, id);
    if (!button || !IsWindowEnabled(button) || !IsWindowVisible(button))
        return false;
    return PostMessageW(button, BM_CLICK, 0, 0) != 0;
}

HWND FocusOf(HWND window) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info))
        return nullptr;
    return info.hwndFocus;
}

bool PutFocus(HWND window, HWND target) {
    // SetFocus reaches only the focus of the caller's own input state, so
    // this thread shares the program's for the moment of the call.
    DWORD theirs = GetWindowThreadProcessId(window, nullptr);
    DWORD ours = GetCurrentThreadId();
    if (!theirs || !AttachThreadInput(ours, theirs, TRUE))
        return false;
    SetFocus(target);
    AttachThreadInput(ours, theirs, FALSE);
    return true;
}

bool WaitUntilGone(HWND window, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (IsWindow(window) && IsWindowVisible(window)) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(kPollMs);
    }
    return true;
}

void UnmanageWindowsUnderWine(const char *exeName) {
    if (!GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version"))
        return;
    std::string key = std::string("Software\\Wine\\AppDefaults\\") + exeName + "\\X11 Driver";
    HKEY handle;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &handle, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExA(handle, "Managed", 0, REG_SZ, reinterpret_cast<const BYTE *>("N"), 2);
    RegCloseKey(handle);
}

SivraneProcess::~SivraneProcess() {
    if (info_.hProcess) {
        if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(info_.hProcess, 1);
            WaitForSingleObject(info_.hProcess, kWaitMs);
        }
        CloseHandle(info_.hProcess);
    }
    if (info_.hThread)
        CloseHandle(info_.hThread);
}

bool SivraneProcess::Start(const std::string &exe, const std::vector<std::string> &args,
                           const std::string &cwd) {
    std::string commandLine = "\"" + exe + "\"";
    for (const std::string &arg : args)
        commandLine += " \"" + arg + "\"";
    size_t slash = exe.find_last_of("\\/");
    UnmanageWindowsUnderWine(exe.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    if (!CreateProcessA(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        cwd.c_str(), &startup, &info_))
        return false;
    main_ = WaitForWindow("Sivrane");
    return main_ != nullptr;
}

HWND SivraneProcess::FindWindowByCaption(const std::string &caption) const {
    std::wstring wide = FromCp932(caption);
    FindRequest request = {info_.dwProcessId, &wide, nullptr};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&request));
    return request.found;
}

std::vector<HWND> SivraneProcess::VisibleWindows() const {
    std::pair<DWORD, std::vector<HWND>> request = {info_.dwProcessId, {}};
    EnumWindows(CollectVisible, reinterpret_cast<LPARAM>(&request));
    return request.second;
}

HWND SivraneProcess::WaitForWindow(const std::string &caption, DWORD timeoutMs) const {
    DWORD start = GetTickCount();
    for (;;) {
        if (HWND window = FindWindowByCaption(caption))
            return window;
        if (GetTickCount() - start > timeoutMs ||
            WaitForSingleObject(info_.hProcess, 0) != WAIT_TIMEOUT)
            return nullptr;
        Sleep(kPollMs);
    }
}

std::vector<ErrorBox> SivraneProcess::CloseErrorBoxesUntil(const std::string &caption,
                                                           HWND *window) const {
    std::vector<ErrorBox> boxes;
    *window = nullptr;
    DWORD start = GetTickCount();
    while (GetTickCount() - start <= kWaitMs &&
           WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
        if ((*window = FindWindowByCaption(caption)))
            return boxes;
        HWND box = FindWindowByCaption("Error");
        if (!box) {
            Sleep(kPollMs);
            continue;
        }
        ErrorBox seen;
        seen.caption = "Error";
        seen.ownedByMain = GetWindow(box, GW_OWNER) == main_;
        seen.mainEnabled = IsWindowEnabled(main_);
        int buttons = 0;
        for (HWND child : Children(box)) {
            if (!IsWindowVisible(child))
                continue;
            std::string kind = ClassName(child);
            if (kind == "Button")
                ++buttons;
            else if (kind == "Static" && seen.text.empty())
                seen.text = WindowText(child); // the icon is a static without text
        }
        HWND ok = GetDlgItem(box, IDOK);
        seen.okOnly = buttons == 1 && ok && IsWindowVisible(ok);
        boxes.push_back(seen);
        if (!ClickLater(box, IDOK) || !WaitUntilGone(box))
            return boxes;
        start = GetTickCount();
    }
    return boxes;
}

bool SivraneProcess::WaitForExit(DWORD *exitCode, DWORD timeoutMs) const {
    if (WaitForSingleObject(info_.hProcess, timeoutMs) != WAIT_OBJECT_0)
        return false;
    return GetExitCodeProcess(info_.hProcess, exitCode) != 0;
}

bool SaveWindowImage(HWND window, const std::string &path) {
    RECT rect;
    if (!GetWindowRect(window, &rect))
        return false;
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    SelectObject(memory, old);

    BITMAPINFOHEADER header = {};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height; // bottom-up, as BMP files keep them
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    int stride = (width * 3 + 3) & ~3;
    std::string pixels(static_cast<size_t>(stride) * height, '\0');
    int lines = GetDIBits(memory, bitmap, 0, height, pixels.data(),
                          reinterpret_cast<BITMAPINFO *>(&header), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (lines != height)
        return false;

    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42; // "BM"
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    header.biSizeImage = static_cast<DWORD>(pixels.size());
    FILE *out = fopen(path.c_str(), "wb");
    if (!out)
        return false;
    bool ok = fwrite(&file, sizeof file, 1, out) == 1 &&
              fwrite(&header, sizeof header, 1, out) == 1 &&
              fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
    return fclose(out) == 0 && ok;
}
