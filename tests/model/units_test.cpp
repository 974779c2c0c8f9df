// Dialog units and base units as the Windows dialog manager works them
// out, and the fonts that stand for the Windows faces.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dialog/model/faces.h"
#include "platform/dialog/model/units.h"

namespace {

TEST(DialogUnits, TheBaseUnitLettersAreTheFiftyTwoAsciiLetters) {
    std::string letters = kBaseUnitLetters;
    // The loop below reads up to index 51, so a shorter string has to stop the test here.
    ASSERT_EQ(letters.size(), 52u);
    for (size_t i = 0; i < 26; ++i) {
        EXPECT_EQ(letters[i], 'A' + static_cast<char>(i));
        EXPECT_EQ(letters[26 + i], 'a' + static_cast<char>(i));
    }
}

TEST(DialogUnits, BaseUnitsAreTheRoundedAverageLetterWidthAndTheHeight) {
    struct Case {
        int lettersWidth, fontHeight;
        int average; // lettersWidth / 52, halves rounded up
        BaseUnits base;
    };
    // The average is the width over 52: 338 / 52 is 6.5 and becomes 7, while 337 / 52 stays at 6.
    // The floor of 1 belongs to the base units alone, so a width of 25 averages 0 but gives a base
    // width of 1, and a height of -4 also becomes 1.
    const Case cases[] = {
        {312, 16, 6, {6, 16}},  // 6 exactly
        {337, 16, 6, {6, 16}},  // 6.48
        {338, 16, 7, {7, 16}},  // 6.5
        {389, 13, 7, {7, 13}},  // 7.48
        {390, 13, 8, {8, 13}},  // 7.5
        {25, 0, 0, {1, 1}},     // never below 1
        {0, -4, 0, {1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lettersWidth << "/" << c.fontHeight);
        EXPECT_EQ(AverageLetterWidth(c.lettersWidth), c.average);
        BaseUnits base = DialogBaseUnits(c.lettersWidth, c.fontHeight);
        EXPECT_EQ(base.width, c.base.width);
        EXPECT_EQ(base.height, c.base.height);
    }
}

TEST(DialogUnits, PixelsAreUnitsTimesBaseOverFourAndEightRoundedAwayFromZero) {
    struct Case {
        BaseUnits base;
        PixelRect units, pixels;
    };
    // Horizontal values are multiplied by the base width and divided by 4, vertical ones by the
    // base height and divided by 8. In the first case x is 10 * 6 / 4 = 15 and y is 8 * 13 / 8 =
    // 13. Halves move away from zero on both sides, so 1.5 gives 2 and -2.5 gives -3, while -1.25
    // gives -1. In the last case 40000 * 100000 is past the range of 32 bits before the division,
    // though the result fits.
    const Case cases[] = {
        {{6, 13}, {10, 8, 4, 16}, {15, 13, 6, 26}},
        {{6, 12}, {1, 1, 3, 3}, {2, 2, 5, 5}},       // 1.5 and 4.5 round up
        {{5, 12}, {1, 2, 3, 5}, {1, 3, 4, 8}},       // 1.25, 3, 3.75, 7.5
        {{5, 12}, {-1, -1, -2, -3}, {-1, -2, -3, -5}}, // -1.25, -1.5, -2.5, -4.5
        {{7, 16}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {{100000, 100000}, {40000, 80000, 4, 8}, {1000000000, 1000000000, 100000, 100000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.base.width << "x" << c.base.height << " at "
                                          << c.units.x << "," << c.units.y);
        PixelRect r = DialogUnitsToPixels(c.base, c.units.x, c.units.y, c.units.width,
                                          c.units.height);
        EXPECT_EQ(r.x, c.pixels.x);
        EXPECT_EQ(r.y, c.pixels.y);
        EXPECT_EQ(r.width, c.pixels.width);
        EXPECT_EQ(r.height, c.pixels.height);
    }
}

TEST(Faces, AWindowsFaceLeadsItsInstalledStandIns) {
    // The order within each list is part of what is tested, since whole vectors are compared
    // below.
    const std::vector<std::string> pGothic = {"IPAPGothic", "VL PGothic", "TakaoPGothic",
                                              "Noto Sans CJK JP", "Noto Sans JP"};
    const std::vector<std::string> gothic = {"IPAGothic", "VL Gothic", "TakaoGothic",
                                             "Noto Sans Mono CJK JP", "Noto Sans CJK JP"};
    const std::vector<std::string> pMincho = {"IPAPMincho", "TakaoPMincho", "Noto Serif CJK JP",
                                              "Noto Serif JP"};
    const std::vector<std::string> mincho = {"IPAMincho", "TakaoMincho", "Noto Serif CJK JP",
                                             "Noto Serif JP"};
    const std::vector<std::string> none;
    struct Case {
        std::string face;
        // A reference avoids copying the lists; it holds because the vectors above outlive the
        // cases.
        const std::vector<std::string> &standIns;
    };
    // Case is ignored for the ASCII names only: "ms gothic" matches, but the full-width small
    // letters in "ｍｓ ゴシック" do not.
    const Case cases[] = {
        {"ＭＳ Ｐゴシック", pGothic},
        {"ＭＳ ゴシック", gothic},
        {"ＭＳ Ｐ明朝", pMincho},
        {"ＭＳ 明朝", mincho},
        {"MS PGothic", pGothic},
        {"ms gothic", gothic}, // English names in any case
        {"MS PMINCHO", pMincho},
        {"Ms Mincho", mincho},
        {"MS Gothic2", none}, // the whole name or nothing
        {"MS Gothi", none},
        {"ｍｓ ゴシック", none}, // Japanese names exactly
        {"Arial", none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.face);
        std::vector<std::string> expected{c.face};
        expected.insert(expected.end(), c.standIns.begin(), c.standIns.end());
        EXPECT_EQ(FamiliesForFace(c.face), expected);
    }
    // An empty name is the exception: it gives no families at all, not a list holding an empty
    // string.
    EXPECT_TRUE(FamiliesForFace("").empty());
}

} // namespace
