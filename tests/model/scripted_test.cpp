// The scripted front end: one action per template, the safety net for
// scripts that leave a dialog open, message boxes and the open-file answer.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dialog/model/scripted.h"
#include "platform/dialog/openfile.h"
#include "platform/dialog/window.h"

namespace {

// Ends its dialog on command 2 and otherwise does nothing.
intptr_t DIALOG_CALL Closes(Window window, unsigned message, uintptr_t wParam, intptr_t) {
    // Only command 2 ends the dialog, and its value 2 becomes the result of RunDialog. Everything
    // else falls through to 0, so a dialog that gets only other input stays open.
    if (message == WM_COMMAND && COMMAND_ID(wParam) == 2)
        EndDialogWith(window, 2);
    return 0;
}

// Shows an error box on every command but 2.
intptr_t DIALOG_CALL Complains(Window window, unsigned message, uintptr_t wParam, intptr_t) {
    // Command 1 gives the text "first" and any other command but 2 gives "second", so a test can
    // tell from the text which command reached the handler.
    if (message == WM_COMMAND && COMMAND_ID(wParam) != 2)
        ShowErrorBox(window, COMMAND_ID(wParam) == 1 ? "first" : "second");
    // Passing the message on is what lets command 2 still end the dialog. The last argument can be
    // 0 because Closes does not use it.
    return Closes(window, message, wParam, 0);
}

TEST(Scripted, InstallsItselfAndPutsThePreviousFrontEndBack) {
    // Whatever was installed before the test is compared by address at the end, so the test holds
    // whether or not there was a front end at the start.
    FrontEnd *before = GetFrontEnd();
    {
        ScriptedFrontEnd outer;
        EXPECT_EQ(GetFrontEnd(), &outer);
        {
            // The scopes nest, so the inner one is destroyed first and must bring back the outer
            // one, not the front end from before both.
            ScriptedFrontEnd inner;
            EXPECT_EQ(GetFrontEnd(), &inner);
        }
        EXPECT_EQ(GetFrontEnd(), &outer);
    }
    EXPECT_EQ(GetFrontEnd(), before);
}

TEST(Scripted, TheSameActionRunsEachTimeItsDialogOpens) {
    ScriptedFrontEnd ui;
    int calls = 0;
    ui.OnDialog(IDD_ABOUT, [&](ModelDialog &d) {
        ++calls;
        UserClick(d, 2);
    });
    EXPECT_EQ(RunDialog(IDD_ABOUT, nullptr, Closes), 2);
    EXPECT_EQ(RunDialog(IDD_ABOUT, nullptr, Closes), 2);
    EXPECT_EQ(calls, 2);
    // Each opening is recorded by its template number, repeats included; 102 is the value of
    // IDD_ABOUT.
    EXPECT_EQ(ui.opened, (std::vector<int>{102, 102}));
    EXPECT_TRUE(ui.problems.empty());
}

TEST(Scripted, ADialogLeftOpenOrWithoutActionIsEndedAndRecorded) {
    ScriptedFrontEnd ui;
    ui.OnDialog(IDD_LOG, [](ModelDialog &d) {
        UserPressEnter(d); // ignored by the handler: the dialog stays open
    });
    // Closes only ever ends with 2, so -1 can only come from the scripted front end ending the
    // dialog itself.
    EXPECT_EQ(RunDialog(IDD_LOG, nullptr, Closes), -1);
    EXPECT_EQ(RunDialog(IDD_ABOUT, nullptr, Closes), -1);
    EXPECT_EQ(ui.opened, (std::vector<int>{105, 102}));
    EXPECT_EQ(ui.problems,
              (std::vector<std::string>{"dialog 105 left open", "dialog 102 has no action"}));
    EXPECT_TRUE(OpenDialogs().empty());
}

TEST(Scripted, ActionMayReplaceItsOwnActionWhileRunning) {
    ScriptedFrontEnd ui;
    std::vector<int> order;
    ui.OnDialog(IDD_ABOUT, [&](ModelDialog &d) {
        order.push_back(1);
        // This replaces the entry for the template whose action is still running. The running
        // action must stay valid until it returns, since it goes on to click in its own dialog.
        ui.OnDialog(IDD_ABOUT, [&](ModelDialog &again) {
            order.push_back(2);
            UserClick(again, 2);
        });
        // The click acts on the dialog already open. The replacement gets its first turn at the
        // next opening, which gives the order 1, 2.
        UserClick(d, 2);
    });
    RunDialog(IDD_ABOUT, nullptr, Closes);
    RunDialog(IDD_ABOUT, nullptr, Closes);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(ui.problems.empty());
}

TEST(Scripted, MessagesAreRecordedInOrderWithTheirOwner) {
    ScriptedFrontEnd ui;
    std::vector<std::string> heard;
    ui.onMessage = [&](const ShownMessage &m) { heard.push_back(m.text); };
    ui.OnDialog(IDD_MAIN, [](ModelDialog &d) {
        // Enter arrives as command 1 and yields "first", the click on 1000 yields "second", and
        // the click on 2 shows no box and closes the dialog.
        UserPressEnter(d);
        UserClick(d, 1000);
        UserClick(d, 2);
    });
    RunDialog(IDD_MAIN, nullptr, Complains);
    ShowErrorBox(nullptr, "ownerless");
    // The size is asserted, not just expected, because the lines below index the vector.
    ASSERT_EQ(ui.messages.size(), 3u);
    EXPECT_EQ(ui.messages[0].ownerTemplate, IDD_MAIN);
    EXPECT_EQ(ui.messages[0].text, "first");
    EXPECT_EQ(ui.messages[1].text, "second");
    EXPECT_EQ(ui.messages[2].ownerTemplate, 0);
    for (const ShownMessage &m : ui.messages)
        EXPECT_EQ(m.caption, "Error");
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second", "ownerless"}));
}

TEST(Scripted, OpenFileIsCancelledUnlessAnswered) {
    ScriptedFrontEnd ui;
    char buffer[64] = {};
    OpenFileQuestion question = {};
    question.answer = buffer;
    question.answerSize = sizeof buffer;
    EXPECT_EQ(RunOpenFileDialog(&question), 0);
    const OpenFileQuestion *seen = nullptr;
    ui.onOpenFile = [&](const OpenFileQuestion &q) {
        // Keeping the address shows that the callback is handed the caller's own question and not
        // a copy.
        seen = &q;
        return AnswerOpenFile(q, {"C:\\a.txt"});
    };
    EXPECT_EQ(RunOpenFileDialog(&question), 1);
    EXPECT_EQ(seen, &question);
    // The length is given because the answer holds NUL bytes: 8 characters of path, one NUL to end
    // the field and one to end the list.
    EXPECT_EQ(std::string(buffer, 10), std::string("C:\\a.txt\0\0", 10));
}

TEST(Scripted, AnswerOpenFileLaysOutTheFieldsAndRefusesWhatDoesNotFit) {
    struct Case {
        std::vector<std::string> fields;
        uint32_t answerSize;
        int result;
        std::string written; // the buffer's start afterwards
    };
    // Each field takes its length plus one NUL, and one more NUL ends the list. For the three
    // fields that is 7 + 2 + 3 + 1 = 13 bytes, so 13 fits and 12 does not; "x" needs 3. An empty
    // list is refused whatever the room.
    const Case cases[] = {
        {{"C:\\dir\\one.txt"}, 64, 1, std::string("C:\\dir\\one.txt\0\0", 16)},
        {{"C:\\dir", "a", "bc"}, 64, 1, std::string("C:\\dir\0a\0bc\0\0", 13)},
        {{"C:\\dir", "a", "bc"}, 13, 1, std::string("C:\\dir\0a\0bc\0\0", 13)}, // exactly
        {{"C:\\dir", "a", "bc"}, 12, 0, ""},                                    // one short
        {{"x"}, 2, 0, ""},
        {{}, 64, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.fields.size() << " fields in " << c.answerSize);
        char buffer[80];
        // The filler is not zero, so the closing NULs in the expected bytes count only if they
        // were really written.
        memset(buffer, 'X', sizeof buffer);
        OpenFileQuestion question = {};
        question.answer = buffer;
        question.answerSize = c.answerSize;
        EXPECT_EQ(AnswerOpenFile(question, c.fields), c.result);
        EXPECT_EQ(std::string(buffer, c.written.size()), c.written);
        if (c.result == 0) {
            EXPECT_EQ(buffer[0], 'X'); // a refused answer leaves the buffer alone
        }
        // The largest stated size is 64 of the 80 bytes, so every case leaves a tail in which a
        // write past answerSize would show.
        for (size_t i = c.answerSize; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], 'X') << "byte " << i;
    }
}

} // namespace
