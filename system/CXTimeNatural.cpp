/*
 * Splits timestamps into calendar fields of the machine's zone, turns fields back into timestamps,
 * and builds texts, comparisons and day steps on the two. Every way back to a timestamp runs
 * through CXLocalFieldsToUnixSeconds. The day steps go to a timestamp, move, split again, clear
 * the time of day and compare timestamps to check the order. Weekday, day of year, zone and offset
 * do not follow an edit of the other fields; converting to a timestamp and splitting that again
 * brings them up to date.
 */
#include "system/CXTimeNatural.h"

#include "foundation/CXDebug.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace {

const char* const kUpperMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char* const kUpperDays[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
// Fixed English names rather than strftime's, which follow the process's locale and could change
// the RFC 822 text.
const char* const kCapitalisedMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kCapitalisedDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

constexpr long long kHalfDayMs = 43200000;
// Seconds whose milliseconds still fit a CXTimestamp, with room for day steps.
constexpr long long kMaxSeconds = 9000000000000000ll;

int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// One shared block per zone text: most conversions in a process see one or two zone names, and
// copying a CXString is a reference, while making one is an allocation.
const CXString& ZoneString(const char* name)
{
    static const CXString s_gmt("GMT");
    if (!name || !*name || strcmp(name, "GMT") == 0)
        return s_gmt;
    // Each thread has its own copy, so no lock is needed. The returned reference changes when this
    // thread next asks for another name, so callers must copy the string at once, as the
    // constructors do.
    thread_local CXString t_lastZone;
    if (strcmp(t_lastZone.GetCString(), name) != 0)
        t_lastZone = CXString(name);
    return t_lastZone;
}

bool LocalTime(long long seconds, struct tm* out)
{
    // With a 32-bit time_t a far time would wrap to another date; the comparison after the cast
    // catches that.
    time_t t = static_cast<time_t>(seconds);
    if (static_cast<long long>(t) != seconds)
        return false;
    return localtime_r(&t, out) != nullptr;
}

int Sign(int a, int b) { return a > b ? 1 : a < b ? -1 : 0; }

void Append2(char*& p, int value)
{
    *p++ = static_cast<char>('0' + value / 10 % 10);
    *p++ = static_cast<char>('0' + value % 10);
}

} // namespace

bool CXLocalFieldsToUnixSeconds(int year, int month, int day, int hour, int minute, int second, long long* out)
{
    // Fields this far out are no calendar time; they would overflow the platform's record or the
    // milliseconds of the answer.
    const int kLimit = 1000000000;
    for (int field : {year, month, day, hour, minute, second})
        if (field > kLimit || field < -kLimit)
            return false;
    struct tm fields = {};
    fields.tm_sec = second;
    fields.tm_min = minute;
    fields.tm_hour = hour;
    fields.tm_mday = day;
    fields.tm_mon = month - 1;
    fields.tm_year = year - 1900;
    // Leaves it to mktime to find out whether summer time holds; 0 would claim standard time and
    // shift summer readings by an hour.
    fields.tm_isdst = -1;
    // The fields read as UTC give the wall time's own count of seconds; the instant lies within 14
    // hours of it. Where the zone keeps one offset over that whole window the answer is direct;
    // near a transition (a skipped or repeated hour) mktime settles it.
    struct tm utc = fields;
    // timegm rewrites the record it is given, so it gets a copy, and mktime still finds the
    // caller's fields and the -1 in tm_isdst.
    time_t wall = timegm(&utc);
    if (wall != static_cast<time_t>(-1)) {
        struct tm before, after;
        // Local time is UTC plus the offset, so the offset is taken off the wall count. For 5
        // March 2017 14:07:09 in Central Europe the count is 1488722829, both ends of the window
        // have offset 3600, and the answer is 1488719229. Around 26 March 2017 the ends differ,
        // 3600 and 7200, and mktime decides.
        if (LocalTime(static_cast<long long>(wall) - 50400, &before) &&
            LocalTime(static_cast<long long>(wall) + 50400, &after) && before.tm_gmtoff == after.tm_gmtoff) {
            *out = static_cast<long long>(wall) - before.tm_gmtoff;
            return *out <= kMaxSeconds && *out >= -kMaxSeconds;
        }
    }
    time_t t = mktime(&fields);
    if (t == static_cast<time_t>(-1))
        return false;
    *out = static_cast<long long>(t);
    return *out <= kMaxSeconds && *out >= -kMaxSeconds;
}

CXTimeNatural::CXTimeNatural()
    : m_second(0), m_minute(0), m_hour(0), m_day(0), m_month(0), m_year(0), m_weekday(0), m_dayOfYear(0),
      m_zone(ZoneString(nullptr)), m_offset(0)
{
}

CXTimeNatural::CXTimeNatural(CXTimestamp timestamp)
    : m_second(0), m_minute(0), m_hour(0), m_day(0), m_month(0), m_year(0), m_weekday(0), m_dayOfYear(0), m_offset(0)
{
    // The zone is set once, below: each copy of a shared string costs a reference-count change.
    struct tm fields;
    if (!LocalTime(timestamp / 1000, &fields)) {
        m_zone = ZoneString(nullptr);
        CXDebugPrint("CXTimeNatural> localtime() failed");
        return;
    }
    // The platform may report second 60 for a leap second; it becomes 59.
    m_second = Clamp(fields.tm_sec, 0, 59);
    m_minute = Clamp(fields.tm_min, 0, 59);
    m_hour = Clamp(fields.tm_hour, 0, 23);
    m_day = Clamp(fields.tm_mday, 1, 31);
    m_month = Clamp(fields.tm_mon + 1, 1, 12);
    m_year = fields.tm_year + 1900;
    m_weekday = Clamp(fields.tm_wday, 0, 6);
    m_dayOfYear = Clamp(fields.tm_yday, 0, 366);
    m_zone = ZoneString(fields.tm_zone);
    m_offset = static_cast<int32_t>(fields.tm_gmtoff);
}

// Zone and offset do not count, for nil carries the zone GMT. A successful split is never nil,
// because the constructor keeps the day at 1 or more.
CXTimeNatural::operator bool() const
{
    return m_second || m_minute || m_hour || m_day || m_month || m_year || m_weekday || m_dayOfYear;
}

// Uses only the date and time of day, so a weekday left over from an edit does not matter. Failure
// answers 0, which is also the start of 1970 in UTC; CXLocalFieldsToUnixSeconds tells the two
// apart.
CXTimeNatural::operator CXTimestamp() const
{
    if (IsNil())
        return 0;
    long long seconds;
    if (!CXLocalFieldsToUnixSeconds(m_year, m_month, m_day, m_hour, m_minute, m_second, &seconds)) {
        CXDebugPrint("CXTimeNatural::operator CXTimestamp> mktime() failed");
        return 0;
    }
    return seconds * 1000;
}

CXString CXTimeNatural::GetNormalisedShortMonthString() const
{
    if (IsNil())
        return CXString("nil");
    return CXString(m_month >= 1 && m_month <= 12 ? kUpperMonths[m_month - 1] : "err");
}

CXString CXTimeNatural::GetNormalisedShortDayString() const
{
    if (IsNil())
        return CXString("nil");
    return CXString(m_weekday >= 0 && m_weekday <= 6 ? kUpperDays[m_weekday] : "err");
}

CXString CXTimeNatural::GetNormalisedDateString() const
{
    if (IsNil())
        return CXString("nil");
    return CXString::Fromf("%02d-%s-%04d", m_day, m_month >= 1 && m_month <= 12 ? kUpperMonths[m_month - 1] : "err",
                           m_year);
}

CXString CXTimeNatural::GetNormalisedTimeString() const
{
    if (IsNil())
        return CXString("nil");
    return CXString::Fromf("%02d:%02d:%02d", m_hour, m_minute, m_second);
}

CXString CXTimeNatural::GetNormalisedDateTimeString() const
{
    if (IsNil())
        return CXString("nil");
    return CXString::Fromf("%s %s", GetNormalisedDateString().GetCString(), GetNormalisedTimeString().GetCString());
}

unsigned long CXTimeNatural::FormatRFC822(char* buffer) const
{
    if (IsNil()) {
        memcpy(buffer, "nil", 4);
        return 0;
    }
    // The common shape is written by hand (the date header of every HTTP reply goes through here);
    // fields out of their usual ranges take the general formatter.
    bool plain = m_weekday >= 0 && m_weekday <= 6 && m_month >= 1 && m_month <= 12 && m_day >= 0 && m_day <= 99 &&
                 m_year >= 0 && m_year <= 9999 && m_hour >= 0 && m_hour <= 99 && m_minute >= 0 && m_minute <= 99 &&
                 m_second >= 0 && m_second <= 99;
    // Widened before the sign is changed, as the lowest int32_t has no positive counterpart. An
    // offset of -19800 gives hours 5 and minutes 30, written as -0530.
    long long absOffset = m_offset < 0 ? -static_cast<long long>(m_offset) : m_offset;
    int zoneHours = static_cast<int>((absOffset / 3600) % 100);
    int zoneMinutes = static_cast<int>((absOffset / 60) % 60);
    if (!plain) {
        const char* day = m_weekday >= 0 && m_weekday <= 6 ? kCapitalisedDays[m_weekday] : "Err";
        const char* month = m_month >= 1 && m_month <= 12 ? kCapitalisedMonths[m_month - 1] : "Err";
        char zone[8];
        if (m_offset == 0)
            memcpy(zone, "GMT", 4);
        else
            snprintf(zone, sizeof(zone), "%c%02d%02d", m_offset > 0 ? '+' : '-', zoneHours, zoneMinutes);
        int n = snprintf(buffer, kRFC822Size, "%s, %02d %s %04d %02d:%02d:%02d %s", day, m_day, month, m_year, m_hour,
                         m_minute, m_second, zone);
        // snprintf answers the length the whole text would have had; when that is 40 or more, the
        // buffer holds 39 characters and a zero.
        return n < 0 ? 0 : n >= static_cast<int>(kRFC822Size) ? kRFC822Size - 1 : static_cast<unsigned long>(n);
    }
    // No bounds checks are needed here: with every field in its plain range the text has at most
    // 31 characters, 29 with GMT, plus the zero.
    char* p = buffer;
    memcpy(p, kCapitalisedDays[m_weekday], 3);
    p += 3;
    *p++ = ',';
    *p++ = ' ';
    Append2(p, m_day);
    *p++ = ' ';
    memcpy(p, kCapitalisedMonths[m_month - 1], 3);
    p += 3;
    *p++ = ' ';
    Append2(p, m_year / 100);
    Append2(p, m_year % 100);
    *p++ = ' ';
    Append2(p, m_hour);
    *p++ = ':';
    Append2(p, m_minute);
    *p++ = ':';
    Append2(p, m_second);
    *p++ = ' ';
    if (m_offset == 0) {
        memcpy(p, "GMT", 3);
        p += 3;
    } else {
        *p++ = m_offset > 0 ? '+' : '-';
        Append2(p, zoneHours);
        Append2(p, zoneMinutes);
    }
    *p = 0;
    return static_cast<unsigned long>(p - buffer);
}

CXString CXTimeNatural::GetRFC822String() const
{
    char buffer[kRFC822Size];
    unsigned long length = FormatRFC822(buffer);
    if (length == 0)
        return CXString("nil");
    return CXString(buffer, length);
}

CXTimeNatural& CXTimeNatural::FromNormalisedDateString(const char* text)
{
    *this = CXTimeNatural();
    if (!text || strnlen(text, 17) >= 17)
        return *this;
    int day = 0, year = 0;
    // The fourth element stays zero and ends the string, since %c stores characters without a
    // terminator.
    char letters[4] = {};
    if (sscanf(text, "%d-%c%c%c-%d", &day, &letters[0], &letters[1], &letters[2], &year) != 5)
        return *this;
    int month = 0;
    for (int i = 0; i < 12; ++i)
        if (strcasecmp(letters, kUpperMonths[i]) == 0)
            month = i + 1;
    if (month == 0 || day < 1 || day > 31)
        return *this;
    // Weekday, day of year and offset stay 0 and the zone stays GMT until the value goes through a
    // timestamp and back.
    m_day = day;
    m_month = month;
    m_year = year;
    return *this;
}

// The first unequal field decides, from the year down to the second. The offset is ignored, so
// 02:30 +0200 and 02:30 +0100 of a repeated hour count as equal.
int CXTimeNatural::Compare(const CXTimeNatural& other, bool withTime) const
{
    if (int c = Sign(m_year, other.m_year))
        return c;
    return CompareDateIgnoringYear(other, withTime);
}

int CXTimeNatural::CompareDateIgnoringYear(const CXTimeNatural& other, bool withTime) const
{
    if (int c = Sign(m_month, other.m_month))
        return c;
    if (int c = Sign(m_day, other.m_day))
        return c;
    return withTime ? CompareTimeIgnoringDate(other) : 0;
}

int CXTimeNatural::CompareTimeIgnoringDate(const CXTimeNatural& other) const
{
    if (int c = Sign(m_hour, other.m_hour))
        return c;
    if (int c = Sign(m_minute, other.m_minute))
        return c;
    return Sign(m_second, other.m_second);
}

CXTimeNatural CXTimeNatural::GetStartOfDay() const
{
    if (IsNil())
        return CXTimeNatural();
    CXTimeNatural start = *this;
    start.m_hour = start.m_minute = start.m_second = 0;
    // A start that fails to convert reads as 0, which lies after any time before 1970 and would
    // otherwise pass for a midnight.
    if (static_cast<CXTimestamp>(start) > static_cast<CXTimestamp>(*this)) {
        CXDebugPrint("CXTimeNatural::GetStartOfDay> invalid result");
        return CXTimeNatural();
    }
    return start;
}

namespace {
bool SameDate(const CXTimeNatural& a, const CXTimeNatural& b)
{
    return a.m_day == b.m_day && a.m_month == b.m_month && a.m_year == b.m_year;
}
} // namespace

CXTimeNatural CXTimeNatural::GetStartOfNextDay() const
{
    if (IsNil())
        return CXTimeNatural();
    CXTimestamp t = *this;
    // Half-day steps find the next date across a DST change; three always suffice, four bound the
    // search should the platform's calendar misbehave.
    CXTimeNatural candidate;
    bool found = false;
    for (int step = 1; step <= 4 && !found; ++step) {
        // One jump of 24 hours is not enough: on 29 October 2017, a 25-hour day in Central Europe,
        // 00:30 plus 24 hours is 23:30 on the same date, and step 3 reaches 11:30 on the 30th.
        // Half a day is shorter than even a 23-hour day, so no date is jumped over.
        candidate = CXTimeNatural(t + step * kHalfDayMs);
        // A failed split is all zeros, so its date differs too and has to be ruled out.
        found = !SameDate(candidate, *this) && !candidate.IsNil();
    }
    if (found) {
        candidate.m_hour = candidate.m_minute = candidate.m_second = 0;
        if (static_cast<CXTimestamp>(candidate) > t)
            return candidate;
    }
    CXDebugPrint("CXTimeNatural::GetStartOfNextDay> invalid result");
    return CXTimeNatural();
}

CXTimeNatural CXTimeNatural::GetStartOfPreviousDay() const
{
    if (IsNil())
        return CXTimeNatural();
    CXTimestamp t = *this;
    CXTimeNatural candidate;
    bool found = false;
    for (int step = 1; step <= 4 && !found; ++step) {
        // Going back has the same trouble at the other end: from 23:30 on that long day, 24 hours
        // back is 00:30 of the same date, and 36 hours back is 12:30 on the 28th.
        candidate = CXTimeNatural(t - step * kHalfDayMs);
        found = !SameDate(candidate, *this) && !candidate.IsNil();
    }
    if (!found) {
        CXDebugPrint("CXTimeNatural::GetStartOfPreviousDay> invalid result (%lld %s)", t, GetRFC822String().GetCString());
        return CXTimeNatural();
    }
    candidate.m_hour = candidate.m_minute = candidate.m_second = 0;
    CXTimestamp start = candidate;
    if (start < t)
        return candidate;
    CXDebugPrint("CXTimeNatural::GetStartOfPreviousDay> invalid result (%lld %s should be less than %lld %s)", start,
                 candidate.GetRFC822String().GetCString(), t, GetRFC822String().GetCString());
    return CXTimeNatural();
}

void CXTime::GetTimeNatural(CXTimeNatural* out)
{
    *out = CXTimeNatural(CXTime::GetTimestamp());
}

CXTimestamp CXTime::GetStartOfDay(CXTimestamp t)
{
    CXTimeNatural natural(t);
    natural.m_hour = natural.m_minute = natural.m_second = 0;
    CXTimestamp start = natural;
    if (start > t) {
        static std::atomic<bool> s_bHasWarned{false};
        // exchange answers the old value, so of several threads only one sees false and prints.
        if (!s_bHasWarned.exchange(true))
            CXDebugPrint("CXTime::GetStartOfDay> timestamp out of range for this platform");
        return 0;
    }
    return start;
}
