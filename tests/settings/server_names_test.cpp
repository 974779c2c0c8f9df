// The server list: LoadServerNames fills the main window's drop-down, here
// a dialog of the model dialog manager opened from template 101.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/model/model.h"
#include "platform/model/scripted.h"
#include "platform/window.h"
#include "settings/settings.h"
#include "tests/testkit/tempdir.h"

namespace {

const int kServerList = 1004;

intptr_t DIALOG_CALL FillHandler(Window window, unsigned message, uintptr_t wParam, intptr_t) {
    if (message == WM_INITDIALOG)
        LoadServerNames(window, kServerList);
    else if (message == WM_COMMAND && COMMAND_ID(wParam) == 2)
        EndDialogWith(window, 0);
    return 0;
}

struct Shown {
    std::vector<std::string> items;
    int selected = -2;
};

class ServerNamesTest : public ::testing::Test {
protected:
    TempDir dir;

    // Opens the main window's template with `content` as the settings
    // file and returns what its server list shows.
    Shown Open(const std::string &content) {
        std::string path = dir.write("Sivrane.ini", content);
        strcpy(SettingsPath, path.c_str());
        Shown shown;
        ScriptedFrontEnd script;
        script.OnDialog(101, [&](ModelDialog &dialog) {
            const ModelControl *list = dialog.control(kServerList);
            EXPECT_NE(list, nullptr);
            if (list) {
                shown.items = list->items;
                shown.selected = list->selected;
                EXPECT_EQ(ComboSelected(dialog.window(), kServerList), list->selected);
            }
            EXPECT_TRUE(UserPressEscape(dialog));
        });
        EXPECT_EQ(RunDialog(101, nullptr, FillHandler), 0);
        EXPECT_TRUE(script.problems.empty());
        EXPECT_TRUE(script.messages.empty()); // nothing here shows a message
        return shown;
    }
};

TEST_F(ServerNamesTest, ListsNamesInIndexOrderAndSelectsTheFirst) {
    Shown shown = Open("[ServerName]\r\nSNo=3\r\nSName00=Zeta\r\nSName01=Alpha\r\n"
                       "SName02=テスト\r\n");
    EXPECT_EQ(shown.items,
              (std::vector<std::string>{"Zeta", "Alpha", "テスト"}));
    EXPECT_EQ(shown.selected, 0);
}

TEST_F(ServerNamesTest, AMissingNameLeavesAnEmptyEntry) {
    Shown shown = Open("[ServerName]\nSNo=3\nSName00=Alpha\nSName02=Gamma\nSName1=unpadded\n");
    EXPECT_EQ(shown.items, (std::vector<std::string>{"Alpha", "", "Gamma"}));
    EXPECT_EQ(shown.selected, 0);
}

TEST_F(ServerNamesTest, NoCountNoFileOrANegativeCountListNothing) {
    const char *files[] = {"", "[ServerName]\nSName00=Alpha\n", "[ServerName]\nSNo=0\n",
                           "[ServerName]\nSNo=-1\nSName00=Alpha\n", "[ServerName]\nSNo=x3\n"};
    for (const char *file : files) {
        SCOPED_TRACE(file);
        Shown shown = Open(file);
        EXPECT_TRUE(shown.items.empty());
        EXPECT_EQ(shown.selected, -1);
    }
    strcpy(SettingsPath, dir.file("missing.ini").c_str());
    ScriptedFrontEnd script;
    int items = -1;
    script.OnDialog(101, [&](ModelDialog &dialog) {
        items = int(dialog.control(kServerList)->items.size());
        UserPressEscape(dialog);
    });
    RunDialog(101, nullptr, FillHandler);
    EXPECT_EQ(items, 0);
}

TEST_F(ServerNamesTest, IndicesFrom100HaveThreeDigits) {
    std::string file = "[ServerName]\nSNo=101\nSName99=n99\nSName100=n100\nSName10=n10\n";
    Shown shown = Open(file);
    ASSERT_EQ(shown.items.size(), 101u);
    EXPECT_EQ(shown.items[10], "n10");
    EXPECT_EQ(shown.items[99], "n99");
    EXPECT_EQ(shown.items[100], "n100");
    EXPECT_EQ(shown.items[0], "");
}

} // namespace
