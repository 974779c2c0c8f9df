// Fonts and dialog units for the Qt front end. The templates and the About
// box name Windows faces; here they become installed Japanese fonts, and
// dialog units become pixels the way the Windows dialog manager counts them.
#pragma once
#include <QFont>
#include <QRect>
#include <QSize>
#include <QStringList>

#include "platform/dialog/font.h"
#include "resources/templates.h"

// Families to ask for in place of a Windows face, best first. The face
// itself leads, so a machine that has it uses it.
QStringList FamiliesForFace(const QString &face);

// The font of a dialog's template (DS_SETFONT), or the application's font.
QFont DialogFont(const DialogTemplate &tmpl);

// The font that CreateFontA makes from `request`: pixel height, weight,
// italic, fixed pitch and family, and the average width as a stretch.
QFont FontFromRequest(const FontRequest &request);

// The base units of a dialog font as Windows measures them: the average
// width of the 52 ASCII letters, rounded, and the font's height.
QSize DialogBaseUnits(const QFont &font);

// A rectangle in dialog units, in pixels for those base units.
QRect DialogUnitsToPixels(const QSize &base, int x, int y, int width, int height);
