// The model dialog manager: our own stand-in for the Windows dialog
// manager. Dialogs are built from the template tables, controls are plain
// state, messages go synchronously to the dialog's handler, and modal
// dialogs nest exactly as on Windows. A front end (Qt widgets, a script)
// shows the dialogs and turns what a person does into the user actions
// below; what every front end needs besides lives here too: the open-file
// filter and answer below, dialog units (units.h), the fonts that stand
// for Windows faces (faces.h).
//
// Implements: window.h, drop.h, openfile.h (the question goes to the
// front end as it is), font.h.
#pragma once
#include <string>
#include <vector>

#include "platform/dialog/font.h"
#include "platform/dialog/openfile.h"
#include "platform/types.h"
#include "resources/templates.h"

struct ModelControl {
    const ControlTemplate *tmpl;
    int id;
    ControlKind kind;
    std::string text; // caption, label or edit text
    bool enabled = true;
    bool checked = false;           // check box
    std::vector<std::string> items; // list box (kept sorted) or drop-down
    int selected = -1;              // list box or drop-down selection
    FontHandle font = nullptr;      // set by SetControlFont
};

struct ModelDialog {
    const DialogTemplate *tmpl;
    ModelDialog *owner; // null for none
    DialogProc handler;
    std::vector<ModelControl> controls; // template order
    std::string title;                  // the caption, the template's at first
    bool acceptsDrops = false;
    bool ended = false;
    intptr_t result = 0;

    ModelControl *control(int id); // first control with that number, or null
    const ModelControl *control(int id) const;
    Window window() { return reinterpret_cast<Window>(this); }
};

struct ModelFont {
    FontRequest request;
    std::string face; // request.face, kept
};

// What a front end does for the dialog manager.
class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    // Shows `dialog` and lets the user act on it; returns once
    // dialog.ended is set. Called after WM_INITDIALOG was handled.
    virtual void RunModal(ModelDialog &dialog) = 0;
    // A modal message box owned by `owner`; returns when the user closed it.
    virtual void ShowMessage(ModelDialog *owner, const std::string &text,
                             const std::string &caption) = 0;
    // The open-file dialog; nonzero once the answer is in question.answer,
    // in the Windows form (AnswerOpenFile writes it).
    virtual int OpenFile(const OpenFileQuestion &question) = 0;
    // A control's state was changed by the program (not by the user).
    virtual void ControlChanged(ModelDialog &, ModelControl &) {}
    // The dialog's title was changed by the program.
    virtual void TitleChanged(ModelDialog &) {}
    // The handler of `dialog` is busy with a long command: draw the dialogs
    // and handle what waits. User actions made meanwhile are refused by
    // the model, but for the close box (UserCloseBox).
    virtual void KeepAlive(ModelDialog &) {}
};

// The front end that the window services use. Not owned.
void SetFrontEnd(FrontEnd *frontEnd);
FrontEnd *GetFrontEnd();

ModelDialog *DialogFromWindow(Window window);
const ModelFont *FontFromHandle(FontHandle font); // null once released
int LiveFontCount(); // fonts made and not yet released
// Drops whose handler returned without releasing the handle (the model
// frees them all the same).
int UnreleasedDropCount();

// The open dialogs, outermost first. Only the last takes user input, and
// none does while a message box or the open-file dialog is open.
const std::vector<ModelDialog *> &OpenDialogs();
bool MessageBoxOpen();
// True while a handler is busy with a long command (KeepDialogsAlive).
bool DialogsBusy();

// User actions. Each returns false, and does nothing, when the dialog
// takes no input now (it is not the innermost dialog, a message box or
// the open-file dialog is open, or a handler is busy: KeepDialogsAlive)
// or the control is missing or disabled.
bool UserClick(ModelDialog &dialog, int controlId); // a check box toggles
bool UserSelectItem(ModelDialog &dialog, int controlId, int index); // list box or drop-down
bool UserDoubleClickItem(ModelDialog &dialog, int controlId, int index);
bool UserPressEnter(ModelDialog &dialog);  // the default push button
bool UserPressEscape(ModelDialog &dialog); // command 2
// WM_CLOSE, then command 2 when the handler leaves it; also while the
// dialog's handler is busy (KeepDialogsAlive), as a close box still works
// then.
bool UserCloseBox(ModelDialog &dialog);
// The system asks the dialog to close (the end of the session, a signal):
// as the close box, whatever is open at the time.
bool SystemCloseRequest(ModelDialog &dialog);
// Files and folders dropped on the dialog; false when it takes no drops.
bool UserDropFiles(ModelDialog &dialog, const std::vector<std::string> &paths);

// ---- answering the open-file dialog

struct FileFilter {
    std::string name;                  // shown as given
    std::vector<std::string> patterns; // "*" stands for every file
};

// The question's filter list (name and patterns, each NUL-terminated,
// then a NUL) as filters. Patterns are split at ';' and trimmed; "*.*"
// means every file on Windows, dot or not, so it becomes "*". A name or
// patterns left empty end the list.
std::vector<FileFilter> ParseFilterList(const char *filters);

// Which of `count` filters is chosen, counted from 0, for the question's
// chosenFilter counted from 1; the first when that is out of range.
size_t ChosenFilterIndex(uint32_t chosenFilter, size_t count);

// The fields of the Windows answer for the chosen files' full paths: one
// file, its path; several, their longest common folder, then the rest of
// each path, which may hold separators. The folder, a separator and a
// name give the path again, byte for byte; only a root folder keeps its
// own separator ("/"), so that the folder is never empty. Nothing when
// the files have no folder in common. Bytes are compared one by one, so a
// separator byte inside a double-byte character may end the folder; the
// paths still come back whole.
std::vector<std::string> OpenFileAnswerFields(const std::vector<std::string> &paths,
                                              char separator = PATH_SEPARATOR);

// Writes `fields` into question.answer the way the Windows dialog does:
// each field NUL-terminated, then an empty string. Returns 0 (cancel),
// and writes nothing, when there is no field or they do not fit
// answerSize.
int AnswerOpenFile(const OpenFileQuestion &question, const std::vector<std::string> &fields);

// Answers with the chosen files' full paths, laid out as above.
int AnswerChosenFiles(const OpenFileQuestion &question, const std::vector<std::string> &paths);
