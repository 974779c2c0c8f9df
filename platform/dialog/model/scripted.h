// A front end driven by code: a test says what to do in each dialog as it
// opens, answers the open-file question (AnswerOpenFile, AnswerChosenFiles)
// and reads every message box.
//
// Implements (FrontEnd): RunModal, ShowMessage, OpenFile, KeepAlive.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/dialog/model/model.h"

struct ShownMessage {
    int ownerTemplate; // template number of the owner dialog, 0 for none
    std::string text;
    std::string caption;
};

class ScriptedFrontEnd : public FrontEnd {
public:
    ScriptedFrontEnd();  // installs itself with SetFrontEnd
    ~ScriptedFrontEnd(); // and puts the previous front end back
    ScriptedFrontEnd(const ScriptedFrontEnd &) = delete;
    ScriptedFrontEnd &operator=(const ScriptedFrontEnd &) = delete;

    // What to do when the dialog with that template number opens. The
    // action must end the dialog (through a user action); if it does not,
    // the dialog is ended with -1 and the slip is recorded in `problems`.
    void OnDialog(int templateId, std::function<void(ModelDialog &)> action);
    // Called for each message box, after it is recorded in `messages`.
    std::function<void(const ShownMessage &)> onMessage;
    // Answers the open-file dialog; without it the dialog is cancelled.
    std::function<int(const OpenFileQuestion &)> onOpenFile;
    // Called each time a busy handler lets the dialogs be drawn (what a
    // user does meanwhile happens here), with the busy dialog.
    std::function<void(ModelDialog &)> onKeepAlive;

    std::vector<ShownMessage> messages;
    std::vector<int> opened;           // template numbers, in the order opened
    std::vector<std::string> problems; // script slips; a test expects none

    void RunModal(ModelDialog &dialog) override;
    void ShowMessage(ModelDialog *owner, const std::string &text,
                     const std::string &caption) override;
    int OpenFile(const OpenFileQuestion &question) override;
    void KeepAlive(ModelDialog &dialog) override;

private:
    std::map<int, std::function<void(ModelDialog &)>> actions_;
    FrontEnd *previous_; // put back by the destructor
};
