/*
 * Checks the pattern-driven writing and reading of timestamps, largely through tables: a row gives
 * a pattern and a text, and one shared test body runs it. Each test pins the machine's zone,
 * because Local and the code under test both convert in that zone. Expected local instants come
 * from Local and so rest on CXLocalFieldsToUnixSeconds, while the zone rows carry fixed UTC
 * seconds. The last tests write times with CXTimeNatural and read them back, over a whole year and
 * then on four threads at once.
 */
#include "system/CXTimeFormatter.h"

#include "system/CXTimeTestZone.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string S(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }

// Milliseconds of a local time in the pinned zone.
CXTimestamp Local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    long long seconds = 0;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so need
    // a void function; a failed conversion marks the test failed and the helper goes on.
    EXPECT_TRUE(CXLocalFieldsToUnixSeconds(year, month, day, hour, minute, second, &seconds));
    return seconds * 1000;
}

// Read from the clock at each call, since the span of years that two digits can name moves along
// with it; a fixed year would make the tests expire.
int CurrentYear()
{
    CXTimeNatural now;
    CXTime::GetTimeNatural(&now);
    return now.m_year;
}

struct WriteRow {
    const char* name;
    const char* pattern;
    int hour, minute; // on 5 March 2017, 9 seconds and 42 milliseconds
    const char* expected; // null: the write fails
};

class CXTimeWriteTest : public ::testing::TestWithParam<WriteRow> {};

TEST_P(CXTimeWriteTest, Writes)
{
    CXTimeTestZone zone(CXTimeTestZone::kCentralEurope);
    const WriteRow& row = GetParam();
    // Starts non-empty so that a failed write is seen to clear the string, not merely to leave it
    // alone.
    CXString out("stale");
    bool ok = CXTime::ParseTimestampToString(row.pattern, Local(2017, 3, 5, row.hour, row.minute, 9) + 42, out);
    // Null and the empty string are different expectations: the rows Empty and
    // WeekLettersWriteNothing succeed with no output, while UnknownLetter must fail.
    if (!row.expected) {
        EXPECT_FALSE(ok);
        EXPECT_TRUE(out.IsEmpty());
        return;
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(S(out), row.expected);
}

// The h hour counts from one as hour % 12 + 1, so hour 0 gives 1 AM and hour 13 gives 2 PM. D
// gives 64 for 5 March, 31 + 28 + 5. In FailingSectionDropsItsOutput the minutes stand before the
// unknown G, yet they must vanish with their section and leave 14!.
const WriteRow kWriteRows[] = {
    {"Iso", "yyyy-MM-dd HH:mm:ss", 14, 7, "2017-03-05 14:07:09"},
    {"TwelveHourAfterMidnight", "h a", 0, 30, "1 AM"},
    {"TwelveHourAfternoon", "h a", 13, 0, "2 PM"},
    {"ShortMonth", "MMM", 14, 7, "Mar"},
    {"PaddedMonthName", "MMMM", 14, 7, " Mar"},
    {"DayName", "EEE", 14, 7, "Sun"},
    {"DayNumbers", "D F", 14, 7, "64 0"},
    {"OtherHours", "k K", 0, 7, "1 0"},
    {"Milliseconds", "SSS", 14, 7, "042"},
    {"QuotedLiteral", "'at' HH 'o''clock'", 14, 7, "at 14 o'clock"},
    {"LoneQuotes", "HH''mm", 14, 7, "14'07"},
    {"WeekLettersWriteNothing", "Ww", 14, 7, ""},
    {"Wildcard", "HH*x", 14, 7, "14x"},
    {"OptionalSection", "HH[:mm]", 14, 7, "14:07"},
    {"FailingSectionDropsItsOutput", "HH[:mm G]!", 14, 7, "14!"},
    {"Rfc822", "EEE, dd MMM yyyy HH:mm:ss", 14, 7, "Sun, 05 Mar 2017 14:07:09"},
    {"UnknownLetter", "yyyy G", 14, 7, nullptr},
    {"UnclosedQuote", "HH 'at", 14, 7, nullptr},
    {"UnbalancedBracket", "HH [mm", 14, 7, nullptr},
    {"Empty", "", 14, 7, ""},
};

// A row prints as its name in test lists and failure reports, not as raw bytes.
void PrintTo(const WriteRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Rows, CXTimeWriteTest, ::testing::ValuesIn(kWriteRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CXTimeWriteTest, TwoDigitYearsOnlyInsideTheWindow)
{
    CXTimeTestZone zone(CXTimeTestZone::kUTC);
    CXString out;
    ASSERT_TRUE(CXTime::ParseTimestampToString("yy", Local(CurrentYear(), 6, 1), out));
    EXPECT_EQ(S(out), std::to_string(CurrentYear() % 100));
    // 81 years back is one year outside the span that two digits can name, so yy must write the
    // full year; in 2025 that is 1944.
    ASSERT_TRUE(CXTime::ParseTimestampToString("yy", Local(CurrentYear() - 81, 6, 1), out));
    EXPECT_EQ(S(out), std::to_string(CurrentYear() - 81));
}

struct ReadRow {
    const char* name;
    const char* pattern;
    const char* text;
    // Expected local time, or year 0 when the read fails.
    int year, month, day, hour, minute, second;
};

class CXTimeReadTest : public ::testing::TestWithParam<ReadRow> {};

TEST_P(CXTimeReadTest, Reads)
{
    CXTimeTestZone zone(CXTimeTestZone::kCentralEurope);
    const ReadRow& row = GetParam();
    CXTimestamp out = 12345;
    bool ok = CXTime::ParseStringToTimestamp(row.pattern, row.text, out);
    if (row.year == 0) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(out, 0);
        return;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(out, Local(row.year, row.month, row.day, row.hour, row.minute, row.second));
}

// MissingDayIsLastOfMonthBefore expects day 0 of March, which carries back to 28 February.
// SkippedHour names 02:30 on the night the clock goes from 02:00 to 03:00; at the earlier offset
// that is 01:30 UTC, or 03:30 local. SectionRewinds needs the blank inside the failed section to
// be given back, or the blank before mm would find nothing to match. In LongNameByExactLength
// seven letters M match the seven of January.
const ReadRow kReadRows[] = {
    {"DayMonthYear", "dd MMM yyyy", "05 Mar 2017", 2017, 3, 5, 0, 0, 0},
    {"MonthCaseIgnored", "dd MMM yyyy", "05 MAR 2017", 2017, 3, 5, 0, 0, 0},
    {"Iso", "yyyy-MM-dd HH:mm:ss", "2017-03-05 14:07:09", 2017, 3, 5, 14, 7, 9},
    {"AnyDigitCount", "d/M/yyyy", "5/3/2017", 2017, 3, 5, 0, 0, 0},
    {"BlankMatchesAnyWhitespace", "dd MMM yyyy", "05 \t\r\nMar   2017", 2017, 3, 5, 0, 0, 0},
    {"AdjacentNumericFields", "HHmm", "1407", 0, 0, 0, 0, 0, 0},
    {"TextLeftOver", "yyyy-MM-dd", "2017-03-05 extra", 0, 0, 0, 0, 0, 0},
    {"OneAm", "yyyy-MM-dd h a", "2017-03-05 1 AM", 2017, 3, 5, 0, 0, 0},
    {"OnePm", "yyyy-MM-dd h a", "2017-03-05 1 PM", 2017, 3, 5, 12, 0, 0},
    {"TwelveAm", "yyyy-MM-dd h a", "2017-03-05 12 AM", 2017, 3, 5, 11, 0, 0},
    {"TwelvePm", "yyyy-MM-dd h a", "2017-03-05 12 pm", 2017, 3, 5, 23, 0, 0},
    {"TwelveHourWithoutAmPm", "yyyy-MM-dd h", "2017-03-05 1", 0, 0, 0, 0, 0, 0},
    {"BothHourKinds", "yyyy-MM-dd HH h a", "2017-03-05 10 1 AM", 0, 0, 0, 0, 0, 0},
    {"KHourFromOne", "yyyy-MM-dd k", "2017-03-05 24", 2017, 3, 5, 23, 0, 0},
    {"FirstRowWins", "MMM yyyy", "January 2017", 0, 0, 0, 0, 0, 0},
    {"LongNameByExactLength", "dd MMMMMMMyyyy", "05 January2017", 2017, 1, 5, 0, 0, 0},
    {"DayNameConsumed", "EEE, dd MMM yyyy", "Sun, 05 Mar 2017", 2017, 3, 5, 0, 0, 0},
    {"OptionalSectionTaken", "yyyy-MM-dd[ HH:mm]", "2017-03-05 14:07", 2017, 3, 5, 14, 7, 0},
    {"OptionalSectionSkipped", "yyyy-MM-dd[ HH:mm]", "2017-03-05", 2017, 3, 5, 0, 0, 0},
    {"SectionRewinds", "yyyy-MM-dd[ 'x' HH] mm", "2017-03-05 07", 2017, 3, 5, 0, 7, 0},
    {"WildcardSkips", "yyyy*|MM-dd", "2017 junk|03-05", 2017, 3, 5, 0, 0, 0},
    {"WildcardAtEnd", "yyyy-MM-dd*", "2017-03-05 whatever", 2017, 3, 5, 0, 0, 0},
    {"WildcardNeverMet", "yyyy*|MM", "2017 03", 0, 0, 0, 0, 0, 0},
    {"FieldTwice", "yyyy yyyy-MM-dd", "2017 2017-03-05", 0, 0, 0, 0, 0, 0},
    {"QuotedLiteral", "'on' dd.MM.yyyy", "on 05.03.2017", 2017, 3, 5, 0, 0, 0},
    {"LiteralIsCaseSensitive", "'on' dd.MM.yyyy", "ON 05.03.2017", 0, 0, 0, 0, 0, 0},
    {"NoDigits", "yyyy-MM-dd", "2017-xx-05", 0, 0, 0, 0, 0, 0},
    {"UnknownLetter", "yyyy G", "2017 AD", 0, 0, 0, 0, 0, 0},
    {"MissingDayIsLastOfMonthBefore", "yyyy-MM", "2017-03", 2017, 2, 28, 0, 0, 0},
    {"UnknownZoneName", "yyyy-MM-dd HH:mm z", "2017-03-05 14:07 cet", 0, 0, 0, 0, 0, 0},
    {"SkippedHour", "yyyy-MM-dd HH:mm", "2017-03-26 02:30", 2017, 3, 26, 3, 30, 0},
    // Only what a four-digit year writes in every zone: year 0 with a positive zone lies in year -1.
    {"BeforeTheFirstWritableDay", "EEE, dd MMM yyyy HH:mm:ss z", "Sat, 01 Jan 0000 00:30:00 +0200", 0, 0, 0, 0, 0, 0},
    {"AfterTheLastWritableDay", "EEE, dd MMM yyyy HH:mm:ss z", "Fri, 31 Dec 9999 23:00:00 -0200", 0, 0, 0, 0, 0, 0},
    {"YearOne", "EEE, dd MMM yyyy HH:mm:ss z", "Mon, 01 Jan 0001 12:00:00 +0000", 1, 1, 1, 13, 0, 0},
};

void PrintTo(const ReadRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Rows, CXTimeReadTest, ::testing::ValuesIn(kReadRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct ZoneReadRow {
    const char* name;
    const char* text;
    long long utcSeconds;
};

class CXTimeZoneReadTest : public ::testing::TestWithParam<ZoneReadRow> {};

// A zone in the text names the instant, whatever the machine's zone.
TEST_P(CXTimeZoneReadTest, AppliesTheTextsZone)
{
    // A reader that mixed in the local offset would still pass under UTC0; the other two zones
    // expose it.
    for (const char* tz : {CXTimeTestZone::kCentralEurope, "EST5EDT,M3.2.0,M11.1.0", "UTC0"}) {
        CXTimeTestZone zone(tz);
        CXTimestamp out = 0;
        ASSERT_TRUE(CXTime::ParseStringToTimestamp("EEE, dd MMM yyyy HH:mm:ss z", GetParam().text, out)) << tz;
        // The text's offset is taken away to reach UTC: 08:37:09 -0530 is 08:37:09 plus five and a
        // half hours, 14:07:09.
        EXPECT_EQ(out, GetParam().utcSeconds * 1000) << tz;
    }
}

// 2017-03-05 14:07:09 UTC is 1488722829.
const ZoneReadRow kZoneReadRows[] = {
    {"Gmt", "Sun, 05 Mar 2017 14:07:09 GMT", 1488722829},
    {"Ut", "Sun, 05 Mar 2017 14:07:09 ut", 1488722829},
    {"PlusOne", "Sun, 05 Mar 2017 15:07:09 +0100", 1488722829},
    {"MinusFiveThirty", "Sun, 05 Mar 2017 08:37:09 -0530", 1488722829},
    {"Est", "Sun, 05 Mar 2017 09:07:09 EST", 1488722829},
    {"Pdt", "Sun, 05 Mar 2017 07:07:09 PDT", 1488722829},
};

void PrintTo(const ZoneReadRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Rows, CXTimeZoneReadTest, ::testing::ValuesIn(kZoneReadRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CXTimeReadTest, TwoDigitYearsFallInTheWindow)
{
    CXTimeTestZone zone(CXTimeTestZone::kUTC);
    int current = CurrentYear();
    // These are the edges of the hundred years from 80 back to 19 ahead. In 2025, offset 19 is
    // 2044 and stays, while offset 20 is 2045, whose 45 must read as 1945, the same year as offset
    // -80.
    for (int offset : {-80, -1, 0, 19, 20}) {
        int year = current + offset;
        int expected = offset == 20 ? year - 100 : year;
        std::string text = std::to_string(((year % 100) + 100) % 100);
        if (text.size() < 2)
            text = "0" + text;
        CXTimestamp out = 0;
        ASSERT_TRUE(CXTime::ParseStringToTimestamp("yy-MM-dd", (text + "-06-01").c_str(), out)) << text;
        EXPECT_EQ(CXTimeNatural(out).m_year, expected) << text;
    }
}

TEST(CXTimeReadTest, MillisecondsAndRfc822RoundTrip)
{
    CXTimeTestZone zone(CXTimeTestZone::kCentralEurope);
    CXTimestamp out = 0;
    ASSERT_TRUE(CXTime::ParseStringToTimestamp("yyyy-MM-dd HH:mm:ss.SSS", "2017-03-05 14:07:09.042", out));
    EXPECT_EQ(out, Local(2017, 3, 5, 14, 7, 9) + 42);

    // Across both changes of the year, including the repeated hour.
    for (CXTimestamp t = Local(2017, 1, 1); t < Local(2018, 1, 1); t += 3599 * 1000 + 17) {
        // The loop's step is just under an hour, so minutes, seconds and milliseconds all drift
        // through the year. In the repeated hour of 29 October the same clock reading is written
        // once with +0200 and once with +0100, and only that offset tells the two instants apart.
        CXString text = CXTimeNatural(t).GetRFC822String();
        CXTimestamp back = 0;
        ASSERT_TRUE(CXTime::ParseStringToTimestamp("EEE, dd MMM yyyy HH:mm:ss z", text, back)) << S(text);
        // The text holds whole seconds, so the stamp's milliseconds are cut before comparing.
        ASSERT_EQ(back, t / 1000 * 1000) << S(text);
    }
}

// Conversions share no state between threads but the platform's own (thread-safe) zone data.
TEST(CXTimeReadTest, ThreadsConvertAtOnce)
{
    // Made before the threads start and kept until they are joined, because the zone is a setting
    // of the whole process.
    CXTimeTestZone zone(CXTimeTestZone::kCentralEurope);
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the counters need no lock.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            // Each thread starts 7919 seconds after the one before and covers 2000 hours, about 83
            // days from 5 March, so the run crosses the change to summer time on 26 March. The
            // stamps are whole seconds, which is why the text must give them back exactly.
            for (CXTimestamp stamp = 1488722829000ll + t * 7919000ll, end = stamp + 2000 * 3600000ll; stamp < end;
                 stamp += 3600000ll) {
                CXString text = CXTimeNatural(stamp).GetRFC822String();
                CXTimestamp back = 0;
                if (!CXTime::ParseStringToTimestamp("EEE, dd MMM yyyy HH:mm:ss z", text, back) || back != stamp)
                    wrong[t]++;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

} // namespace
