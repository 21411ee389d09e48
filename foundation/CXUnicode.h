// Glyph codecs and Unicode case folding: the low-level readers and writers on which every text
// operation of the framework stands.
//
// The framework keeps text as UTF-8 and meets UTF-16 only at the platform's edges. A glyph here is
// one code point. The full readers (GetUTF8Glyph on a view, GetUTF16Glyph) answer the code point, its
// length in input units and a success flag; a failed read always yields '?' (63) and length 0, so that
// a caller can show the placeholder and step one unit on by itself. Nothing here allocates, keeps
// state or reports: the functions are pure and may run on any thread.
//
// Validity follows the lead-byte ranges (C2-DF, E0-EF, F0-F4), the continuation bytes, the surrogate
// range and the 0x10FFFF limit. Three- and four-byte overlong forms are not refused (E0 80 80 reads as
// U+0000); two-byte overlong forms are, through their lead bytes C0 and C1.
//
// Case folding is full folding (statuses C and F) of the Unicode 8.0.0 CaseFolding data, without the
// Turkic mappings; it is what the case-insensitive comparisons apply to text beyond ASCII.
#pragma once

#include "foundation/CXString.h"

#include <cstdint>

class CXStringEdit;

// UTF-8 ------------------------------------------------------------------------------------------

// The sequence length that a lead byte announces: 1 for 00-7F, 2 for C2-DF, 3 for E0-EF, 4 for
// F0-F4 (true); any other byte: 1, false.
bool GetUTF8GlyphLengthFromLeadingByte(char c, unsigned long& length);
// Decodes the first glyph of the view. False, with '?' and length 0, for an empty view or a byte that
// does not start a valid glyph within the view.
bool GetUTF8Glyph(const CXStringArgument& text, unsigned int& codePoint, unsigned long& length);
// The first glyph of a NUL-terminated text, or the value of its first byte when it does not decode;
// 0 for a null pointer.
unsigned int GetUTF8Glyph(const char* text);
// The byte length of the first glyph: 0 for a null pointer or an empty text, 1 when it does not decode.
unsigned long GetUTF8GlyphLength(const char* text);
unsigned long GetUTF8GlyphLength(CXStringArgument text);
// True for 00-7F and C2-F4.
inline bool IsUTF8LeadingByte(char c)
{
    unsigned char b = static_cast<unsigned char>(c);
    return b < 0x80 || (b >= 0xC2 && b <= 0xF4);
}
// True for a continuation byte, 80-BF.
inline bool IsUTF8FollowingByte(char c)
{
    unsigned char b = static_cast<unsigned char>(c);
    return b >= 0x80 && b <= 0xBF;
}
// Glyphs before the NUL; a byte that starts no valid glyph counts as a glyph of one byte.
long CountUTF8Glyphs(const char* text);
// Appends the view's glyphs with '?' for every byte that starts no valid glyph; true when none had to
// be replaced.
bool AppendSanitisedUTF8String(CXStringEdit& out, const CXStringArgument& text);

// UTF-16 (host byte order) ------------------------------------------------------------------------

// Units of the glyph that a first unit announces: 2 for a high surrogate, else 1; false only for a
// low surrogate.
bool GetUTF16GlyphLengthFromLeadingElement(unsigned short unit, unsigned long& length);
// Decodes one code point from count units. False, with '?' and 0, for no units, a lone low surrogate or
// a high surrogate without a following unit. The unit after a high surrogate gives its low ten bits
// without being checked.
bool GetUTF16Glyph(const unsigned short* units, unsigned long count, unsigned int& codePoint, unsigned long& length);
// Writes one code point into room units: answers 1 or 2, or 0 (nothing written) for a surrogate code
// point, one above 0x10FFFF, a null output or too little room.
unsigned long PutUTF16Glyph(unsigned short* output, unsigned long room, unsigned int codePoint);
// Converts the whole input and answers the units written: '?' for a byte that starts no valid glyph,
// and for a glyph beyond U+FFFF when only one unit of room is left. Writing stops when the room is
// used up. Room equal to the input's byte count always suffices.
unsigned long ConvertUTF8ToUTF16(unsigned short* output, unsigned long room, const char* input, unsigned long bytes);

// Case folding ------------------------------------------------------------------------------------

// Appends the case folding of one code point; code points without a folding are appended unchanged.
void AppendUTF8CaseFolding(CXStringEdit& out, unsigned int codePoint);
// Appends the case folding of a whole text; a byte that starts no valid glyph is appended unchanged.
void AppendUTF8CaseFolding(CXStringEdit& out, CXStringArgument text);

// One row of the CaseFolding data: status 'C', 'F', 'S' or 'T'; unused mapping places hold 0.
struct CXUnicodeCaseFoldingElement {
    uint32_t codePoint;
    char status;
    uint32_t mapping[3];
};

// The whole table, in ascending code-point order (for inspection; folding goes through the functions
// above).
const CXUnicodeCaseFoldingElement* GetUnicodeCaseFoldingElements(unsigned long& count);
