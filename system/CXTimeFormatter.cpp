/*
 * Turns timestamps into text and text into timestamps by walking one pattern and handing each
 * piece of it to virtual token methods. The walk owns quoting, optional sections and wildcards,
 * while the reading and writing classes decide what a piece does to the text and the position. A
 * reader only collects fields during the walk, so ConvertToTimestamp has to run after it has
 * succeeded. A writer appends and keeps the position at the end of its output. The two CXTime
 * functions at the end run these steps in order and settle what the caller's output holds on
 * failure.
 */
#include "system/CXTimeFormatter.h"

#include "foundation/CXDebug.h"

#include <cstring>
#include <ctime>

// Both lookups take the first row that fits, so row order is behaviour. WriteEnum finds the
// abbreviation before the full name, and moving "January" above "Jan" would change the written
// text.
const CXTimeFormatterEnum CXTimeFormatter::s_monthEnums[] = {
    {"Jan", 1},  {"January", 1}, {"Feb", 2},  {"February", 2}, {"Mar", 3},  {"March", 3},     {"Apr", 4},
    {"April", 4}, {"May", 5},    {"Jun", 6},  {"June", 6},     {"Jul", 7},  {"July", 7},      {"Aug", 8},
    {"August", 8}, {"Sep", 9},   {"September", 9}, {"Oct", 10}, {"October", 10}, {"Nov", 11}, {"November", 11},
    {"Dec", 12}, {"December", 12}, {"", -1},
};

// Values start at 1 for Sunday, which is why the writer adds one to m_weekday before looking a
// name up.
const CXTimeFormatterEnum CXTimeFormatter::s_dayEnums[] = {
    {"Sun", 1}, {"Sunday", 1},   {"Mon", 2}, {"Monday", 2},   {"Tue", 3},   {"Tues", 3},
    {"Tuesday", 3}, {"Wed", 4},  {"Wednesday", 4}, {"Thu", 5}, {"Thurs", 5}, {"Thursday", 5},
    {"Fri", 6}, {"Friday", 6},   {"Sat", 7}, {"Saturday", 7}, {"", -1},
};

// The values are used as a flag: ConvertToTimestamp adds twelve hours when the value is not 0.
const CXTimeFormatterEnum CXTimeFormatter::s_ampmEnums[] = {{"AM", 0}, {"PM", 1}, {"", -1}};

namespace {

inline bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsTextBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Optional sections nest by recursion; patterns nested deeper than this are refused.
constexpr int kMaxSectionDepth = 16;
// Digit runs longer than any calendar field are held at this value instead of overflowing.
constexpr long long kMaxFieldValue = 999999999;
// Field widths beyond this are written at this width.
constexpr unsigned long kMaxFieldWidth = 64;

// ProcessFormattedDate has no depth parameter, so the count lives here, one per thread. It goes up
// and down around each recursive call and is 0 again when the outermost walk ends.
thread_local int t_sectionDepth = 0;

// Gives 0 past the end. Since 0 is neither a digit, a letter nor a blank, scanning loops built on
// this stop at the end of the text by themselves.
char At(const CXStringEdit& text, unsigned long position)
{
    return position < text.GetLength() ? text.GetBuffer()[position] : 0;
}

int CurrentLocalYear()
{
    CXTimeNatural now;
    CXTime::GetTimeNatural(&now);
    return now.m_year;
}

struct ZoneName {
    const char* name;
    int32_t offset;
};
// Offsets are in seconds east of UTC. No name here is the beginning of another, so the order of
// rows does not affect which one matches.
const ZoneName kZoneNames[] = {
    {"GMT", 0},          {"UT", 0},           {"EST", -5 * 3600}, {"EDT", -4 * 3600}, {"CST", -6 * 3600},
    {"CDT", -5 * 3600},  {"MST", -7 * 3600},  {"MDT", -6 * 3600}, {"PST", -8 * 3600}, {"PDT", -7 * 3600},
};

} // namespace

// Returns at the first token that fails, leaving position and text as that token left them. Only
// the optional section branch puts them back.
bool CXTimeFormatter::ProcessFormattedDate(const CXStringArgument& pattern, CXStringEdit& text, unsigned long& position)
{
    // The recursive call for a section clears this flag as well, so that branch has to save it
    // first and restore it afterwards.
    m_failed = false;
    const char* p = pattern.text ? pattern.text : "";
    unsigned long n = pattern.text ? pattern.length : 0;
    // A NUL byte ends the pattern even when the given length goes on beyond it.
    if (const void* nul = memchr(p, 0, n))
        n = static_cast<unsigned long>(static_cast<const char*>(nul) - p);
    unsigned long i = 0;
    while (i < n) {
        char c = p[i];
        if (IsAsciiLetter(c)) {
            unsigned long j = i;
            while (j < n && p[j] == c)
                ++j;
            // Tells the token method that another field follows with nothing between, as for the y
            // run in "yyyyMM". The reader needs this to refuse a number or to fix the length of a
            // name.
            bool nextIsLetter = j < n && IsAsciiLetter(p[j]);
            if (!ProcessFormatToken(c, j - i, text, position, nextIsLetter))
                return false;
            i = j;
        } else if (c == '\'') {
            CXStringEdit literal;
            // A doubled quote outside quoted text stands for one quote, and the walk stays outside
            // quoted text.
            if (i + 1 < n && p[i + 1] == '\'') {
                literal.Add('\'');
                i += 2;
            } else {
                ++i;
                for (;;) {
                    if (i >= n) {
                        m_failed = true;
                        return false; // never closed
                    }
                    if (p[i] == '\'') {
                        // Inside quotes a doubled quote is kept as one and does not close the
                        // literal: 'o''clock' yields o'clock.
                        if (i + 1 < n && p[i + 1] == '\'') {
                            literal.Add('\'');
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    literal.Add(p[i++]);
                }
            }
            // Passing true for quoted makes the reader match a quoted blank exactly instead of as
            // a run of white space.
            if (!ProcessLiteralToken(literal.GetCString(), text, position, true))
                return false;
        } else if (c == '[') {
            // Finds the bracket that closes this section by counting nested ones. For "[a[b]c]"
            // the depth goes 1, 2, 1, 0, close stops at index 6, and the recursive call gets the
            // five characters "a[b]c".
            unsigned long close = i + 1;
            int depth = 1;
            for (; close < n; ++close) {
                if (p[close] == '[')
                    ++depth;
                else if (p[close] == ']' && --depth == 0)
                    break;
            }
            // The test comes before the increment, so sixteen sections can be open at once and a
            // seventeenth fails the walk it stands in.
            if (close >= n || t_sectionDepth >= kMaxSectionDepth) {
                m_failed = true;
                return false;
            }
            unsigned long savedPosition = position;
            unsigned long savedLength = text.GetLength();
            bool savedFailed = m_failed;
            ++t_sectionDepth;
            bool ok = ProcessFormattedDate(CXStringArgument(p + i + 1, close - i - 1), text, position);
            --t_sectionDepth;
            if (!ok) {
                position = savedPosition;
                // For a writer, restoring the position alone would leave half a section in the
                // output. A reader's text is its input and must not be cut.
                if (m_truncateOnRewind && text.GetLength() > savedLength)
                    text.SetLength(savedLength);
            }
            // The section's own failure stays inside it; an earlier failure of this level stays too.
            m_failed = savedFailed;
            i = close + 1;
        } else if (c == '*') {
            // The character after the star is taken as it is, even a letter, quote or bracket, and
            // gets no pattern meaning of its own. An empty string means there was none.
            char until[2] = {0, 0};
            if (i + 1 < n) {
                until[0] = p[i + 1];
                i += 2;
            } else {
                ++i;
            }
            if (!ProcessWildcardToken(until, text, position, false))
                return false;
        } else {
            char literal[2] = {c, 0};
            ++i;
            if (!ProcessLiteralToken(literal, text, position, false))
                return false;
        }
    }
    return !m_failed;
}

// Reading --------------------------------------------------------------------------------------------

int CXTimeFormatterRead::CurrentYear() const
{
    // Kept after the first call so that every two-digit year in one reading is placed against the
    // same current year. The value 0 marks it as not fetched yet.
    if (!m_currentYear)
        m_currentYear = CurrentLocalYear();
    return m_currentYear;
}

bool CXTimeFormatterRead::ParseEnum(const CXTimeFormatterEnum* table, const CXStringEdit& text, unsigned long& position,
                                    unsigned long exactLength, int32_t& value)
{
    for (const CXTimeFormatterEnum* row = table; row->name[0]; ++row) {
        unsigned long length = strlen(row->name);
        // With another field directly behind, the run length decides the form: "MMMdd" on "Mar05"
        // tries only names of three letters.
        if (exactLength && length != exactLength)
            continue;
        // The first test must come first, because the subtraction is unsigned and would wrap if
        // position lay beyond the end.
        if (position > text.GetLength() || text.GetLength() - position < length)
            continue;
        const char* at = text.GetBuffer() + position;
        unsigned long k = 0;
        while (k < length && AsciiLower(at[k]) == AsciiLower(row->name[k]))
            ++k;
        if (k == length) {
            position += length;
            value = row->value;
            return true;
        }
    }
    return false;
}

// Each field stores its value through Set, which also counts it. Contradictions are judged later
// in ConvertToTimestamp, not here.
bool CXTimeFormatterRead::ProcessFormatToken(char letter, unsigned long count, CXStringEdit& text,
                                             unsigned long& position, bool nextIsLetter)
{
    auto fail = [this] {
        m_failed = true;
        return false;
    };
    bool named = (letter == 'M' && count > 2) || letter == 'E' || letter == 'a';
    if (named) {
        int32_t value = 0;
        const CXTimeFormatterEnum* table = letter == 'M' ? s_monthEnums : letter == 'E' ? s_dayEnums : s_ampmEnums;
        if (!ParseEnum(table, text, position, nextIsLetter ? count : 0, value))
            return fail();
        // A weekday name must be present and is consumed, but its value is not kept and has no
        // effect on the date.
        if (letter == 'M')
            m_month.Set(value);
        else if (letter == 'a')
            m_ampm.Set(value);
        return true;
    }
    if (letter == 'z') {
        char sign = At(text, position);
        if (sign == '+' || sign == '-') {
            // Four digits are required after the sign. This also proves that the direct buffer
            // reads below stay inside the text.
            for (unsigned long k = 1; k <= 4; ++k)
                if (!IsDigit(At(text, position + k)))
                    return fail();
            const char* d = text.GetBuffer() + position + 1;
            // For "+0530" this gives 5 * 3600 + 30 * 60 = 19800 seconds.
            int32_t offset = ((d[0] - '0') * 10 + (d[1] - '0')) * 3600 + ((d[2] - '0') * 10 + (d[3] - '0')) * 60;
            m_zoneOffset = sign == '-' ? -offset : offset;
            m_hasZone = true;
            position += 5;
            return true;
        }
        for (const ZoneName& zone : kZoneNames) {
            unsigned long length = strlen(zone.name);
            unsigned long k = 0;
            while (k < length && AsciiLower(At(text, position + k)) == AsciiLower(zone.name[k]))
                ++k;
            if (k == length) {
                m_zoneOffset = zone.offset;
                m_hasZone = true;
                position += length;
                return true;
            }
        }
        return fail();
    }
    if (!strchr("yMdHkKhmsSDFWw", letter))
        return fail();
    // Numeric fields are read as every digit present, so two with nothing between cannot be told apart.
    if (nextIsLetter)
        return fail();
    unsigned long start = position;
    long long value = 0;
    while (IsDigit(At(text, position))) {
        value = value * 10 + (At(text, position) - '0');
        // Clamping after every digit keeps the next multiplication within long long and the final
        // cast within int32_t.
        if (value > kMaxFieldValue)
            value = kMaxFieldValue;
        ++position;
    }
    if (position == start)
        return fail();
    int32_t v = static_cast<int32_t>(value);
    switch (letter) {
    case 'y':
        // The number of digits in the text decides, not the width in the pattern. Two digits are
        // placed in the hundred years that start 80 years before the current one. With 2024 as
        // current year, base is 1944: 50 gives 1950, while 30 gives 1930, which is below base and
        // becomes 2030.
        if (position - start == 2) {
            int base = CurrentYear() - 80;
            int year = base - ((base % 100) + 100) % 100 + v;
            if (year < base)
                year += 100;
            m_year.Set(year);
        } else {
            m_year.Set(v);
        }
        break;
    case 'M': m_month.Set(v); break;
    case 'd': m_day.Set(v); break;
    case 'H': m_hour24.Set(v); break;
    // The k and h fields are one higher than the stored hour. The writer adds the one that is
    // taken off here, so both sides must change together.
    case 'k': m_hour24.Set(v - 1); break;
    case 'K': m_hour12.Set(v); break;
    case 'h': m_hour12.Set(v - 1); break;
    case 'm': m_minute.Set(v); break;
    case 's': m_second.Set(v); break;
    case 'S': m_milliseconds.Set(v); break;
    default: break; // D, F, W, w: read and dropped
    }
    return true;
}

bool CXTimeFormatterRead::ProcessLiteralToken(const char* literal, CXStringEdit& text, unsigned long& position,
                                              bool quoted)
{
    // An unquoted blank in the pattern accepts one or more blanks, tabs or line ends, but not
    // none.
    if (!quoted && literal[0] == ' ' && literal[1] == 0) {
        unsigned long start = position;
        while (IsTextBlank(At(text, position)) && position < text.GetLength())
            ++position;
        if (position == start) {
            m_failed = true;
            return false;
        }
        return true;
    }
    unsigned long length = strlen(literal);
    if (position > text.GetLength() || text.GetLength() - position < length ||
        memcmp(text.GetBuffer() + position, literal, length) != 0) {
        m_failed = true;
        return false;
    }
    position += length;
    return true;
}

// Stops at the first match and leaves position behind it: "*," on "Sat, 01" moves from 0 to 4. If
// the character is not found, position is unchanged and the read fails.
bool CXTimeFormatterRead::ProcessWildcardToken(const char* until, CXStringEdit& text, unsigned long& position, bool)
{
    if (!until[0]) {
        position = text.GetLength();
        return true;
    }
    for (unsigned long at = position; at < text.GetLength(); ++at) {
        // A blank as the stop character accepts any white space, and ProcessLiteralToken then
        // consumes the whole run.
        if (text.GetBuffer()[at] != until[0] && !(until[0] == ' ' && IsTextBlank(text.GetBuffer()[at])))
            continue;
        unsigned long probe = at;
        // ProcessLiteralToken sets m_failed on a mismatch, so the flag is put back before the
        // search goes on.
        bool failed = m_failed;
        if (ProcessLiteralToken(until, text, probe, false)) {
            position = probe;
            return true;
        }
        m_failed = failed;
    }
    m_failed = true;
    return false;
}

bool CXTimeFormatterRead::ConvertToTimestamp(CXTimestamp& out) const
{
    out = 0;
    // A field read twice is refused even when both values agree, since only the count is looked
    // at.
    if (m_second.count > 1 || m_minute.count > 1 || m_milliseconds.count > 1 || m_year.count > 1 || m_month.count > 1 ||
        m_day.count > 1)
        return false;
    if (m_hour24.count && (m_hour12.count || m_ampm.count))
        return false;
    // A 12-hour value is ambiguous without exactly one AM or PM.
    if (m_hour12.count && m_ampm.count != 1)
        return false;
    CXTimeNatural natural;
    natural.m_second = m_second.count ? m_second.value : 0;
    natural.m_minute = m_minute.count ? m_minute.value : 0;
    // A K field of 3 with PM becomes hour 15.
    if (m_hour24.count)
        natural.m_hour = m_hour24.value;
    else if (m_hour12.count)
        natural.m_hour = m_hour12.value + (m_ampm.value ? 12 : 0);
    // Whichever of year and month is missing comes from the current time, so the result for such a
    // pattern depends on when it is read.
    if (m_year.count && m_month.count) {
        natural.m_year = m_year.value;
        natural.m_month = m_month.value;
    } else {
        CXTimeNatural now;
        CXTime::GetTimeNatural(&now);
        natural.m_year = m_year.count ? m_year.value : now.m_year;
        natural.m_month = m_month.count ? m_month.value : now.m_month;
    }
    // A missing day is 0, which the calendar takes as the last day of the month before.
    natural.m_day = m_day.count ? m_day.value : 0;
    CXTimestamp result;
    if (m_hasZone) {
        // The text names its own offset: the fields are its wall time there, not the machine's.
        struct tm fields = {};
        fields.tm_sec = natural.m_second;
        fields.tm_min = natural.m_minute;
        fields.tm_hour = natural.m_hour;
        fields.tm_mday = natural.m_day;
        // struct tm counts months from 0 and years from 1900.
        fields.tm_mon = natural.m_month - 1;
        fields.tm_year = natural.m_year - 1900;
        time_t wall = timegm(&fields);
        // Local time there minus its offset is UTC: 12:00 at +0200 becomes 10:00.
        long long seconds = static_cast<long long>(wall) - m_zoneOffset;
        // timegm reports failure as -1. The bounds keep the multiplication by 1000 below within 64
        // bits.
        if (wall == static_cast<time_t>(-1) || seconds > 9000000000000000ll || seconds < -9000000000000000ll)
            return false;
        result = seconds * 1000;
    } else if (natural) {
        long long seconds;
        if (!CXLocalFieldsToUnixSeconds(natural.m_year, natural.m_month, natural.m_day, natural.m_hour,
                                        natural.m_minute, natural.m_second, &seconds))
            return false;
        result = seconds * 1000;
    } else {
        result = 0; // the nil time
    }
    // The digits are a plain count of milliseconds, so "5" means 5 ms and not half a second.
    out = result + (m_milliseconds.count ? m_milliseconds.value : 0);
    return true;
}

// Writing --------------------------------------------------------------------------------------------

CXTimeFormatterWrite::CXTimeFormatterWrite(CXTimestamp timestamp) : m_natural(timestamp), m_timestamp(timestamp)
{
    m_truncateOnRewind = true;
}

bool CXTimeFormatterWrite::WriteEnum(const CXTimeFormatterEnum* table, int32_t value, unsigned long width,
                                     CXStringEdit& text)
{
    for (const CXTimeFormatterEnum* row = table; row->name[0]; ++row) {
        if (row->value != value)
            continue;
        unsigned long length = strlen(row->name);
        // Caps the padding, so a very long run of letters in the pattern cannot blow up the
        // output.
        if (width > kMaxFieldWidth)
            width = kMaxFieldWidth;
        // A longer run adds blanks and does not select the full name: month 3 at width 4 gives "
        // Mar".
        for (unsigned long k = length; k < width; ++k)
            text.Add(' ');
        text.Add(CXStringArgument(row->name, length));
        return true;
    }
    return false;
}

bool CXTimeFormatterWrite::ProcessFormatToken(char letter, unsigned long count, CXStringEdit& text,
                                              unsigned long& position, bool)
{
    int width = static_cast<int>(count > kMaxFieldWidth ? kMaxFieldWidth : count);
    const CXTimeNatural& t = m_natural;
    bool ok = true;
    switch (letter) {
    case 'y': {
        long long year = t.m_year;
        // A short field drops the century only for years the reader would put back in the same
        // place. With 2024 as current year, 2043 becomes 43 while 2044 is written with its
        // century.
        if (count <= 2) {
            int current = CurrentLocalYear();
            if (year >= current - 80 && year < current + 20)
                year %= 100;
        }
        text.AddInt64(year, width);
        break;
    }
    case 'M':
        if (count > 2)
            ok = WriteEnum(s_monthEnums, t.m_month, count, text);
        else
            text.AddInt64(t.m_month, width);
        break;
    case 'd': text.AddInt64(t.m_day, width); break;
    case 'D': text.AddInt64(t.m_dayOfYear + 1, width); break;
    case 'E': ok = WriteEnum(s_dayEnums, t.m_weekday + 1, count, text); break;
    case 'F': text.AddInt64(t.m_weekday, width); break;
    // Hour 13 is written as 13 by H, 14 by k, 1 by K and 2 by h.
    case 'H': text.AddInt64(t.m_hour, width); break;
    case 'k': text.AddInt64(t.m_hour + 1, width); break;
    case 'K': text.AddInt64(t.m_hour % 12, width); break;
    case 'h': text.AddInt64(t.m_hour % 12 + 1, width); break;
    case 'm': text.AddInt64(t.m_minute, width); break;
    case 's': text.AddInt64(t.m_second, width); break;
    case 'S': text.AddInt64(m_timestamp % 1000, width); break;
    case 'a': text.Add(t.m_hour < 12 ? "AM" : "PM"); break;
    case 'W':
    case 'w': break;
    default: ok = false; break;
    }
    // Position must equal the output length after every token, because the walk saves and restores
    // both around an optional section.
    position = text.GetLength();
    if (!ok)
        m_failed = true;
    return ok;
}

bool CXTimeFormatterWrite::ProcessLiteralToken(const char* literal, CXStringEdit& text, unsigned long& position, bool)
{
    text.Add(literal);
    position = text.GetLength();
    return true;
}

bool CXTimeFormatterWrite::ProcessWildcardToken(const char* until, CXStringEdit& text, unsigned long& position, bool)
{
    // There is nothing to skip when writing, so only the stop character is written, and a star at
    // the end of the pattern writes nothing.
    text.Add(until);
    position = text.GetLength();
    return true;
}

// The calendar entry points of CXTime ---------------------------------------------------------------

bool CXTime::ParseStringToTimestamp(const CXStringArgument& pattern, const CXStringArgument& text, CXTimestamp& out)
{
    out = 0;
    CXTimeFormatterRead reader;
    CXStringEdit edit(text);
    unsigned long position = 0;
    CXTimestamp result;
    // The order matters: fields are converted only after a full walk, and text left over behind
    // the pattern makes the read fail. result has no value until ConvertToTimestamp sets it.
    if (!reader.ProcessFormattedDate(pattern, edit, position) || position != edit.GetLength() ||
        !reader.ConvertToTimestamp(result))
        return false;
    // Only instants whose four-digit year every zone writes (0000 to 9999, with a day's margin at
    // either end for the zones' offsets): what is read can be written and read back. "Sat, 01 Jan 0000
    // 00:30:00 +0200" lies in year -1 and is refused.
    constexpr CXTimestamp kFirstWritable = -62167132800000ll; // 0000-01-02 00:00:00 UTC
    constexpr CXTimestamp kEndOfWritable = 253402214400000ll; // 9999-12-31 00:00:00 UTC
    // The upper bound is exclusive. out is still 0 here, so a refused instant looks the same to
    // the caller as any other failure.
    if (result < kFirstWritable || result >= kEndOfWritable)
        return false;
    out = result;
    return true;
}

bool CXTime::ParseTimestampToString(const CXStringArgument& pattern, CXTimestamp t, CXString& out)
{
    CXTimeFormatterWrite writer(t);
    CXStringEdit edit;
    unsigned long position = 0;
    // Output is built in edit and reaches out only on success. On failure the partial text is
    // dropped and whatever out held before is cleared.
    if (!writer.ProcessFormattedDate(pattern, edit, position)) {
        out.Clear();
        return false;
    }
    out = edit;
    return true;
}
