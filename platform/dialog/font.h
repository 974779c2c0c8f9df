// Fonts for static texts.
#pragma once
#include "platform/types.h"

#ifndef FW_BOLD
#define FW_BOLD 700
#endif
#ifndef SHIFTJIS_CHARSET
#define SHIFTJIS_CHARSET 128
#endif
#ifndef OUT_DEFAULT_PRECIS
#define OUT_DEFAULT_PRECIS 0
#endif
#ifndef CLIP_DEFAULT_PRECIS
#define CLIP_DEFAULT_PRECIS 0
#endif
#ifndef PROOF_QUALITY
#define PROOF_QUALITY 2
#endif
#ifndef FIXED_PITCH
#define FIXED_PITCH 1
#endif
#ifndef FF_MODERN
#define FF_MODERN 0x30
#endif

// The fields keep the order of the parameters of the Windows CreateFont call, so positional
// initializers depend on that order.
struct FontRequest {
    int height;
    int width;
    int escapement;
    int orientation;
    int weight;
    int italic;
    int underline;
    int strikeOut;
    int charSet;
    int outPrecision;
    int clipPrecision;
    int quality;
    int pitchAndFamily;
    // The model's CreateDisplayFont takes null as an empty name and copies the text, so the
    // caller's string may go away afterwards.
    const char *face;
};

FontHandle CreateDisplayFont(const FontRequest *request); // null on failure
void ReleaseFont(FontHandle font);
