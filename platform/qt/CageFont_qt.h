// The outline font a CageFont holds, for the drawing side of this folder (it includes Qt, so only
// platform/qt/ sees it).
#pragma once

#include "platform/qt/CageFont.h"

#include <QRawFont>

// The font's own outline font at its size, or null for a font the platform did not make (the fake
// fonts of layout tests: their glyphs are not drawn) or one whose face did not load. It lives as long
// as the font.
const QRawFont* CageFontRawFont(const CageFont* font);

