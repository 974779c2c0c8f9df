/*
 * Holds the layout of the program's three dialogs as constant data and looks a dialog up by its
 * number. Each control array is tied to its dialog by a pointer and a count in g_dialogTemplates,
 * which FindDialogTemplate scans. Nothing here is built or changed at run time, so callers share
 * the same static entries.
 */
#include "resources/templates.h"

namespace {

// SS_CENTERIMAGE centres the text vertically, so a label 12 units high lines up with the taller
// control beside it.
const unsigned kLabel = STYLE_SS_LEFT | STYLE_SS_CENTERIMAGE | STYLE_GROUP;
const unsigned kCentred = STYLE_SS_CENTER | STYLE_SS_CENTERIMAGE | STYLE_GROUP;

// The combo box's height of 113 includes its dropped list, so it doesn't collide with the controls
// below it. LB_SORT means a list index follows sorted order, not the order of adding.
const ControlTemplate kMainControls[] = {
    {IDC_START, CONTROL_DEFPUSHBUTTON, "置換開始(&G)", 7, 138, 50, 14, STYLE_TABSTOP},
    {IDC_QUIT, CONTROL_PUSHBUTTON, "終了(&X)", 74, 138, 50, 14, STYLE_TABSTOP},
    {IDC_ABOUT, CONTROL_PUSHBUTTON, "About(&A)", 144, 138, 50, 14, STYLE_TABSTOP},
    {IDC_DELETE, CONTROL_PUSHBUTTON, "削除(&D)", 144, 25, 50, 14, STYLE_TABSTOP},
    {IDC_ADD, CONTROL_PUSHBUTTON, "追加(&T)", 85, 25, 50, 14, STYLE_TABSTOP},
    {IDC_FILELIST, CONTROL_LISTBOX, "", 7, 41, 187, 79,
     STYLE_LB_NOTIFY | STYLE_LB_SORT | STYLE_LB_NOINTEGRAL | STYLE_VSCROLL | STYLE_BORDER |
         STYLE_TABSTOP},
    {IDC_SERVERLIST, CONTROL_COMBOBOX, "", 57, 7, 137, 113, STYLE_VSCROLL | STYLE_TABSTOP},
    {IDC_BACKUP, CONTROL_CHECKBOX, "バックアップを作成する(&B)", 7, 123, 93, 13, STYLE_TABSTOP},
    {IDC_COUNTLABEL, CONTROL_STATIC, "登録数：0", 127, 125, 67, 10, kLabel},
    {IDC_NONE, CONTROL_STATIC, "サーバー名(&S)", 7, 7, 45, 12, kLabel},
    {IDC_NONE, CONTROL_STATIC, "置き換えするファイル(&L)", 7, 25, 77, 12, kLabel},
};

// The button uses IDC_QUIT because 2 is also Windows' IDCANCEL, so Esc and OK arrive as the same
// command.
const ControlTemplate kAboutControls[] = {
    {IDC_QUIT, CONTROL_PUSHBUTTON, "OK", 65, 114, 50, 14, STYLE_TABSTOP},
    {IDC_ABOUT_NAME, CONTROL_STATIC, "Sivrane", 7, 7, 173, 26, kCentred},
    {IDC_ABOUT_CREDIT, CONTROL_STATIC, "Sivrane 開発チーム", 7, 78, 173, 17, kCentred},
    // A placeholder, as the box's resource has always carried it: the About
    // box writes the build's version over it each time it opens.
    {IDC_ABOUT_VERSION, CONTROL_STATIC, "Ver1.0.0", 7, 45, 173, 19, kCentred},
};

// The edit is read-only but keeps its tab stop, so the log can be scrolled and selected from the
// keyboard.
const ControlTemplate kLogControls[] = {
    {IDC_QUIT, CONTROL_PUSHBUTTON, "OK", 98, 162, 50, 14, STYLE_TABSTOP},
    {IDC_NONE, CONTROL_STATIC, "置換結果ログ", 7, 7, 40, 8, STYLE_SS_LEFT | STYLE_GROUP},
    {IDC_LOGTEXT, CONTROL_EDIT, "", 7, 18, 239, 140,
     STYLE_ES_MULTILINE | STYLE_ES_READONLY | STYLE_ES_WANTRETURN | STYLE_VSCROLL | STYLE_BORDER |
         STYLE_TABSTOP},
};

const char kDialogFont[] = "ＭＳ Ｐゴシック";

} // namespace

// Rows are filled by position and must follow DialogTemplate's field order. The sizeof quotients
// give 11, 4 and 3 controls and follow any row added.
const DialogTemplate g_dialogTemplates[] = {
    {IDD_MAIN, "Sivrane", 0, 0, 201, 159,
     DSTYLE_POPUP | DSTYLE_CAPTION | DSTYLE_SYSMENU | DSTYLE_MINIMIZEBOX | DSTYLE_MODALFRAME |
         DSTYLE_SETFONT,
     kDialogFont, 9, kMainControls, sizeof kMainControls / sizeof kMainControls[0]},
    {IDD_ABOUT, "Sivrane情報", 0, 0, 187, 135,
     DSTYLE_POPUP | DSTYLE_CAPTION | DSTYLE_SYSMENU | DSTYLE_MODALFRAME | DSTYLE_SETFONT |
         DSTYLE_SYSMODAL,
     kDialogFont, 9, kAboutControls, sizeof kAboutControls / sizeof kAboutControls[0]},
    {IDD_LOG, "処理ファイル", 0, 0, 253, 183,
     DSTYLE_POPUP | DSTYLE_CAPTION | DSTYLE_SYSMENU | DSTYLE_MODALFRAME | DSTYLE_SETFONT,
     kDialogFont, 9, kLogControls, sizeof kLogControls / sizeof kLogControls[0]},
};

// The header declares the array without a size, so other files need this count to walk it.
const int g_dialogTemplateCount = sizeof g_dialogTemplates / sizeof g_dialogTemplates[0];

const DialogTemplate *FindDialogTemplate(int id) {
    for (int i = 0; i < g_dialogTemplateCount; ++i)
        if (g_dialogTemplates[i].id == id)
            return &g_dialogTemplates[i];
    // An id without a dialog ends here: 103, the icon's number, matches none of 101, 102 and 105.
    return nullptr;
}
