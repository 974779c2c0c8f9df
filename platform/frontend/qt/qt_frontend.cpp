#include "platform/frontend/qt/qt_frontend.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTimer>
#include <QTranslator>
#include <QUrl>

#include <algorithm>
#include <atomic>

#include "platform/frontend/qt/qt_fonts.h"
#include "platform/system/interrupt.h"

namespace {

// System text is UTF-8 on Linux.
QString FromSystem(const std::string &text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Windows controls break lines at CR LF, Qt at LF.
QString DisplayText(const std::string &text) {
    QString shown = FromSystem(text);
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return shown;
}

QStringList FromSystem(const std::vector<std::string> &items) {
    QStringList texts;
    for (const std::string &item : items)
        texts << FromSystem(item);
    return texts;
}

std::string ToSystemPath(const QString &path) {
    QByteArray bytes = QFile::encodeName(path);
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

class DialogWindow;
std::vector<DialogWindow *> g_windows; // shown dialogs, outermost first

// Where the open-file dialog was last confirmed, kept from one start of the
// program to the next as Windows keeps it for each program.
QString LastFolderFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QLatin1String("/sivrane/last-folder");
}

QString LastFolder() {
    QFile file(LastFolderFile());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QString folder = QString::fromUtf8(file.readAll()).trimmed();
    return QDir(folder).exists() ? folder : QString();
}

void KeepLastFolder(const QString &folder) {
    QString path = LastFolderFile();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(folder.toUtf8());
        file.commit();
    }
}

DialogWindow *WindowOf(const ModelDialog *dialog);
void AfterUserAction();

// A static text. Its mnemonic moves the focus on to the next control that
// takes it, as the Windows dialog manager does, and never clicks it.
class StaticText : public QLabel {
public:
    StaticText(DialogWindow *dialog, size_t index);

protected:
    bool event(QEvent *event) override;

private:
    DialogWindow *dialog_;
    size_t index_;
};

// An automatic check box whose state is the model's: a click asks the
// model, which toggles it, and the widget follows.
class CheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override {}
};

class DialogWindow : public QDialog {
public:
    DialogWindow(ModelDialog &model, QWidget *owner);
    ~DialogWindow() override;

    ModelDialog &model() { return model_; }
    QWidget *widget(size_t index) const { return widgets_[index]; }

    // A control changed by the program; its widget follows once the
    // event loop runs, or at the end of the current user action.
    void MarkChanged(const ModelControl &control);
    void Flush();
    void FinishIfEnded();
    void FocusNextTabStop(size_t after);
    void FocusFirstTabStop();
    void ShowTitle() { setWindowTitle(FromSystem(model_.title)); }

    // Only the model ends a dialog.
    void done(int result) override {
        if (model_.ended)
            QDialog::done(result);
    }
    void accept() override {}
    void reject() override {
        Act(SIZE_MAX, [this] { UserCloseBox(model_); });
    }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override { TakeDrag(event); }
    void dragMoveEvent(QDragMoveEvent *event) override { TakeDrag(event); }
    void dropEvent(QDropEvent *event) override;

private:
    QWidget *MakeControl(size_t index);
    void Sync(size_t index);
    void Place(QWidget *owner);
    std::vector<std::string> TakeDrag(QDropEvent *event);
    bool WantsReturn(const QWidget *focus) const;
    bool IsTabStop(size_t index) const {
        return model_.controls[index].tmpl->styles & STYLE_TABSTOP;
    }
    // The first tab stop after control `after` in template order, wrapping
    // round; with `usable`, only one that can take the focus now.
    QWidget *NextTabStop(size_t after, bool usable) const;
    // Runs a user action; the control it touched (SIZE_MAX for none) is
    // brought back to the model's state afterwards, whatever the model did.
    template <typename F> void Act(size_t index, F action) {
        action();
        if (index < dirty_.size())
            dirty_[index] = 1;
        AfterUserAction();
    }

    ModelDialog &model_;
    QFont font_;
    BaseUnits base_;
    std::vector<QWidget *> widgets_;                   // template order
    std::vector<std::vector<std::string>> shownItems_; // list and drop-down entries shown
    std::vector<std::string> shownText_;               // edit text shown
    std::vector<char> dirty_;
    bool flushQueued_ = false;
};

DialogWindow *WindowOf(const ModelDialog *dialog) {
    for (DialogWindow *w : g_windows)
        if (&w->model() == dialog)
            return w;
    return nullptr;
}

// After every user action: the widgets show the model again and the
// dialogs the model ended close, innermost first.
void AfterUserAction() {
    for (DialogWindow *w : g_windows)
        w->Flush();
    for (size_t i = g_windows.size(); i-- > 0;)
        g_windows[i]->FinishIfEnded();
}

// The owner widget for a message box or the open-file dialog: the owner's
// dialog, else the innermost one shown.
QWidget *OwnerWidget(const ModelDialog *owner) {
    if (DialogWindow *w = WindowOf(owner))
        return w;
    return g_windows.empty() ? nullptr : g_windows.back();
}

QFont OwnerFont(const QWidget *owner) { return owner ? owner->font() : QApplication::font(); }

// Paths of the local files and folders in a drop, as the shell gives them
// (a folder without a trailing separator).
std::vector<std::string> DroppedPaths(const QMimeData *data) {
    std::vector<std::string> paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        QString path = url.toLocalFile();
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        if (!path.isEmpty())
            paths.push_back(ToSystemPath(path));
    }
    return paths;
}

// The question's filters as Qt name filters. The name is shown as given
// (HideNameFilterDetails shows the text before the last parentheses) while
// the patterns after it do the filtering.
QStringList NameFilters(const std::vector<FileFilter> &filters) {
    QStringList names;
    for (const FileFilter &filter : filters) {
        QStringList patterns = FromSystem(filter.patterns);
        names << FromSystem(filter.name) + QLatin1String(" (") + patterns.join(QLatin1Char(' ')) +
                     QLatin1Char(')');
    }
    return names;
}

// ---- StaticText

StaticText::StaticText(DialogWindow *dialog, size_t index)
    : QLabel(dialog), dialog_(dialog), index_(index) {}

bool StaticText::event(QEvent *event) {
    if (event->type() == QEvent::Shortcut) {
        dialog_->FocusNextTabStop(index_);
        return true;
    }
    return QLabel::event(event);
}

// ---- DialogWindow

DialogWindow::DialogWindow(ModelDialog &model, QWidget *owner)
    : QDialog(owner), model_(model), font_(DialogFont(*model.tmpl)) {
    const DialogTemplate &t = *model.tmpl;
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (t.styles & DSTYLE_SYSMENU)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (t.styles & DSTYLE_MINIMIZEBOX)
        flags |= Qt::WindowMinimizeButtonHint;
    if (t.styles & DSTYLE_SYSMODAL)
        flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
    ShowTitle();
    setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    setFont(font_);
    setAcceptDrops(true); // the model says whether a drop is taken
    base_ = MeasureBaseUnits(font_);

    size_t count = model_.controls.size();
    shownItems_.resize(count);
    shownText_.resize(count);
    dirty_.assign(count, 1);
    for (size_t i = 0; i < count; ++i)
        widgets_.push_back(MakeControl(i));

    // Tab order is template order; only tab stops take part.
    QWidget *previous = nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (!IsTabStop(i))
            continue;
        if (previous)
            QWidget::setTabOrder(previous, widgets_[i]);
        previous = widgets_[i];
    }
    // A static's mnemonic needs a buddy for Qt to take it; where the focus
    // goes is decided when it is pressed.
    for (size_t i = 0; i < count; ++i)
        if (model_.controls[i].kind == CONTROL_STATIC)
            static_cast<QLabel *>(widgets_[i])->setBuddy(NextTabStop(i, false));
    Flush();
    Place(owner);
    g_windows.push_back(this);
}

DialogWindow::~DialogWindow() {
    g_windows.erase(std::remove(g_windows.begin(), g_windows.end(), this), g_windows.end());
}

QWidget *DialogWindow::MakeControl(size_t index) {
    const ModelControl &c = model_.controls[index];
    const ControlTemplate &t = *c.tmpl;
    const int id = c.id;
    QRect geometry = PixelGeometry(base_, t.x, t.y, t.width, t.height);
    QWidget *w = nullptr;
    switch (c.kind) {
    case CONTROL_PUSHBUTTON:
    case CONTROL_DEFPUSHBUTTON:
    case CONTROL_CHECKBOX: {
        QAbstractButton *button = nullptr;
        if (c.kind == CONTROL_CHECKBOX) {
            button = new CheckBox(this);
        } else {
            auto *push = new QPushButton(this);
            // As on Windows, a focused push button takes Enter; elsewhere Enter
            // goes to the dialog, which asks the model for its default button.
            push->setAutoDefault(true);
            push->setDefault(c.kind == CONTROL_DEFPUSHBUTTON);
            button = push;
        }
        connect(button, &QAbstractButton::clicked, this,
                [this, index, id] { Act(index, [this, id] { UserClick(model_, id); }); });
        w = button;
        break;
    }
    case CONTROL_LISTBOX: {
        auto *list = new QListWidget(this);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setUniformItemSizes(true);
        list->setTextElideMode(Qt::ElideNone);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setVerticalScrollBarPolicy((t.styles & STYLE_VSCROLL) ? Qt::ScrollBarAsNeeded
                                                                    : Qt::ScrollBarAlwaysOff);
        if (!(t.styles & STYLE_BORDER))
            list->setFrameShape(QFrame::NoFrame);
        connect(list, &QListWidget::itemSelectionChanged, this, [this, list, index, id] {
            QList<QListWidgetItem *> chosen = list->selectedItems();
            int row = chosen.isEmpty() ? -1 : list->row(chosen.first());
            // A selection cleared by the user is put back: the model keeps it.
            Act(index, [this, id, row] {
                if (row >= 0)
                    UserSelectItem(model_, id, row);
            });
        });
        connect(list, &QListWidget::itemDoubleClicked, this,
                [this, list, index, id](QListWidgetItem *item) {
                    int row = list->row(item);
                    Act(index, [this, id, row] { UserDoubleClickItem(model_, id, row); });
                });
        w = list;
        break;
    }
    case CONTROL_COMBOBOX: {
        auto *combo = new QComboBox(this);
        combo->setEditable(false);
        connect(combo, &QComboBox::activated, this, [this, index, id](int row) {
            Act(index, [this, id, row] { UserSelectItem(model_, id, row); });
        });
        // The template's height includes the dropped list; the closed box is
        // as high as its font needs.
        int closed = std::min(geometry.height(), combo->sizeHint().height());
        int rowHeight = std::max(1, QFontMetrics(font_).height() + 2);
        combo->setMaxVisibleItems(std::max(1, (geometry.height() - closed) / rowHeight));
        geometry.setHeight(closed);
        w = combo;
        break;
    }
    case CONTROL_STATIC: {
        auto *label = new StaticText(this, index);
        label->setTextFormat(Qt::PlainText);
        Qt::Alignment align = (t.styles & STYLE_SS_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft;
        align |= (t.styles & STYLE_SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop;
        label->setAlignment(align);
        // Windows wraps a static's text unless it is centred as one line.
        label->setWordWrap(!(t.styles & STYLE_SS_CENTERIMAGE));
        w = label;
        break;
    }
    case CONTROL_EDIT: {
        auto *edit = new QPlainTextEdit(this);
        bool readOnly = t.styles & STYLE_ES_READONLY;
        edit->setReadOnly(readOnly);
        if (readOnly)
            edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        edit->setUndoRedoEnabled(false);
        edit->setTabChangesFocus(true);
        // No horizontal scrolling: lines wrap at word boundaries, and a word
        // longer than the line (a path) breaks where it must.
        edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        edit->setVerticalScrollBarPolicy((t.styles & STYLE_VSCROLL) ? Qt::ScrollBarAlwaysOn
                                                                    : Qt::ScrollBarAlwaysOff);
        if (!(t.styles & STYLE_BORDER))
            edit->setFrameShape(QFrame::NoFrame);
        // Windows' edit controls stop tabs every 32 dialog units.
        edit->setTabStopDistance(PixelGeometry(base_, 0, 0, 32, 0).width());
        w = edit;
        break;
    }
    }
    w->setObjectName(QStringLiteral("control%1").arg(id));
    w->setProperty("controlId", id);
    if (c.kind == CONTROL_STATIC)
        w->setFocusPolicy(Qt::NoFocus);
    else
        w->setFocusPolicy(IsTabStop(index) ? Qt::StrongFocus : Qt::ClickFocus);
    w->setGeometry(geometry);
    return w;
}

void DialogWindow::Sync(size_t index) {
    const ModelControl &c = model_.controls[index];
    QWidget *w = widgets_[index];
    QSignalBlocker quiet(w); // the program's changes are no user's
    w->setEnabled(c.enabled);
    switch (c.kind) {
    case CONTROL_PUSHBUTTON:
    case CONTROL_DEFPUSHBUTTON:
    case CONTROL_CHECKBOX: {
        auto *button = static_cast<QAbstractButton *>(w);
        button->setText(FromSystem(c.text));
        if (c.kind == CONTROL_CHECKBOX)
            button->setChecked(c.checked);
        break;
    }
    case CONTROL_LISTBOX: {
        auto *list = static_cast<QListWidget *>(w);
        if (shownItems_[index] != c.items) {
            int scrolled = list->verticalScrollBar()->value();
            list->clear();
            list->addItems(FromSystem(c.items));
            shownItems_[index] = c.items;
            list->verticalScrollBar()->setValue(scrolled);
        }
        int selected = c.selected < list->count() ? c.selected : -1;
        if (selected < 0) {
            list->clearSelection();
        } else if (list->currentRow() != selected || !list->item(selected)->isSelected()) {
            list->setCurrentRow(selected, QItemSelectionModel::ClearAndSelect);
        }
        break;
    }
    case CONTROL_COMBOBOX: {
        auto *combo = static_cast<QComboBox *>(w);
        if (shownItems_[index] != c.items) {
            combo->clear();
            combo->addItems(FromSystem(c.items));
            shownItems_[index] = c.items;
        }
        combo->setCurrentIndex(c.selected < combo->count() ? c.selected : -1);
        break;
    }
    case CONTROL_STATIC: {
        auto *label = static_cast<QLabel *>(w);
        label->setText(DisplayText(c.text));
        const ModelFont *font = c.font ? FontFromHandle(c.font) : nullptr;
        label->setFont(font ? FontFromRequest(font->request) : font_);
        break;
    }
    case CONTROL_EDIT:
        if (shownText_[index] != c.text) {
            static_cast<QPlainTextEdit *>(w)->setPlainText(DisplayText(c.text));
            shownText_[index] = c.text;
        }
        break;
    }
}

void DialogWindow::MarkChanged(const ModelControl &control) {
    size_t index = static_cast<size_t>(&control - model_.controls.data());
    if (index >= dirty_.size())
        return;
    dirty_[index] = 1;
    if (!flushQueued_) {
        flushQueued_ = true;
        QTimer::singleShot(0, this, [this] { Flush(); });
    }
}

void DialogWindow::Flush() {
    flushQueued_ = false;
    for (size_t i = 0; i < dirty_.size(); ++i) {
        if (dirty_[i]) {
            dirty_[i] = 0;
            Sync(i);
        }
    }
}

void DialogWindow::FinishIfEnded() {
    if (model_.ended && isVisible())
        QDialog::done(static_cast<int>(model_.result));
}

QWidget *DialogWindow::NextTabStop(size_t after, bool usable) const {
    size_t count = widgets_.size();
    for (size_t k = 1; k <= count; ++k) {
        size_t j = (after + k) % count;
        QWidget *w = widgets_[j];
        if (IsTabStop(j) && (!usable || (w->isEnabled() && w->isVisible())))
            return w;
    }
    return nullptr;
}

void DialogWindow::FocusNextTabStop(size_t after) {
    if (QWidget *w = NextTabStop(after, true))
        w->setFocus(Qt::ShortcutFocusReason);
}

// As the Windows dialog manager does, the first control in tab order has
// the focus at first. When it cannot take it (a disabled default button),
// no control has it, so that Enter goes to the default button and does
// nothing, instead of pressing the next button.
void DialogWindow::FocusFirstTabStop() {
    QWidget *first = NextTabStop(widgets_.size() - 1, false);
    if (first && first->isEnabled()) {
        first->setFocus(Qt::OtherFocusReason);
        return;
    }
    setFocusPolicy(Qt::ClickFocus);
    setFocus(Qt::OtherFocusReason);
}

// The template's position is the client area's, from the owner's client
// area, kept on the owner's screen; an unowned dialog puts its frame at the
// position from the top-left of the primary screen's free area.
void DialogWindow::Place(QWidget *owner) {
    const DialogTemplate &t = *model_.tmpl;
    QRect client = PixelGeometry(base_, t.x, t.y, t.width, t.height);
    setFixedSize(client.size());
    QScreen *screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    QRect room = screen ? screen->availableGeometry() : QRect();
    if (!owner) {
        move(room.topLeft() + client.topLeft());
        return;
    }
    QRect placed(owner->mapToGlobal(QPoint(0, 0)) + client.topLeft(), client.size());
    if (!room.isEmpty()) {
        placed.moveRight(std::min(placed.right(), room.right()));
        placed.moveBottom(std::min(placed.bottom(), room.bottom()));
        placed.moveLeft(std::max(placed.left(), room.left()));
        placed.moveTop(std::max(placed.top(), room.top()));
    }
    setGeometry(placed);
}

bool DialogWindow::WantsReturn(const QWidget *focus) const {
    for (size_t i = 0; i < widgets_.size(); ++i)
        if (focus && widgets_[i] == focus && model_.controls[i].kind == CONTROL_EDIT &&
            (model_.controls[i].tmpl->styles & STYLE_ES_WANTRETURN))
            return true;
    return false;
}

void DialogWindow::keyPressEvent(QKeyEvent *event) {
    Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    int key = event->key();
    if (modifiers == Qt::NoModifier && key == Qt::Key_Escape) {
        Act(SIZE_MAX, [this] { UserPressEscape(model_); });
        return;
    }
    if (modifiers == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        // An edit that wants Enter keeps it; read-only, it does nothing with it.
        if (!WantsReturn(focusWidget()))
            Act(SIZE_MAX, [this] { UserPressEnter(model_); });
        return;
    }
    QWidget::keyPressEvent(event); // not QDialog's: it would end the dialog itself
}

void DialogWindow::closeEvent(QCloseEvent *event) {
    event->ignore();
    if (model_.ended)
        FinishIfEnded();
    else
        Act(SIZE_MAX, [this] { UserCloseBox(model_); });
}

// Accepts the drag and gives its paths, or refuses it and gives none. A
// drop is a copy, so that the file manager never deletes what it moved.
std::vector<std::string> DialogWindow::TakeDrag(QDropEvent *event) {
    std::vector<std::string> paths;
    if (model_.acceptsDrops && (event->possibleActions() & Qt::CopyAction))
        paths = DroppedPaths(event->mimeData());
    if (paths.empty()) {
        event->ignore();
        return paths;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return paths;
}

void DialogWindow::dropEvent(QDropEvent *event) {
    std::vector<std::string> paths = TakeDrag(event);
    if (!paths.empty())
        Act(SIZE_MAX, [this, &paths] { UserDropFiles(model_, paths); });
}

} // namespace

QtFrontEnd::QtFrontEnd() : previous_(GetFrontEnd()) { SetFrontEnd(this); }

QtFrontEnd::~QtFrontEnd() { SetFrontEnd(previous_); }

void QtFrontEnd::RunModal(ModelDialog &dialog) {
    DialogWindow window(dialog, WindowOf(dialog.owner));
    if (!dialog.ended) {
        window.FocusFirstTabStop();
        window.exec();
    }
}

void QtFrontEnd::ShowMessage(ModelDialog *owner, const std::string &text,
                             const std::string &caption) {
    QWidget *parent = OwnerWidget(owner);
    QMessageBox box(QMessageBox::Critical, FromSystem(caption), DisplayText(text), QMessageBox::Ok,
                    parent);
    box.setTextFormat(Qt::PlainText);
    box.setFont(OwnerFont(parent));
    box.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box.exec();
}

int QtFrontEnd::OpenFile(const OpenFileQuestion &question) {
    QWidget *parent = OwnerWidget(DialogFromWindow(question.owner));
    QFileDialog dialog(parent, QString::fromUtf8(question.title ? question.title : ""));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(question.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setFont(OwnerFont(parent));
    dialog.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    QStringList filters = NameFilters(ParseFilterList(question.filters));
    if (!filters.isEmpty()) {
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        dialog.setNameFilters(filters);
        dialog.selectNameFilter(filters.at(static_cast<qsizetype>(
            ChosenFilterIndex(question.chosenFilter, static_cast<size_t>(filters.size())))));
    }
    QString last = LastFolder();
    if (!last.isEmpty())
        dialog.setDirectory(last);
    if (dialog.exec() != QDialog::Accepted)
        return 0;
    QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return 0;
    KeepLastFolder(dialog.directory().absolutePath());

    std::vector<std::string> paths;
    for (const QString &file : files)
        paths.push_back(ToSystemPath(QDir::toNativeSeparators(file)));
    return AnswerChosenFiles(question, paths);
}

void QtFrontEnd::ControlChanged(ModelDialog &dialog, ModelControl &control) {
    if (DialogWindow *w = WindowOf(&dialog))
        w->MarkChanged(control);
}

void QtFrontEnd::TitleChanged(ModelDialog &dialog) {
    if (DialogWindow *w = WindowOf(&dialog))
        w->ShowTitle();
}

namespace {

// What a user does while a command runs goes nowhere. The model refuses
// it too, but a widget acts on some of it by itself first: a click opens
// the server drop-down's list.
class DropInput : public QObject {
public:
    bool eventFilter(QObject *, QEvent *event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
        }
    }
};

// Set by the signal handler once CloseOnStopRequests was called.
std::atomic<int> g_stopRequested{0};
bool g_watchingStops = false;

// The window hears of a stop request on its own thread.
void HearStopRequest() {
    if (!g_watchingStops || g_stopRequested.load() == 0 || OpenDialogs().empty())
        return;
    g_stopRequested.store(0);
    SystemCloseRequest(*OpenDialogs().front());
    AfterUserAction();
}

} // namespace

void QtFrontEnd::KeepAlive(ModelDialog &) {
    // Everything that waits, input too, which goes nowhere: nothing is left
    // queued to act once the command is over, and the widgets go back to
    // the model's state. A close request is no input and is heard.
    DropInput drop;
    QCoreApplication::instance()->installEventFilter(&drop);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::instance()->removeEventFilter(&drop);
    AfterUserAction();
    // During a run, a stop request is heard between files at once, so that
    // the run goes no further than the title shows.
    HearStopRequest();
}

void QtFrontEnd::CloseOnStopRequests() {
    static QTimer *watch = nullptr;
    if (watch)
        return;
    CatchStopRequests(&g_stopRequested);
    g_watchingStops = true;
    // The signal handler only sets the flag; the window hears of it here,
    // on its own thread, within a tenth of a second when idle.
    watch = new QTimer(QCoreApplication::instance());
    QObject::connect(watch, &QTimer::timeout, [] { HearStopRequest(); });
    watch->start(100);
}

bool QtFrontEnd::UseJapaneseTexts() {
    static QTranslator *translator = nullptr;
    if (translator)
        return true;
    auto *loaded = new QTranslator(QCoreApplication::instance());
    if (!loaded->load(QStringLiteral("qtbase_ja"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete loaded;
        return false;
    }
    QCoreApplication::installTranslator(loaded);
    translator = loaded;
    return true;
}

QDialog *QtFrontEnd::DialogWidget(const ModelDialog &dialog) { return WindowOf(&dialog); }

ModelDialog *QtFrontEnd::ModelOf(const QWidget *widget) {
    auto *w = dynamic_cast<const DialogWindow *>(widget);
    return w ? &const_cast<DialogWindow *>(w)->model() : nullptr;
}

QWidget *QtFrontEnd::ControlWidget(const QWidget *dialog, int controlId, int nth) {
    auto *w = const_cast<DialogWindow *>(dynamic_cast<const DialogWindow *>(dialog));
    if (!w)
        return nullptr;
    const std::vector<ModelControl> &controls = w->model().controls;
    for (size_t i = 0; i < controls.size(); ++i)
        if (controls[i].id == controlId && nth-- == 0)
            return w->widget(i);
    return nullptr;
}

void QtFrontEnd::Refresh() { AfterUserAction(); }
