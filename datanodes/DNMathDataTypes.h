// Geometry and colour values in data nodes: four user types of raw data for the user interface's value
// records, with translators between each of them and the generic integer or float lists, and the
// operations that put a box or a colour into a raw value and take it out again (windows keep their
// bounds this way).
//
//   'bx2i' "Box2i"     16 bytes: left, top, right, bottom, signed 32-bit each
//   'vc2i' "Vector2i"   8 bytes: x, y, signed 32-bit each
//   'vc2f' "Vector2"    8 bytes: x, y, 32-bit floats
//   'col4' "CXColor"   16 bytes: red, green, blue, alpha, 32-bit floats
// All in the machine's byte order. A stored box has no empty flag: an empty box is stored as four
// zeros, and four zeros read back as an empty box.
//
// The types and the eight translators are made by this file's static initialiser, so the translators
// are registered ahead of the built-in ones that DNTranslatorInit makes. They take part in no
// conversion until InitDNMathDataTypes gives them their type ids; without it a value of these types
// converts only to its own type (which is all that storing and reading boxes and colours needs).
// Start-up work: call InitDNMathDataTypes on the main thread before other threads convert values.
#pragma once

#include "datanodes/DNRawData.h"
#include "datanodes/DNRawDataType.h"
#include "foundation/Box2.h"
#include "foundation/CXColor.h"

extern DNRawDataType dnBox2i;
extern DNRawDataType dnVector2i;
extern DNRawDataType dnVector2;
extern DNRawDataType dnColor;

enum : uint32_t {
    kDNTypeBox2i = 0x62783269,    // 'bx2i'
    kDNTypeVector2i = 0x76633269, // 'vc2i'
    kDNTypeVector2 = 0x76633266,  // 'vc2f'
    kDNTypeColor = 0x636f6c34,    // 'col4'
};

// Gives the eight translators their source and target ids. Calling it again changes nothing.
void InitDNMathDataTypes();

// Reads exactly 16 bytes of type 'bx2i' (converting when a translator allows); false and the box
// unchanged when that fails. Four zeros give the empty box; anything else a box with the flag clear.
bool DNTranslate(Box2i& box, const DNRawData& data);
// The four edges, or 16 zero bytes for a box flagged empty; type 'bx2i'. Always true.
bool DNTranslate(DNRawData& data, const Box2i& box);
// Reads exactly 16 bytes of type 'col4' into the colour; false and the colour unchanged when that fails.
bool DNTranslate(CXColor& color, const DNRawData& data);
// The colour's 16 bytes, type 'col4'. Always true.
bool DNTranslate(DNRawData& data, const CXColor& color);
