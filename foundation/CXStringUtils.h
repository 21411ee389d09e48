// Text utilities: searching, splitting and joining, trimming, dequoting, replacing, case-changed
// copies, the number tests and conversions of the text parsers, CXStringify, line-ending
// normalisation and the constant strings.
//
// All functions treat text as UTF-8 bytes held in CXStringArgument views, CXString values or
// CXStringEdit buffers, keep no state and may run on any thread. A view's position at its length
// reads as a NUL byte, and several functions take a NUL byte inside a view as the end of the text (each
// says so). Whitespace is exactly tab, line feed, carriage return and space. Index results are
// unsigned with all bits set for "not found". A broken rule (a start index beyond the text, an empty
// separator) is reported through CXDebugBreak and answered with not-found or nothing done; the number
// conversions never report, they answer the caller's default.
//
// The glyph readers and case folding are in CXUnicode.h, the comparisons in CXStringCompare.h.
#pragma once

#include "foundation/CXString.h"
#include "foundation/CXStringEdit.h"

#include <cstdint>
#include <vector>

// U+2026 HORIZONTAL ELLIPSIS, U+F8FF (the platform's vendor-logo glyph, title of the application menu)
// and carriage return + line feed. They exist from static initialisation to the end of the process.
extern const char ellipsisBytes[4];
extern const char appleSymbolGlyphBytes[4];
extern const CXString kEllipsisStr;
extern const CXString kAppleSymbolGlyphStr;
extern const CXString CRLF;

// A borrowed view of a list of texts held in a vector of strings or a vector of edit buffers. An empty
// string, or no vector at all, reads as the empty text.
class CXStringArrayArgument {
public:
    CXStringArrayArgument() : m_strings(nullptr), m_edits(nullptr), m_count(0) {}
    CXStringArrayArgument(const std::vector<CXString>& strings)
        : m_strings(&strings), m_edits(nullptr), m_count(strings.size())
    {
    }
    CXStringArrayArgument(const std::vector<CXStringEdit>& edits)
        : m_strings(nullptr), m_edits(&edits), m_count(edits.size())
    {
    }
    // The first count elements only.
    CXStringArrayArgument(const std::vector<CXString>& strings, unsigned long count)
        : m_strings(&strings), m_edits(nullptr), m_count(count <= strings.size() ? count : strings.size())
    {
    }

    unsigned long GetCount() const { return m_count; }
    // An index at or beyond the count is reported and reads as the empty text.
    CXStringArgument operator[](unsigned long index) const;

private:
    const std::vector<CXString>* m_strings;
    const std::vector<CXStringEdit>* m_edits;
    uint64_t m_count;
};

// Searching --------------------------------------------------------------------------------------

// First position at or after start where find occurs, or -1. An empty text or find gives -1; a start
// beyond the text's length is reported. A NUL byte in the text ends the search; find ends at its
// length or its first NUL byte.
unsigned long StringPos(const CXStringArgument& text, const CXStringArgument& find, unsigned long start = 0);
// First position at or after start of the byte c, or -1; a NUL byte ends the search.
unsigned long StringPosChar(const CXStringArgument& text, char c, unsigned long start = 0);
// As StringPos, with A-Z matching a-z.
unsigned long StringPosIgnoringAsciiCase(const CXStringArgument& text, const CXStringArgument& find,
                                         unsigned long start = 0);

// Splitting and joining --------------------------------------------------------------------------

// Splits at the first occurrence of a code point (its UTF-8 form; found as by StringPos): left gets
// the text before it, right the text after it. Not found: left = the text, right empty, false.
bool Split(CXStringEdit text, unsigned int glyph, CXStringEdit& left, CXStringEdit& right);
// Splits at the first occurrence of the separator text; a NUL byte in the text does not stop the
// search. An empty separator matches at 0 of a non-empty text.
bool Split(CXStringEdit text, const CXStringArgument& separator, CXStringEdit& left, CXStringEdit& right);
// Appends the pieces between separators to the vector (not cleared first). Separators at the start
// or in a row give empty pieces; a separator at the very end gives no empty last piece.
void Split(const CXStringArgument& text, unsigned int glyph, std::vector<CXString>& pieces);
void Split(const CXStringArgument& text, const CXStringArgument& separator, std::vector<CXString>& pieces);
// Appends the items with the separator between them; out is not cleared first.
void CXStringJoin(const CXStringArrayArgument& items, const CXStringArgument& separator, CXStringEdit& out);

// Trimming, dequoting, replacing -----------------------------------------------------------------

void RemoveLeadingWhitespace(CXStringEdit& text);
void RemoveTrailingWhitespace(CXStringEdit& text);
// Removes the first and last byte when the text is at least 3 bytes long and both equal quote.
void Dequote(unsigned int quote, CXStringEdit& text);
// Replaces every occurrence of find, left to right without overlap, in one pass over the text as it
// was: text brought in by a replacement is not searched again. Text after a NUL byte is kept as is.
void CXStringReplaceAll(CXStringEdit& text, const CXStringArgument& find, const CXStringArgument& replacement);

// Case-changed copies (ASCII letters only) -------------------------------------------------------

CXString AsLowercase(CXString text);
CXString AsUppercase(CXString text);
// The first glyph upper-cased when it is a to z, the rest lower-cased.
CXString AsLowercaseWithCapitalisedFirstLetter(CXString text);

// Number tests and conversions -------------------------------------------------------------------

// An optional '-' and one or more digits, up to the end or a NUL byte. Unless allowLeadingZero, a
// number of two or more bytes may not start with '0' ("0" passes, "07" and "-0" do not).
bool IsInteger(const CXStringArgument& text, bool allowLeadingZero = false);
// An optional '-' and digits with at most one '.'. Strict (not lenient): no first digit '0' (which
// refuses "0" and "0.5"), and no '.' or '0' at the end after a '.' ("1.5" passes, "1.50" and "1."
// do not).
bool IsFloat(const CXStringArgument& text, bool lenient = false);
// The value of a hexadecimal digit (0-9, a-f, A-F), or -1 for any other byte.
int HexDigitValue(char c);
// Decimal numbers with an optional '-'. A NUL byte ends the number; any other non-digit, or a value
// out of range, gives the default.
int CXStringToInt(CXStringArgument text, int defaultValue);
long long CXStringToInt64(CXStringArgument text, long long defaultValue);
unsigned long long CXStringToUInt64(CXStringArgument text, unsigned long long defaultValue);
// [-]digits[.digits], no exponent; false for anything else.
bool CXStringToFloatChecked(const CXStringArgument& text, double& out);
double CXStringToFloat(const CXStringArgument& text, double defaultValue);
// Read an optional '-' and digits at a cursor into a NUL-terminated text and move the cursor past
// them. ParseSInt32 refuses a number outside the 32-bit range (cursor unchanged, value 0), and
// ParseSInt64Checked one outside the 64-bit range; ParseSInt64 does not test the range.
bool ParseSInt32(const char*& cursor, int* value);
bool ParseSInt64Checked(const char*& cursor, long long* value);
bool ParseSInt64(const char*& cursor, long long* value);
// "%f" without trailing zeros and without a trailing '.'.
CXString CXStringFromFloat(double value);
// The four bytes of a 4-byte text, the first in the high byte; 0 for any other length.
unsigned int FourCharCodeFromCXString(const CXString& text);
// The four characters of a code of 0x20202020 or more (unprintable bytes shown as '.'), else "<<%d>>".
CXString CXStringFromFourCharCode(unsigned int code);

// Conversion to text -----------------------------------------------------------------------------

void CXStringify(CXString& out, const CXStringArgument& value);
// Shares the value's block.
void CXStringify(CXString& out, const CXString& value);
// Without these a C text would take the bool overload and an edit buffer would be ambiguous.
void CXStringify(CXString& out, const char* value);
void CXStringify(CXString& out, const CXStringEdit& value);
void CXStringify(CXString& out, bool value);
void CXStringify(CXString& out, int value);
void CXStringify(CXString& out, unsigned int value);
void CXStringify(CXString& out, long value);
void CXStringify(CXString& out, unsigned long value);
void CXStringify(CXString& out, long long value);
void CXStringify(CXString& out, unsigned long long value);
void CXStringify(CXString& out, double value);

// Line endings -----------------------------------------------------------------------------------

// Replaces each line break (CR LF, LF CR, a lone CR or a lone LF) by ending.
CXString NormaliseLineEndings(const CXString& text, const CXString& ending);
