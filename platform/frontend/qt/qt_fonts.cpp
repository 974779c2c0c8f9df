#include "platform/frontend/qt/qt_fonts.h"

#include <QApplication>
#include <QFontMetrics>

#include <algorithm>
#include <cmath>

namespace {

struct FaceMapping {
    const char *windowsFaces[2]; // the Japanese name and the English one
    const char *families[5];     // installed stand-ins, best first
};

// IPA fonts come with Debian's fonts-ipafont-*; the others are the usual
// Japanese fonts of other distributions.
const FaceMapping kFaces[] = {
    {{"ＭＳ Ｐゴシック", "MS PGothic"},
     {"IPAPGothic", "VL PGothic", "TakaoPGothic", "Noto Sans CJK JP", "Noto Sans JP"}},
    {{"ＭＳ ゴシック", "MS Gothic"},
     {"IPAGothic", "VL Gothic", "TakaoGothic", "Noto Sans Mono CJK JP", "Noto Sans CJK JP"}},
    {{"ＭＳ Ｐ明朝", "MS PMincho"},
     {"IPAPMincho", "TakaoPMincho", "Noto Serif CJK JP", "Noto Serif JP", nullptr}},
    {{"ＭＳ 明朝", "MS Mincho"},
     {"IPAMincho", "TakaoMincho", "Noto Serif CJK JP", "Noto Serif JP", nullptr}},
};

const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// MulDiv: a * b / c rounded half away from zero.
int MulDiv(int a, int b, int c) {
    long long product = static_cast<long long>(a) * b;
    long long half = c / 2;
    return static_cast<int>((product >= 0 ? product + half : product - half) / c);
}

int AverageLetterWidth(const QFont &font) {
    // Windows rounds total / 52 this way.
    int total = QFontMetrics(font).horizontalAdvance(QLatin1String(kLetters));
    return (total / 26 + 1) / 2;
}

} // namespace

QStringList FamiliesForFace(const QString &face) {
    QStringList families;
    if (!face.isEmpty())
        families << face;
    for (const FaceMapping &m : kFaces) {
        if (face != QString::fromUtf8(m.windowsFaces[0]) &&
            face.compare(QLatin1String(m.windowsFaces[1]), Qt::CaseInsensitive) != 0)
            continue;
        for (const char *family : m.families)
            if (family)
                families << QString::fromUtf8(family);
    }
    return families;
}

QFont DialogFont(const DialogTemplate &tmpl) {
    if (!(tmpl.styles & DSTYLE_SETFONT) || !tmpl.fontFace)
        return QApplication::font();
    QFont font = QApplication::font();
    font.setFamilies(FamiliesForFace(QString::fromUtf8(tmpl.fontFace)));
    font.setStyleHint(QFont::SansSerif);
    if (tmpl.fontPoints > 0)
        font.setPointSize(tmpl.fontPoints);
    return font;
}

QFont FontFromRequest(const FontRequest &request) {
    QFont font = QApplication::font();
    font.setFamilies(FamiliesForFace(QString::fromUtf8(request.face ? request.face : "")));
    // Positive heights are the character cell, negative ones the em; with
    // the IPA fonts the two are the same.
    int height = std::abs(request.height);
    if (height > 0)
        font.setPixelSize(height);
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
    int family = (request.pitchAndFamily & 0xF0) >> 4;
    QFont::StyleHint hint = family < 6 ? kHints[family] : QFont::AnyStyle;
    font.setStyleHint(hint, request.quality == PROOF_QUALITY ? QFont::PreferQuality
                                                             : QFont::PreferDefault);

    // A width asks for that average character width: stretch the font to it.
    if (request.width > 0) {
        int natural = AverageLetterWidth(font);
        if (natural > 0)
            font.setStretch(std::clamp(
                static_cast<int>(std::lround(100.0 * request.width / natural)), 1, 4000));
    }
    return font;
}

QSize DialogBaseUnits(const QFont &font) {
    return QSize(std::max(1, AverageLetterWidth(font)), std::max(1, QFontMetrics(font).height()));
}

QRect DialogUnitsToPixels(const QSize &base, int x, int y, int width, int height) {
    return QRect(MulDiv(x, base.width(), 4), MulDiv(y, base.height(), 8),
                 MulDiv(width, base.width(), 4), MulDiv(height, base.height(), 8));
}
