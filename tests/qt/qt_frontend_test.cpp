// The program through its real Qt widgets, on the offscreen platform: the
// main window, the log window, the About box, the error box and the
// open-file dialog as a user meets them, driven by clicks and keys.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include <signal.h>
#include <chrono>
#include <thread>
#include <string.h>

#include "processing/run.h"
#include "tests/flow/session.h"
#include "tests/qt/script.h"
#include "tests/testkit/faults.h"

namespace {

// The main window's buttons that the tests check as a group: enabled while it is idle, disabled
// during a run. With an empty file list IDC_START alone is off.
const int kButtons[] = {IDC_START, IDC_QUIT, IDC_ABOUT, IDC_ADD, IDC_DELETE};

// The function-local static runs its lambda on the first call only, so each fixture can call this
// and all tests share one QApplication. Qt allows a single one per process and needs it before the
// first widget is made.
void EnsureApplication() {
    static QApplication *application = [] {
        // This has to come before the QApplication constructor, which reads the variable to pick
        // its platform plugin. A value already set wins, so the tests can also be run on a real
        // display.
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps a reference to argc and the argv pointer for its whole life, so these
        // are static and not plain locals of the lambda.
        static int argc = 1;
        static char name[] = "test_qt";
        static char *argv[] = {name, nullptr};
        auto *app = new QApplication(argc, argv); // lives as long as the process
        // Dialogs open and close one after another in the same application, and by default Qt
        // would ask it to quit when the last of them closes.
        app->setQuitOnLastWindowClosed(false);
        QStandardPaths::setTestModeEnabled(true); // the user's own folders stay as they are
        // This is EXPECT and not ASSERT because ASSERT does a bare return, which does not compile
        // in a lambda that returns a pointer.
        EXPECT_TRUE(QtFrontEnd::UseJapaneseTexts()) << "qtbase_ja.qm is missing";
        return app;
    }();
    (void)application;
}

// Saves a dialog's picture in the build folder, and also in
// $SIVRANE_SCREENSHOT_DIR when set (docs/screenshots for the repository).
void SaveShot(QWidget *widget, const char *name) {
    QPixmap shot = widget->grab();
    // ASSERT leaves SaveShot only. The calling script step goes on, so a picture that could not be
    // taken still lets the step close its dialog.
    ASSERT_FALSE(shot.isNull()) << name;
    QStringList folders{QStringLiteral(SIVRANE_SHOT_DIR)};
    QByteArray extra = qgetenv("SIVRANE_SCREENSHOT_DIR");
    if (!extra.isEmpty())
        folders << QString::fromLocal8Bit(extra);
    for (const QString &folder : folders) {
        // QPixmap::save creates no folders, and mkpath succeeds when the folder is already there.
        // The picture format follows from the suffix in name, so callers pass a name ending in
        // .png.
        QDir().mkpath(folder);
        QString path = folder + QLatin1Char('/') + QLatin1String(name);
        EXPECT_TRUE(shot.save(path)) << path.toStdString();
    }
}

std::string Str(const QString &s) { return s.toStdString(); }
QString Q(const std::string &s) { return QString::fromStdString(s); }

// What a Windows control shows as line breaks, Qt shows as LF.
std::string Shown(std::string text) {
    // The search starts again at the front after each replacement and ends because every round
    // takes out one CR. "a\r\nb\r\n" becomes "a\nb\r\n" and then "a\nb\n"; a CR with no LF after
    // it stays.
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.replace(at, 2, "\n");
    return text;
}

// A missing control and one of another widget class both give null, since qobject_cast passes null
// through. The failure is not fatal and null is still returned, so a caller that has to go on must
// check it, as Click does. nth tells apart controls that share an id, such as those with IDC_NONE.
template <typename T> T *Control(QWidget *dialog, int id, int nth = 0) {
    T *w = qobject_cast<T *>(QtFrontEnd::ControlWidget(dialog, id, nth));
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
}

// The texts are read from the widget, top row first, and not from the model behind it, so a
// comparison also shows that the widget was brought up to date.
std::vector<std::string> ListTexts(QListWidget *list) {
    std::vector<std::string> texts;
    for (int i = 0; i < list->count(); ++i)
        texts.push_back(Str(list->item(i)->text()));
    return texts;
}

std::vector<std::string> ComboTexts(QComboBox *combo) {
    std::vector<std::string> texts;
    for (int i = 0; i < combo->count(); ++i)
        texts.push_back(Str(combo->itemText(i)));
    return texts;
}

// The mouse events are delivered inside this call and the button's handler runs in it too. A click
// that opens a modal dialog therefore returns only once that dialog has closed, while later script
// steps run within it.
void Click(QWidget *dialog, int id) {
    QPushButton *button = Control<QPushButton>(dialog, id);
    if (button)
        QTest::mouseClick(button, Qt::LeftButton);
}

// qWaitFor handles events while it polls, so queued work and timers go on. It returns as soon as
// the condition holds, or false after 5000 ms, which the caller has to check.
bool WaitFor(const std::function<bool()> &condition) { return QTest::qWaitFor(condition, 5000); }

// Ends a dialog on command 2, as every dialog of the program does.
intptr_t DIALOG_CALL EndOnTwo(Window dialog, unsigned message, uintptr_t wParam, intptr_t) {
    // Esc arrives here as this command too: the layout test presses Esc in each dialog and expects
    // RunDialog to return 2.
    if (message == WM_COMMAND && COMMAND_ID(wParam) == IDC_QUIT)
        EndDialogWith(dialog, IDC_QUIT);
    return 0;
}

// A test writes its files into dir, sets the command line if it needs one, queues the script steps
// in the order the dialogs will appear, and then calls RunMain. Googletest builds a new fixture
// for each test, so no step, file or setting is carried over through these members.
class QtWindows : public ::testing::Test {
protected:
    // The members are constructed before this body runs, so in the first test dir, frontEnd and
    // script come into being before there is a QApplication. Their constructors must not depend on
    // one.
    QtWindows() {
        EnsureApplication();
        // The settings file lies in the test's own folder, so it also turns up when the open-file
        // dialog lists that folder. It must be in use before the main window opens.
        std::string settings = dir.write("Sivrane.ini", kTestSettings);
        UseSettingsFile(settings.c_str());
    }

    // This has to be called before RunMain. Without it the main window opens with an empty file
    // list.
    void SetCommandLine(const std::vector<std::string> &arguments) { commandLine_.Set(arguments); }

    // Runs the main window as the program does while the script acts on it.
    intptr_t RunMain() {
        // RunDialog blocks until the main window ends, so the script is started first and acts
        // from inside the dialog's event loop.
        script.Start();
        intptr_t result = RunDialog(IDD_MAIN, nullptr, MainDialogProc);
        // A step whose dialog never opened stays pending. Reporting it by name tells which window
        // was missing, where the return value alone would not.
        EXPECT_TRUE(script.Finished()) << "not reached: " << script.Pending();
        for (const std::string &failure : script.failures)
            ADD_FAILURE() << failure;
        // A modal dialog left open would take the input meant for the next test, since the
        // application is shared.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        return result;
    }

    // Members are destroyed in reverse order, so the folder declared first outlives the front end
    // and the script that work with files in it.
    TempDir dir;
    QtFrontEnd frontEnd;
    Script script;

private:
    TestCommandLine commandLine_;
};

// One step is queued for each template, and then the dialogs are run in the same order. Each step
// works out the expected pixels from the template and the font in use, so it holds no fixed pixel
// sizes.
TEST_F(QtWindows, LayoutFollowsTheTemplatesInDialogUnits) {
    for (int i = 0; i < g_dialogTemplateCount; ++i) {
        const DialogTemplate &t = g_dialogTemplates[i];
        // Capturing t by reference binds to the element of g_dialogTemplates, not to the loop's
        // own variable, so it is still valid when the step runs after this loop has ended.
        script.InDialog(t.id, "dialog " + std::to_string(t.id), [&t](QWidget *dialog) {
            SCOPED_TRACE(t.id);
            EXPECT_EQ(Str(dialog->windowTitle()), t.caption);
            // The dialog font stands in for the template's face.
            EXPECT_EQ(Str(QFontInfo(dialog->font()).family()), "IPAPGothic");
            EXPECT_EQ(dialog->font().pointSize(), t.fontPoints);

            // Base units as Windows measures them: the 52 letters' average
            // width, rounded, and the font's height.
            QFontMetrics metrics(dialog->font());
            int letters = metrics.horizontalAdvance(
                QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
            // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth
            // of the height. The integer divisions round the average width to the nearest pixel:
            // 390 pixels for the 52 letters give 390 / 26 = 15, then (15 + 1) / 2 = 8, so bx is
            // 2.0. The division by 4.0 must stay outside, in floating point, or the quarters would
            // be lost.
            double bx = ((letters / 26 + 1) / 2) / 4.0, by = metrics.height() / 8.0;
            // Adding 0.5 before the cast rounds to the nearest pixel, as the values are not
            // negative: 50 units at 1.75 are 87.5 and become 88. Position and size are rounded
            // separately, so a right edge may differ by a pixel from the rounded sum.
            auto px = [](double units, double scale) {
                return static_cast<int>(units * scale + 0.5);
            };

            EXPECT_EQ(dialog->size(), QSize(px(t.width, bx), px(t.height, by)));
            EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize()); // no sizing border
            Qt::WindowFlags flags = dialog->windowFlags();
            EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
            EXPECT_EQ(bool(flags & Qt::WindowMinimizeButtonHint), t.id == IDD_MAIN);
            EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);

            std::vector<QWidget *> tabStops;
            std::vector<QRect> rects;
            int unnumbered = 0;
            for (int c = 0; c < t.controlCount; ++c) {
                const ControlTemplate &ct = t.controls[c];
                SCOPED_TRACE(ct.text);
                // Controls with IDC_NONE cannot be told apart by id, so they are fetched by their
                // position among themselves: the first gets 0, the next 1. A numbered control is
                // always asked for with 0 and does not move the counter.
                QWidget *w =
                    QtFrontEnd::ControlWidget(dialog, ct.id, ct.id == IDC_NONE ? unnumbered++ : 0);
                ASSERT_NE(w, nullptr);
                QRect expected(px(ct.x, bx), px(ct.y, by), px(ct.width, bx), px(ct.height, by));
                if (ct.kind == CONTROL_COMBOBOX) {
                    // The template's height includes the dropped list.
                    EXPECT_EQ(w->geometry().topLeft(), expected.topLeft());
                    EXPECT_EQ(w->width(), expected.width());
                    EXPECT_LT(w->height(), expected.height() / 3);
                } else {
                    EXPECT_EQ(w->geometry(), expected);
                }
                EXPECT_EQ(Str(QFontInfo(w->font()).family()), "IPAPGothic");
                EXPECT_EQ(bool(w->focusPolicy() & Qt::TabFocus), bool(ct.styles & STYLE_TABSTOP));
                if (ct.styles & STYLE_TABSTOP)
                    tabStops.push_back(w);
                // Each control is compared with those before it, so every pair is checked once.
                // The actual geometry is used, because a combo box is much lower than its template
                // says.
                for (const QRect &other : rects)
                    EXPECT_FALSE(other.intersects(w->geometry())) << "overlaps";
                rects.push_back(w->geometry());
            }
            // Tab goes through the tab stops in template order and wraps.
            for (size_t k = 0; k < tabStops.size(); ++k) {
                // Qt's focus chain is a ring through all the widgets of the window, labels
                // included, so those that Tab would skip are passed over. The walk ends at the
                // latest when it comes back to tabStops[k]. With three stops, the one after index
                // 2 is expected to be index (2 + 1) % 3 = 0.
                QWidget *next = tabStops[k]->nextInFocusChain();
                while (!(next->focusPolicy() & Qt::TabFocus))
                    next = next->nextInFocusChain();
                EXPECT_EQ(next, tabStops[(k + 1) % tabStops.size()]) << k;
            }
            // Without this the dialog would stay open and the RunDialog loop below would never get
            // to the next template.
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
    }
    // This test calls RunDialog itself, with EndOnTwo in place of the program's own procedures, so
    // it has to start the script and report its failures as RunMain does.
    script.Start();
    for (int i = 0; i < g_dialogTemplateCount; ++i)
        EXPECT_EQ(RunDialog(g_dialogTemplates[i].id, nullptr, EndOnTwo), 2);
    EXPECT_TRUE(script.Finished()) << script.Pending();
    for (const std::string &failure : script.failures)
        ADD_FAILURE() << failure;
}

// The first step clicks Start and stays inside that click while the log step runs. Only when the
// log has closed does it go on to its last checks, and then the third step quits.
TEST_F(QtWindows, WholeRunFromStartToQuit) {
    std::string a = dir.write("a.txt", "keep<cut>gone</cut>[x]keep");
    std::string b = dir.write("b.txt", "nothing to cut");
    // The files are given as b, a but expected in the list and in the log as a, b.
    SetCommandLine({b, a});
    QWidget *mainWindow = nullptr;

    script.InDialog(IDD_MAIN, "main window as opened", [&](QWidget *main) {
        mainWindow = main;
        EXPECT_EQ(Str(main->windowTitle()), "Sivrane");
        EXPECT_EQ(ListTexts(Control<QListWidget>(main, IDC_FILELIST)),
                  (std::vector<std::string>{a, b}));
        // Files from the command line leave the label at 0 although two are listed. This first
        // text has a full-width colon; the text set after Add or Delete has an ASCII one, so the
        // two expected strings differ in more than the number.
        EXPECT_EQ(Str(Control<QLabel>(main, IDC_COUNTLABEL)->text()), "登録数：0");
        QComboBox *servers = Control<QComboBox>(main, IDC_SERVERLIST);
        EXPECT_EQ(ComboTexts(servers), (std::vector<std::string>{"Tags", "Grow", "None"}));
        EXPECT_EQ(servers->currentIndex(), 0);
        EXPECT_FALSE(servers->isEditable());
        EXPECT_TRUE(Control<QCheckBox>(main, IDC_BACKUP)->isChecked());
        QPushButton *start = Control<QPushButton>(main, IDC_START);
        EXPECT_TRUE(start->isEnabled());
        EXPECT_TRUE(start->isDefault());
        EXPECT_EQ(Str(start->text()), "置換開始(&G)");
        SaveShot(main, "linux-main.png");

        QTest::mouseClick(start, Qt::LeftButton); // returns when the log window has closed
        for (int id : kButtons)
            EXPECT_TRUE(Control<QPushButton>(main, id)->isEnabled()) << id;
    });
    script.InDialog(IDD_LOG, "log window", [&](QWidget *log) {
        EXPECT_EQ(Str(log->windowTitle()), "処理ファイル");
        EXPECT_EQ(log->parentWidget(), mainWindow);
        QPlainTextEdit *text = Control<QPlainTextEdit>(log, IDC_LOGTEXT);
        // Each pair holds the cuts made in a file and its path: a.txt loses "<cut>gone</cut>" and
        // "[x]", which makes 2, and b.txt loses nothing. The last argument matches the number of
        // files changed, here 1. Shown is needed because the expected text has CR LF and the edit
        // gives back LF.
        EXPECT_EQ(Str(text->toPlainText()), Shown(ExpectedLog({{2, a}, {0, b}}, 1)));
        EXPECT_TRUE(text->isReadOnly());
        EXPECT_EQ(text->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(text->lineWrapMode(), QPlainTextEdit::WidgetWidth);

        // The main window shows its buttons disabled, and takes no click.
        for (int id : kButtons)
            EXPECT_TRUE(WaitFor([&] { return !Control<QPushButton>(mainWindow, id)->isEnabled(); }))
                << id;
        QTest::mouseClick(Control<QPushButton>(mainWindow, IDC_QUIT), Qt::LeftButton);
        // The click must not have ended the main window's model, and the log must still be the
        // active modal dialog. Checking both catches a close that was noted in the model but has
        // not yet reached the screen.
        EXPECT_FALSE(QtFrontEnd::ModelOf(mainWindow)->ended);
        EXPECT_EQ(QApplication::activeModalWidget(), log);

        SaveShot(log, "linux-log.png");
        Click(log, IDC_QUIT);
    });
    script.InDialog(IDD_MAIN, "main window after the run",
                    [](QWidget *main) { Click(main, IDC_QUIT); });

    EXPECT_EQ(RunMain(), 2);
    // The backup holds the old content in full. A file in which nothing was cut keeps its bytes
    // and gets no backup, which the last check confirms for b.txt.
    EXPECT_EQ(ReadBytes(a), "keepkeep");
    EXPECT_EQ(ReadBytes(a + ".bac"), "keep<cut>gone</cut>[x]keep");
    EXPECT_EQ(ReadBytes(b), "nothing to cut");
    EXPECT_FALSE(FileExists(b + ".bac"));
}

// A folder named on the command line is listed like a file but cannot be opened as one, which
// brings up the error box in the middle of the run. The log then shows that a.txt was still
// processed.
TEST_F(QtWindows, ErrorBoxIsOwnedByTheMainWindowAndTheRunGoesOn) {
    std::string a = dir.write("a.txt", "[1]x");
    std::string folder = dir.mkdir("d");
    SetCommandLine({folder, a});
    QWidget *mainWindow = nullptr;

    script.InDialog(IDD_MAIN, "main window", [&](QWidget *main) {
        mainWindow = main;
        Click(main, IDC_START);
    });
    // A message box has no template id, so this step waits for a widget of the given class. The
    // static_cast relies on that match.
    script.InWidget<QMessageBox>("error box", [&](QWidget *w) {
        auto *box = static_cast<QMessageBox *>(w);
        EXPECT_EQ(Str(box->windowTitle()), "Error");
        EXPECT_EQ(Str(box->text()), "FName\nCreateFile 関数が失敗しました");
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->parentWidget(), mainWindow);
        SaveShot(box, "linux-error.png");
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    script.InDialog(IDD_LOG, "log window", [&](QWidget *log) {
        // The folder that failed leaves no line in the log and is not counted: a.txt alone
        // appears, with its one cut.
        EXPECT_EQ(Str(Control<QPlainTextEdit>(log, IDC_LOGTEXT)->toPlainText()),
                  Shown(ExpectedLog({{1, a}}, 1)));
        Click(log, IDC_QUIT);
    });
    script.InDialog(IDD_MAIN, "quit", [](QWidget *main) { Click(main, IDC_QUIT); });

    EXPECT_EQ(RunMain(), 2);
    EXPECT_EQ(ReadBytes(a), "x");
}

TEST_F(QtWindows, EnterRunsTheDefaultButtonAndTheLogEditKeepsIt) {
    std::string f = dir.write("f.txt", "[1]x");
    SetCommandLine({f});

    script.InDialog(IDD_MAIN, "Enter in the file list", [](QWidget *main) {
        QListWidget *list = Control<QListWidget>(main, IDC_FILELIST);
        list->setFocus();
        // The key is sent to the list, not to the button. The list has no use for Enter, so it
        // passes up to the dialog, which runs its default button, Start.
        QTest::keyClick(list, Qt::Key_Return);
    });
    script.InDialog(IDD_LOG, "Enter, then Esc, in the log", [&](QWidget *log) {
        QPlainTextEdit *text = Control<QPlainTextEdit>(log, IDC_LOGTEXT);
        text->setFocus();
        ASSERT_EQ(log->focusWidget(), text);
        QTest::keyClick(text, Qt::Key_Return);
        // The edit keeps Enter without changing its read-only text, and the dialog's button is not
        // pressed, so the log is still open. Esc from the same edit does close it, which ends the
        // click on Start in the first step.
        EXPECT_EQ(Str(text->toPlainText()), Shown(ExpectedLog({{1, f}}, 1)));
        EXPECT_FALSE(QtFrontEnd::ModelOf(log)->ended);
        EXPECT_TRUE(log->isVisible());
        QTest::keyClick(text, Qt::Key_Escape);
    });
    script.InDialog(IDD_MAIN, "Esc in the main window",
                    [](QWidget *main) { QTest::keyClick(main, Qt::Key_Escape); });

    EXPECT_EQ(RunMain(), 2);
    EXPECT_EQ(ReadBytes(f), "x");
}

// The test opens the window without a command line, so the list is empty and Start is disabled
// until the drop.
TEST_F(QtWindows, DropListsLocalFilesAndFoldersAsCopies) {
    std::string one = dir.write("1.txt", "");
    std::string two = dir.write("2.txt", "");
    std::string locked = dir.write("3.txt", "");
    SetReadOnly(locked, true);
    std::string folder = dir.mkdir("sub");

    script.InDialog(IDD_MAIN, "drop on the main window", [&](QWidget *main) {
        QListWidget *list = Control<QListWidget>(main, IDC_FILELIST);
        // With the default button disabled, Enter does nothing.
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Return);
        EXPECT_FALSE(QtFrontEnd::ModelOf(main)->ended);
        EXPECT_EQ(QApplication::activeModalWidget(), main);

        // A drag that carries nothing but a remote address has to be refused when it enters;
        // accepting it would promise a drop that could add nothing.
        QMimeData remoteOnly;
        remoteOnly.setUrls({QUrl(QStringLiteral("https://example.com/a.txt"))});
        // The events are built by hand and delivered directly, so their accepted state can be read
        // straight after sendEvent. They only point to the QMimeData, which must outlive them.
        QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &remoteOnly, Qt::LeftButton,
                                Qt::NoModifier);
        QApplication::sendEvent(main, &refused);
        EXPECT_FALSE(refused.isAccepted());

        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(Q(two)), QUrl::fromLocalFile(Q(locked)),
                       QUrl(QStringLiteral("https://example.com/b.txt")),
                       QUrl::fromLocalFile(Q(one)), QUrl::fromLocalFile(Q(folder + "/"))});
        QPoint at = list->geometry().center();
        // Move is offered along with copy to make the window choose. A drag source that is told
        // its files were moved may delete the originals, so the answer has to be copy.
        Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at, offered, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(main, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(at), offered, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(main, &drop);
        EXPECT_TRUE(drop.isAccepted());
        EXPECT_EQ(drop.dropAction(), Qt::CopyAction); // never a move

        // Of the five dropped, the read-only 3.txt and the remote address are left out. The folder
        // loses its trailing slash, and 1.txt comes before 2.txt although it was dropped after it.
        EXPECT_EQ(ListTexts(list), (std::vector<std::string>{one, two, folder}));
        EXPECT_EQ(Str(Control<QLabel>(main, IDC_COUNTLABEL)->text()), "登録数：0");
        for (int id : kButtons)
            EXPECT_TRUE(Control<QPushButton>(main, id)->isEnabled()) << id;

        // Select and delete through the widgets.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualItemRect(list->item(1)).center());
        // The model must have followed the widget's selection, because Delete is expected to
        // remove row 1, 2.txt. Afterwards nothing is selected and the label, still 0 after the
        // drop, shows the 2 entries left.
        EXPECT_EQ(QtFrontEnd::ModelOf(main)->control(IDC_FILELIST)->selected, 1);
        Click(main, IDC_DELETE);
        EXPECT_EQ(ListTexts(list), (std::vector<std::string>{one, folder}));
        EXPECT_TRUE(list->selectedItems().isEmpty());
        EXPECT_EQ(Str(Control<QLabel>(main, IDC_COUNTLABEL)->text()), "登録数:2");
        QTest::keyClick(main, Qt::Key_Escape);
    });
    EXPECT_EQ(RunMain(), 2);
}

// Two confirmed choices with a cancelled one between them: the choices add up in the list, and the
// cancel changes neither the list nor the label.
TEST_F(QtWindows, AddAnswersThroughTheFileDialogOrCancels) {
    std::string a = dir.write("a.txt", "");
    std::string b = dir.write("b.txt", "");
    std::string c = dir.write("c", ""); // no dot: "*.*" must show it all the same

    auto checkDialog = [&](QFileDialog *files) {
        EXPECT_EQ(Str(files->windowTitle()), "ファイル");
        EXPECT_EQ(files->fileMode(), QFileDialog::ExistingFiles);
        // The child is found by the object name it has in Qt's own file dialog. A native dialog of
        // the platform would have no such widgets, so these lookups also depend on the Qt version
        // of the dialog being shown.
        QComboBox *types = files->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        EXPECT_EQ(Str(types->currentText()), "全てのファイル (*.*)");
    };
    auto choose = [](QFileDialog *files, const QString &typed) {
        QLineEdit *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        // Several names are typed as Qt writes them itself, each in quotes with a space between.
        // Bare names are taken relative to the dialog's folder, so setDirectory has to come before
        // choose.
        name->setText(typed);
        auto *buttons = files->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        ASSERT_NE(buttons, nullptr);
        QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
    };

    script.InDialog(IDD_MAIN, "Add", [](QWidget *main) { Click(main, IDC_ADD); });
    script.InWidget<QFileDialog>("choose two files", [&](QWidget *w) {
        auto *files = static_cast<QFileDialog *>(w);
        checkDialog(files);
        files->setDirectory(Q(dir.path()));
        choose(files, QStringLiteral("\"b.txt\" \"a.txt\""));
    });
    script.InDialog(IDD_MAIN, "Add again", [&](QWidget *main) {
        EXPECT_EQ(ListTexts(Control<QListWidget>(main, IDC_FILELIST)),
                  (std::vector<std::string>{a, b}));
        EXPECT_EQ(Str(Control<QLabel>(main, IDC_COUNTLABEL)->text()), "登録数:2");
        Click(main, IDC_ADD);
    });
    script.InWidget<QFileDialog>("cancel", [&](QWidget *w) {
        auto *files = static_cast<QFileDialog *>(w);
        EXPECT_EQ(Str(files->directory().absolutePath()), dir.path()); // where it was left
        files->reject();
    });
    script.InDialog(IDD_MAIN, "Add a third time", [&](QWidget *main) {
        EXPECT_EQ(Control<QListWidget>(main, IDC_FILELIST)->count(), 2);
        EXPECT_EQ(Str(Control<QLabel>(main, IDC_COUNTLABEL)->text()), "登録数:2");
        Click(main, IDC_ADD);
    });
    script.InWidget<QFileDialog>("choose the file without a dot", [&](QWidget *w) {
        auto *files = static_cast<QFileDialog *>(w);
        checkDialog(files);
        // The folder as listed: every file in it, "c" included.
        auto *view = files->findChild<QListView *>(QStringLiteral("listView"));
        ASSERT_NE(view, nullptr);
        // The names are sorted because the view's own order is not what is tested. The sort goes
        // by bytes, which puts "Sivrane.ini" before the lower-case names, so the expected list
        // must be written in that order too.
        auto shown = [view] {
            std::vector<std::string> names;
            QAbstractItemModel *model = view->model();
            for (int r = 0; r < model->rowCount(view->rootIndex()); ++r)
                names.push_back(Str(model->index(r, 0, view->rootIndex()).data().toString()));
            std::sort(names.begin(), names.end());
            return names;
        };
        std::vector<std::string> all = {"Sivrane.ini", "a.txt", "b.txt", "c"};
        // Qt's file system model reads the folder in the background, so the rows may come in after
        // the dialog is shown. The check polls until the whole list is there and prints what was
        // found if it never is.
        EXPECT_TRUE(WaitFor([&] { return shown() == all; })) << testing::PrintToString(shown());
        choose(files, QStringLiteral("c"));
    });
    script.InDialog(IDD_MAIN, "close box", [&](QWidget *main) {
        EXPECT_EQ(ListTexts(Control<QListWidget>(main, IDC_FILELIST)),
                  (std::vector<std::string>{a, b, c}));
        EXPECT_EQ(Str(Control<QLabel>(main, IDC_COUNTLABEL)->text()), "登録数:3");
        // Closing the window must end it with the same result as the quit button, so RunMain still
        // expects 2.
        main->close();
    });
    EXPECT_EQ(RunMain(), 2);
}

// A bare name is resolved against the dialog's folder, while the quoted full path stays as typed.
// The result must keep both folders apart and not take the folder of the first file for all of
// them.
TEST_F(QtWindows, AddListsFilesChosenFromDifferentFolders) {
    std::string first = dir.mkdir("first"), second = dir.mkdir("second");
    std::string x = dir.write("first/x.txt", ""), y = dir.write("second/y.txt", "");

    script.InDialog(IDD_MAIN, "Add", [](QWidget *main) { Click(main, IDC_ADD); });
    script.InWidget<QFileDialog>("a name here and a path typed from another folder",
                                 [&](QWidget *w) {
        auto *files = static_cast<QFileDialog *>(w);
        files->setDirectory(Q(first));
        QLineEdit *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(Q("\"x.txt\" \"" + y + "\""));
        auto *buttons = files->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        ASSERT_NE(buttons, nullptr);
        QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
    });
    script.InDialog(IDD_MAIN, "quit", [&](QWidget *main) {
        EXPECT_EQ(ListTexts(Control<QListWidget>(main, IDC_FILELIST)),
                  (std::vector<std::string>{x, y}));
        EXPECT_EQ(Str(Control<QLabel>(main, IDC_COUNTLABEL)->text()), "登録数:2");
        Click(main, IDC_QUIT);
    });
    EXPECT_EQ(RunMain(), 2);
}

TEST_F(QtWindows, AboutBoxShowsItsTextsInTheBoldItalicFixedFont) {
    auto checkBox = [](QWidget *about) {
        EXPECT_EQ(Str(about->windowTitle()), "Sivrane情報");
        EXPECT_TRUE(about->windowFlags() & Qt::WindowStaysOnTopHint); // DS_SYSMODAL
        // The credit is read from the template and compared with the label, so its wording is kept
        // in one place. If no control had IDC_ABOUT_CREDIT, credit would stay empty and the
        // comparison would be with an empty text.
        const DialogTemplate *tmpl = FindDialogTemplate(IDD_ABOUT);
        std::string credit;
        for (int i = 0; i < tmpl->controlCount; ++i)
            if (tmpl->controls[i].id == IDC_ABOUT_CREDIT)
                credit = tmpl->controls[i].text;
        const std::pair<int, std::string> texts[] = {{IDC_ABOUT_NAME, "Sivrane"},
                                                     {IDC_ABOUT_VERSION, "Ver1.1.1"},
                                                     {IDC_ABOUT_CREDIT, credit}};
        for (const auto &[id, text] : texts) {
            SCOPED_TRACE(id);
            QLabel *label = Control<QLabel>(about, id);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(Str(label->text()), text);
            EXPECT_EQ(label->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
            QFontInfo font(label->font());
            EXPECT_EQ(Str(font.family()), "IPAGothic");
            EXPECT_EQ(font.pixelSize(), 20);
            EXPECT_TRUE(font.bold());
            EXPECT_TRUE(font.italic());
            EXPECT_TRUE(label->font().fixedPitch());
            // Every half-width letter is as wide as the next (fontconfig calls
            // IPAGothic "dual" width, not fixed), and width 15 stretches them.
            QFontMetrics metrics(label->font());
            EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char('i')), 15);
            EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char('W')), 15);
        }
        // The button must keep the plain dialog font, which shows that the special font was set on
        // the labels and not on the whole box.
        QFontInfo ok(Control<QPushButton>(about, IDC_QUIT)->font());
        EXPECT_EQ(Str(ok.family()), "IPAPGothic");
        EXPECT_FALSE(ok.bold());
        EXPECT_FALSE(ok.italic());
    };
    script.InDialog(IDD_MAIN, "About", [](QWidget *main) { Click(main, IDC_ABOUT); });
    script.InDialog(IDD_ABOUT, "About box", [&](QWidget *about) {
        checkBox(about);
        SaveShot(about, "linux-about.png");
        Click(about, IDC_QUIT);
    });
    // The box is opened a second time to show that it comes up the same after having been closed,
    // and to close it the other way.
    script.InDialog(IDD_MAIN, "About again", [](QWidget *main) { Click(main, IDC_ABOUT); });
    script.InDialog(IDD_ABOUT, "About box again", [&](QWidget *about) {
        checkBox(about);
        about->close(); // the close box
    });
    script.InDialog(IDD_MAIN, "quit", [](QWidget *main) { Click(main, IDC_QUIT); });
    EXPECT_EQ(RunMain(), 2);
}

// Many files, watched as they go: the title counts them, the window is
// drawn between them with its buttons disabled, a drop and Esc change
// nothing, and SIGTERM (a close request, as the close box) stops the run
// within as many files as it has jobs beyond the title's count. The
// log shows what was done and says the run was stopped; once it is closed
// the main window closes too.
TEST_F(QtWindows, LongRunIsDrawnCountsInTheTitleAndStopsWhenClosed) {
    const int kFiles = 1000;
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        char name[16];
        // With 1000 files the numbers run from 000 to 999, so three digits keep the order by name
        // equal to the order by number. A larger kFiles would break that, as "f1000" sorts before
        // "f101", and the "/1000" expected in the title would have to change as well.
        snprintf(name, sizeof name, "f%03d.txt", i);
        paths.push_back(dir.write(name, "a[x]b"));
    }
    std::string extra = dir.write("extra.txt", "");
    SetCommandLine(paths);
    // This must be in place before the signal is raised below; by default SIGTERM would end the
    // whole test process.
    QtFrontEnd::CloseOnStopRequests();
    // A slow disk: each file takes a while to open, so that the run lasts
    // well past the moment the window hears of the stop, however fast the
    // machine and however many its jobs.
    FileFaults slow;
    // At one such open per file, 1000 files spend 20 seconds sleeping, shared among the jobs: with
    // 8 of them the run still lasts about 2.5 seconds.
    slow.before = [](FileCall call, const std::string &) {
        if (call == CALL_OPEN_READ)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };

    // What the user met during the run.
    struct Seen {
        // The timer callback only records here, and the checks follow after RunMain. An empty
        // title means that it never got as far as acting, which is why that is asserted first.
        // paintsBefore at -1 means no count taken yet, and buttonsDisabled starts true because
        // each button is combined into it with &=.
        std::string title;
        int paintsBefore = -1, paints = 0;
        bool buttonsDisabled = true;
        int listed = 0;
        bool endedByEsc = false;
        bool dropTaken = false;
        bool serverListShown = false, serverChanged = false;
        size_t stopAt = 0; // the file under way when the close box was clicked
    } seen;
    QTimer during;
    // The filter counts and returns false, so each event still reaches its widget and the drawing
    // goes on as usual. The counter writes through a pointer into seen, which is declared before
    // it and so outlives it.
    struct PaintCounter : QObject {
        int *count;
        explicit PaintCounter(int *c) : count(c) {}
        bool eventFilter(QObject *, QEvent *event) override {
            if (event->type() == QEvent::Paint)
                ++*count;
            return false;
        }
    } counter(&seen.paints);

    script.InDialog(IDD_MAIN, "start, then act during the run", [&](QWidget *main) {
        // A window that is not yet exposed gets no paint events, so the step waits for that before
        // it relies on counting them.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
        QListWidget *list = Control<QListWidget>(main, IDC_FILELIST);
        main->installEventFilter(&counter);
        for (int id : kButtons)
            Control<QPushButton>(main, id)->installEventFilter(&counter);
        // With interval 0 the timer fires whenever the event loop is run. The click on Start below
        // does not return until the log has closed, so the callback gets its turn only when the
        // run itself lets events through.
        during.setInterval(0);
        QObject::connect(&during, &QTimer::timeout, [&] {
            ModelDialog *model = QtFrontEnd::ModelOf(main);
            std::string title = Str(main->windowTitle());
            // rfind with position 0 tests whether the title starts with the given text. Ticks
            // before the run, or before the title has begun to count, are passed over.
            if (!DialogsBusy() || title.rfind("Sivrane - 処理中 ", 0) != 0)
                return;
            if (seen.paintsBefore < 0) {
                // The buttons were disabled at the run's start: they are
                // drawn so before a later file.
                seen.paintsBefore = seen.paints;
                return;
            }
            // Nothing is done until a paint has come in since the first matching tick. If that
            // tick saw 4, later ticks return at 4, and the first to see 5 goes on.
            if (seen.paints == seen.paintsBefore)
                return;
            // The timer is stopped before acting so that the steps below, the signal included,
            // happen once.
            during.stop();
            seen.title = title;
            for (int id : kButtons)
                seen.buttonsDisabled &= !Control<QPushButton>(main, id)->isEnabled();

            QMimeData files;
            files.setUrls({QUrl::fromLocalFile(Q(extra))});
            QPoint at = list->geometry().center();
            QDragEnterEvent enter(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(main, &enter);
            QDropEvent drop(QPointF(at), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(main, &drop);
            // The model is compared with the paths given at the start, and listed below takes the
            // widget's count, so a drop that reached just one of the two would still show.
            seen.dropTaken = model->control(IDC_FILELIST)->items.size() != paths.size();
            QTest::keyClick(main, Qt::Key_Escape);
            QTest::keyClick(main, Qt::Key_Delete);
            seen.endedByEsc = model->ended;
            // A click on the server drop-down, then a key that would choose
            // in its list: neither opens the list nor takes a choice.
            QComboBox *servers = Control<QComboBox>(main, IDC_SERVERLIST);
            int server = servers->currentIndex();
            QTest::mouseClick(servers, Qt::LeftButton, Qt::NoModifier, servers->rect().center());
            QTest::keyClick(servers, Qt::Key_Down);
            seen.serverListShown = servers->view()->isVisible();
            // An open list would hold the mouse and keyboard for the rest of the run, so it is
            // closed even though the check on it will fail.
            if (seen.serverListShown)
                servers->hidePopup();
            seen.serverChanged = servers->currentIndex() != server ||
                                 model->control(IDC_SERVERLIST)->selected != server;
            seen.listed = list->count();
            // This takes what follows the last space, for instance "37/1000", and stoul stops at
            // the slash, which gives 37. It is read before the signal is raised, so it is the
            // count at the moment of the stop.
            seen.stopAt = std::stoul(title.substr(title.rfind(' ') + 1));
            // As from `kill`: closes the window as its close box does.
            raise(SIGTERM);
        });
        during.start();
        Click(main, IDC_START);
        // If no paint came, the callback never stopped the timer itself. Stopping it here keeps it
        // from firing after this step's locals, which it refers to, are gone.
        during.stop();
        EXPECT_EQ(Str(main->windowTitle()), "Sivrane");
    });
    std::string log;
    script.InDialog(IDD_LOG, "read the log", [&](QWidget *w) {
        log = Str(Control<QPlainTextEdit>(w, IDC_LOGTEXT)->toPlainText());
        Click(w, IDC_QUIT);
    });
    EXPECT_EQ(RunMain(), 2) << "the main window closes after the log";

    ASSERT_FALSE(seen.title.empty()) << "no paint during the run";
    EXPECT_GT(seen.paints, seen.paintsBefore);
    EXPECT_TRUE(seen.buttonsDisabled);
    EXPECT_FALSE(seen.dropTaken);
    EXPECT_FALSE(seen.endedByEsc);
    EXPECT_FALSE(seen.serverListShown);
    EXPECT_FALSE(seen.serverChanged);
    EXPECT_EQ(seen.listed, kFiles);
    ASSERT_GE(seen.stopAt, 1u);
    EXPECT_EQ(seen.title, "Sivrane - 処理中 " + std::to_string(seen.stopAt) + "/1000");
    // The files done are those the window had heard of at the signal (the
    // one its title names among them), and those its jobs were at and
    // finished, each one whole and in the log; a file a job was writing
    // when the stop came keeps its old content and has no line.
    size_t first = 0;
    // This counts the unbroken row of finished files from the front. Jobs may finish out of order:
    // with files 0 to 40 and 42 done, first is 41. Everything up to the title's count must be in
    // that row.
    while (first < paths.size() && FileExists(paths[first] + ".bac"))
        ++first;
    EXPECT_GE(first, seen.stopAt);
    std::vector<std::pair<int, std::string>> lines;
    for (size_t i = 0; i < paths.size(); ++i) {
        // A file counts as done when "a[x]b" has become "ab". Otherwise it must still have its old
        // bytes and no backup, so a half-written file or a backup without its change fails here.
        bool done = ReadBytes(paths[i]) == "ab";
        EXPECT_EQ(ReadBytes(paths[i]), done ? "ab" : "a[x]b") << i;
        EXPECT_EQ(FileExists(paths[i] + ".bac"), done) << i;
        if (done)
            lines.push_back({1, paths[i]});
    }
    EXPECT_LT(lines.size(), paths.size()) << "the run was not stopped";
    // No more files written beyond the title's count than the run has jobs.
    EXPECT_LE(lines.size(), seen.stopAt + DefaultJobs());
    // The lines were gathered in path order, which is the order expected in the log whatever job
    // finished first. Each has one cut, so the number of files changed equals the number of lines.
    // The notice of the stop is joined on inside Shown so that its line break is converted too.
    EXPECT_EQ(log, Shown(ExpectedLog(lines, int(lines.size())) +
                         "\r\n終了の指示により、処理を途中で中止しました。"));
}

// A fresh window with an empty list keeps the focus off every button (Start,
// which would have it, is disabled), so Enter goes to Start and does
// nothing: no run, no box, the list as it was; Qt's own dialogs speak
// Japanese as the rest of the program; the open-file dialog opens in the
// folder last confirmed, at an earlier start of the program too.
TEST_F(QtWindows, FreshWindowTakesEnterQuietlyAndTheFileDialogIsJapanese) {
    std::string before = dir.mkdir("before");
    std::string chosen = dir.mkdir("chosen");
    std::string file = dir.write("chosen/x.txt", "");
    // EnsureApplication has switched on the test mode of QStandardPaths, so this path lies in a
    // test location and not in the user's own cache. It must name the same file the program uses.
    const QString kept = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                         QStringLiteral("/sivrane/last-folder");
    QDir().mkpath(QFileInfo(kept).absolutePath());
    {
        // The block closes the file at its end, which puts the text on disk before the dialog
        // looks for it.
        QFile earlier(kept); // as an earlier start of the program left it
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write(Q(before).toUtf8());
    }
    script.InDialog(IDD_MAIN, "Enter in a fresh window", [&](QWidget *main) {
        // Only an active window gives a widget the application's focus, so the focus checks wait
        // for that.
        ASSERT_TRUE(QTest::qWaitForWindowActive(main));
        EXPECT_EQ(main->focusWidget(), main) << "the focus is on a control";
        QWidget *focus = QApplication::focusWidget();
        // The key goes to the widget that a real key press would reach, or to the window itself if
        // none has the focus.
        QTest::keyClick(focus ? focus : main, Qt::Key_Return);
        EXPECT_FALSE(QtFrontEnd::ModelOf(main)->ended);
        EXPECT_EQ(QApplication::activeModalWidget(), main);
        EXPECT_EQ(ListTexts(Control<QListWidget>(main, IDC_FILELIST)).size(), 0u);
        EXPECT_EQ(Str(Control<QLabel>(main, IDC_COUNTLABEL)->text()), "登録数：0");
        for (int id : kButtons)
            EXPECT_EQ(Control<QPushButton>(main, id)->isEnabled(), id != IDC_START) << id;
        Click(main, IDC_ADD);
    });
    script.InWidget<QFileDialog>("the open-file dialog", [&](QWidget *w) {
        auto *files = static_cast<QFileDialog *>(w);
        EXPECT_EQ(Str(files->directory().absolutePath()), before);
        auto *buttons = files->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        ASSERT_NE(buttons, nullptr);
        // These texts come from the Qt translation that EnsureApplication loads, so they fail
        // together with its check for qtbase_ja.qm.
        EXPECT_EQ(Str(buttons->button(QDialogButtonBox::Open)->text()), "開く(&O)");
        EXPECT_EQ(Str(buttons->button(QDialogButtonBox::Cancel)->text()), "キャンセル");
        QLabel *lookIn = files->findChild<QLabel *>(QStringLiteral("lookInLabel"));
        ASSERT_NE(lookIn, nullptr);
        EXPECT_EQ(Str(lookIn->text()), "アドレス:");
        // Another folder is chosen than the one the dialog opened in, so the file read at the end
        // shows that confirming replaced the old entry.
        files->setDirectory(Q(chosen));
        QLineEdit *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(QStringLiteral("x.txt"));
        QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
    });
    script.InDialog(IDD_MAIN, "quit", [&](QWidget *main) {
        EXPECT_EQ(ListTexts(Control<QListWidget>(main, IDC_FILELIST)),
                  (std::vector<std::string>{file}));
        Click(main, IDC_QUIT);
    });
    EXPECT_EQ(RunMain(), 2);
    QFile after(kept);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    // The comparison is exact: the path in UTF-8 with no line break after it.
    EXPECT_EQ(Str(QString::fromUtf8(after.readAll())), chosen) << "kept for the next start";
}

TEST_F(QtWindows, KeyboardMovesAsInAWindowsDialog) {
    std::string f = dir.write("f.txt", "");
    SetCommandLine({f});
    script.InDialog(IDD_MAIN, "mnemonics", [](QWidget *main) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(main));
        QPushButton *start = Control<QPushButton>(main, IDC_START);
        QCheckBox *backup = Control<QCheckBox>(main, IDC_BACKUP);
        // A static's mnemonic moves the focus to the next tab stop after it
        // in template order, wrapping to Start; it clicks nothing.
        backup->setFocus();
        QTest::keyClick(main, Qt::Key_S, Qt::AltModifier);
        EXPECT_EQ(main->focusWidget(), start);
        EXPECT_EQ(QApplication::activeModalWidget(), main);
        // A check box's mnemonic toggles it through the model.
        QTest::keyClick(main, Qt::Key_B, Qt::AltModifier);
        // Qt answers a button's mnemonic with a short animated click, so the toggle comes after
        // keyClick has returned and has to be waited for. The mouse click further down takes
        // effect at once.
        EXPECT_TRUE(WaitFor([&] { return !backup->isChecked(); }));
        EXPECT_FALSE(QtFrontEnd::ModelOf(main)->control(IDC_BACKUP)->checked);
        QTest::mouseClick(backup, Qt::LeftButton);
        EXPECT_TRUE(backup->isChecked());
        EXPECT_TRUE(QtFrontEnd::ModelOf(main)->control(IDC_BACKUP)->checked);
        // The drop-down's choice reaches the model.
        QComboBox *servers = Control<QComboBox>(main, IDC_SERVERLIST);
        servers->setFocus();
        QTest::keyClick(servers, Qt::Key_Down);
        // Down on a closed drop-down moves straight to the next entry, here from 0 to 1. This is
        // the same key that must have no effect during a run.
        EXPECT_EQ(QtFrontEnd::ModelOf(main)->control(IDC_SERVERLIST)->selected, 1);
        Click(main, IDC_QUIT);
    });
    EXPECT_EQ(RunMain(), 2);
}

} // namespace
