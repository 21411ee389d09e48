// CXShownName: a name or path the user gave (a target folder, a chosen file, an entry of a folder) as a
// message shows it. Up to kShownNameLimit glyphs it is shown whole; a longer one keeps its start and its
// end, where a path says what it names, around one "…". A message that names it so stays a few lines
// long, and what it says after the name (why something was refused) is still read in full. The whole
// name belongs in the log and in the fields where it is edited, never shortened there.
//
// Glyphs are UTF-8 code points; a byte that starts no valid one counts as one glyph of its own, and no
// glyph is ever cut. Pure; any thread.
#pragma once

#include "foundation/CXString.h"
#include "system/CXFilePath.h"

// The most glyphs a shown name has, its "…" included: about two lines of a message.
constexpr unsigned long kShownNameLimit = 120;

CXString CXShownName(const CXString& name);
// The path's native text (UTF-8), shown as above.
CXString CXShownName(const CXFilePath& path);
