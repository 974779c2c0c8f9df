// Writes the resource script of the Windows program from the template
// tables: icon group 103, the dialogs 101, 102 and 105, and the manifest
// (resources/sivrane.manifest, shared with sivrane-batch.exe). The script is
// committed as resources/Sivrane.rc; a test compares the two, so the tables
// and the script cannot drift apart.
//
//   gen_rc [OUTPUT]      (standard output without OUTPUT)
//
// Built on the host only, where the tables' texts are UTF-8, the code page
// the script declares.
#include <stdio.h>

#include "resources/templates.h"

namespace {

struct StyleName {
    unsigned bit;
    const char *name;
};

const StyleName kDialogStyles[] = {
    {DSTYLE_POPUP, "WS_POPUP"},         {DSTYLE_CAPTION, "WS_CAPTION"},
    {DSTYLE_SYSMENU, "WS_SYSMENU"},     {DSTYLE_MINIMIZEBOX, "WS_MINIMIZEBOX"},
    {DSTYLE_MODALFRAME, "DS_MODALFRAME"}, {DSTYLE_SETFONT, "DS_SETFONT"},
    {DSTYLE_SYSMODAL, "DS_SYSMODAL"},
};

const StyleName kControlStyles[] = {
    {STYLE_TABSTOP, "WS_TABSTOP"},
    {STYLE_GROUP, "WS_GROUP"},
    {STYLE_VSCROLL, "WS_VSCROLL"},
    {STYLE_BORDER, "WS_BORDER"},
    {STYLE_LB_NOTIFY, "LBS_NOTIFY"},
    {STYLE_LB_SORT, "LBS_SORT"},
    {STYLE_LB_NOINTEGRAL, "LBS_NOINTEGRALHEIGHT"},
    {STYLE_SS_LEFT, "SS_LEFT"},
    {STYLE_SS_CENTER, "SS_CENTER"},
    {STYLE_SS_CENTERIMAGE, "SS_CENTERIMAGE"},
    {STYLE_ES_MULTILINE, "ES_MULTILINE"},
    {STYLE_ES_READONLY, "ES_READONLY"},
    {STYLE_ES_WANTRETURN, "ES_WANTRETURN"},
};

struct KindName {
    ControlKind kind;
    const char *windowClass;
    const char *style; // the kind's own style, or null
};

const KindName kKinds[] = {
    {CONTROL_PUSHBUTTON, "Button", "BS_PUSHBUTTON"},
    {CONTROL_DEFPUSHBUTTON, "Button", "BS_DEFPUSHBUTTON"},
    {CONTROL_CHECKBOX, "Button", "BS_AUTOCHECKBOX"},
    {CONTROL_LISTBOX, "ListBox", nullptr},
    {CONTROL_COMBOBOX, "ComboBox", "CBS_DROPDOWNLIST"},
    {CONTROL_STATIC, "Static", nullptr},
    {CONTROL_EDIT, "Edit", nullptr},
};

// A quoted resource string: "" for a double quote, \\ for a backslash.
// Control characters have no place in a template text.
int WriteQuoted(FILE *out, const char *text) {
    fputc('"', out);
    for (const char *p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            fprintf(stderr, "gen_rc: control character in \"%s\"\n", text);
            return 0;
        }
        if (c == '"' || c == '\\')
            fputc(c == '"' ? '"' : '\\', out);
        fputc(c, out);
    }
    fputc('"', out);
    return 1;
}

// Writes " | NAME" for every bit of `styles`; fails on a bit without a name.
int WriteStyles(FILE *out, unsigned styles, const StyleName *names, int count, int first) {
    for (int i = 0; i < count; ++i) {
        if (styles & names[i].bit) {
            fprintf(out, "%s%s", first ? "" : " | ", names[i].name);
            styles &= ~names[i].bit;
            first = 0;
        }
    }
    if (styles)
        fprintf(stderr, "gen_rc: style bits 0x%X have no Windows name\n", styles);
    return styles == 0;
}

const KindName *FindKind(ControlKind kind) {
    for (const KindName &k : kKinds)
        if (k.kind == kind)
            return &k;
    return nullptr;
}

int WriteControl(FILE *out, const ControlTemplate &c) {
    const KindName *kind = FindKind(c.kind);
    if (!kind) {
        fprintf(stderr, "gen_rc: control %d has an unknown kind\n", c.id);
        return 0;
    }
    fputs("    CONTROL ", out);
    if (!WriteQuoted(out, c.text))
        return 0;
    fprintf(out, ", %d, \"%s\", WS_CHILD | WS_VISIBLE", c.id, kind->windowClass);
    if (kind->style)
        fprintf(out, " | %s", kind->style);
    if (!WriteStyles(out, c.styles, kControlStyles,
                     sizeof kControlStyles / sizeof kControlStyles[0], 0))
        return 0;
    fprintf(out, ", %d, %d, %d, %d\n", c.x, c.y, c.width, c.height);
    return 1;
}

int WriteDialog(FILE *out, const DialogTemplate &d) {
    fprintf(out, "\n%d DIALOGEX %d, %d, %d, %d\nSTYLE ", d.id, d.x, d.y, d.width, d.height);
    if (!WriteStyles(out, d.styles, kDialogStyles, sizeof kDialogStyles / sizeof kDialogStyles[0],
                     1))
        return 0;
    fputs("\nCAPTION ", out);
    if (!WriteQuoted(out, d.caption))
        return 0;
    fprintf(out, "\nFONT %d, ", d.fontPoints);
    if (!WriteQuoted(out, d.fontFace))
        return 0;
    fputs("\nBEGIN\n", out);
    for (int i = 0; i < d.controlCount; ++i)
        if (!WriteControl(out, d.controls[i]))
            return 0;
    fputs("END\n", out);
    return 1;
}

int WriteScript(FILE *out) {
    fputs("// The resources of Sivrane.exe, written by resources/gen_rc from the template\n"
          "// tables in resources/templates.cpp. Do not edit: change the tables and build\n"
          "// the target regenerate-rc.\n"
          "#pragma code_page(65001)\n"
          "#include <windows.h>\n"
          "\n",
          out);
    // Drawn at build time into the build folder, which is on the include path.
    fprintf(out, "%d ICON \"icon/sivrane.ico\"\n", static_cast<int>(IDI_PROGRAM));
    // Found through the source folder on the include path.
    fputs("\n// asInvoker and the supported Windows versions; no themed common controls.\n"
          "CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"resources/sivrane.manifest\"\n",
          out);
    for (int i = 0; i < g_dialogTemplateCount; ++i)
        if (!WriteDialog(out, g_dialogTemplates[i]))
            return 0;
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 2) {
        fprintf(stderr, "usage: gen_rc [OUTPUT]\n");
        return 2;
    }
    FILE *out = argc == 2 ? fopen(argv[1], "wb") : stdout;
    if (!out) {
        perror(argv[1]);
        return 1;
    }
    int ok = WriteScript(out);
    ok = (argc == 2 ? fclose(out) == 0 : fflush(out) == 0) && ok;
    if (!ok)
        fprintf(stderr, "gen_rc: the resource script was not written\n");
    return ok ? 0 : 1;
}
