// Fonts and dialog units for the Qt front end: the Qt side of what the
// model works out. The model says which installed families stand for a
// Windows face (faces.h) and how dialog units become pixels (units.h);
// here Qt fonts are made and measured.
#pragma once
#include <QFont>
#include <QRect>

#include "platform/dialog/font.h"
#include "platform/dialog/model/units.h"
#include "resources/templates.h"

// The font of a dialog's template (DS_SETFONT), or the application's font.
QFont DialogFont(const DialogTemplate &tmpl);

// The font that CreateFontA makes from `request`: pixel height, weight,
// italic, fixed pitch and family, and the average width as a stretch.
QFont FontFromRequest(const FontRequest &request);

// The base units of a dialog font, from its measured letters and height.
BaseUnits MeasureBaseUnits(const QFont &font);

// A rectangle in dialog units, in pixels for those base units.
QRect PixelGeometry(BaseUnits base, int x, int y, int width, int height);
