// CXStringUTF16: UTF-16 text in host byte order, for the platform calls that want 16-bit units.
//
// A thin value over a shared string block whose bytes are the units followed by a zero unit, so that
// copies share one block exactly as CXString copies do and the block never changes once made. The
// empty text is either no block (its units are kEmptyUTF16Str) or a block holding the terminator
// alone. Conversion from UTF-8 turns each byte that starts no valid glyph into '?'; conversion back
// turns each run of undecodable units into one '?'. Appending copies the whole text, which suits the
// short texts (titles, labels, font names) this type carries.
#pragma once

#include "foundation/CXString.h"

// The units of a text without a block: one zero unit.
extern const unsigned short kEmptyUTF16Str[1];

class CXStringUTF16 {
public:
    CXStringUTF16() = default;
    // From NUL-terminated UTF-8; null gives the empty text without a block.
    CXStringUTF16(const char* utf8);
    // From length bytes of UTF-8; a null pointer with a non-zero length is reported and gives the
    // empty text.
    CXStringUTF16(const char* utf8, unsigned long length);
    CXStringUTF16(const CXString& utf8) : CXStringUTF16(utf8.GetCString(), utf8.GetLength()) {}
    // A copy of a zero-terminated unit text; null gives the empty text without a block.
    CXStringUTF16(const unsigned short* units);
    // A copy of count units plus a terminator; a null pointer or no units give the terminator alone.
    CXStringUTF16(const unsigned short* units, unsigned long count);

    // Units without the terminator.
    unsigned long Length() const { return m_units.GetLength() / 2; }
    // The zero-terminated units.
    const unsigned short* GetUnits() const
    {
        return m_units.IsEmpty() ? kEmptyUTF16Str : reinterpret_cast<const unsigned short*>(m_units.GetCString());
    }
    operator const unsigned short*() const { return GetUnits(); }
    // The UTF-8 text.
    CXString AsString() const;
    operator CXString() const { return AsString(); }

    // Appends the UTF-16 form of one code point; a surrogate or a value above 0x10FFFF appends nothing.
    void AddUnicodeGlyph(unsigned int codePoint);
    // Appends the glyphs of a zero-terminated unit text, up to its end or its first undecodable unit.
    void Add(const unsigned short* units);

private:
    // Makes the block from 2n unit bytes: the bytes, a zero byte, and the block's own NUL.
    void SetUnitBytes(const char* bytes, unsigned long unitCount);

    CXString m_units;
};
