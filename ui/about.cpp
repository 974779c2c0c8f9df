#include "ui/about.h"

#include "sivrane_version.h"

#include "platform/dialog/font.h"
#include "platform/dialog/window.h"
#include "resources/templates.h"

namespace {

// Written over the template's placeholder when the box opens.
const char kVersion[] = "Ver" SIVRANE_VERSION;
const char kFontFace[] = "ＭＳ ゴシック";

// The display font of the open box; it must outlive the texts that use it,
// so it is freed only after the box has closed.
FontHandle g_aboutFont = nullptr;

} // namespace

FontHandle CreateAboutFont(int height, int width, int italic) {
    FontRequest request = {};
    request.height = height;
    request.width = width;
    request.escapement = 0;
    request.orientation = 0;
    request.weight = FW_BOLD;
    request.italic = italic;
    request.underline = 0;
    request.strikeOut = 0;
    request.charSet = SHIFTJIS_CHARSET;
    request.outPrecision = OUT_DEFAULT_PRECIS;
    request.clipPrecision = CLIP_DEFAULT_PRECIS;
    request.quality = PROOF_QUALITY;
    request.pitchAndFamily = FIXED_PITCH | FF_MODERN;
    request.face = kFontFace;
    return CreateDisplayFont(&request);
}

intptr_t DIALOG_CALL AboutDialogProc(Window box, unsigned message, uintptr_t wParam, intptr_t) {
    if (message == WM_INITDIALOG) {
        g_aboutFont = CreateAboutFont(20, 15, 1);
        SetControlText(box, IDC_ABOUT_VERSION, kVersion);
        SetControlFont(box, IDC_ABOUT_NAME, g_aboutFont);
        SetControlFont(box, IDC_ABOUT_VERSION, g_aboutFont);
        SetControlFont(box, IDC_ABOUT_CREDIT, g_aboutFont);
    } else if (message == WM_COMMAND && COMMAND_ID(wParam) == IDC_QUIT) {
        EndDialogWith(box, IDC_QUIT);
    }
    return 0;
}

void ShowAboutBox(Window owner) {
    RunDialog(IDD_ABOUT, owner, AboutDialogProc);
    if (g_aboutFont)
        ReleaseFont(g_aboutFont);
    g_aboutFont = nullptr;
}
