/*
 * Converts dialog units to pixels in whole numbers, starting from a font's measured letters and
 * height.
 */
#include "platform/dialog/model/units.h"

#include <algorithm>

const char kBaseUnitLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

namespace {

// Windows' MulDiv: a * b / c rounded half away from zero.
int MulDiv(int a, int b, int c) {
    long long product = static_cast<long long>(a) * b;
    // Needs c above zero. For -3 * 6 / 4, -18 becomes -20, then -5.
    long long half = c / 2;
    return static_cast<int>((product >= 0 ? product + half : product - half) / c);
}

} // namespace

// Halves last, rounding up: 390 pixels give 15, then 16 / 2 = 8.
int AverageLetterWidth(int lettersWidth) { return (lettersWidth / 26 + 1) / 2; }

BaseUnits DialogBaseUnits(int lettersWidth, int fontHeight) {
    return {std::max(1, AverageLetterWidth(lettersWidth)), std::max(1, fontHeight)};
}

PixelRect DialogUnitsToPixels(BaseUnits base, int x, int y, int width, int height) {
    return {MulDiv(x, base.width, 4), MulDiv(y, base.height, 8), MulDiv(width, base.width, 4),
            MulDiv(height, base.height, 8)};
}
