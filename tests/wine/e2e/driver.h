// Drives a real Sivrane.exe from another Windows process, as a user would:
// starts it, waits for its windows by caption, clicks its buttons by
// control number and reads its controls back.
//
// Texts cross the process boundary through the W messages (the A forms of
// the list messages come back garbled across processes under Wine) and are
// turned back into Shift-JIS here, so that they compare byte for byte with
// the program's own texts. Every wait gives up after kWaitMs, so a broken
// program fails the test instead of hanging it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

const DWORD kWaitMs = 10000;

// UTF-16 from another process to the program's code page (932), and back.
std::string ToCp932(const std::wstring &text);
std::wstring FromCp932(const std::string &text);

// One error box as the user met it.
struct ErrorBox {
    std::string caption;
    std::string text;
    bool ownedByMain = false; // its owner is the main window
    bool mainEnabled = true;  // the main window took input while it was open
    bool okOnly = false;      // an OK button and no other
};

class SivraneProcess {
public:
    SivraneProcess() = default;
    SivraneProcess(const SivraneProcess &) = delete;
    SivraneProcess &operator=(const SivraneProcess &) = delete;
    // Ends the program if it still runs, so that no test leaves one behind.
    ~SivraneProcess();

    // Runs `exe` with `args` (each quoted) in the folder `cwd`, then waits
    // for the main window. False when it does not start or show it in time.
    bool Start(const std::string &exe, const std::vector<std::string> &args,
               const std::string &cwd);

    HWND main() const { return main_; }
    DWORD id() const { return info_.dwProcessId; }

    // The first visible top-level window of this process with `caption`
    // (compared in Shift-JIS), or null after the timeout.
    HWND WaitForWindow(const std::string &caption, DWORD timeoutMs = kWaitMs) const;
    HWND FindWindowByCaption(const std::string &caption) const;
    // Every visible top-level window of this process.
    std::vector<HWND> VisibleWindows() const;

    // Reads and closes every error box, in order, until the window `caption`
    // opens; returns the boxes and sets `window` (null after a timeout).
    std::vector<ErrorBox> CloseErrorBoxesUntil(const std::string &caption, HWND *window) const;

    // True when the process ended within the timeout; its exit code.
    bool WaitForExit(DWORD *exitCode, DWORD timeoutMs = kWaitMs) const;

private:
    PROCESS_INFORMATION info_ = {};
    HWND main_ = nullptr;
};

// Under Wine without a window manager (Xvfb), hiding a window that the
// manager is meant to manage waits 2 s for a confirmation that never
// comes, at every box and window that closes. This makes the windows of
// `exeName` unmanaged in the current prefix (Wine's per-program
// AppDefaults key), which Wine draws and hides at once. Nothing on Windows.
void UnmanageWindowsUnderWine(const char *exeName);

// Control reading, through the W messages.
std::string WindowText(HWND window);
// The title as its bar shows it, read without asking the window's thread,
// which may be busy.
std::string ShownTitle(HWND window);
std::string ControlText(HWND dialog, int id);
std::vector<std::string> ListEntries(HWND dialog, int id);
std::vector<std::string> ComboItems(HWND dialog, int id);
int ComboSelection(HWND dialog, int id);
bool IsChecked(HWND dialog, int id);
bool IsControlEnabled(HWND dialog, int id);
std::string ClassName(HWND window);

// Clicks button `id` and returns once the dialog has handled the command:
// only for commands that open no modal window. False when the button is
// missing or disabled (a user could not click it).
bool ClickNow(HWND dialog, int id);
// Clicks button `id` without waiting: for commands that open a modal
// window or end the dialog.
bool ClickLater(HWND dialog, int id);
// Sends a message and waits for the answer, giving up after the timeout.
LRESULT SendW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The control that has the keyboard focus in `window`'s thread, or null.
HWND FocusOf(HWND window);
// Gives the keyboard focus in `window`'s thread to `target` (null: to no
// window) as a plain SetFocus in that thread would, the way the dialog
// manager moves it when a dialog is activated: no button becomes the
// default. False when the thread's input could not be reached.
bool PutFocus(HWND window, HWND target);

// Waits until `window` has closed (hidden or destroyed).
bool WaitUntilGone(HWND window, DWORD timeoutMs = kWaitMs);

// The window as it shows on the screen, as a 24-bit BMP file.
bool SaveWindowImage(HWND window, const std::string &path);
