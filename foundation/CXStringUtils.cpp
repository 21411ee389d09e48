/*
 * Searches, splits, joins, trims and replaces text, tests and converts numbers, and rewrites line
 * endings. The substring searches share one template that takes the byte comparison as a
 * parameter, and splitting into a list repeats the two-way split until nothing is left. The
 * range-checked signed parsers share one digit step that refuses a digit before it can overflow.
 * Position searches and number readers stop at a NUL byte even when the view is longer. Failure
 * comes back as a value: all ones for a missed search, false, or the caller's default.
 */
#include "foundation/CXStringUtils.h"

#include "foundation/CXDebug.h"
#include "foundation/CXUnicode.h"

#include <cstdio>

const char ellipsisBytes[4] = {'\xE2', '\x80', '\xA6', 0};
const char appleSymbolGlyphBytes[4] = {'\xEF', '\xA3', '\xBF', 0};
const CXString kEllipsisStr(ellipsisBytes, 3ul);
const CXString kAppleSymbolGlyphStr(appleSymbolGlyphBytes, 3ul);
const CXString CRLF("\r\n", 2ul);

namespace {

// The largest unsigned long. A match position is below the text length, so it can't collide with
// this; test for it before doing arithmetic on a result.
constexpr unsigned long kNotFound = ~0ul;

// The byte at pos, NUL at or beyond the end (the callers never go beyond).
inline char At(const CXStringArgument& text, unsigned long pos)
{
    // Answering NUL beyond the end lets a loop use one test for both the end of the view and an
    // embedded NUL.
    return pos < text.length ? text.text[pos] : 0;
}

inline bool IsWhitespace(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Upper and lower case lie 32 apart in ASCII ('A' 65, 'a' 97). Bytes of multi-byte UTF-8 glyphs
// are outside the range and stay as they are.
inline char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// The length of the text up to the end of the view or its first NUL byte.
unsigned long TextLength(const CXStringArgument& text)
{
    unsigned long n = 0;
    while (n < text.length && text.text[n])
        ++n;
    return n;
}

// Tries each start position in turn and compares byte by byte. The text byte goes to match first,
// the find byte second; name is used only in the report.
template <typename Match>
unsigned long FindFrom(const CXStringArgument& text, const CXStringArgument& find, unsigned long start,
                       const char* name, Match match)
{
    if (text.length == 0 || find.length == 0)
        return kNotFound;
    // A start equal to the length is allowed and simply finds nothing, which lets a caller
    // continue a search right behind a match at the end.
    if (start > text.length) {
        CXDebugBreak("%s> invalid startIndex=%d", name, static_cast<int>(start));
        return kNotFound;
    }
    for (unsigned long p = start; At(text, p) != 0; ++p) {
        unsigned long i = 0;
        for (;;) {
            // The end of find is tested before the comparison, so reaching it means every byte
            // matched. When the text ends first, its NUL is compared with a real byte and fails:
            // "xab" does not contain "abc".
            char f = At(find, i);
            if (f == 0)
                return p;
            if (!match(At(text, p + i), f))
                break;
            ++i;
        }
    }
    return kNotFound;
}

} // namespace

// The string array is asked first, then the edit array; with neither set the answer is an empty
// view. A bad index is reported and also gives an empty view, so loops over GetCount() need no
// check of their own.
CXStringArgument CXStringArrayArgument::operator[](unsigned long index) const
{
    if (index >= m_count) {
        CXDebugBreak("CXStringArrayArgument::operator[]> index %llu out of range (%llu)",
                     static_cast<unsigned long long>(index), static_cast<unsigned long long>(m_count));
        return CXStringArgument();
    }
    if (m_strings)
        return CXStringArgument((*m_strings)[index]);
    if (m_edits)
        return CXStringArgument((*m_edits)[index]);
    return CXStringArgument();
}

// Searching --------------------------------------------------------------------------------------

unsigned long StringPos(const CXStringArgument& text, const CXStringArgument& find, unsigned long start)
{
    return FindFrom(text, find, start, "StringPos", [](char a, char b) { return a == b; });
}

// Searching for NUL finds nothing, because the loop ends at the first NUL before comparing it.
unsigned long StringPosChar(const CXStringArgument& text, char c, unsigned long start)
{
    if (text.length == 0)
        return kNotFound;
    if (start > text.length) {
        CXDebugBreak("StringPos> invalid startIndex=%d", static_cast<int>(start));
        return kNotFound;
    }
    for (unsigned long p = start; At(text, p) != 0; ++p)
        if (text.text[p] == c)
            return p;
    return kNotFound;
}

unsigned long StringPosIgnoringAsciiCase(const CXStringArgument& text, const CXStringArgument& find, unsigned long start)
{
    return FindFrom(text, find, start, "StringPosIgnoringAsciiCase",
                    [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
}

// Splitting and joining --------------------------------------------------------------------------

bool Split(CXStringEdit text, unsigned int glyph, CXStringEdit& left, CXStringEdit& right)
{
    CXStringEdit separator;
    (void)separator.AddGlyph(glyph); // a code point beyond Unicode gives an empty separator: not found
    // The view points into the by-value parameter, so left or right may be the very object the
    // caller passed as text.
    CXStringArgument whole(text);
    unsigned long d = StringPos(whole, separator, 0);
    if (d == kNotFound) {
        left.Set(whole);
        right.Clear();
        return false;
    }
    // The step is in bytes, not glyphs: for glyph 0xE9 in "a\xC3\xA9" "b", d is 1 and the right
    // part starts at 3.
    unsigned long after = d + separator.GetLength();
    left.Set(CXStringArgument(whole.text, d));
    right.Set(CXStringArgument(whole.text + after, whole.length - after));
    return true;
}

// Compares raw bytes, so unlike the glyph form it also finds a separator behind a NUL in the text.
// The separator itself is cut at its first NUL. An empty separator matches at once in a non-empty
// text, which gives an empty left and the whole text on the right.
bool Split(CXStringEdit text, const CXStringArgument& separator, CXStringEdit& left, CXStringEdit& right)
{
    CXStringArgument whole(text);
    unsigned long separatorLength = TextLength(separator);
    for (unsigned long i = 0; i < whole.length; ++i) {
        // Written as a subtraction because i is below the length here, so it can't wrap, while i +
        // separatorLength could.
        if (separatorLength > whole.length - i)
            break;
        if (memcmp(whole.text + i, separator.text, separatorLength) == 0) {
            unsigned long after = i + separatorLength;
            left.Set(CXStringArgument(whole.text, i));
            right.Set(CXStringArgument(whole.text + after, whole.length - after));
            return true;
        }
    }
    left.Set(whole);
    right.Clear();
    return false;
}

namespace {
// Cuts one piece off the front per round and appends it; pieces already in the vector stay. "a,b,"
// gives "a" and "b", because the last separator leaves an empty rest and the loop ends. A leading
// separator does give an empty first piece, and an empty text gives none.
template <typename Separator>
void SplitInto(const CXStringArgument& text, const Separator& separator, std::vector<CXString>& pieces)
{
    CXStringEdit rest;
    rest.Set(text); // a null view with a length is reported by Set and counts as empty
    CXStringEdit left;
    while (rest.GetLength() != 0) {
        CXStringEdit next;
        (void)Split(rest, separator, left, next);
        pieces.emplace_back(left);
        rest = next;
    }
}
} // namespace

void Split(const CXStringArgument& text, unsigned int glyph, std::vector<CXString>& pieces)
{
    SplitInto(text, glyph, pieces);
}

void Split(const CXStringArgument& text, const CXStringArgument& separator, std::vector<CXString>& pieces)
{
    // A separator that compares no bytes (empty, or starting with NUL) would match at 0 for ever.
    if (TextLength(separator) == 0) {
        CXDebugBreak("Split> null separator");
        return;
    }
    SplitInto(text, separator, pieces);
}

// Appends to out without clearing it. Separators depend on the position and not on the content, so
// "a" and "" joined with "," give "a,".
void CXStringJoin(const CXStringArrayArgument& items, const CXStringArgument& separator, CXStringEdit& out)
{
    for (unsigned long i = 0; i < items.GetCount(); ++i) {
        if (i != 0 && separator.text)
            out.Add(separator);
        out.Add(items[i]);
    }
}

// Trimming, dequoting, replacing -----------------------------------------------------------------

void RemoveLeadingWhitespace(CXStringEdit& text)
{
    unsigned long length = text.GetLength();
    char* bytes = text.GetBuffer();
    unsigned long n = 0;
    while (n < length && IsWhitespace(bytes[n]))
        ++n;
    if (n == 0)
        return;
    // Source and target overlap, so this must be memmove. For a text of blanks only it moves
    // nothing and the length becomes 0.
    memmove(bytes, bytes + n, length - n);
    text.SetLength(length - n);
}

void RemoveTrailingWhitespace(CXStringEdit& text)
{
    unsigned long length = text.GetLength();
    const char* bytes = text.GetBuffer();
    // The length test comes first, so a text of blanks only stops at 0 instead of reading in front
    // of the buffer.
    while (length > 0 && IsWhitespace(bytes[length - 1]))
        --length;
    text.SetLength(length);
}

void Dequote(unsigned int quote, CXStringEdit& text)
{
    unsigned long length = text.GetLength();
    // At least one byte must stand between the quotes: a bare pair is two bytes long and stays as
    // it is.
    if (length < 3)
        return;
    char* bytes = text.GetBuffer();
    // Signed bytes: only quotes 0 to 127 can ever match.
    int first = static_cast<signed char>(bytes[0]);
    int last = static_cast<signed char>(bytes[length - 1]);
    if (first != static_cast<int>(quote) || last != static_cast<int>(quote))
        return;
    memmove(bytes, bytes + 1, length - 2);
    text.SetLength(length - 2);
}

void CXStringReplaceAll(CXStringEdit& text, const CXStringArgument& find, const CXStringArgument& replacement)
{
    // Returns before any copy when there is nothing to replace. An empty find also ends here,
    // since StringPos never finds it; otherwise the loop below would not advance.
    unsigned long a = StringPos(text, find, 0);
    if (a == kNotFound)
        return;
    CXStringEdit copy(text);
    // The replacement may be a view into the text that is about to be rebuilt.
    CXStringEdit with(replacement);
    // Positions refer to this unchanged copy, so inserted text is not searched again: replacing
    // "a" by "ab" in "aa" gives "abab" and ends.
    CXStringArgument source(copy);
    text.Clear();
    unsigned long pos = 0;
    while (a != kNotFound) {
        text.Add(CXStringArgument(source.text + pos, a - pos));
        text.Add(with);
        pos = a + find.length;
        // A find with a NUL inside matches on its bytes before the NUL only; never step past the end.
        if (pos > source.length)
            pos = source.length;
        a = StringPos(source, find, pos);
    }
    text.Add(CXStringArgument(source.text + pos, source.length - pos));
}

// Case-changed copies ----------------------------------------------------------------------------

CXString AsLowercase(CXString text)
{
    text.ToLower();
    return text;
}

CXString AsUppercase(CXString text)
{
    text.ToUpper();
    return text;
}

// Splits off the first glyph, capitalises it if it is a to z, and lowers the rest: "hELLO" becomes
// "h" and "ELLO", then "Hello". A first glyph of several bytes keeps its case.
CXString AsLowercaseWithCapitalisedFirstLetter(CXString text)
{
    CXStringEdit rest(text);
    unsigned long before = rest.GetLength();
    rest.DeleteFirstGlyph();
    // The first glyph's own bytes, kept as they were (an undecodable start is not turned into NUL).
    CXStringEdit first(CXStringArgument(text.GetCString(), before - rest.GetLength()));
    if (first.GetLength() == 1 && first.GetBuffer()[0] >= 'a' && first.GetBuffer()[0] <= 'z')
        first.GetBuffer()[0] = static_cast<char>(first.GetBuffer()[0] - 32);
    rest.ToLower();
    first.Add(rest);
    return CXString(first);
}

// Number tests and conversions -------------------------------------------------------------------

bool IsInteger(const CXStringArgument& text, bool allowLeadingZero)
{
    unsigned long length = TextLength(text);
    unsigned long i = At(text, 0) == '-' ? 1 : 0;
    // Catches both the empty text and a lone '-', and makes the read of text.text[i] below valid.
    if (i >= length)
        return false;
    // The length includes the '-', so "-0" is refused as well as "07", while a plain "0" passes.
    if (text.text[i] == '0' && length >= 2 && !allowLeadingZero)
        return false;
    for (; i < length; ++i)
        if (!IsDigit(text.text[i]))
            return false;
    return true;
}

bool IsFloat(const CXStringArgument& text, bool lenient)
{
    unsigned long length = TextLength(text);
    unsigned long i = At(text, 0) == '-' ? 1 : 0;
    if (i >= length)
        return false;
    // The strict form refuses any number whose first digit is 0, so "0.5" passes only when
    // lenient.
    if (!lenient && text.text[i] == '0')
        return false;
    bool dot = false;
    for (; i < length; ++i) {
        char c = text.text[i];
        if (c == '.') {
            if (dot)
                return false;
            dot = true;
        } else if (!IsDigit(c)) {
            return false;
        }
    }
    // Trailing zeros are refused only behind a dot: "1.50" and "1." fail, "100" passes.
    if (!lenient && dot) {
        char last = text.text[length - 1];
        if (last == '.' || last == '0')
            return false;
    }
    return true;
}

namespace {
// One decimal step with the sign: value * 10 -/+ digit, refused (false, value unchanged) when it
// would leave [minimum, maximum]. A negative number is accumulated downwards, so the minimum,
// one further from zero than the maximum, stays reachable.
template <typename T>
bool AddDigitWithinRange(T& value, char c, bool negative, T minimum, T maximum)
{
    T digit = c - '0';
    if (negative) {
        // The first test guarantees that value * 10 fits, so the order matters. For int at
        // -214748364, digit 8 passes, as -2147483640 is not below minimum + 8, and gives exactly
        // the minimum; digit 9 is refused.
        if (value < minimum / 10 || value * 10 < minimum + digit)
            return false;
        value = value * 10 - digit;
    } else {
        // The mirror case: at 214748364 digit 7 reaches 2147483647, while digit 8 is refused
        // because 2147483640 is above maximum - 8.
        if (value > maximum / 10 || value * 10 > maximum - digit)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// Accumulates digits with the sign, refusing a step beyond [minimum, maximum]. Answers false for a
// non-digit other than NUL, or a value out of range; digits counts the digits read.
template <typename T>
bool AccumulateSigned(const CXStringArgument& text, unsigned long pos, bool negative, T minimum, T maximum, T& value,
                      unsigned long& digits)
{
    value = 0;
    digits = 0;
    for (; pos < text.length; ++pos) {
        char c = text.text[pos];
        if (c == 0)
            return true;
        if (!IsDigit(c))
            return false;
        // After a refusal value still holds the digits read so far, so callers must not use it
        // when the answer is false.
        if (!AddDigitWithinRange(value, c, negative, minimum, maximum))
            return false;
        ++digits;
    }
    return true;
}

// Where the digits of an optional '-' and digits at the cursor start, and whether the '-' was there;
// null when no digit follows (or there is no cursor).
const char* FirstDigit(const char* cursor, bool& negative)
{
    negative = false;
    if (!cursor)
        return nullptr;
    negative = *cursor == '-';
    const char* p = negative ? cursor + 1 : cursor;
    // There is no length here, so the text must end in NUL or another non-digit. Behind a lone '-'
    // this reads that ending byte and answers null.
    return IsDigit(*p) ? p : nullptr;
}

// An optional '-' and digits at the cursor, within [minimum, maximum]; see ParseSInt32.
template <typename T>
bool ParseSignedWithinRange(const char*& cursor, T* value, T minimum, T maximum)
{
    *value = 0;
    bool negative;
    const char* p = FirstDigit(cursor, negative);
    if (!p)
        return false;
    // Collected in a local, so a number that leaves the range gives the caller 0 and not its first
    // digits.
    T number = 0;
    for (; IsDigit(*p); ++p) {
        if (!AddDigitWithinRange(number, *p, negative, minimum, maximum))
            return false;
    }
    *value = number;
    // Moved only on success, to the first byte behind the digits: "12px" leaves the cursor at 'p'.
    // After a failure the caller can try another reading from the same place.
    cursor = p;
    return true;
}
} // namespace

// Both cases are accepted: 'c' and 'C' give 12. The -1 lies outside 0 to 15, so callers must test
// for it before shifting the value into a number.
int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The whole text up to its end or a NUL must be a number: "12x" gives the default, not 12. So does
// a value outside the int range.
int CXStringToInt(CXStringArgument text, int defaultValue)
{
    if (text.length == 0)
        return defaultValue;
    bool negative = text.text[0] == '-';
    int value;
    unsigned long digits;
    if (!AccumulateSigned<int>(text, negative ? 1 : 0, negative, INT32_MIN, INT32_MAX, value, digits))
        return defaultValue;
    return value; // a lone '-' or a NUL first gives 0
}

long long CXStringToInt64(CXStringArgument text, long long defaultValue)
{
    if (text.length == 0)
        return defaultValue;
    bool negative = text.text[0] == '-';
    long long value;
    unsigned long digits;
    if (!AccumulateSigned<long long>(text, negative ? 1 : 0, negative, INT64_MIN, INT64_MAX, value, digits))
        return defaultValue;
    if (digits == 0)
        return defaultValue; // a lone '-', or a NUL where the first digit should be
    return value;
}

unsigned long long CXStringToUInt64(CXStringArgument text, unsigned long long defaultValue)
{
    if (text.length == 0 || text.text[0] == 0)
        return defaultValue;
    unsigned long long value = 0;
    for (unsigned long pos = 0; pos < text.length; ++pos) {
        char c = text.text[pos];
        if (c == 0)
            break;
        if (!IsDigit(c))
            return defaultValue;
        unsigned long long digit = static_cast<unsigned long long>(c - '0');
        // The limit is the maximum divided by ten, so value * 10 can't wrap. At exactly the limit
        // the product ends in 610, which leaves room for digits 0 to 5 only.
        if (value > 1844674407370955161ull)
            return defaultValue;
        unsigned long long next = value * 10 + digit;
        // Adding 6 to 9 at the limit wraps round to a small number, which shows as a sum below the
        // product.
        if (next < value * 10)
            return defaultValue;
        value = next;
    }
    return value;
}

bool CXStringToFloatChecked(const CXStringArgument& text, double& out)
{
    if (text.length == 0)
        return false;
    unsigned long pos = 0;
    bool negative = false;
    if (text.text[0] == '-') {
        negative = true;
        pos = 1;
    }
    if (At(text, pos) == 0)
        return false;
    // From here on out is written even if the text turns out bad: "12x" answers false but leaves
    // 12 behind. The earlier returns leave out untouched.
    out = 0;
    while (IsDigit(At(text, pos))) {
        out = out * 10 + (text.text[pos] - '0');
        ++pos;
    }
    if (At(text, pos) == '.') {
        ++pos;
        double scale = 0.1;
        while (IsDigit(At(text, pos))) {
            // "2.75" adds 7 * 0.1 and 5 * 0.01 to 2. The scale comes from repeated multiplication,
            // so the last bits may differ from a correctly rounded conversion.
            out = out + (text.text[pos] - '0') * scale;
            scale = scale * 0.1;
            ++pos;
        }
    }
    // Whatever is left must be the end, so an exponent, a trailing blank or a second dot makes the
    // text invalid.
    if (At(text, pos) != 0)
        return false;
    if (negative)
        out = -out;
    return true;
}

double CXStringToFloat(const CXStringArgument& text, double defaultValue)
{
    double value;
    // The value is set whenever the check succeeds, and it is read only then.
    return CXStringToFloatChecked(text, value) ? value : defaultValue;
}

bool ParseSInt32(const char*& cursor, int* value)
{
    return ParseSignedWithinRange<int>(cursor, value, INT32_MIN, INT32_MAX);
}

bool ParseSInt64Checked(const char*& cursor, long long* value)
{
    return ParseSignedWithinRange<long long>(cursor, value, INT64_MIN, INT64_MAX);
}

// Unlike ParseSInt64Checked, this accepts a number of any length and keeps its lowest 64 bits.
// Without a digit it answers false with the value 0 and the cursor where it was.
bool ParseSInt64(const char*& cursor, long long* value)
{
    *value = 0;
    bool negative;
    const char* p = FirstDigit(cursor, negative);
    if (!p)
        return false;
    // Unsigned arithmetic: an over-long number wraps instead of overflowing.
    unsigned long long number = 0;
    for (; IsDigit(*p); ++p)
        number = number * 10 + static_cast<unsigned long long>(*p - '0');
    // Negation in unsigned arithmetic: 5 becomes 2^64 - 5, which reads as -5 once cast to signed.
    if (negative)
        number = 0 - number;
    *value = static_cast<long long>(number);
    cursor = p;
    return true;
}

CXString CXStringFromFloat(double value)
{
    // The largest double has 309 digits before the dot; with a sign, the dot, six decimals and the
    // NUL that is 318 bytes.
    char buffer[400];
    int n = snprintf(buffer, sizeof(buffer), "%f", value);
    if (n < 0)
        return CXString();
    unsigned long length = static_cast<unsigned long>(n) < sizeof(buffer) ? static_cast<unsigned long>(n) : sizeof(buffer) - 1;
    // Trims only when there is a dot, so the zeros of a whole number are kept. "1.500000" becomes
    // "1.5"; "100.000000" loses its decimals, stops at the dot and then drops the dot as well.
    // Values below the six decimals of %f, such as 0.0000001, come out as "0".
    if (memchr(buffer, '.', length)) {
        while (length > 0 && buffer[length - 1] == '0')
            --length;
        if (length > 0 && buffer[length - 1] == '.')
            --length;
    }
    return CXString(buffer, length);
}

unsigned int FourCharCodeFromCXString(const CXString& text)
{
    if (text.GetLength() != 4)
        return 0;
    // Read as unsigned, since a negative char would spread its sign bits over the other bytes when
    // widened.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text.GetCString());
    // The first byte becomes the highest, whatever the host byte order: "ABCD" gives 0x41424344.
    return (static_cast<unsigned int>(b[0]) << 24) | (static_cast<unsigned int>(b[1]) << 16) |
           (static_cast<unsigned int>(b[2]) << 8) | b[3];
}

CXString CXStringFromFourCharCode(unsigned int code)
{
    // Codes below four spaces are shown as a number, so 5 gives "<<5>>".
    if (code < 0x20202020u)
        return CXString::Fromf("<<%d>>", static_cast<int>(code));
    auto shown = [](unsigned int byte) { return (byte < 32 || byte > 126) ? '.' : static_cast<char>(byte); };
    // The first byte is at least 0x20 here, so only the upper bound needs a test. The other three
    // bytes need both: 0x41420043 is shown as "AB.C".
    char c0 = code > 0x7EFFFFFFu ? '.' : static_cast<char>(code >> 24);
    return CXString::Fromf("%c%c%c%c", c0, shown((code >> 16) & 0xFF), shown((code >> 8) & 0xFF), shown(code & 0xFF));
}

// Conversion to text -----------------------------------------------------------------------------

void CXStringify(CXString& out, const CXStringArgument& value)
{
    out = value;
}

void CXStringify(CXString& out, const CXString& value)
{
    out = value;
}

// Needed as its own overload: without it a char pointer would convert to bool in preference to a
// class type and come out as "true".
void CXStringify(CXString& out, const char* value)
{
    out = CXStringArgument(value);
}

void CXStringify(CXString& out, const CXStringEdit& value)
{
    out = CXStringArgument(value);
}

void CXStringify(CXString& out, bool value)
{
    out = value ? "true" : "false";
}

void CXStringify(CXString& out, int value)
{
    out.Setf("%d", value);
}

void CXStringify(CXString& out, unsigned int value)
{
    out.Setf("%u", value);
}

// The size of long differs between platforms, so it is widened to match one fixed format.
void CXStringify(CXString& out, long value)
{
    out.Setf("%lld", static_cast<long long>(value));
}

void CXStringify(CXString& out, unsigned long value)
{
    out.Setf("%llu", static_cast<unsigned long long>(value));
}

void CXStringify(CXString& out, long long value)
{
    out.Setf("%lld", value);
}

void CXStringify(CXString& out, unsigned long long value)
{
    out.Setf("%llu", value);
}

// Shares the trimming of CXStringFromFloat, so 2.0 is written "2".
void CXStringify(CXString& out, double value)
{
    out = CXStringFromFloat(value);
}

// Line endings -----------------------------------------------------------------------------------

CXString NormaliseLineEndings(const CXString& text, const CXString& ending)
{
    CXStringEdit out;
    const char* bytes = text.GetCString();
    unsigned long length = text.GetLength();
    for (unsigned long i = 0; i < length; ++i) {
        char c = bytes[i];
        if (c == '\r' || c == '\n') {
            // Only the other character of the pair joins a break, so CR CR stays two breaks. Pairs
            // are taken from the left: LF CR LF is one pair and one single, which makes two
            // breaks.
            char pair = c == '\r' ? '\n' : '\r';
            if (i + 1 < length && bytes[i + 1] == pair)
                ++i;
            // The ending may be any text; an empty one joins the lines.
            out.Add(CXStringArgument(ending));
        } else {
            out.Add(c);
        }
    }
    return CXString(out);
}
