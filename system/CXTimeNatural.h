// CXTimeNatural: a broken-down local time: the calendar fields of a CXTimestamp in the machine's
// time zone, with the zone's abbreviation and its offset east of UTC.
//
// Conversions go through the reentrant platform calls (localtime_r, timegm, and mktime only near a
// zone transition), so they are safe on any thread without a lock; a change of the TZ variable is
// seen after tzset(). The all-zero value is the nil time: it converts to timestamp 0 and every text
// form of it reads "nil". Conversions back to a timestamp ignore the zone and offset fields: they
// always use the machine's zone.
//
// Not covered: calendars other than the proleptic Gregorian one, and times the platform cannot
// represent (they give nil or 0 with a debug line).
#pragma once

#include "foundation/CXString.h"
#include "foundation/CXTime.h"

#include <cstdint>

class CXTimeNatural {
public:
    CXTimeNatural();
    explicit CXTimeNatural(CXTimestamp timestamp);

    // The timestamp of the fields in the machine's zone; 0 for nil or when the platform cannot
    // represent the time.
    operator CXTimestamp() const;
    // True when any of the eight calendar numbers is non-zero.
    explicit operator bool() const;
    bool IsNil() const { return !static_cast<bool>(*this); }

    // "MAR", "SUN", "05-MAR-2017", "14:07:09", "05-MAR-2017 14:07:09".
    CXString GetNormalisedShortMonthString() const;
    CXString GetNormalisedShortDayString() const;
    CXString GetNormalisedDateString() const;
    CXString GetNormalisedTimeString() const;
    CXString GetNormalisedDateTimeString() const;
    // "Sun, 05 Mar 2017 14:07:09 +0100"; "GMT" for offset 0.
    CXString GetRFC822String() const;
    // The same text into a buffer of at least kRFC822Size bytes; answers its length (0 when nil, with
    // "nil" written).
    static constexpr unsigned long kRFC822Size = 40;
    unsigned long FormatRFC822(char* buffer) const;

    // Reads "05-MAR-2017" (month in any letter case); anything else makes the value nil.
    CXTimeNatural& FromNormalisedDateString(const char* text);

    // 1 when this is later, -1 when earlier, 0 when equal.
    int Compare(const CXTimeNatural& other, bool withTime) const;
    int CompareDateIgnoringYear(const CXTimeNatural& other, bool withTime) const;
    int CompareTimeIgnoringDate(const CXTimeNatural& other) const;

    CXTimeNatural GetStartOfDay() const;
    CXTimeNatural GetStartOfNextDay() const;
    CXTimeNatural GetStartOfPreviousDay() const;

    int32_t m_second;
    int32_t m_minute;
    int32_t m_hour;
    int32_t m_day;       // 1..31
    int32_t m_month;     // 1..12
    int32_t m_year;      // the full year
    int32_t m_weekday;   // 0 = Sunday
    int32_t m_dayOfYear; // 0 = 1 January
    CXString m_zone;
    int32_t m_offset; // seconds east of UTC
};

// Converts calendar fields (month 1..12, full year; out-of-range values are carried over as the
// platform does) in the machine's zone to seconds since 1970; false when the platform cannot.
bool CXLocalFieldsToUnixSeconds(int year, int month, int day, int hour, int minute, int second, long long* out);
