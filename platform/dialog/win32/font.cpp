// Win32 fonts: implements font.h with GDI32.
#include <windows.h>

#include "platform/dialog/font.h"

// The caller owns the returned font and must hand it to ReleaseFont; setting it on a control does
// not pass ownership.
FontHandle CreateDisplayFont(const FontRequest *r) {
    return reinterpret_cast<FontHandle>(
        CreateFontA(r->height, r->width, r->escapement, r->orientation, r->weight,
                    static_cast<DWORD>(r->italic), static_cast<DWORD>(r->underline),
                    static_cast<DWORD>(r->strikeOut), static_cast<DWORD>(r->charSet),
                    static_cast<DWORD>(r->outPrecision), static_cast<DWORD>(r->clipPrecision),
                    static_cast<DWORD>(r->quality), static_cast<DWORD>(r->pitchAndFamily),
                    r->face));
}

void ReleaseFont(FontHandle font) {
    // Null, which CreateFontA returns on failure, is skipped. Release a font only once no control
    // draws with it.
    if (font)
        DeleteObject(reinterpret_cast<HFONT>(font));
}
