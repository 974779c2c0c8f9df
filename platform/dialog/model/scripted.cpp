#include "platform/dialog/model/scripted.h"

ScriptedFrontEnd::ScriptedFrontEnd() : previous_(GetFrontEnd()) { SetFrontEnd(this); }

ScriptedFrontEnd::~ScriptedFrontEnd() { SetFrontEnd(previous_); }

void ScriptedFrontEnd::OnDialog(int templateId, std::function<void(ModelDialog &)> action) {
    actions_[templateId] = std::move(action);
}

void ScriptedFrontEnd::RunModal(ModelDialog &dialog) {
    int id = dialog.tmpl->id;
    opened.push_back(id);
    auto found = actions_.find(id);
    if (found == actions_.end()) {
        problems.push_back("dialog " + std::to_string(id) + " has no action");
    } else {
        // A copy: the action may register a new action for its own dialog.
        std::function<void(ModelDialog &)> action = found->second;
        action(dialog);
        if (!dialog.ended)
            problems.push_back("dialog " + std::to_string(id) + " left open");
    }
    // A dialog still open on return is ended with -1 by RunDialog.
}

void ScriptedFrontEnd::ShowMessage(ModelDialog *owner, const std::string &text,
                                   const std::string &caption) {
    messages.push_back({owner ? owner->tmpl->id : 0, text, caption});
    if (onMessage) {
        ShownMessage shown = messages.back(); // the callback may add messages
        onMessage(shown);
    }
}

int ScriptedFrontEnd::OpenFile(const OpenFileQuestion &question) {
    return onOpenFile ? onOpenFile(question) : 0;
}

void ScriptedFrontEnd::KeepAlive(ModelDialog &dialog) {
    if (onKeepAlive)
        onKeepAlive(dialog);
}
