/*
 * Decodes and encodes UTF-8 and UTF-16 code points, folds case through a sorted static table, and
 * gives the string classes their glyph operations. The UTF-8 work rests on the view form of
 * GetUTF8Glyph: callers pass the rest of their bytes, step on by the length it reports, and step
 * one byte when it fails, so broken text still makes progress. The pointer forms first measure a
 * short window and then use the same reader. Folding looks a code point up in the table and
 * appends the mapped glyphs to the caller's buffer. The table is checked while compiling, because
 * its binary search depends on the order.
 */
#include "foundation/CXUnicode.h"

#include "foundation/CXStringEdit.h"

#include <algorithm>

namespace {

// Failed reads report this code point; AppendSanitisedUTF8String and ConvertUTF8ToUTF16 write
// their own '?' and would not follow a change here.
constexpr unsigned int kReplacementGlyph = '?';

// CaseFolding.txt of Unicode 8.0.0, every status, in ascending code-point order.
constexpr CXUnicodeCaseFoldingElement s_unicodeCaseFoldingElements[] = {
#include "foundation/CXCaseFoldingTable.inc"
};
constexpr unsigned long kCaseFoldingCount = sizeof(s_unicodeCaseFoldingElements) / sizeof(s_unicodeCaseFoldingElements[0]);

// Equal neighbours pass, because one code point may have several rows, such as F and T for U+0130.
constexpr bool IsSortedTable()
{
    for (unsigned long i = 1; i < kCaseFoldingCount; ++i)
        if (s_unicodeCaseFoldingElements[i - 1].codePoint > s_unicodeCaseFoldingElements[i].codePoint)
            return false;
    return true;
}
static_assert(kCaseFoldingCount == 1351, "the Unicode 8.0.0 CaseFolding data has 1351 rows");
static_assert(IsSortedTable(), "the folding search needs ascending code points");

// The C-string readers look at most this far; the NUL, never a continuation byte, ends a sequence sooner.
constexpr unsigned long kCStringWindow = 16;

} // namespace

// UTF-8 ------------------------------------------------------------------------------------------

bool GetUTF8GlyphLengthFromLeadingByte(char c, unsigned long& length)
{
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x80) {
        length = 1;
        return true;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        return true;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        return true;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        return true;
    }
    length = 1;
    return false;
}

bool GetUTF8Glyph(const CXStringArgument& text, unsigned int& codePoint, unsigned long& length)
{
    // Set first, so that each early return below leaves '?' and 0 behind.
    codePoint = kReplacementGlyph;
    length = 0;
    if (text.length == 0 || !text.text)
        return false;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.text);
    unsigned char lead = bytes[0];
    if (lead < 0x80) {
        codePoint = lead;
        length = 1;
        return true;
    }
    unsigned long need;
    if (!GetUTF8GlyphLengthFromLeadingByte(static_cast<char>(lead), need))
        return false;
    if (text.length < need)
        return false;
    // Keeps the payload bits of the lead byte; each following byte adds six. For E2 82 AC the
    // value goes from 2 to 0x82 to 0x20AC.
    unsigned int value = lead & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
    for (unsigned long i = 1; i < need; ++i) {
        if (!IsUTF8FollowingByte(static_cast<char>(bytes[i])))
            return false;
        value = (value << 6) | (bytes[i] & 0x3F);
    }
    // The byte checks alone let these through: ED A0 80 makes U+D800 and F4 90 80 80 makes
    // 0x110000.
    if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return false;
    codePoint = value;
    length = need;
    return true;
}

namespace {
// A view over the start of a NUL-terminated text, no longer than the text itself can need.
CXStringArgument CStringWindow(const char* text)
{
    // The count is tested before the byte, and the scan ends at the NUL, so nothing behind the
    // terminator is read.
    unsigned long n = 0;
    while (n < kCStringWindow && text[n])
        ++n;
    // The NUL stays inside the window when there is room, so a truncated sequence meets it and fails.
    return CXStringArgument(text, n < kCStringWindow ? n + 1 : n);
}
} // namespace

unsigned int GetUTF8Glyph(const char* text)
{
    if (!text || !*text)
        return 0;
    unsigned int codePoint;
    unsigned long length;
    if (GetUTF8Glyph(CStringWindow(text), codePoint, length))
        return codePoint;
    // Goes through unsigned char so that FF answers 255 and not a sign-extended value.
    return static_cast<unsigned char>(text[0]);
}

unsigned long GetUTF8GlyphLength(const char* text)
{
    if (!text || !*text)
        return 0;
    unsigned int codePoint;
    unsigned long length;
    if (GetUTF8Glyph(CStringWindow(text), codePoint, length))
        return length;
    return 1;
}

unsigned long GetUTF8GlyphLength(CXStringArgument text)
{
    if (text.length == 0)
        return 0;
    unsigned int codePoint;
    unsigned long length;
    if (GetUTF8Glyph(text, codePoint, length))
        return length;
    return 1;
}

long CountUTF8Glyphs(const char* text)
{
    if (!text)
        return 0;
    long count = 0;
    while (*text) {
        // The step is at least 1 here, and a sequence cut short by the NUL counts one byte at a
        // time, so the pointer cannot pass the terminator.
        text += GetUTF8GlyphLength(text);
        ++count;
    }
    return count;
}

bool AppendSanitisedUTF8String(CXStringEdit& out, const CXStringArgument& text)
{
    bool clean = true;
    unsigned long pos = 0;
    while (pos < text.length) {
        unsigned int codePoint;
        unsigned long length;
        if (GetUTF8Glyph(CXStringArgument(text.text + pos, text.length - pos), codePoint, length)) {
            out.Add(CXStringArgument(text.text + pos, length));
            pos += length;
        } else {
            out.Add('?');
            clean = false;
            ++pos;
        }
    }
    return clean;
}

// UTF-16 -----------------------------------------------------------------------------------------

bool GetUTF16GlyphLengthFromLeadingElement(unsigned short unit, unsigned long& length)
{
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        length = 2;
        return true;
    }
    length = 1;
    return !(unit >= 0xDC00 && unit <= 0xDFFF);
}

bool GetUTF16Glyph(const unsigned short* units, unsigned long count, unsigned int& codePoint, unsigned long& length)
{
    codePoint = kReplacementGlyph;
    length = 0;
    if (!units || count == 0)
        return false;
    unsigned int u = units[0];
    if (u >= 0xDC00 && u <= 0xDFFF)
        return false;
    if (u < 0xD800 || u > 0xDFFF) {
        codePoint = u;
        length = 1;
        return true;
    }
    if (count < 2)
        return false;
    // Each surrogate carries ten bits of the offset above 0x10000: D83D DE00 gives 0x10000 +
    // 0xF400 + 0x200 = 0x1F600.
    codePoint = 0x10000 + ((u - 0xD800) << 10) + (units[1] & 0x3FFu);
    length = 2;
    return true;
}

unsigned long PutUTF16Glyph(unsigned short* output, unsigned long room, unsigned int c)
{
    if (!output || room == 0)
        return 0;
    if (c <= 0xFFFF) {
        if (c >= 0xD800 && c <= 0xDFFF)
            return 0;
        output[0] = static_cast<unsigned short>(c);
        return 1;
    }
    // Refused before the first write, so half a pair is never left in the output.
    if (room < 2 || c > 0x10FFFF)
        return 0;
    // The limit check above keeps v within 20 bits, so both halves stay in their surrogate ranges:
    // 0x1F600 leaves 0xF600, which splits into 0x3D and 0x200, hence D83D DE00.
    unsigned int v = c - 0x10000;
    output[0] = static_cast<unsigned short>(0xD800 + (v >> 10));
    output[1] = static_cast<unsigned short>(0xDC00 + (v & 0x3FF));
    return 2;
}

unsigned long ConvertUTF8ToUTF16(unsigned short* output, unsigned long room, const char* input, unsigned long bytes)
{
    if (!output || !input || bytes == 0)
        return 0;
    unsigned long n = 0;
    unsigned long pos = 0;
    // A glyph of one to three bytes becomes one unit and one of four bytes at most two, so the
    // units written do not outnumber the bytes read.
    while (pos < bytes && n < room) {
        unsigned int codePoint;
        unsigned long length;
        if (GetUTF8Glyph(CXStringArgument(input + pos, bytes - pos), codePoint, length)) {
            // Consumed whole even when only '?' fits, so its continuation bytes do not produce
            // further marks.
            pos += length;
            if (codePoint <= 0xFFFF)
                output[n++] = static_cast<unsigned short>(codePoint);
            else if (room - n >= 2)
                n += PutUTF16Glyph(output + n, room - n, codePoint);
            else
                output[n++] = '?';
        } else {
            ++pos;
            output[n++] = '?';
        }
    }
    // The rest of the input would only be consumed without writing: nothing more to do.
    return n;
}

// Case folding -----------------------------------------------------------------------------------

void AppendUTF8CaseFolding(CXStringEdit& out, unsigned int c)
{
    const CXUnicodeCaseFoldingElement* end = s_unicodeCaseFoldingElements + kCaseFoldingCount;
    const CXUnicodeCaseFoldingElement* element = std::lower_bound(
        s_unicodeCaseFoldingElements, end, c,
        [](const CXUnicodeCaseFoldingElement& e, unsigned int value) { return e.codePoint < value; });
    for (; element != end && element->codePoint == c; ++element) {
        // S (simple) and T (Turkic) rows are alternatives to the full C/F folding, not used here.
        if (element->status != 'C' && element->status != 'F')
            continue;
        // Zeros only fill unused places: U+00DF maps to 73 73 0 and appends ss.
        for (uint32_t mapped : element->mapping)
            if (mapped)
                (void)out.AddGlyph(mapped); // table code points are all valid
        // The first C or F row settles the folding. A code point with only S or T rows leaves the
        // loop and is appended unchanged.
        return;
    }
    (void)out.AddGlyph(c); // a code point above 0x10FFFF is left out, as AddGlyph refuses it
}

void AppendUTF8CaseFolding(CXStringEdit& out, CXStringArgument text)
{
    unsigned long pos = 0;
    while (pos < text.length) {
        unsigned int codePoint;
        unsigned long length;
        if (GetUTF8Glyph(CXStringArgument(text.text + pos, text.length - pos), codePoint, length)) {
            AppendUTF8CaseFolding(out, codePoint);
            pos += length;
        } else {
            // Kept as it is, unlike in AppendSanitisedUTF8String, so that a broken byte stays
            // distinct from a real question mark.
            out.Add(text.text[pos]);
            ++pos;
        }
    }
}

const CXUnicodeCaseFoldingElement* GetUnicodeCaseFoldingElements(unsigned long& count)
{
    count = kCaseFoldingCount;
    return s_unicodeCaseFoldingElements;
}

// Glyph operations of the strings ----------------------------------------------------------------

long CXString::CountGlyphs() const
{
    CXStringArgument text(*this);
    long count = 0;
    unsigned long pos = 0;
    while (pos < text.length) {
        pos += std::max(1ul, GetUTF8GlyphLength(CXStringArgument(text.text + pos, text.length - pos)));
        ++count;
    }
    return count;
}

namespace {
// The byte length of the glyph at pos, at least 1.
unsigned long GlyphStep(const char* bytes, unsigned long length, unsigned long pos)
{
    return std::max(1ul, GetUTF8GlyphLength(CXStringArgument(bytes + pos, length - pos)));
}

// The byte position of glyph index, or length when the text has fewer glyphs.
unsigned long GlyphPosition(const char* bytes, unsigned long length, unsigned long index)
{
    // Walks from the start, as glyph widths differ. In 61 C3 A9 E2 82 AC index 2 gives 1 + 2 = 3.
    unsigned long pos = 0;
    for (unsigned long i = 0; i < index && pos < length; ++i)
        pos += GlyphStep(bytes, length, pos);
    return std::min(pos, length);
}

// A failed read and a real NUL glyph both answer 0, so callers cannot tell them apart.
unsigned int DecodeOrZero(const char* bytes, unsigned long length)
{
    unsigned int codePoint;
    unsigned long glyphLength;
    if (GetUTF8Glyph(CXStringArgument(bytes, length), codePoint, glyphLength))
        return codePoint;
    return 0;
}
} // namespace

unsigned int CXStringEdit::GetFirstGlyph() const
{
    return DecodeOrZero(m_buffer, m_length);
}

unsigned int CXStringEdit::GetLastGlyph() const
{
    if (m_length == 0)
        return 0;
    // Steps back over continuation bytes to a possible start, then decodes forward. In 61 C3 A9 80
    // it stops at C3 and answers U+00E9, ignoring the stray 80.
    unsigned long start = m_length - 1;
    while (start > 0 && IsUTF8FollowingByte(m_buffer[start]))
        --start;
    if (IsUTF8FollowingByte(m_buffer[start]))
        start = 0;
    return DecodeOrZero(m_buffer + start, m_length - start);
}

unsigned int CXStringEdit::GetIndexedGlyph(long index) const
{
    if (index < 0)
        return 0;
    unsigned long pos = GlyphPosition(m_buffer, m_length, static_cast<unsigned long>(index));
    return DecodeOrZero(m_buffer + pos, m_length - pos);
}

long CXStringEdit::CountGlyphs() const
{
    long count = 0;
    for (unsigned long pos = 0; pos < m_length; pos += GlyphStep(m_buffer, m_length, pos))
        ++count;
    return count;
}

void CXStringEdit::DeleteFirstGlyph()
{
    if (m_length == 0)
        return;
    unsigned int codePoint;
    unsigned long length;
    if (!GetUTF8Glyph(CXStringArgument(m_buffer, m_length), codePoint, length)) {
        // Not a glyph: drop up to the next byte that can start one.
        length = 1;
        while (length < m_length && !IsUTF8LeadingByte(m_buffer[length]))
            ++length;
    }
    memmove(m_buffer, m_buffer + length, m_length - length);
    m_length -= length;
}

void CXStringEdit::DeleteLastGlyph()
{
    if (m_length == 0)
        return;
    // Unlike GetLastGlyph, this also passes over bytes that are neither lead nor continuation,
    // such as FF: for 61 FF it stops at 61, finds one whole glyph and removes only the FF.
    unsigned long start = m_length - 1;
    while (start > 0 && !IsUTF8LeadingByte(m_buffer[start]))
        --start;
    unsigned int codePoint;
    unsigned long length;
    if (GetUTF8Glyph(CXStringArgument(m_buffer + start, m_length - start), codePoint, length)) {
        if (start + length == m_length)
            m_length = start;
        else
            m_length = start + length; // stray bytes behind a whole glyph: only they go
    } else {
        // An incomplete sequence goes as a whole: 61 62 E2 82 is cut back to 61 62. Text without a
        // lead byte ends up empty.
        m_length = start;
    }
}

CXStringEdit CXStringEdit::CopyGlyphs(long start, long end) const
{
    CXStringEdit result;
    if (start < 0)
        start = 0;
    if (start >= end)
        return result;
    unsigned long from = GlyphPosition(m_buffer, m_length, static_cast<unsigned long>(start));
    // Continues from the first position, so the prefix is walked once; a start past the end leaves
    // to equal to from and the result empty.
    unsigned long to = from;
    for (long i = start; i < end && to < m_length; ++i)
        to += GlyphStep(m_buffer, m_length, to);
    to = std::min(to, static_cast<unsigned long>(m_length));
    result.Set(CXStringArgument(m_buffer + from, to - from));
    return result;
}
