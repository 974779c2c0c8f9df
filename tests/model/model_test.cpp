// The model dialog manager: dialogs from the templates, the controls'
// rules, user actions and when they are refused, nesting, drops, fonts.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dialog/drop.h"
#include "platform/dialog/font.h"
#include "platform/dialog/model/model.h"
#include "platform/dialog/model/scripted.h"
#include "platform/dialog/window.h"

namespace {

// One message as the handler received it. It holds the template's number instead of a pointer to
// the dialog, so a test can read the list after the dialog has closed.
struct Sent {
    int dialog; // template number
    unsigned message;
    uintptr_t wParam;
    intptr_t lParam;
};

// Global because the handler is a plain function with no place for test data. SetUp clears it; a
// test that runs several dialogs in turn clears it between them.
std::vector<Sent> g_sent;
// What the test handler does beyond recording, for the test at hand.
std::function<void(Window, unsigned, uintptr_t)> g_react;

// Records every message; ends its dialog with 2 on command 2, as all three
// of the system's dialogs do.
intptr_t DIALOG_CALL TestHandler(Window window, unsigned message, uintptr_t wParam,
                                 intptr_t lParam) {
    // Recorded before g_react runs, so when a reaction opens a nested dialog, the command that
    // opened it stands ahead of the nested dialog's messages.
    g_sent.push_back({DialogFromWindow(window)->tmpl->id, message, wParam, lParam});
    if (g_react)
        g_react(window, message, wParam);
    // The reaction has already run by now, so it sees command 2 while the dialog is still open.
    if (message == WM_COMMAND && COMMAND_ID(wParam) == 2)
        EndDialogWith(window, 2);
    // Returning 0 for WM_CLOSE too leaves that message to the dialog manager, which then sends
    // command 2.
    return 0;
}

// Packs wParam as WM_COMMAND carries it: the notification code in the high word, the control's
// number in the low one. Command(1003, 1) is 65536 + 1003 = 66539. The number must not be
// negative, since -1 would set every bit of the code as well.
uintptr_t Command(int id, unsigned code = 0) { return (uintptr_t(code) << 16) | unsigned(id); }

// Runs dialogs against the scripted front end with TestHandler as their handler. Googletest builds
// a new fixture for each test, so ui starts fresh, but g_sent and g_react are globals and have to
// be reset here.
class Model : public ::testing::Test {
protected:
    void SetUp() override {
        g_sent.clear();
        g_react = nullptr;
    }
    // Reactions often capture a test's locals by reference, and those are gone by now, so the
    // function is dropped first. A dialog or message box left open would be shared state that
    // carries over into the next test.
    void TearDown() override {
        g_react = nullptr;
        EXPECT_TRUE(OpenDialogs().empty());
        EXPECT_FALSE(MessageBoxOpen());
    }
    // Runs `templateId` with `action` as the user; the action needs not
    // close it: Esc does afterwards.
    intptr_t Run(int templateId, std::function<void(ModelDialog &)> action) {
        // The Esc is skipped for an ended dialog, which would refuse it. Otherwise it adds a
        // command 2 at the end of g_sent, which the tests count as the last message.
        ui.OnDialog(templateId, [action](ModelDialog &d) {
            action(d);
            if (!d.ended)
                UserPressEscape(d);
        });
        // Returns after the dialog has ended, so the messages recorded are complete by then. The
        // result is 2 when the dialog ends on command 2.
        return RunDialog(templateId, nullptr, TestHandler);
    }
    // Messages sent after the opening.
    std::vector<Sent> AfterInit() const {
        // Leaves out WM_INITDIALOG from every dialog, nested ones included, and keeps the order of
        // the rest.
        std::vector<Sent> rest;
        for (const Sent &s : g_sent)
            if (s.message != WM_INITDIALOG)
                rest.push_back(s);
        return rest;
    }
    // Reads the entries back through the public getters and checks each returned length against
    // the text. The control must exist, as it is used without a null check, and an entry must be
    // shorter than 300 bytes to fit.
    std::vector<std::string> Items(Window w, int id) {
        std::vector<std::string> items;
        char buffer[300];
        // The two kinds have separate getters, so the control's kind picks which one to call.
        bool list = DialogFromWindow(w)->control(id)->kind == CONTROL_LISTBOX;
        int n = int(DialogFromWindow(w)->control(id)->items.size());
        for (int i = 0; i < n; ++i) {
            int len = list ? ListGetText(w, id, i, buffer, sizeof buffer)
                           : ComboGetText(w, id, i, buffer, sizeof buffer);
            EXPECT_EQ(len, int(strlen(buffer)));
            items.push_back(buffer);
        }
        return items;
    }

    ScriptedFrontEnd ui;
};

// ---- dialogs from the templates

struct ExpectedControl {
    // -1 stands for a control without a number of its own; several statics in one dialog share it.
    int id;
    ControlKind kind;
    const char *text; // null: not checked here (left to the program's maker)
};

struct ExpectedDialog {
    int id;
    const char *caption;
    // Compared index by index, so the order here has to be the template's order.
    std::vector<ExpectedControl> controls;
};

TEST_F(Model, DialogsAreBuiltFromTheTemplatesInTemplateOrder) {
    const ExpectedDialog dialogs[] = {
        {IDD_MAIN,
         "Sivrane",
         {{1, CONTROL_DEFPUSHBUTTON, "置換開始(&G)"},
          {2, CONTROL_PUSHBUTTON, "終了(&X)"},
          {1000, CONTROL_PUSHBUTTON, "About(&A)"},
          {1001, CONTROL_PUSHBUTTON, "削除(&D)"},
          {1002, CONTROL_PUSHBUTTON, "追加(&T)"},
          {1003, CONTROL_LISTBOX, ""},
          {1004, CONTROL_COMBOBOX, ""},
          {1005, CONTROL_CHECKBOX, "バックアップを作成する(&B)"},
          {1006, CONTROL_STATIC, "登録数：0"},
          {-1, CONTROL_STATIC, "サーバー名(&S)"},
          {-1, CONTROL_STATIC, "置き換えするファイル(&L)"}}},
        {IDD_ABOUT,
         "Sivrane情報",
         {{2, CONTROL_PUSHBUTTON, "OK"},
          {1007, CONTROL_STATIC, "Sivrane"},
          {1009, CONTROL_STATIC, nullptr},
          {1008, CONTROL_STATIC, "Ver1.0.0"}}},
        {IDD_LOG,
         "処理ファイル",
         {{2, CONTROL_PUSHBUTTON, "OK"},
          {-1, CONTROL_STATIC, "置換結果ログ"},
          {1012, CONTROL_EDIT, ""}}},
    };
    for (const ExpectedDialog &want : dialogs) {
        SCOPED_TRACE(want.id);
        g_sent.clear();
        // Set inside the script and compared with null afterwards. Without it, a script that never
        // ran would leave all the checks in it unmade and the test could still pass.
        const ModelDialog *seen = nullptr;
        intptr_t result = Run(want.id, [&](ModelDialog &d) {
            seen = &d;
            // A failed ASSERT leaves just this lambda, not the test; Run then still sends Esc, so
            // the dialog closes.
            ASSERT_EQ(OpenDialogs().size(), 1u);
            EXPECT_EQ(OpenDialogs()[0], &d);
            EXPECT_EQ(d.tmpl->id, want.id);
            EXPECT_STREQ(d.tmpl->caption, want.caption);
            EXPECT_EQ(d.owner, nullptr);
            EXPECT_EQ(d.handler, &TestHandler);
            EXPECT_FALSE(d.acceptsDrops);
            ASSERT_EQ(d.controls.size(), want.controls.size());
            for (size_t i = 0; i < want.controls.size(); ++i) {
                SCOPED_TRACE(i);
                const ModelControl &c = d.controls[i];
                // Each control points at its entry in the dialog's own template, not at a copy.
                EXPECT_EQ(c.tmpl, &d.tmpl->controls[i]);
                EXPECT_EQ(c.id, want.controls[i].id);
                EXPECT_EQ(c.kind, want.controls[i].kind);
                if (want.controls[i].text) {
                    EXPECT_EQ(c.text, want.controls[i].text);
                } else {
                    EXPECT_FALSE(c.text.empty());
                }
                EXPECT_TRUE(c.enabled);
                EXPECT_FALSE(c.checked);
                EXPECT_TRUE(c.items.empty());
                EXPECT_EQ(c.selected, -1);
                EXPECT_EQ(c.font, nullptr);
            }
            // The first control with a number; statics without one are not found by it.
            EXPECT_EQ(d.control(2)->kind, CONTROL_PUSHBUTTON);
            // A number that no control has gives null, so callers that are not sure of a number
            // must check.
            EXPECT_EQ(d.control(4711), nullptr);
        });
        EXPECT_EQ(result, 2);
        EXPECT_NE(seen, nullptr);
        EXPECT_TRUE(OpenDialogs().empty());
    }
    // The front end saw each dialog once, in the order of the table above.
    EXPECT_EQ(ui.opened, (std::vector<int>{101, 102, 105}));
    EXPECT_TRUE(ui.problems.empty());
}

TEST_F(Model, InitDialogComesFirstAndCommandsCarryTheControlNumber) {
    Run(IDD_MAIN, [&](ModelDialog &d) {
        ASSERT_EQ(g_sent.size(), 1u); // before the front end shows anything
        EXPECT_EQ(g_sent[0].message, unsigned(WM_INITDIALOG));
        EXPECT_EQ(g_sent[0].wParam, 0u);
        EXPECT_EQ(g_sent[0].lParam, 0);
        EXPECT_TRUE(UserClick(d, 1000));
    });
    auto rest = AfterInit();
    // The click and the Esc that Run adds.
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].message, unsigned(WM_COMMAND));
    EXPECT_EQ(rest[0].wParam, Command(1000)); // BN_CLICKED is 0 in the high word
    EXPECT_EQ(rest[0].lParam, 0);
    EXPECT_EQ(rest[1].wParam, Command(2));
}

// EndDialogWith already works during WM_INITDIALOG: RunDialog returns the given 7 without handing
// the dialog to the front end.
TEST_F(Model, ADialogEndedWhileItOpensIsNeverShown) {
    g_react = [](Window w, unsigned message, uintptr_t) {
        if (message == WM_INITDIALOG)
            EndDialogWith(w, 7);
    };
    EXPECT_EQ(RunDialog(IDD_ABOUT, nullptr, TestHandler), 7);
    EXPECT_TRUE(ui.opened.empty());
    EXPECT_TRUE(ui.problems.empty());
}

TEST_F(Model, RunDialogFailsWithoutTemplateOrFrontEnd) {
    EXPECT_EQ(RunDialog(4711, nullptr, TestHandler), -1);
    {
        // The front end is a global setting, so it is saved and put back before the test goes on.
        FrontEnd *mine = GetFrontEnd();
        SetFrontEnd(nullptr);
        EXPECT_EQ(RunDialog(IDD_ABOUT, nullptr, TestHandler), -1);
        SetFrontEnd(mine);
    }
    // Both failures come before the handler is called; it does not even get WM_INITDIALOG.
    EXPECT_TRUE(g_sent.empty());
    EXPECT_TRUE(ui.opened.empty());
}

// ---- nesting and refused input

TEST_F(Model, NestedDialogsTakeInputOnlyInTheInnermost) {
    // The inner dialog is run from within the outer one's handler, so the calls nest: UserClick on
    // 1000, TestHandler, RunDialog, the inner script. Input is tried on the outer dialog at the
    // deepest point, where it must be refused without a message.
    intptr_t innerResult = 0;
    g_react = [&](Window w, unsigned message, uintptr_t wParam) {
        if (message == WM_COMMAND && COMMAND_ID(wParam) == 1000)
            innerResult = RunDialog(IDD_ABOUT, w, TestHandler);
    };
    ModelDialog *outer = nullptr;
    bool innerSawItsOwner = false;
    ui.OnDialog(IDD_ABOUT, [&](ModelDialog &inner) {
        ASSERT_EQ(OpenDialogs().size(), 2u);
        EXPECT_EQ(OpenDialogs()[0], outer);
        EXPECT_EQ(OpenDialogs()[1], &inner);
        innerSawItsOwner = inner.owner == outer;
        size_t before = g_sent.size();
        // Set directly so that the drop below is refused because of the nesting, and not because
        // the dialog takes no drops.
        outer->acceptsDrops = true;
        EXPECT_FALSE(UserClick(*outer, 2));
        EXPECT_FALSE(UserClick(*outer, 1005));
        // A check box toggles before its command goes out, so a refusal has to come before the
        // toggle as well.
        EXPECT_FALSE(outer->control(1005)->checked);
        EXPECT_FALSE(UserPressEnter(*outer));
        EXPECT_FALSE(UserPressEscape(*outer));
        EXPECT_FALSE(UserCloseBox(*outer));
        EXPECT_FALSE(UserDropFiles(*outer, {"/a"}));
        EXPECT_EQ(g_sent.size(), before);
        EXPECT_TRUE(UserClick(inner, 2));
    });
    // Scripted without Run, so no Esc follows and the script has to close the dialog itself.
    ui.OnDialog(IDD_MAIN, [&](ModelDialog &d) {
        outer = &d;
        EXPECT_TRUE(UserClick(d, 1000));
        // The click returns once the About box has closed again.
        EXPECT_EQ(ui.opened, (std::vector<int>{101, 102}));
        EXPECT_EQ(OpenDialogs().size(), 1u);
        EXPECT_EQ(innerResult, 2);
        EXPECT_TRUE(UserClick(d, 2));
    });
    EXPECT_EQ(RunDialog(IDD_MAIN, nullptr, TestHandler), 2);
    EXPECT_TRUE(innerSawItsOwner);
    EXPECT_TRUE(ui.problems.empty());
}

// A refused action returns false, sends nothing and changes nothing, whether the control is
// disabled, missing or of a kind that a click does nothing to.
TEST_F(Model, DisabledMissingAndInertControlsRefuseClicks) {
    Run(IDD_MAIN, [&](ModelDialog &d) {
        Window w = d.window();
        EnableControl(w, 1002, 0);
        EXPECT_FALSE(d.control(1002)->enabled);
        EXPECT_FALSE(UserClick(d, 1002));
        EnableControl(w, 1005, 0);
        EXPECT_FALSE(UserClick(d, 1005));
        EXPECT_FALSE(d.control(1005)->checked);
        EXPECT_FALSE(UserClick(d, 4711));
        EXPECT_FALSE(UserClick(d, 1006)); // a static text sends nothing
        EXPECT_FALSE(UserClick(d, 1003)); // neither does clicking the list itself
        EXPECT_TRUE(AfterInit().empty());
        // Enabling the button again makes the same click work, so the refusal came from the
        // disabled state alone.
        EnableControl(w, 1002, 1);
        EXPECT_TRUE(UserClick(d, 1002));
        // The entry makes index 0 valid, which leaves the disabled list as the one reason for the
        // refusals below.
        ListAdd(w, 1003, "x");
        EnableControl(w, 1003, 0);
        EXPECT_FALSE(UserSelectItem(d, 1003, 0));
        EXPECT_FALSE(UserDoubleClickItem(d, 1003, 0));
        EXPECT_EQ(d.control(1003)->selected, -1);
    });
    auto rest = AfterInit();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].wParam, Command(1002));
    EXPECT_EQ(rest[1].wParam, Command(2));
}

// The dialog object can still be read after its end, until the script returns. Run sees the ended
// flag and sends no Esc, which is why a single message is left.
TEST_F(Model, AnEndedDialogTakesNoFurtherInput) {
    Run(IDD_MAIN, [&](ModelDialog &d) {
        EXPECT_TRUE(UserClick(d, 2));
        EXPECT_TRUE(d.ended);
        EXPECT_FALSE(UserClick(d, 1000));
        EXPECT_FALSE(UserPressEscape(d));
    });
    EXPECT_EQ(AfterInit().size(), 1u);
}

TEST_F(Model, NothingTakesInputWhileAMessageBoxOrTheOpenFileDialogIsOpen) {
    g_react = [](Window w, unsigned message, uintptr_t wParam) {
        if (message != WM_COMMAND)
            return;
        if (COMMAND_ID(wParam) == 1000)
            ShowErrorBox(w, "boom");
        if (COMMAND_ID(wParam) == 1002) {
            OpenFileQuestion question = {};
            RunOpenFileDialog(&question);
        }
    };
    int refused = 0;
    // Tries seven actions and counts the refusals. The sum uses + and not a logical operator, so
    // each action is really attempted even after one has been accepted.
    auto tryAll = [&](ModelDialog &d) {
        size_t before = g_sent.size();
        refused += !UserClick(d, 2) + !UserClick(d, 1005) + !UserPressEnter(d) +
                   !UserPressEscape(d) + !UserCloseBox(d) + !UserDropFiles(d, {"/a"});
        // The program may still change controls while input is blocked. The entry gives the
        // selection below a valid index to be refused on.
        ListAdd(d.window(), 1003, "x");
        refused += !UserSelectItem(d, 1003, 0);
        EXPECT_EQ(g_sent.size(), before);
    };
    ModelDialog *main = nullptr;
    ui.onMessage = [&](const ShownMessage &m) {
        EXPECT_TRUE(MessageBoxOpen());
        EXPECT_EQ(m.ownerTemplate, IDD_MAIN);
        tryAll(*main);
    };
    ui.onOpenFile = [&](const OpenFileQuestion &) {
        // The file dialog blocks input without counting as a message box, so MessageBoxOpen alone
        // does not tell whether input is taken.
        EXPECT_FALSE(MessageBoxOpen());
        tryAll(*main);
        return 0;
    };
    Run(IDD_MAIN, [&](ModelDialog &d) {
        main = &d;
        // Without this the drops would be refused anyway and would say nothing about the open box.
        AcceptDroppedFiles(d.window());
        EXPECT_TRUE(UserClick(d, 1000));
        EXPECT_FALSE(MessageBoxOpen());
        EXPECT_TRUE(UserClick(d, 1002));
        EXPECT_TRUE(UserClick(d, 1005)); // input works again afterwards
    });
    // Seven refusals under the message box and seven under the file dialog.
    EXPECT_EQ(refused, 14);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "boom");
    EXPECT_EQ(ui.messages[0].caption, "Error");
}

// ---- keys and the close box

TEST_F(Model, EnterEscapeAndCloseBoxSendTheirCommands) {
    struct Case {
        int dialog;
        // A std::function so that the table can hold the user actions directly; each is called
        // with the open dialog.
        std::function<bool(ModelDialog &)> act;
        bool disableButton2;
        int command; // 0: nothing sent, the action refused
    };
    const Case cases[] = {
        {IDD_MAIN, UserPressEnter, false, 1},  // the default push button
        {IDD_ABOUT, UserPressEnter, false, 1}, // no default button: IDOK all the same
        {IDD_LOG, UserPressEnter, false, 1},
        {IDD_MAIN, UserPressEscape, false, 2},
        {IDD_MAIN, UserCloseBox, false, 2},
        {IDD_ABOUT, UserPressEscape, true, 2}, // whatever the state of button 2
        {IDD_LOG, UserCloseBox, true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dialog << " expects " << c.command);
        g_sent.clear();
        Run(c.dialog, [&](ModelDialog &d) {
            if (c.disableButton2)
                EnableControl(d.window(), 2, 0);
            EXPECT_TRUE(c.act(d));
        });
        auto rest = AfterInit();
        // The close box asks the handler first (WM_CLOSE); left to the
        // dialog manager, it becomes command 2.
        size_t at = 0;
        // Asks the std::function for the plain function pointer it holds, which tells the close
        // box rows from the others. The result is null if something else is stored, hence the
        // check before it is read.
        auto *action = c.act.target<bool (*)(ModelDialog &)>();
        if (action && *action == UserCloseBox) {
            ASSERT_GE(rest.size(), 1u);
            EXPECT_EQ(rest[0].message, unsigned(WM_CLOSE));
            at = 1;
        }
        // At least, not exactly: Enter's command 1 does not end the dialog, so Run's Esc adds a
        // command 2 behind it.
        ASSERT_GE(rest.size(), at + 1);
        EXPECT_EQ(rest[at].message, unsigned(WM_COMMAND));
        EXPECT_EQ(rest[at].wParam, Command(c.command));
    }
}

// A handler busy with a long command lets the front end draw: meanwhile
// the user's clicks, keys and drops go nowhere, and only the close box
// reaches the handler, as WM_CLOSE; a title set meanwhile shows at once.
TEST_F(Model, WhileAHandlerIsBusyOnlyTheCloseBoxReachesIt) {
    std::vector<unsigned> busyMessages;
    // Keeps the reaction from starting the long command a second time, and marks which messages
    // arrive during it. Command 1000 itself is not in busyMessages, because the flag is still
    // false when it comes.
    bool busy = false;
    g_react = [&](Window w, unsigned message, uintptr_t wParam) {
        if (busy)
            busyMessages.push_back(message);
        if (message == WM_COMMAND && COMMAND_ID(wParam) == 1000 && !busy) {
            busy = true;
            SetDialogTitle(w, "busy 1/2");
            // Calls onKeepAlive before it returns, so the checks there run in the middle of the
            // handler.
            KeepDialogsAlive(w);
            busy = false;
        }
    };
    int alive = 0;
    ui.onKeepAlive = [&](ModelDialog &d) {
        ++alive;
        EXPECT_TRUE(DialogsBusy());
        EXPECT_EQ(d.title, "busy 1/2");
        // Makes the dialog take drops, so that the refusal below is owed to the busy handler.
        AcceptDroppedFiles(d.window());
        EXPECT_FALSE(UserClick(d, 1002));
        EXPECT_FALSE(UserPressEnter(d));
        EXPECT_FALSE(UserPressEscape(d));
        EXPECT_FALSE(UserDropFiles(d, {"a"}));
        // This ends the dialog while the handler for command 1000 is still running. A handler that
        // keeps dialogs alive must therefore expect its own dialog to have ended when the call
        // returns.
        EXPECT_TRUE(UserCloseBox(d));
    };
    Run(IDD_MAIN, [&](ModelDialog &d) {
        EXPECT_EQ(d.title, "Sivrane");
        EXPECT_TRUE(UserClick(d, 1000));
        EXPECT_FALSE(DialogsBusy());
        EXPECT_TRUE(d.ended) << "by command 2, which the test handler ends on";
    });
    EXPECT_EQ(alive, 1);
    // The handler heard the close box, and then command 2, as its WM_CLOSE
    // was left to the dialog manager.
    EXPECT_EQ(busyMessages, (std::vector<unsigned>{WM_CLOSE, WM_COMMAND}));
}

// Unlike the dialogs without a default button, where Enter sends command 1 all the same, a
// disabled default button swallows the key.
TEST_F(Model, EnterDoesNothingWhenTheDefaultButtonIsDisabled) {
    Run(IDD_MAIN, [&](ModelDialog &d) {
        EnableControl(d.window(), 1, 0);
        EXPECT_FALSE(UserPressEnter(d));
        EXPECT_TRUE(AfterInit().empty());
    });
}

// ---- check box

TEST_F(Model, CheckBoxTogglesBeforeItsCommand) {
    std::vector<int> seenChecked;
    g_react = [&](Window w, unsigned message, uintptr_t wParam) {
        if (message == WM_COMMAND && COMMAND_ID(wParam) == 1005)
            seenChecked.push_back(IsButtonChecked(w, 1005));
    };
    Run(IDD_MAIN, [&](ModelDialog &d) {
        Window w = d.window();
        EXPECT_EQ(IsButtonChecked(w, 1005), 0);
        CheckButton(w, 1005);
        EXPECT_EQ(IsButtonChecked(w, 1005), 1);
        CheckButton(w, 1005); // ticks, never toggles
        EXPECT_EQ(IsButtonChecked(w, 1005), 1);
        EXPECT_TRUE(UserClick(d, 1005));
        EXPECT_TRUE(UserClick(d, 1005));
        // Ticking a push button is ignored, and asking for its state gives 0.
        CheckButton(w, 1000); // not a check box
        EXPECT_FALSE(d.control(1000)->checked);
        EXPECT_EQ(IsButtonChecked(w, 1000), 0);
    });
    EXPECT_EQ(seenChecked, (std::vector<int>{0, 1}));
}

// ---- the sorted list box

TEST_F(Model, ListBoxSortsLikeWindowsAndKeepsDuplicates) {
    Run(IDD_MAIN, [&](ModelDialog &d) {
        Window w = d.window();
        // '_' lies between 'Z' and 'a': it sorts before letters only when they fold.
        for (const char *text : {"b", "\x82\xa0", "B", "ab", "a", "_x", "A", "", "b"})
            ListAdd(w, 1003, text);
        // Letters compare without case first; among texts equal that way the capital comes first,
        // so "A" precedes "a" although it was added later. The last entry starts with byte 0x82
        // and sorts after ASCII, which a comparison of signed chars would get wrong.
        EXPECT_EQ(Items(w, 1003),
                  (std::vector<std::string>{"", "_x", "A", "a", "ab", "B", "b", "b", "\x82\xa0"}));
        EXPECT_EQ(ListCount(w, 1003), 9);
        EXPECT_EQ(ListSelected(w, 1003), -1);
        // The list functions do nothing on a control of another kind, and its count reads as 0.
        ListAdd(w, 1004, "not a list box");
        EXPECT_EQ(ListCount(w, 1004), 0);
        EXPECT_TRUE(d.control(1004)->items.empty());
    });
}

// The selection is kept as an index, so each insertion or deletion ahead of the chosen entry has
// to move it. Entry "d" goes from 1 to 2 when "a" is added, and back to 1 when "a" is deleted.
TEST_F(Model, ListBoxSelectionFollowsItsEntry) {
    Run(IDD_MAIN, [&](ModelDialog &d) {
        Window w = d.window();
        for (const char *text : {"b", "d", "f"})
            ListAdd(w, 1003, text);
        EXPECT_TRUE(UserSelectItem(d, 1003, 1)); // "d"
        ListAdd(w, 1003, "a");                   // before it
        EXPECT_EQ(ListSelected(w, 1003), 2);
        ListAdd(w, 1003, "d"); // an equal entry goes after the existing one
        EXPECT_EQ(ListSelected(w, 1003), 2);
        ListAdd(w, 1003, "z");
        EXPECT_EQ(ListSelected(w, 1003), 2); // a, b, [d], d, f, z

        // With six entries the valid indices are 0 to 5; -1 and 6 are ignored.
        ListDelete(w, 1003, -1);
        ListDelete(w, 1003, 6);
        EXPECT_EQ(ListCount(w, 1003), 6);
        ListDelete(w, 1003, 5); // after the selection
        EXPECT_EQ(ListSelected(w, 1003), 2);
        ListDelete(w, 1003, 0); // before it
        EXPECT_EQ(ListSelected(w, 1003), 1);
        EXPECT_EQ(Items(w, 1003), (std::vector<std::string>{"b", "d", "d", "f"}));
        // Deleting the chosen entry leaves nothing selected; the equal "d" that moves into its
        // place does not inherit the selection.
        ListDelete(w, 1003, 1); // the selected entry itself
        EXPECT_EQ(ListSelected(w, 1003), -1);
        EXPECT_EQ(Items(w, 1003), (std::vector<std::string>{"b", "d", "f"}));

        // Index 3 equals the count. A refused selection leaves the old state as it was.
        EXPECT_FALSE(UserSelectItem(d, 1003, 3));
        EXPECT_FALSE(UserSelectItem(d, 1003, -1));
        EXPECT_EQ(ListSelected(w, 1003), -1);
        // A double click also selects the entry but sends the one code 2, with no selection change
        // before it.
        EXPECT_TRUE(UserDoubleClickItem(d, 1003, 2));
        EXPECT_EQ(ListSelected(w, 1003), 2);
        EXPECT_FALSE(UserDoubleClickItem(d, 1004, 0)); // the drop-down has no double click
    });
    auto rest = AfterInit();
    // The selection, the double click and Run's Esc. Changes made by the program send no message.
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest[0].wParam, Command(1003, 1)); // LBN_SELCHANGE
    EXPECT_EQ(rest[1].wParam, Command(1003, 2)); // LBN_DBLCLK
}

// ---- the unsorted drop-down

TEST_F(Model, DropDownInsertsWhereToldAndSelectsOnlyWhatExists) {
    Run(IDD_MAIN, [&](ModelDialog &d) {
        Window w = d.window();
        ComboSelect(w, 1004, 0); // an empty list: nothing to select
        EXPECT_EQ(ComboSelected(w, 1004), -1);
        // Index -1 appends, and 0 to count inserts at that place. With three items, 4 and -2 are
        // ignored. "A" ends up last, since nothing is sorted here.
        ComboInsert(w, 1004, -1, "b");
        ComboInsert(w, 1004, 1, "c"); // index == count appends
        ComboInsert(w, 1004, 0, "a");
        ComboInsert(w, 1004, 4, "out of range");
        ComboInsert(w, 1004, -2, "out of range");
        ComboInsert(w, 1004, -1, "A");
        EXPECT_EQ(Items(w, 1004), (std::vector<std::string>{"a", "b", "c", "A"}));

        ComboSelect(w, 1004, 2);
        EXPECT_EQ(ComboSelected(w, 1004), 2);
        // Index 4 equals the count, so it and -2 are refused and the selection stays at 2. Unlike
        // -2, the -1 further down is a valid request and clears it.
        ComboSelect(w, 1004, 4);
        ComboSelect(w, 1004, -2);
        EXPECT_EQ(ComboSelected(w, 1004), 2);
        ComboInsert(w, 1004, 0, "first"); // the selected item keeps its selection
        EXPECT_EQ(ComboSelected(w, 1004), 3);
        ComboSelect(w, 1004, -1);
        EXPECT_EQ(ComboSelected(w, 1004), -1);
        EXPECT_TRUE(UserSelectItem(d, 1004, 1));
        EXPECT_EQ(ComboSelected(w, 1004), 1);
        ComboInsert(w, 1003, -1, "not a drop-down");
        EXPECT_EQ(ListCount(w, 1003), 0);
    });
    auto rest = AfterInit();
    // The user's pick and Run's Esc; ComboSelect, called by the program, sends nothing.
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].wParam, Command(1004, 1)); // CBN_SELCHANGE
}

// Both getters return the length without the NUL, or -1 with an empty string when the entry is
// missing or does not fit whole. For "abcdef" a size of 7 gives 6, while 6 gives -1 and no
// shortened text.
TEST_F(Model, GetTextNeverWritesBeyondTheBuffer) {
    using GetText = int (*)(Window, int, int, char *, int);
    struct Case {
        GetText get;
        int id;
    };
    const Case cases[] = {{ListGetText, 1003}, {ComboGetText, 1004}};
    Run(IDD_MAIN, [&](ModelDialog &d) {
        Window w = d.window();
        ListAdd(w, 1003, "abcdef");
        ComboInsert(w, 1004, -1, "abcdef");
        for (const Case &c : cases) {
            SCOPED_TRACE(c.id);
            struct Try {
                int index, size, result;
                const char *text;
            };
            const Try tries[] = {
                {0, 7, 6, "abcdef"}, // just fits with its NUL
                {0, 6, -1, ""},      // the NUL does not fit
                {0, 1, -1, ""},
                {1, 7, -1, ""}, // no such entry
                {-1, 7, -1, ""},
            };
            for (const Try &t : tries) {
                SCOPED_TRACE(::testing::Message() << t.index << "/" << t.size);
                char buffer[16];
                memset(buffer, 'X', sizeof buffer);
                EXPECT_EQ(c.get(w, c.id, t.index, buffer, t.size), t.result);
                EXPECT_STREQ(buffer, t.text);
                // Starts at the size passed in, so a single byte written past it shows up.
                for (size_t i = t.size; i < sizeof buffer; ++i)
                    EXPECT_EQ(buffer[i], 'X') << "byte " << i;
            }
            // With a size of 0 there is no room even for the NUL, so the failure must not write
            // the empty string either.
            char untouched = 'X';
            EXPECT_EQ(c.get(w, c.id, 0, &untouched, 0), -1);
            EXPECT_EQ(untouched, 'X');
        }
    });
}

// ---- texts, fonts and redraws

struct Change {
    int dialog, control;
};

// Notes which control the model reports as changed. Numbers are stored instead of references, so
// the list can be read after the dialog has closed.
class WatchingFrontEnd : public ScriptedFrontEnd {
public:
    std::vector<Change> changes;
    void ControlChanged(ModelDialog &d, ModelControl &c) override {
        changes.push_back({d.tmpl->id, c.id});
    }
};

// Not built on the fixture, which has a front end of its own, so the globals are reset by hand
// before the dialog runs.
TEST(ModelRedraw, EveryProgrammaticChangeIsReported) {
    WatchingFrontEnd watch;
    FontRequest request = {};
    request.face = "f";
    FontHandle font = CreateDisplayFont(&request);
    watch.OnDialog(IDD_MAIN, [&](ModelDialog &d) {
        Window w = d.window();
        EnableControl(w, 1, 0);
        ListAdd(w, 1003, "a");
        ListDelete(w, 1003, 0);
        // The list is empty again, so this deletion changes nothing and must not cause a redraw.
        ListDelete(w, 1003, 0); // nothing left: nothing changes
        ComboInsert(w, 1004, -1, "s");
        ComboSelect(w, 1004, 0);
        ComboSelect(w, 1004, 5); // refused
        CheckButton(w, 1005);
        SetControlText(w, 1006, "t");
        SetControlFont(w, 1006, font);
        EXPECT_EQ(d.control(1006)->font, font);
        UserClick(d, 1005); // the user's own change is on screen already
        UserClick(d, 2);
    });
    g_sent.clear();
    g_react = nullptr;
    RunDialog(IDD_MAIN, nullptr, TestHandler);
    std::vector<int> ids;
    for (const Change &c : watch.changes) {
        EXPECT_EQ(c.dialog, IDD_MAIN);
        ids.push_back(c.control);
    }
    // Ten calls give eight reports: one for 1, two for 1003, two for 1004, one for 1005, and text
    // and font for 1006. The refused deletion, the refused selection and the user's click are
    // missing.
    EXPECT_EQ(ids, (std::vector<int>{1, 1003, 1003, 1004, 1004, 1005, 1006, 1006}));
    // Released after the dialog has closed, since control 1006 was using it until then.
    ReleaseFont(font);
}

// The text is 200004 bytes long, more than a 16-bit length can count, and ends in bytes above 0x7F
// that must come back unchanged. Setting an empty text replaces it instead of being ignored.
TEST_F(Model, TheEditControlTakesATextOfAnyLength) {
    std::string log(200000, 'x');
    log += "\r\n\x89\xf1";
    Run(IDD_LOG, [&](ModelDialog &d) {
        SetControlText(d.window(), 1012, log.c_str());
        EXPECT_EQ(d.control(1012)->text, log);
        SetControlText(d.window(), 1012, "");
        EXPECT_EQ(d.control(1012)->text, "");
    });
}

TEST_F(Model, FontsKeepTheirRequestAndFaceUntilReleased) {
    char face[32] = "ＭＳ ゴシック";
    // The About box's font.
    FontRequest request = {};
    request.height = 20;
    request.width = 15;
    request.weight = FW_BOLD;
    request.italic = 1;
    request.charSet = SHIFTJIS_CHARSET;
    request.quality = PROOF_QUALITY;
    request.pitchAndFamily = FIXED_PITCH | FF_MODERN;
    request.face = face;
    // Counts are compared with this starting value, so fonts left by other code do not disturb the
    // test.
    int before = LiveFontCount();
    FontHandle font = CreateDisplayFont(&request);
    ASSERT_NE(font, nullptr);
    memset(face, 0, sizeof face); // the caller's buffer may go away
    const ModelFont *f = FontFromHandle(font);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->face, "ＭＳ ゴシック");
    // The stored request must point at the font's own copy of the face. Copying the struct alone
    // would leave it pointing at the caller's buffer, which has just been cleared.
    EXPECT_STREQ(f->request.face, "ＭＳ ゴシック");
    EXPECT_EQ(f->request.height, 20);
    EXPECT_EQ(f->request.width, 15);
    EXPECT_EQ(f->request.weight, 700);
    EXPECT_EQ(f->request.italic, 1);
    EXPECT_EQ(f->request.charSet, 128);
    EXPECT_EQ(f->request.quality, 2);
    // FIXED_PITCH is 1 and FF_MODERN is 0x30; the two are stored combined.
    EXPECT_EQ(f->request.pitchAndFamily, 0x31);
    EXPECT_EQ(LiveFontCount(), before + 1);
    ReleaseFont(font);
    // A released handle is no longer found and gives null.
    EXPECT_EQ(FontFromHandle(font), nullptr);
    EXPECT_EQ(LiveFontCount(), before);
    ReleaseFont(font); // a second release is harmless
    EXPECT_EQ(CreateDisplayFont(nullptr), nullptr);
}

// ---- drops

TEST_F(Model, DroppedPathsArriveOnlyWhenAcceptedAndCutToTheBuffer) {
    // What the handler read from a drop, kept for the checks after the dialog has closed. "?" and
    // 1 are values the checks reject, so fields that were never filled in cannot pass.
    struct Read {
        unsigned count = 0;
        std::vector<std::string> paths;
        std::string cut, outOfRange = "?";
        char guard[4];
        unsigned countAfterRelease = 1;
    } read;
    bool release = true;
    g_react = [&](Window, unsigned message, uintptr_t wParam) {
        if (message != WM_DROPFILES)
            return;
        // WM_DROPFILES carries the drop's handle in wParam; the paths are fetched through it one
        // at a time.
        DropHandle drop = reinterpret_cast<DropHandle>(wParam);
        read.count = DropCount(drop);
        read.paths.clear(); // each drop reads the same paths
        char buffer[PATH_BUFFER];
        for (unsigned i = 0; i < read.count; ++i) {
            DropGetPath(drop, i, buffer, sizeof buffer);
            read.paths.push_back(buffer);
        }
        char small[8];
        memset(small, 'X', sizeof small);
        // The buffer has 8 bytes but a size of 4 is passed. The path is cut to "/tm" and a NUL,
        // and the other four bytes must keep their X. Unlike the list getters, this one shortens
        // instead of failing.
        DropGetPath(drop, 1, small, 4); // cut to 3 bytes and a NUL
        read.cut = small;
        memcpy(read.guard, small + 4, 4);
        // Three paths have indices 0 to 2, so 3 is one too many and gives an empty string.
        DropGetPath(drop, 3, buffer, sizeof buffer);
        read.outOfRange = buffer;
        if (release) {
            DropRelease(drop);
            read.countAfterRelease = DropCount(drop);
        }
    };
    const std::vector<std::string> paths = {"/tmp/a.txt", "/tmp/フォルダ", "/tmp/c"};
    Run(IDD_MAIN, [&](ModelDialog &d) {
        // Until the dialog has asked for drops, they are refused and the handler hears nothing.
        EXPECT_FALSE(UserDropFiles(d, paths));
        EXPECT_TRUE(AfterInit().empty());
        AcceptDroppedFiles(d.window());
        EXPECT_TRUE(d.acceptsDrops);
        // The baseline for both drops: the first is released by the handler and leaves the count
        // alone, the second is not and raises it by one.
        int unreleased = UnreleasedDropCount();
        EXPECT_TRUE(UserDropFiles(d, paths));
        EXPECT_EQ(UnreleasedDropCount(), unreleased);
        release = false;
        EXPECT_TRUE(UserDropFiles(d, paths)); // freed by the model all the same
        EXPECT_EQ(UnreleasedDropCount(), unreleased + 1);
    });
    EXPECT_EQ(read.count, 3u);
    EXPECT_EQ(read.paths, paths);
    EXPECT_EQ(read.cut, "/tm");
    EXPECT_EQ(std::string(read.guard, 4), "XXXX");
    EXPECT_EQ(read.outOfRange, "");
    EXPECT_EQ(read.countAfterRelease, 0u);
    auto rest = AfterInit();
    // Two accepted drops and Run's Esc; the refused drop left no message.
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest[0].message, unsigned(WM_DROPFILES));
    EXPECT_NE(rest[0].wParam, 0u);
    EXPECT_TRUE(ui.problems.empty());
}

} // namespace
