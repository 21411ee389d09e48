// The outline font behind a CageFont, for drawing its glyphs and reading its tables. Private to
// platform/qt/ (it includes Qt).
//
// A CageFont answers glyph numbers and advances but does not hand out its face. The drawing side finds
// the same face through Qt's font database by the font's family name and traits, and accepts a
// candidate only when it maps a set of probe characters to the same glyph numbers with the same
// advances at the font's size; a font with no such twin (the fake fonts of layout tests) has none, and
// its glyphs are not drawn. The answer is kept per font for the life of the process (the cache holds a
// reference, so a font's address is never reused while it is cached). Main thread only.
#pragma once

#include "platform/qt/CageFont.h"

#include <QRawFont>

// The outline font of the CageFont at its size, or null when none matches.
const QRawFont* CageRawFontFor(const CageFont* font);
