/*
 * Builds Qt fonts from dialog templates and font requests, and measures them for dialog layout.
 * Both kinds of font start from the application's font, so whatever a template or request leaves
 * unset keeps its value. A dialog's font goes through MeasureBaseUnits, and the base units it
 * yields let PixelGeometry place the controls.
 */
#include "platform/frontend/qt/qt_fonts.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/dialog/model/faces.h"

namespace {

QStringList Families(const char *face) {
    QStringList families;
    // A null face is looked up as an empty name.
    for (const std::string &family : FamiliesForFace(face ? face : ""))
        families << QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size()));
    return families;
}

int LettersWidth(const QFont &font) {
    return QFontMetrics(font).horizontalAdvance(QLatin1String(kBaseUnitLetters));
}

} // namespace

QFont DialogFont(const DialogTemplate &tmpl) {
    // Both the style bit and a face name are needed; a point size alone changes nothing.
    if (!(tmpl.styles & DSTYLE_SETFONT) || !tmpl.fontFace)
        return QApplication::font();
    QFont font = QApplication::font();
    font.setFamilies(Families(tmpl.fontFace));
    font.setStyleHint(QFont::SansSerif);
    if (tmpl.fontPoints > 0)
        font.setPointSize(tmpl.fontPoints);
    return font;
}

QFont FontFromRequest(const FontRequest &request) {
    QFont font = QApplication::font();
    font.setFamilies(Families(request.face));
    // Positive heights are the character cell, negative ones the em; with
    // the IPA fonts the two are the same.
    int height = std::abs(request.height);
    // Zero keeps the application font's size, as setPixelSize needs a positive value.
    if (height > 0)
        font.setPixelSize(height);
    // Qt 6 weights use the Windows scale, so 700 stays bold; zero, meaning no preference, becomes
    // normal.
    font.setWeight(request.weight <= 0
                       ? QFont::Normal
                       : static_cast<QFont::Weight>(std::clamp(request.weight, 1, 1000)));
    font.setItalic(request.italic != 0);
    font.setUnderline(request.underline != 0);
    font.setStrikeOut(request.strikeOut != 0);
    font.setFixedPitch((request.pitchAndFamily & 0x3) == FIXED_PITCH);

    // The family, pitchAndFamily's high bits: FF_DONTCARE, FF_ROMAN, FF_SWISS,
    // FF_MODERN, FF_SCRIPT, FF_DECORATIVE in that order.
    const QFont::StyleHint kHints[] = {QFont::AnyStyle,  QFont::Serif,   QFont::SansSerif,
                                       QFont::Monospace, QFont::Cursive, QFont::Decorative};
    // For example, 0x31 gives 3, Monospace; values of 6 and up have no entry and fall back to
    // AnyStyle.
    int family = (request.pitchAndFamily & 0xF0) >> 4;
    QFont::StyleHint hint = family < 6 ? kHints[family] : QFont::AnyStyle;
    font.setStyleHint(hint, request.quality == PROOF_QUALITY ? QFont::PreferQuality
                                                             : QFont::PreferDefault);

    // A width asks for that average character width: stretch the font to it.
    if (request.width > 0) {
        // Measured after family, size, weight and slant are set, since each can change the
        // letters' width. With a natural width of 8, a request for 6 gives a stretch of 75.
        int natural = AverageLetterWidth(LettersWidth(font));
        if (natural > 0)
            font.setStretch(std::clamp(
                static_cast<int>(std::lround(100.0 * request.width / natural)), 1, 4000));
    }
    return font;
}

BaseUnits MeasureBaseUnits(const QFont &font) {
    return DialogBaseUnits(LettersWidth(font), QFontMetrics(font).height());
}

QRect PixelGeometry(BaseUnits base, int x, int y, int width, int height) {
    PixelRect r = DialogUnitsToPixels(base, x, y, width, height);
    return QRect(r.x, r.y, r.width, r.height);
}
