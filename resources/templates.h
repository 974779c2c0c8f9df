// Dialog templates: the one description of the three dialogs. The model
// dialog manager builds its dialogs from these tables, and the resource
// script of the Windows program is generated from them (and checked
// against them by a test), so the two cannot drift apart.
#pragma once

enum ControlKind {
    CONTROL_PUSHBUTTON,
    CONTROL_DEFPUSHBUTTON,
    CONTROL_CHECKBOX, // automatic check box
    CONTROL_LISTBOX,
    CONTROL_COMBOBOX, // drop-down list
    CONTROL_STATIC,
    CONTROL_EDIT,
};

// Control styles beyond WS_CHILD | WS_VISIBLE; each names one Windows style.
enum ControlStyle : unsigned {
    STYLE_TABSTOP = 1u << 0,          // WS_TABSTOP
    STYLE_GROUP = 1u << 1,            // WS_GROUP
    STYLE_VSCROLL = 1u << 2,          // WS_VSCROLL
    STYLE_BORDER = 1u << 3,           // WS_BORDER
    STYLE_LB_NOTIFY = 1u << 4,        // LBS_NOTIFY
    STYLE_LB_SORT = 1u << 5,          // LBS_SORT
    STYLE_LB_NOINTEGRAL = 1u << 6,    // LBS_NOINTEGRALHEIGHT
    STYLE_SS_LEFT = 1u << 7,          // SS_LEFT
    STYLE_SS_CENTER = 1u << 8,        // SS_CENTER
    STYLE_SS_CENTERIMAGE = 1u << 9,   // SS_CENTERIMAGE
    STYLE_ES_MULTILINE = 1u << 10,    // ES_MULTILINE
    STYLE_ES_READONLY = 1u << 11,     // ES_READONLY
    STYLE_ES_WANTRETURN = 1u << 12,   // ES_WANTRETURN
};

// Dialog styles.
enum DialogStyle : unsigned {
    DSTYLE_POPUP = 1u << 0,       // WS_POPUP
    DSTYLE_CAPTION = 1u << 1,     // WS_CAPTION
    DSTYLE_SYSMENU = 1u << 2,     // WS_SYSMENU
    DSTYLE_MINIMIZEBOX = 1u << 3, // WS_MINIMIZEBOX
    DSTYLE_MODALFRAME = 1u << 4,  // DS_MODALFRAME
    DSTYLE_SETFONT = 1u << 5,     // DS_SETFONT
    DSTYLE_SYSMODAL = 1u << 6,    // DS_SYSMODAL
};

struct ControlTemplate {
    int id; // -1 for a static text without a number
    ControlKind kind;
    const char *text; // "" for none
    int x, y, width, height; // dialog units
    unsigned styles;         // ControlStyle bits
};

struct DialogTemplate {
    int id;
    const char *caption;
    int x, y, width, height; // dialog units
    unsigned styles;         // DialogStyle bits
    const char *fontFace;
    int fontPoints;
    const ControlTemplate *controls; // template order, which is the tab order
    int controlCount;
};

enum {
    IDD_MAIN = 101,
    IDD_ABOUT = 102,
    IDI_PROGRAM = 103,
    IDD_LOG = 105,
};

// Control numbers.
enum {
    IDC_START = 1,
    IDC_QUIT = 2, // also OK in the About box and the log window
    IDC_ABOUT = 1000,
    IDC_DELETE = 1001,
    IDC_ADD = 1002,
    IDC_FILELIST = 1003,
    IDC_SERVERLIST = 1004,
    IDC_BACKUP = 1005,
    IDC_COUNTLABEL = 1006,
    IDC_ABOUT_NAME = 1007,
    IDC_ABOUT_VERSION = 1008,
    IDC_ABOUT_CREDIT = 1009,
    IDC_LOGTEXT = 1012,
    IDC_NONE = -1,
};

// The three dialogs, in the order 101, 102, 105.
extern const DialogTemplate g_dialogTemplates[];
extern const int g_dialogTemplateCount;

// The template with number `id`, or null.
const DialogTemplate *FindDialogTemplate(int id);
