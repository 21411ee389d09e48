// The outline font a CageFont holds, for the drawing side of this folder (it includes Qt, so only
// platform/qt/ sees it).
#pragma once

#include "platform/qt/CageFont.h"

#include <QRawFont>

// The font's own outline font at its size, or null for a font the platform did not make (the fake
// fonts of layout tests: their glyphs are not drawn) or one whose face did not load. It lives as long
// as the font.
const QRawFont* CageFontRawFont(const CageFont* font);

// Fontconfig reads its configuration (some fifty XML files: milliseconds) the first time anything asks
// it for a font, Qt or this folder. CageFontPrepareFontconfig, called once the program knows it will
// show windows, starts that reading on a thread of its own, so that it overlaps the making of the
// application object and the first window; CageFontAwaitFontconfig, called before the first text is
// measured, waits until it is done (returns at once when it never started or is long done). A caller
// that does not wait still gets the right configuration (fontconfig keeps whichever reading finishes
// first), only read twice. Any thread.
void CageFontPrepareFontconfig();
void CageFontAwaitFontconfig();
