// The outline font a CageFont holds, for the drawing side of this folder (it includes Qt, so only
// platform/qt/ sees it).
#pragma once

#include "platform/qt/CageFont.h"

#include <QRawFont>

// The font's own outline font at its size, or null for a font the platform did not make (the fake
// fonts of layout tests: their glyphs are not drawn) or one whose face did not load. It lives as long
// as the font.
const QRawFont* CageFontRawFont(const CageFont* font);


// Makes fontconfig's configuration current before anything in the process has used fontconfig (the
// application object calls it before it exists): the configuration fontconfig's own start would
// load, read without that start's extra work (see CageFont.cpp). Where that does not apply, or once
// fonts are made, it leaves fontconfig to start itself as before.
void CageFontLoadConfiguration();

// The configuration as CageFontLoadConfiguration loads it, a new one that is not made current (the
// caller destroys it), or null where fontconfig's own start would be used; for the test that
// compares it with fontconfig's own.
struct _FcConfig;
_FcConfig* CageFontLoadConfigurationForTesting();

// The units per em read from an OpenType or TrueType file's bytes, 0 when they are none (the font
// engine is asked then); for tests.
unsigned CageFontSfntUnitsPerEmForTesting(const QByteArray& data);
