// The Win32 window services on real dialogs: the templates from the
// resources, run modally by the dialog manager, with their real controls.
// Needs a display (the test runs under Xvfb when none is set).
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/dialog/font.h"
#include "platform/dialog/window.h"
#include "resources/templates.h"

namespace {

// What the current test does once its dialog is open and running; the
// dialog then ends with the result the step returns. The step runs from the
// dialog's message loop, as a command would.
std::function<intptr_t(Window)> g_onOpen;
// Messages from WM_APP up are left to the program, so this one does not collide with those of the
// system or the controls.
const unsigned kStep = WM_APP + 1;

// The step is posted from WM_INITDIALOG instead of being called there, because the dialog is not
// yet shown and its message loop is not yet running. Returning 0 leaves other messages to the
// dialog manager.
intptr_t DIALOG_CALL OpenAndEnd(Window dialog, unsigned message, uintptr_t, intptr_t) {
    if (message == WM_INITDIALOG)
        PostMessageA(reinterpret_cast<HWND>(dialog), kStep, 0, 0);
    if (message == kStep) {
        std::function<intptr_t(Window)> step = g_onOpen; // a nested run replaces it
        // Whatever the step returns becomes the result of RunDialog, and so of RunTemplate.
        EndDialogWith(dialog, step(dialog));
    }
    return 0;
}

// Runs one dialog with its step and returns only after the dialog has ended, so a step may capture
// the caller's locals by reference. The outer step is saved and put back, which lets a step open a
// dialog of its own.
intptr_t RunTemplate(int templateId, Window owner, std::function<intptr_t(Window)> onOpen) {
    std::function<intptr_t(Window)> outer = g_onOpen;
    g_onOpen = std::move(onOpen);
    intptr_t result = RunDialog(templateId, owner, OpenAndEnd);
    g_onOpen = outer;
    return result;
}

HWND Hwnd(Window window) { return reinterpret_cast<HWND>(window); }

// Reads a control with the plain Windows call, so that the services which set texts are checked
// independently. Texts are cut at 1023 bytes.
std::string ItemText(Window dialog, int id) {
    char text[1024];
    GetDlgItemTextA(Hwnd(dialog), id, text, sizeof text);
    return text;
}

TEST(Win32Window, DialogsRunModallyAndNest) {
    // The inner dialog ends with 2 and the outer with 17, so a result handed to the wrong run
    // would show.
    ASSERT_EQ(RunTemplate(IDD_MAIN, nullptr,
                  [](Window main) {
                      // The log window, owned by the main window, which
                      // takes no input while it is open.
                      intptr_t inner = RunTemplate(IDD_LOG, main, [main](Window log) {
                          EXPECT_FALSE(IsWindowEnabled(Hwnd(main)));
                          // For a window that is owned and not a child, GetParent gives the owner.
                          EXPECT_EQ(GetParent(Hwnd(log)), Hwnd(main));
                          return 2;
                      });
                      EXPECT_EQ(inner, 2);
                      EXPECT_TRUE(IsWindowEnabled(Hwnd(main)));
                      return 17;
                  }),
              17);
    EXPECT_EQ(RunTemplate(IDD_ABOUT, nullptr, [](Window) { return 2; }), 2);
    EXPECT_EQ(RunDialog(999, nullptr, OpenAndEnd), -1) << "no such template";
}

TEST(Win32Window, SortedListKeepsDuplicatesAndReportsWhatFits) {
    // Steps use EXPECT only: the ASSERT macros return without a value, which a function returning
    // a result does not allow.
    RunTemplate(IDD_MAIN, nullptr, [](Window d) {
        EXPECT_EQ(ListCount(d, IDC_FILELIST), 0);
        EXPECT_EQ(ListSelected(d, IDC_FILELIST), -1);
        for (const char *path : {"C:\\c.txt", "C:\\a.txt", "C:\\b.txt", "C:\\a.txt"})
            ListAdd(d, IDC_FILELIST, path);
        EXPECT_EQ(ListCount(d, IDC_FILELIST), 4);
        const char *sorted[] = {"C:\\a.txt", "C:\\a.txt", "C:\\b.txt", "C:\\c.txt"};
        char text[260];
        for (int i = 0; i < 4; ++i) {
            // The length leaves out the NUL: "C:\a.txt" is 8 bytes and needs a buffer of 9.
            EXPECT_EQ(ListGetText(d, IDC_FILELIST, i, text, sizeof text), 8);
            EXPECT_STREQ(text, sorted[i]);
        }
        // Exactly the room for the text and its NUL, and one byte less.
        EXPECT_EQ(ListGetText(d, IDC_FILELIST, 0, text, 9), 8);
        strcpy(text, "stale");
        // A text that does not fit is not cut: the call gives -1 and empties the buffer, so no
        // caller can mistake part of a path for a whole one.
        EXPECT_EQ(ListGetText(d, IDC_FILELIST, 0, text, 8), -1);
        EXPECT_STREQ(text, "");
        strcpy(text, "stale");
        EXPECT_EQ(ListGetText(d, IDC_FILELIST, 4, text, sizeof text), -1);
        EXPECT_STREQ(text, "");

        ListDelete(d, IDC_FILELIST, -1); // nothing selected: nothing goes
        EXPECT_EQ(ListCount(d, IDC_FILELIST), 4);
        // Index 2 is b.txt; c.txt then moves up from 3 to 2.
        ListDelete(d, IDC_FILELIST, 2);
        EXPECT_EQ(ListCount(d, IDC_FILELIST), 3);
        EXPECT_EQ(ListGetText(d, IDC_FILELIST, 2, text, sizeof text), 8);
        EXPECT_STREQ(text, "C:\\c.txt");
        SendDlgItemMessageA(Hwnd(d), IDC_FILELIST, LB_SETCURSEL, 1, 0);
        EXPECT_EQ(ListSelected(d, IDC_FILELIST), 1);
        return 2;
    });
}

TEST(Win32Window, ListTextsInShiftJisAndAtThePathLimit) {
    RunTemplate(IDD_MAIN, nullptr, [](Window d) {
        // 259 bytes, with double-byte characters whose second byte is 0x5C.
        std::string longPath = "C:\\表\\ソ";
        // The start is 8 bytes and each round adds 2, so the loop stops at 256. The extension
        // makes 260, and the resize drops its last letter to leave 259, the longest path that fits
        // in MAX_PATH with its NUL.
        while (longPath.size() < 255)
            longPath += "表";
        longPath += ".txt";
        longPath.resize(259, 'x');
        ListAdd(d, IDC_FILELIST, longPath.c_str());
        ListAdd(d, IDC_FILELIST, "C:\\日本語.txt");
        char text[PATH_BUFFER];
        int found = 0;
        for (int i = 0; i < ListCount(d, IDC_FILELIST); ++i) {
            int length = ListGetText(d, IDC_FILELIST, i, text, sizeof text);
            EXPECT_GT(length, 0);
            EXPECT_EQ(static_cast<size_t>(length), strlen(text));
            // Each entry that matches either path adds one, so the test does not depend on how the
            // list sorts Japanese text.
            found += text == longPath || std::string(text) == "C:\\日本語.txt";
        }
        EXPECT_EQ(found, 2);
        return 2;
    });
}

TEST(Win32Window, DropDownKeepsInsertOrder) {
    RunTemplate(IDD_MAIN, nullptr, [](Window d) {
        ComboSelect(d, IDC_SERVERLIST, 0); // empty: nothing to select
        EXPECT_EQ(ComboSelected(d, IDC_SERVERLIST), -1);
        ComboInsert(d, IDC_SERVERLIST, 0, "Beta");
        ComboInsert(d, IDC_SERVERLIST, 1, "");
        ComboInsert(d, IDC_SERVERLIST, 2, "サーバー");
        // Inserting at 0 pushes the three earlier entries down by one, which puts the Japanese
        // name at 3.
        ComboInsert(d, IDC_SERVERLIST, 0, "Alpha");
        EXPECT_EQ(ComboSelected(d, IDC_SERVERLIST), -1);
        ComboSelect(d, IDC_SERVERLIST, 3);
        EXPECT_EQ(ComboSelected(d, IDC_SERVERLIST), 3);
        const char *order[] = {"Alpha", "Beta", "", "サーバー"};
        char text[256];
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(ComboGetText(d, IDC_SERVERLIST, i, text, sizeof text),
                      static_cast<int>(strlen(order[i])));
            EXPECT_STREQ(text, order[i]);
        }
        // The name is 8 bytes in Shift-JIS, so a buffer of 8 has no room for the NUL and the call
        // fails as it does for the list.
        EXPECT_EQ(ComboGetText(d, IDC_SERVERLIST, 3, text, 8), -1);
        EXPECT_STREQ(text, "");
        EXPECT_EQ(ComboGetText(d, IDC_SERVERLIST, 9, text, sizeof text), -1);
        return 2;
    });
}

TEST(Win32Window, ButtonsCheckBoxAndTexts) {
    RunTemplate(IDD_MAIN, nullptr, [](Window d) {
        EXPECT_EQ(IsButtonChecked(d, IDC_BACKUP), 0);
        CheckButton(d, IDC_BACKUP);
        EXPECT_NE(IsButtonChecked(d, IDC_BACKUP), 0);
        CheckButton(d, IDC_BACKUP); // ticking twice leaves it ticked
        EXPECT_NE(IsButtonChecked(d, IDC_BACKUP), 0);

        EnableControl(d, IDC_START, 0);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(Hwnd(d), IDC_START)));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(Hwnd(d), IDC_QUIT)));
        EnableControl(d, IDC_START, 1);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(Hwnd(d), IDC_START)));

        // The template's text has a full-width colon and the new one a plain colon, so the two
        // differ in more than the number.
        EXPECT_EQ(ItemText(d, IDC_COUNTLABEL), "登録数：0");
        SetControlText(d, IDC_COUNTLABEL, "登録数:3");
        EXPECT_EQ(ItemText(d, IDC_COUNTLABEL), "登録数:3");
        return 2;
    });
}

TEST(Win32Window, LogEditTakesALongText) {
    std::string log;
    while (log.size() < 200000)
        log += "1\tC:\\日本語\\ファイル.txt\r\n";
    RunTemplate(IDD_LOG, nullptr, [&log](Window d) {
        SetControlText(d, IDC_LOGTEXT, log.c_str());
        HWND edit = GetDlgItem(Hwnd(d), IDC_LOGTEXT);
        std::string back(log.size() + 1, '\0');
        // The buffer has one byte more than the log for the NUL, and the returned length, which
        // leaves the NUL out, then trims it off.
        int got = GetWindowTextA(edit, back.data(), static_cast<int>(back.size()));
        back.resize(got > 0 ? got : 0);
        EXPECT_EQ(back.size(), log.size());
        // Compared as a truth value so that a mismatch does not print both 200,000-byte texts.
        EXPECT_TRUE(back == log);
        return 2;
    });
}

TEST(Win32Window, FontGoesToTheTexts) {
    // Height, width, weight and italic are all set away from zero, so a field lost on the way to
    // the LOGFONT shows in the checks below.
    FontRequest request = {20, 15, 0, 0, FW_BOLD, 1, 0, 0, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, PROOF_QUALITY, FIXED_PITCH | FF_MODERN,
                           "ＭＳ ゴシック"};
    FontHandle font = CreateDisplayFont(&request);
    ASSERT_NE(font, nullptr);
    LOGFONTA made = {};
    ASSERT_GT(GetObjectA(reinterpret_cast<HFONT>(font), sizeof made, &made), 0);
    EXPECT_EQ(made.lfHeight, 20);
    EXPECT_EQ(made.lfWidth, 15);
    EXPECT_EQ(made.lfWeight, FW_BOLD);
    EXPECT_EQ(made.lfItalic, 1);
    EXPECT_EQ(made.lfCharSet, SHIFTJIS_CHARSET);
    EXPECT_EQ(made.lfQuality, PROOF_QUALITY);
    EXPECT_EQ(made.lfPitchAndFamily, FIXED_PITCH | FF_MODERN);
    EXPECT_STREQ(made.lfFaceName, "ＭＳ ゴシック");

    RunTemplate(IDD_ABOUT, nullptr, [font](Window d) {
        for (int id : {IDC_ABOUT_NAME, IDC_ABOUT_VERSION, IDC_ABOUT_CREDIT}) {
            SetControlFont(d, id, font);
            EXPECT_EQ(SendDlgItemMessageA(Hwnd(d), id, WM_GETFONT, 0, 0),
                      reinterpret_cast<LRESULT>(font));
        }
        // A control that was not given the font must keep its own.
        EXPECT_NE(SendDlgItemMessageA(Hwnd(d), IDC_QUIT, WM_GETFONT, 0, 0),
                  reinterpret_cast<LRESULT>(font));
        return 2;
    });
    // Controls keep the handle without owning the font, so it is released only after the dialog
    // has closed.
    ReleaseFont(font);
    EXPECT_EQ(GetObjectA(reinterpret_cast<HFONT>(font), sizeof made, &made), 0) << "released";
}

// Waits for the message box, reads it and clicks OK, as a user would.
struct ErrorBoxReader {
    std::string caption, text;
    // Means that a box was seen with OK as its only visible button, not merely that a box
    // appeared.
    bool found = false;
    std::thread thread;

    // The message box blocks the thread that opens it, so a second thread has to read and close
    // it. That thread writes the members above, which are declared before it and therefore exist
    // when it starts. It gives up after 200 tries of 50 ms, about 10 seconds.
    ErrorBoxReader()
        : thread([this] {
              for (int tries = 0; tries < 200 && !found; ++tries) {
                  // #32770 is the window class of dialogs, message boxes included. The search
                  // covers all top-level windows, so another dialog titled "Error" on the same
                  // display would be taken for this one.
                  HWND box = FindWindowA("#32770", "Error");
                  if (box && IsWindowVisible(box)) {
                      char buffer[512];
                      GetWindowTextA(box, buffer, sizeof buffer);
                      caption = buffer;
                      // 0xFFFF is the id of the message box's text control.
                      GetDlgItemTextA(box, 0xFFFF, buffer, sizeof buffer);
                      text = buffer;
                      // A button may exist and be hidden, so being visible is what counts.
                      auto shown = [box](int id) {
                          HWND button = GetDlgItem(box, id);
                          return button && IsWindowVisible(button);
                      };
                      found = shown(IDOK) && !shown(IDCANCEL) && !shown(IDYES) && !shown(IDNO);
                      PostMessageA(box, WM_COMMAND, IDOK, 0);
                      return;
                  }
                  Sleep(50);
              }
          }) {}
    ~ErrorBoxReader() {
        // The test joins the thread itself before reading the results; this covers leaving the
        // scope earlier, since destroying a running std::thread ends the program.
        if (thread.joinable())
            thread.join();
    }
};

TEST(Win32Window, ErrorBoxIsModalWithCaptionErrorAndOk) {
    RunTemplate(IDD_MAIN, nullptr, [](Window d) {
        ErrorBoxReader reader;
        // Returns only once the box is closed, so the reader must already be running.
        ShowErrorBox(d, "FName\r\nCreateFile 関数が失敗しました");
        // Until the thread has ended it may still be writing the results, so they are read only
        // after the join.
        reader.thread.join();
        EXPECT_EQ(reader.caption, "Error");
        EXPECT_EQ(reader.text, "FName\r\nCreateFile 関数が失敗しました");
        EXPECT_TRUE(reader.found) << "one OK button";
        return 2;
    });
}

} // namespace
