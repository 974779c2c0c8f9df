// A whole program session for the flow tests: a settings file and files
// in a fresh folder, the main window opened as the program opens it, and
// a scripted user acting on each dialog.
#pragma once
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/system/cmdline.h"
#include "platform/dialog/model/model.h"
#include "platform/dialog/model/scripted.h"
#include "platform/dialog/window.h"
#include "resources/templates.h"
#include "settings/settings.h"
#include "tests/testkit/tempdir.h"
#include "tests/testkit/texts.h"
#include "ui/main_window.h"
#include "ui/program.h"

const char kTestSettings[] = "[ServerName]\n"
                             "SNo=3\n"
                             "SName00=Tags\n"
                             "SName01=Grow\n"
                             "SName02=None\n"
                             "[Tags]\n"
                             "SNo=2\n"
                             "FChar00=<cut>\n"
                             "TChar00=</cut>\n"
                             "LChar00=\n"
                             "FChar01=[\n"
                             "TChar01=]\n"
                             "LChar01=\n"
                             "[Grow]\n"
                             "SNo=1\n"
                             "FChar00={\n"
                             "TChar00=}\n"
                             "LChar00=(replaced)\n"
                             "[None]\n"
                             "SNo=0\n";

// The program's arguments for a test: its own name, then the given ones;
// none again once the test is over.
class TestCommandLine {
public:
    TestCommandLine() { Set({}); }
    ~TestCommandLine() { SetArguments(0, nullptr); }
    TestCommandLine(const TestCommandLine &) = delete;
    TestCommandLine &operator=(const TestCommandLine &) = delete;

    void Set(const std::vector<std::string> &arguments) {
        storage_ = {"sivrane"};
        storage_.insert(storage_.end(), arguments.begin(), arguments.end());
        pointers_.clear();
        for (std::string &s : storage_)
            pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
        SetArguments(static_cast<int>(storage_.size()), pointers_.data());
    }

private:
    std::vector<std::string> storage_;
    std::vector<char *> pointers_;
};

class Session {
public:
    // One job, so that the calls come in one order and a fault planned by
    // its number meets the same call each time (UseJobs asks for more).
    explicit Session(const std::string &settings = kTestSettings) {
        std::string path = dir.write("Sivrane.ini", settings);
        UseSettingsFile(path.c_str());
        UseJobs(1);
    }
    ~Session() { UseJobs(0); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // The program's arguments after its own path.
    void SetCommandLine(const std::vector<std::string> &arguments) { commandLine_.Set(arguments); }

    // Opens the main window, runs `act` in it, then quits it (Esc) unless
    // `act` ended it. Returns the main window's result.
    intptr_t RunMain(const std::function<void(ModelDialog &)> &act) {
        user.OnDialog(IDD_MAIN, [&](ModelDialog &main) {
            act(main);
            if (!main.ended)
                UserPressEscape(main);
        });
        return RunDialog(IDD_MAIN, nullptr, MainDialogProc);
    }

    // Clicks Start; the log window is read and closed with OK. Returns the
    // log text ("" and a failure when no log window opened).
    std::string Start(ModelDialog &main) {
        std::string log = "(no log window)";
        user.OnDialog(IDD_LOG, [&](ModelDialog &window) {
            log = window.control(IDC_LOGTEXT)->text;
            UserClick(window, IDC_QUIT);
        });
        UserClick(main, IDC_START);
        return log;
    }

    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> texts;
        for (const ShownMessage &m : user.messages)
            texts.push_back(m.text);
        return texts;
    }

    TempDir dir;
    ScriptedFrontEnd user;

private:
    TestCommandLine commandLine_;
};

inline const std::vector<std::string> &Items(ModelDialog &d, int id) { return d.control(id)->items; }
inline const std::string &Text(ModelDialog &d, int id) { return d.control(id)->text; }
inline bool Enabled(ModelDialog &d, int id) { return d.control(id)->enabled; }

