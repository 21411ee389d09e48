#include "foundation/CXStringUTF16.h"

#include "foundation/CXDebug.h"
#include "foundation/CXStringEdit.h"
#include "foundation/CXUnicode.h"

const unsigned short kEmptyUTF16Str[1] = {0};

namespace {
// The longest UTF-8 input converted: its units' bytes (twice its length) must be countable.
constexpr unsigned long kMaxUTF8Length = ~0ul / 4;
} // namespace

CXStringUTF16::CXStringUTF16(const char* utf8)
{
    if (!utf8)
        return;
    long length = cxstrlen(utf8);
    if (length < 0)
        return; // an invalid pointer, already reported
    *this = CXStringUTF16(utf8, static_cast<unsigned long>(length));
}

CXStringUTF16::CXStringUTF16(const char* utf8, unsigned long length)
{
    if (!utf8 && length) {
        CXDebugBreak("CXStringUTF16> null utf8 pointer with non-zero length");
        return;
    }
    if (length > kMaxUTF8Length) {
        CXDebugBreak("CXStringUTF16> text too long (%lu bytes)", length);
        return;
    }
    // A UTF-16 form never has more units than the UTF-8 form has bytes.
    CXStringEdit buffer;
    if (!buffer.Upsize(0, 2 * length + 1))
        return;
    memset(buffer.GetBuffer(), 0, 2 * length);
    unsigned long units = ConvertUTF8ToUTF16(reinterpret_cast<unsigned short*>(buffer.GetBuffer()), length, utf8, length);
    SetUnitBytes(buffer.GetBuffer(), units);
}

CXStringUTF16::CXStringUTF16(const unsigned short* units)
{
    if (!units)
        return;
    unsigned long count = 0;
    while (units[count])
        ++count;
    SetUnitBytes(reinterpret_cast<const char*>(units), count);
}

CXStringUTF16::CXStringUTF16(const unsigned short* units, unsigned long count)
{
    if (!units && count) {
        CXDebugBreak("CXStringEdit::Set> null string with non-zero length");
        count = 0;
    }
    if (count > kMaxUTF8Length) {
        CXDebugBreak("CXStringUTF16> text too long (%lu units)", count);
        count = 0;
    }
    SetUnitBytes(reinterpret_cast<const char*>(units), count);
}

void CXStringUTF16::SetUnitBytes(const char* bytes, unsigned long unitCount)
{
    CXStringEdit buffer;
    if (unitCount)
        buffer.Set(CXStringArgument(bytes, 2 * unitCount));
    // The zero byte, with the block's own NUL behind it, makes the terminator unit.
    buffer.Add('\0');
    if (buffer.GetLength() != 2 * unitCount + 1) {
        m_units.Clear(); // growth failed (already reported): better empty than cut in half a unit
        return;
    }
    m_units = buffer;
}

CXString CXStringUTF16::AsString() const
{
    unsigned long count = Length();
    if (count == 0)
        return CXString();
    const unsigned short* units = GetUnits();
    CXStringEdit out;
    bool inFailure = false;
    unsigned long pos = 0;
    while (pos < count) {
        unsigned int codePoint;
        unsigned long length;
        bool ok = GetUTF16Glyph(units + pos, count - pos, codePoint, length) && out.AddGlyph(codePoint);
        if (ok) {
            inFailure = false;
            pos += length;
        } else {
            if (!inFailure)
                out.Add('?');
            inFailure = true;
            pos += length ? length : 1;
        }
    }
    return CXString(out);
}

void CXStringUTF16::AddUnicodeGlyph(unsigned int codePoint)
{
    unsigned long count = Length();
    CXStringEdit buffer;
    if (!buffer.Upsize(0, 2 * count + 5))
        return;
    if (count)
        memcpy(buffer.GetBuffer(), m_units.GetCString(), 2 * count);
    memset(buffer.GetBuffer() + 2 * count, 0, 4);
    unsigned long written = PutUTF16Glyph(reinterpret_cast<unsigned short*>(buffer.GetBuffer() + 2 * count), 2, codePoint);
    SetUnitBytes(buffer.GetBuffer(), count + written);
}

void CXStringUTF16::Add(const unsigned short* units)
{
    if (!units)
        return;
    while (*units) {
        // The window is two units only when the second is not the terminator: a high surrogate in
        // front of the terminator must not pair with it and step past the end.
        unsigned long window = units[1] ? 2 : 1;
        unsigned int codePoint;
        unsigned long length;
        if (!GetUTF16Glyph(units, window, codePoint, length))
            return;
        AddUnicodeGlyph(codePoint);
        units += length;
    }
}
