/*
 * Tests the broken-down time against the platform's own calendar functions and against tables of
 * dates. Where local fields matter, a test pins the zone first, then builds a value from a
 * timestamp or a date text and compares fields, texts or timestamps. Utc supplies instants that do
 * not depend on the conversions under test, while mktime and strftime serve as a second opinion.
 */
#include "system/CXTimeNatural.h"

#include "foundation/CXDebugCapture.h"
#include "system/CXTimeTestZone.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

std::string S(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }

// Seconds of a UTC calendar time.
long long Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // timegm pays no regard to the machine's zone, so the expected instants hold whatever zone a
    // test has pinned.
    return static_cast<long long>(timegm(&t));
}

TEST(CXTimeNaturalTest, NilValue)
{
    CXTimeNatural nil;
    EXPECT_FALSE(nil);
    EXPECT_EQ(static_cast<CXTimestamp>(nil), 0);
    EXPECT_EQ(S(nil.m_zone), "GMT");
    for (const CXString& text : {nil.GetNormalisedShortMonthString(), nil.GetNormalisedShortDayString(),
                                 nil.GetNormalisedDateString(), nil.GetNormalisedTimeString(),
                                 nil.GetNormalisedDateTimeString(), nil.GetRFC822String()})
        EXPECT_EQ(S(text), "nil");
    EXPECT_FALSE(nil.GetStartOfDay());
    EXPECT_FALSE(nil.GetStartOfNextDay());
    EXPECT_FALSE(nil.GetStartOfPreviousDay());
}

TEST(CXTimeNaturalTest, FieldsAndNormalisedTexts)
{
    CXTimeTestZone zone(CXTimeTestZone::kCentralEurope);
    // 13:07:09 UTC is 14:07:09 in Central Europe's winter time; the extra 250 milliseconds must
    // not disturb any field.
    CXTimeNatural t(Utc(2017, 3, 5, 13, 7, 9) * 1000 + 250);
    EXPECT_EQ(t.m_year, 2017);
    EXPECT_EQ(t.m_month, 3);
    EXPECT_EQ(t.m_day, 5);
    EXPECT_EQ(t.m_hour, 14);
    EXPECT_EQ(t.m_weekday, 0);
    // Counted from 0: 31 days of January, 28 of February and 4 of March come before the 5th.
    EXPECT_EQ(t.m_dayOfYear, 63);
    EXPECT_EQ(S(t.m_zone), "CET");
    EXPECT_EQ(t.m_offset, 3600);
    EXPECT_EQ(S(t.GetNormalisedDateTimeString()), "05-MAR-2017 14:07:09");
    EXPECT_EQ(S(t.GetNormalisedShortDayString()), "SUN");
    EXPECT_EQ(S(t.GetRFC822String()), "Sun, 05 Mar 2017 14:07:09 +0100");
    // Back to the timestamp, whole seconds.
    EXPECT_EQ(static_cast<CXTimestamp>(t), Utc(2017, 3, 5, 13, 7, 9) * 1000);

    // The fields are public and unchecked, so the texts must cope with numbers outside the name
    // tables; the rest of the date is still written around err.
    CXTimeNatural odd = t;
    odd.m_month = 13;
    odd.m_weekday = 9;
    EXPECT_EQ(S(odd.GetNormalisedShortMonthString()), "err");
    EXPECT_EQ(S(odd.GetNormalisedShortDayString()), "err");
    EXPECT_EQ(S(odd.GetNormalisedDateString()), "05-err-2017");
}

struct ZoneRow {
    const char* name;
    const char* zone;
    const char* ending;
};

class CXRFC822ZoneTest : public ::testing::TestWithParam<ZoneRow> {};

TEST_P(CXRFC822ZoneTest, WritesTheOffset)
{
    CXTimeTestZone zone(GetParam().zone);
    std::string text = S(CXTimeNatural(Utc(2017, 1, 10, 12) * 1000).GetRFC822String());
    EXPECT_EQ(text.substr(text.size() - strlen(GetParam().ending)), GetParam().ending) << text;
    // The writer agrees with the platform's own formatter.
    time_t t = Utc(2017, 1, 10, 12);
    struct tm local;
    localtime_r(&t, &local);
    char expected[64];
    // The format stops before the zone, because the writer says GMT for offset 0 where %z would
    // say +0000; the check on the ending covers that part.
    strftime(expected, sizeof(expected), "%a, %d %b %Y %H:%M:%S ", &local);
    EXPECT_EQ(text.substr(0, strlen(expected)), expected);
}

// In a TZ text the number counts west of UTC, the reverse of the RFC 822 sign: EST5 gives -0500
// and IST-5:30 gives +0530. With CHAST-12:45, noon UTC is 00:45 on 11 January, so the date moves
// as well.
const ZoneRow kZoneRows[] = {
    {"Utc", "UTC0", " GMT"},
    {"FiveHoursWest", "EST5", " -0500"},
    {"FiveAndAHalfEast", "IST-5:30", " +0530"},
    {"Chatham", "CHAST-12:45", " +1245"},
};

// A row prints as its name in test lists and failure reports, not as raw bytes.
void PrintTo(const ZoneRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Rows, CXRFC822ZoneTest, ::testing::ValuesIn(kZoneRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct DateTextRow {
    const char* name;
    const char* text;
    int day, month, year; // day 0: nil
};

class CXNormalisedDateTest : public ::testing::TestWithParam<DateTextRow> {};

TEST_P(CXNormalisedDateTest, Reads)
{
    const DateTextRow& row = GetParam();
    CXTimeNatural t;
    t.FromNormalisedDateString(row.text);
    if (row.day == 0) {
        EXPECT_FALSE(t);
        return;
    }
    EXPECT_EQ(t.m_day, row.day);
    EXPECT_EQ(t.m_month, row.month);
    EXPECT_EQ(t.m_year, row.year);
    // The text holds only a date, so these numbers must still be as in a nil value.
    EXPECT_EQ(t.m_hour + t.m_minute + t.m_second + t.m_weekday + t.m_dayOfYear + t.m_offset, 0);
}

// TooLong is a good date of 11 characters with six blanks after it, 17 in all, the shortest length
// that is refused. The year is taken as written, so 12 is the year 12 and not 2012.
const DateTextRow kDateTextRows[] = {
    {"Plain", "05-MAR-2017", 5, 3, 2017},
    {"LowerCase", "05-mar-2017", 5, 3, 2017},
    {"AnyYear", "1-dec-12", 1, 12, 12},
    {"DayTooLarge", "32-MAR-2017", 0, 0, 0},
    {"DayZero", "0-MAR-2017", 0, 0, 0},
    {"UnknownMonth", "05-MAX-2017", 0, 0, 0},
    {"TooLong", "05-MAR-2017      ", 0, 0, 0},
    {"Incomplete", "05-MAR", 0, 0, 0},
    {"Empty", "", 0, 0, 0},
};

void PrintTo(const DateTextRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Rows, CXNormalisedDateTest, ::testing::ValuesIn(kDateTextRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CXTimeNaturalTest, NullDateTextIsNil)
{
    // Starts as a real time, so the nil result shows that the old fields were cleared.
    CXTimeNatural t(1000000);
    EXPECT_FALSE(t.FromNormalisedDateString(nullptr));
}

TEST(CXTimeNaturalTest, Comparisons)
{
    CXTimeNatural a, b;
    a.FromNormalisedDateString("01-MAR-2017");
    b.FromNormalisedDateString("01-MAR-2017");
    a.m_hour = 10;
    b.m_hour = 9;
    EXPECT_EQ(a.Compare(b, false), 0);
    EXPECT_EQ(a.Compare(b, true), 1);
    EXPECT_EQ(b.Compare(a, true), -1);
    b.m_year = 2018;
    EXPECT_EQ(a.Compare(b, false), -1);
    // The year no longer counts, so hour 10 against hour 9 decides; once b has the later day, that
    // outweighs the hour.
    EXPECT_EQ(a.CompareDateIgnoringYear(b, true), 1);
    b.m_day = 2;
    EXPECT_EQ(a.CompareDateIgnoringYear(b, true), -1);
    EXPECT_EQ(a.CompareTimeIgnoringDate(b), 1);
}

struct StepRow {
    const char* name;
    int year, month, day, hour; // a local time
    int nextYear, nextMonth, nextDay;
    int previousYear, previousMonth, previousDay;
};

class CXDayStepTest : public ::testing::TestWithParam<StepRow> {};

// Day steps in a zone with daylight saving: 23- and 25-hour days, month and year ends, leap days.
TEST_P(CXDayStepTest, StepsToMidnight)
{
    CXTimeTestZone zone(CXTimeTestZone::kCentralEurope);
    const StepRow& row = GetParam();
    CXTimeNatural t;
    t.FromNormalisedDateString("01-JAN-2000");
    t.m_year = row.year;
    t.m_month = row.month;
    t.m_day = row.day;
    t.m_hour = row.hour;
    // Half past, so that even the rows with hour 0 lie after midnight and the start of the day
    // must differ from the time.
    t.m_minute = 30;
    t = CXTimeNatural(static_cast<CXTimestamp>(t)); // complete weekday, zone and offset

    CXTimeNatural start = t.GetStartOfDay();
    EXPECT_EQ(start.m_day, row.day);
    EXPECT_EQ(start.m_hour + start.m_minute + start.m_second, 0);
    // Goes through a timestamp and back, since midnight may have another offset than the time it
    // came from: on 26 March 2017 it has +0100 while the evening has +0200.
    EXPECT_EQ(CXTimeNatural(static_cast<CXTimestamp>(start)).m_hour, 0);

    CXTimeNatural next = t.GetStartOfNextDay();
    EXPECT_EQ(next.m_year, row.nextYear);
    EXPECT_EQ(next.m_month, row.nextMonth);
    EXPECT_EQ(next.m_day, row.nextDay);
    EXPECT_EQ(next.m_hour + next.m_minute + next.m_second, 0);
    EXPECT_GT(static_cast<CXTimestamp>(next), static_cast<CXTimestamp>(t));

    CXTimeNatural previous = t.GetStartOfPreviousDay();
    EXPECT_EQ(previous.m_year, row.previousYear);
    EXPECT_EQ(previous.m_month, row.previousMonth);
    EXPECT_EQ(previous.m_day, row.previousDay);
    EXPECT_EQ(previous.m_hour + previous.m_minute + previous.m_second, 0);
    EXPECT_LT(static_cast<CXTimestamp>(previous), static_cast<CXTimestamp>(t));

    // CXTime's own start of day agrees with the broken-down one.
    EXPECT_EQ(CXTime::GetStartOfDay(static_cast<CXTimestamp>(t)), static_cast<CXTimestamp>(start));
}

// In Central Europe 26 March 2017 has 23 hours and 29 October has 25. LongDayEvening is the hard
// case backwards, because 24 hours before 23:30 is 00:30 on the same date.
const StepRow kStepRows[] = {
    {"ShortDayMorning", 2017, 3, 26, 1, 2017, 3, 27, 2017, 3, 25},
    {"ShortDayEvening", 2017, 3, 26, 23, 2017, 3, 27, 2017, 3, 25},
    {"DayAfterShortDay", 2017, 3, 27, 0, 2017, 3, 28, 2017, 3, 26},
    {"LongDayMorning", 2017, 10, 29, 1, 2017, 10, 30, 2017, 10, 28},
    {"LongDayEvening", 2017, 10, 29, 23, 2017, 10, 30, 2017, 10, 28},
    {"DayAfterLongDay", 2017, 10, 30, 0, 2017, 10, 31, 2017, 10, 29},
    {"MonthEnd", 2017, 2, 28, 12, 2017, 3, 1, 2017, 2, 27},
    {"MonthStart", 2017, 3, 1, 0, 2017, 3, 2, 2017, 2, 28},
    {"LeapDay", 2016, 2, 29, 12, 2016, 3, 1, 2016, 2, 28},
    {"YearEnd", 2016, 12, 31, 23, 2017, 1, 1, 2016, 12, 30},
    {"YearStart", 2017, 1, 1, 0, 2017, 1, 2, 2016, 12, 31},
};

void PrintTo(const StepRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Rows, CXDayStepTest, ::testing::ValuesIn(kStepRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The direct conversion must agree with mktime everywhere, including the skipped and the repeated
// hour of each change.
TEST(CXTimeNaturalTest, LocalFieldsAgreeWithMktime)
{
    for (const char* tz : {CXTimeTestZone::kCentralEurope, "EST5EDT,M3.2.0,M11.1.0", "UTC0", "IST-5:30"}) {
        CXTimeTestZone zone(tz);
        for (int hour = 0; hour < 366 * 24; hour += 1) {
            // The day runs on past 31 and is carried over, so day 60 of January is 1 March. Day
            // 366 is 1 January 2018, so both clock changes of the year are met.
            int day = 1 + hour / 24, h = hour % 24;
            for (int minute : {0, 30}) {
                // A fresh record each time, because mktime rewrites the one it is given.
                struct tm fields = {};
                fields.tm_year = 2017 - 1900;
                fields.tm_mon = 0;
                fields.tm_mday = day;
                fields.tm_hour = h;
                fields.tm_min = minute;
                fields.tm_isdst = -1;
                long long expected = static_cast<long long>(mktime(&fields));
                long long got = 0;
                ASSERT_TRUE(CXLocalFieldsToUnixSeconds(2017, 1, day, h, minute, 0, &got));
                ASSERT_EQ(got, expected) << tz << " day " << day << " " << h << ":" << minute;
            }
        }
    }
}

TEST(CXTimeNaturalTest, UnrepresentableFieldsFail)
{
    CXDebugCapture capture;
    CXTimeNatural t;
    t.FromNormalisedDateString("01-JAN-2000");
    // Fits the int32_t field but lies beyond the limit of 1000000000 in
    // CXLocalFieldsToUnixSeconds, which refuses it before asking the platform.
    t.m_year = 2000000000;
    EXPECT_EQ(static_cast<CXTimestamp>(t), 0);
    EXPECT_TRUE(capture.HasPrint("CXTimeNatural::operator CXTimestamp> mktime() failed"));
    long long out;
    EXPECT_FALSE(CXLocalFieldsToUnixSeconds(-2000000000, 1, 1, 0, 0, 0, &out));
}

TEST(CXTimeNaturalTest, CurrentTime)
{
    CXTimeNatural now;
    CXTime::GetTimeNatural(&now);
    EXPECT_TRUE(now);
    // Only a plausibility check; it needs a machine whose clock is set to 2020 or later.
    EXPECT_GE(now.m_year, 2020);
}

} // namespace
