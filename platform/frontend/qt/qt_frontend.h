// The Qt front end of the model dialog manager: every model dialog becomes
// a modal QDialog laid out from its template, with real widgets bound to
// the model's controls both ways. What needs no Qt comes from the model:
// dialog units and base units (units.h), the families for a Windows face
// (faces.h), the filter list and the answer's layout (model.h); here are
// the widgets, the font metrics and the QFileDialog.
//
// Implements (FrontEnd):
//   RunModal       a QDialog per dialog, nested exec() as modal dialogs nest
//   ShowMessage    a QMessageBox owned by the owner's dialog, one OK button
//   OpenFile       a QFileDialog (multiple selection when asked), its
//                  chosen files answered with AnswerChosenFiles; it opens
//                  in the folder last confirmed, also at an earlier start
//                  (kept in the user's cache folder, sivrane/last-folder)
//   ControlChanged the widget follows the program's change
//   TitleChanged   the window's title follows the program's change
//   KeepAlive      the pending events are handled: windows are drawn, the
//                  user's actions are refused by the model meanwhile
// and turns into model user actions: clicks, Enter (default button), Esc
// and the close box (command 2), list and drop-down choices, double
// clicks, and files dropped from a file manager.
//
// Needs a QApplication. Every user action goes through the model's User*
// functions; a dialog's widget closes only when the model has ended it.
#pragma once
#include "platform/dialog/model/model.h"

class QDialog;
class QWidget;

class QtFrontEnd : public FrontEnd {
public:
    QtFrontEnd();  // installs itself with SetFrontEnd
    ~QtFrontEnd(); // and puts the previous front end back
    QtFrontEnd(const QtFrontEnd &) = delete;
    QtFrontEnd &operator=(const QtFrontEnd &) = delete;

    void RunModal(ModelDialog &dialog) override;
    void ShowMessage(ModelDialog *owner, const std::string &text,
                     const std::string &caption) override;
    int OpenFile(const OpenFileQuestion &question) override;
    void ControlChanged(ModelDialog &dialog, ModelControl &control) override;
    void TitleChanged(ModelDialog &dialog) override;
    void KeepAlive(ModelDialog &dialog) override;

    // From now on SIGTERM and Ctrl+C ask the outermost dialog to close, as
    // its close box does (a second one ends the process at once).
    static void CloseOnStopRequests();

    // Qt's own texts (the open-file dialog's, the buttons') in Japanese, as
    // the rest of the program; false when Qt's translation is missing.
    static bool UseJapaneseTexts();

    // The widget showing `dialog`, null while it is not shown.
    static QDialog *DialogWidget(const ModelDialog &dialog);
    // The model dialog that `widget` shows, null for any other widget.
    static ModelDialog *ModelOf(const QWidget *widget);
    // The widget of control `controlId` in a dialog widget (the nth of
    // that number, for the unnumbered statics), or null.
    static QWidget *ControlWidget(const QWidget *dialog, int controlId, int nth = 0);
    // Brings every shown dialog up to its model and closes those the model
    // has ended; for code that acts on the model directly.
    static void Refresh();

private:
    FrontEnd *previous_;
};
