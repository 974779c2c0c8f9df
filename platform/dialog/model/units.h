// Dialog units, turned into pixels the way the Windows dialog manager
// turns them. A front end measures its dialog font; the arithmetic after
// that is the same for every front end.
#pragma once

// The letters whose average width is the horizontal base unit.
extern const char kBaseUnitLetters[]; // A-Z then a-z, 52 in all

struct BaseUnits {
    int width;  // pixels for 4 horizontal dialog units
    int height; // pixels for 8 vertical dialog units
};

struct PixelRect {
    int x, y, width, height;
};

// The average width of the 52 letters from the width they take together,
// rounded as Windows rounds it.
int AverageLetterWidth(int lettersWidth);

// The base units of a font whose 52 letters take `lettersWidth` pixels and
// whose height is `fontHeight`; neither is ever below 1.
BaseUnits DialogBaseUnits(int lettersWidth, int fontHeight);

// A rectangle in dialog units, in pixels for those base units.
PixelRect DialogUnitsToPixels(BaseUnits base, int x, int y, int width, int height);
