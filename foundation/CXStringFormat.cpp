/*
 * Turns sizes, durations and repeated or padded text into strings, and reads durations, match
 * scores and $(NAME) placeholders out of text. The functions keep no state between calls; those
 * that build longer text collect it in a local CXStringEdit and convert it at the end. The
 * duration writer and reader use the same unit sizes, so a change to one needs the same change in
 * the other.
 */
#include "foundation/CXStringFormat.h"

#include "foundation/CXDebug.h"
#include "foundation/CXStringEdit.h"

#include <cstdio>

namespace {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The length up to the view's end or its first NUL byte.
unsigned long TextLength(const CXStringArgument& text)
{
    if (!text.text)
        return 0;
    const void* nul = memchr(text.text, 0, text.length);
    return nul ? static_cast<unsigned long>(static_cast<const char*>(nul) - text.text) : text.length;
}

void AddGlyphs(CXStringEdit& out, unsigned int glyph, long count)
{
    CXStringEdit one;
    if (!one.AddGlyph(glyph))
        return;
    for (long i = 0; i < count; ++i)
        out.Add(CXStringArgument(one));
}

// Refuses a repeat whose result could not be held, before anything is built.
bool RepeatFits(unsigned long unitLength, long count)
{
    if (unitLength == 0 || count <= 0)
        return true;
    // Dividing the limit of 2^40 bytes avoids a product that could overflow; with 4-byte units up
    // to 2^38 repeats pass. The zero test above protects this division.
    if (static_cast<unsigned long>(count) > (1ul << 40) / unitLength) {
        CXDebugBreak("CXStringByRepeating> %ld repeats of %lu bytes is too large", count, unitLength);
        return false;
    }
    return true;
}

// A negative where puts the padding after the text, a positive one before it, and zero splits it:
// length 3 and width 8 give 2 glyphs before and 3 after. Text that is wide enough, or padding that
// RepeatFits refuses, comes back unchanged.
CXString Pad(const CXString& text, unsigned int glyph, long width, int where)
{
    long length = static_cast<int32_t>(text.GetLength());
    if (length >= width)
        return text;
    long surplus = width - length;
    if (!RepeatFits(4, surplus))
        return text;
    long before = where < 0 ? 0 : where > 0 ? surplus : surplus / 2;
    long after = surplus - before;
    CXStringEdit out;
    AddGlyphs(out, glyph, before);
    out.Add(CXStringArgument(text));
    AddGlyphs(out, glyph, after);
    return CXString(out);
}

} // namespace

CXString CXStringByRepeatingChars(unsigned int glyph, long n)
{
    if (n <= 0 || !RepeatFits(4, n))
        return CXString();
    CXStringEdit out;
    AddGlyphs(out, glyph, n);
    return CXString(out);
}

CXString CXStringByRepeatingString(const CXString& text, long n)
{
    if (n <= 0 || text.IsEmpty() || !RepeatFits(text.GetLength(), n))
        return CXString();
    CXStringEdit out;
    for (long i = 0; i < n; ++i)
        out.Add(CXStringArgument(text));
    return CXString(out);
}

CXString CXStringLeftAlignedWithPadding(const CXString& text, unsigned int glyph, long width)
{
    return Pad(text, glyph, width, -1);
}

CXString CXStringRightAlignedWithPadding(const CXString& text, unsigned int glyph, long width)
{
    return Pad(text, glyph, width, 1);
}

CXString CXStringCenteredWithPadding(const CXString& text, unsigned int glyph, long width)
{
    return Pad(text, glyph, width, 0);
}

// Breaks the text into lines of at most width bytes and turns \r, \n and the two-byte pairs of
// both into a single \n. "abcdef" at width 4 gives "abcd", a line break and "ef".
CXString CXStringWithPageWidthBytes(const CXString& text, int width)
{
    // A width below 1 would never advance.
    unsigned long step = width < 1 ? 1 : static_cast<unsigned long>(width);
    const char* bytes = text.GetCString();
    unsigned long length = text.GetLength();
    CXStringEdit out;
    unsigned long b = 0;
    while (b < length) {
        unsigned long end = length - b > step ? b + step : length;
        unsigned long stop = b;
        while (stop < end && bytes[stop] != '\r' && bytes[stop] != '\n')
            ++stop;
        out.Add(CXStringArgument(bytes + b, stop - b));
        if (stop < length)
            out.Add('\n');
        // A line break right after a full-width line is consumed with the break just written, so
        // "abcd\nef" at width 4 gets no empty line. Two equal break bytes remain two breaks.
        if (stop < length && (bytes[stop] == '\r' || bytes[stop] == '\n')) {
            char other = bytes[stop] == '\r' ? '\n' : '\r';
            b = stop + 1;
            if (b < length && bytes[b] == other)
                ++b;
        } else {
            b = stop;
        }
    }
    return CXString(out);
}

CXString FormatDataSize(unsigned long long n)
{
    // The comparisons are strict and the shifts drop the remainder: 1024 gives 1024B, 1025 gives
    // 1KB and 2047 also gives 1KB.
    if (n > (1ull << 40))
        return CXString::Fromf("%lldTB", static_cast<long long>(n >> 40));
    if (n > (1ull << 30))
        return CXString::Fromf("%lldGB", static_cast<long long>(n >> 30));
    if (n > (1ull << 20))
        return CXString::Fromf("%lldMB", static_cast<long long>(n >> 20));
    if (n > 1024)
        return CXString::Fromf("%lldKB", static_cast<long long>(n >> 10));
    return CXString::Fromf("%lldB", static_cast<long long>(n));
}

CXString DurationMsToCXString(unsigned long long ms, Flags<unsigned int> flags)
{
    if (ms == 0) {
        if (flags.IsSet(kDurationZeroAsDash))
            return CXString("-");
        if (flags.IsSet(kDurationZeroAsEmpty))
            return CXString();
        return CXString("0");
    }
    // With working time a day has 8 hours and a week 5 days, so 25 hours print as "3d 1h" instead
    // of "1d 1h".
    unsigned long long hoursPerDay = flags.IsSet(kDurationWorkingTime) ? 8 : 24;
    unsigned long long daysPerWeek = flags.IsSet(kDurationWorkingTime) ? 5 : 7;
    unsigned long long hours = ms / 3600000;
    unsigned long long days = hours / hoursPerDay;
    unsigned long long weeks = days / daysPerWeek;
    CXStringEdit out;
    if (weeks)
        out.Addf("%lluwk ", weeks);
    const struct {
        unsigned long long value;
        const char* format;
    } parts[] = {
        {days % daysPerWeek, "%llud "},     {hours % hoursPerDay, "%lluh "},  {(ms / 60000) % 60, "%llum "},
        {(ms / 1000) % 60, "%llus "},       {ms % 1000, "%llums "},
    };
    for (const auto& part : parts)
        if (part.value)
            out.Addf(part.format, part.value);
    if (out.GetLength())
        out.SetLength(out.GetLength() - 1);
    return CXString(out);
}

// Adds up pairs of number and unit, such as "1h 30m" = 3600000 + 1800000 = 5400000. A last number
// without a unit counts as days. Blank text, a unit not in the table or other leftover characters
// give defaultValue. Unit spellings are case-sensitive.
unsigned long long CXStringToDurationMs(CXStringArgument text, unsigned long long defaultValue,
                                        Flags<unsigned int> flags)
{
    const unsigned long long hour = 3600000;
    const unsigned long long day = hour * (flags.IsSet(kDurationWorkingTime) ? 8 : 24);
    const unsigned long long week = day * (flags.IsSet(kDurationWorkingTime) ? 5 : 7);
    // Longer spellings first, so the longest one the text holds is taken.
    const struct {
        const char* spelling;
        unsigned long long size;
    } units[] = {
        {"seconds", 1000}, {"minutes", 60000}, {"minute", 60000}, {"second", 1000}, {"weeks", week},
        {"week", week},    {"hour", hour},     {"mins", 60000},   {"secs", 1000},   {"min", 60000},
        {"sec", 1000},     {"day", day},       {"wk", week},      {"ms", 1},        {"w", week},
        {"d", day},        {"h", hour},        {"m", 60000},      {"s", 1000},
    };
    const char* p = text.text ? text.text : "";
    unsigned long length = TextLength(text);
    const char* end = p + length;
    while (p < end && IsBlank(*p))
        ++p;
    if (p == end)
        return defaultValue;
    unsigned long long total = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        unsigned long long number = 0;
        bool fits = true;
        while (p < end && *p >= '0' && *p <= '9') {
            unsigned digit = static_cast<unsigned>(*p - '0');
            // Tests before multiplying that number * 10 + digit stays within 9223372036854775807.
            // On excess the remaining digits are still skipped, and the number then counts as 0
            // while parsing goes on.
            if (number > (9223372036854775807ull - digit) / 10)
                fits = false;
            else
                number = number * 10 + digit;
            ++p;
        }
        if (!fits)
            number = 0;
        while (p < end && IsBlank(*p))
            ++p;
        unsigned long long size = 0;
        if (p == end) {
            size = day;
        } else {
            // The first match wins, so "ms" has to stand before "m": 5ms would otherwise match
            // minutes and stop at the "s".
            for (const auto& unit : units) {
                unsigned long n = strlen(unit.spelling);
                if (static_cast<unsigned long>(end - p) >= n && memcmp(p, unit.spelling, n) == 0) {
                    size = unit.size;
                    p += n;
                    break;
                }
            }
            if (!size)
                break;
        }
        total += number * size;
        while (p < end && IsBlank(*p))
            ++p;
    }
    return p == end ? total : defaultValue;
}

// Tries the starts in text and counts how many leading characters of find match there, ignoring
// ASCII case; the best score is returned. With scoreWords a character is worth 8 and word edges
// add points: "file" in "open file" scores 4 * 8 + 2 + 2 = 36, and 4 without it.
long CountBestStringMatch(CXStringArgument text, const CXStringArgument& find, bool scoreWords)
{
    const char* t = text.text ? text.text : "";
    const char* f = find.text ? find.text : "";
    unsigned long textLength = TextLength(text);
    unsigned long findLength = TextLength(find);
    long best = 0;
    for (unsigned long p = 0; p < textLength; ++p) {
        unsigned long n = 0;
        while (n < findLength && p + n < textLength && AsciiLower(t[p + n]) == AsciiLower(f[n]))
            ++n;
        long score = static_cast<long>(n);
        if (scoreWords && n > 0) {
            score = 8 * static_cast<long>(n);
            if (p == 0)
                score += 3;
            else if (IsWhitespace(t[p - 1]))
                score += 2;
            if (n == findLength || IsWhitespace(f[n]))
                score += 2;
        }
        if (score > best)
            best = score;
        // No later start can match more of find than the text has left.
        if (!scoreWords && n > 0 && p + n == textLength)
            break;
    }
    return best;
}

namespace {

// Nested argument lists expand recursively; a text that nests deeper than this is refused rather
// than allowed to exhaust the stack.
constexpr int kMaxSubstitutionDepth = 32;

// Copies text to out and replaces $(NAME) by its value. Names are turned to upper case before the
// lookup, so the keys in values have to be upper case to be found. A false return can leave
// partial output in out, which the caller has to discard.
bool Substitute(const CXString& text, const std::map<CXString, CXString>& values, CXStringEdit& out, int depth)
{
    if (depth > kMaxSubstitutionDepth)
        return false;
    const char* s = text.GetCString();
    unsigned long length = text.GetLength();
    unsigned long i = 0;
    while (i < length) {
        if (s[i] != '$' || i + 1 >= length || s[i + 1] != '(') {
            out.Add(s[i++]);
            continue;
        }
        i += 2;
        CXStringEdit name;
        while (i < length && s[i] != ')' && s[i] != '(')
            name.Add(AsciiUpper(s[i++]));
        if (i >= length)
            return false;
        // These arguments become the complete value table for expanding the named text, so the
        // outer values are not visible in there.
        std::map<CXString, CXString> arguments;
        if (s[i] == '(') {
            ++i;
            for (;;) {
                CXStringEdit argument;
                while (i < length && s[i] != '=' && s[i] != ',' && s[i] != ')')
                    argument.Add(AsciiUpper(s[i++]));
                if (i >= length || s[i] != '=')
                    return false;
                ++i;
                unsigned long valueStart = i;
                while (i < length && s[i] != ',' && s[i] != ')')
                    ++i;
                if (i >= length)
                    return false;
                // emplace refuses a second argument of the same name, and that fails the whole
                // substitution. Values keep their case, unlike names.
                if (!arguments.emplace(CXString(argument), CXString(s + valueStart, i - valueStart)).second)
                    return false;
                if (s[i++] == ')')
                    break;
            }
        } else {
            ++i; // the closing ')'
        }
        CXString key(name);
        // $($) writes a single '$', and $() writes nothing.
        if (key.IsEmpty() || key == "$") {
            if (!arguments.empty())
                return false;
            if (!key.IsEmpty())
                out.Add('$');
            continue;
        }
        auto found = values.find(key);
        // An unknown name stays in the output as a placeholder, in upper case: $(foo) becomes
        // $(FOO).
        if (found == values.end()) {
            out.Add("$(");
            out.Add(CXStringArgument(key));
            out.Add(')');
        } else if (arguments.empty()) {
            // Inserted as it is, so placeholders inside this value are not expanded.
            out.Add(CXStringArgument(found->second));
        } else if (!Substitute(found->second, arguments, out, depth + 1)) {
            return false;
        }
    }
    return true;
}

} // namespace

CXString ProcessStringSubstitutions(const CXString& text, const std::map<CXString, CXString>& values)
{
    CXStringEdit out;
    // Partial output is dropped on failure. An empty result can therefore mean a failed
    // substitution as well as text that expands to nothing.
    if (!Substitute(text, values, out, 0))
        return CXString();
    return CXString(out);
}
