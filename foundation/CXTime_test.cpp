/*
 * Exercises the clock readers, the timestamp conversions and the seconds-plus-microseconds value
 * type. Tests that read a clock assert only order and bounds, since readings differ from run to
 * run, while conversions and arithmetic are compared with exact values. The arithmetic rows are
 * worked out while their array is built and then checked in one loop.
 */
#include "foundation/CXString.h"
#include "foundation/CXTime.h"

#include <gtest/gtest.h>

namespace {

TEST(CXTime, MonotonicReadingsCountFromTheFirst)
{
    unsigned long long a = 0, b = 0;
    CXTime::GetNanoseconds(&a);
    CXTime::GetNanoseconds(&b);
    EXPECT_LE(a, b);
    double seconds = -1;
    CXTime::GetSeconds(&seconds);
    EXPECT_GE(seconds, 0.0);
    unsigned int ms = 0;
    CXTime::GetMilliseconds(&ms);
    // The milliseconds are read after the seconds and may be a little ahead, so one second of
    // slack is allowed.
    EXPECT_LE(static_cast<double>(ms) / 1000.0, seconds + 1.0);
}

TEST(CXTime, TimestampsAreMillisecondsWithFullWidthSeconds)
{
    CXTimestamp now = CXTime::GetTimestamp();
    EXPECT_GT(now, 1700000000000LL); // after 2023, and not cut to 32-bit seconds
    long long out = 0;
    CXTimestampFromUnixTimet(&out, 1);
    EXPECT_EQ(out, 1000);
    // The nanoseconds are dropped, so 2 s and 999999999 ns give 2000, not 2999 or 3000.
    timespec ts{2, 999999999};
    CXTimestampFromUnixTimespec(&out, &ts);
    EXPECT_EQ(out, 2000);
    CXTimestampFromUnixTimet(&out, 4102444800L); // 2100-01-01
    EXPECT_EQ(out, 4102444800000LL);
}

TEST(CXTimeVal, Arithmetic)
{
    struct Row {
        const char* name;
        CXTimeVal result, expected;
    } rows[] = {
        {"sum carries", CXTimeVal(1, 600000) + CXTimeVal(0, 500000), CXTimeVal(2, 100000)},
        {"difference borrows", CXTimeVal(2, 100000) - CXTimeVal(0, 500000), CXTimeVal(1, 600000)},
        {"negative difference", CXTimeVal() - CXTimeVal(1, 0), CXTimeVal::Make(-1, 0)},
        {"from milliseconds", CXTimeVal::FromMilliseconds(1500), CXTimeVal(1, 500000)},
    };
    for (const Row& row : rows)
        EXPECT_TRUE(row.result == row.expected) << row.name << ": " << row.result.GetDebugString().GetCString();
    // 1 s gives 1000 and 999999 us give 999; the remaining 999 us are cut off.
    EXPECT_EQ(CXTimeVal(1, 999999).GetMilliseconds(), 1999);
}

TEST(CXTimeVal, OrderAndTruth)
{
    EXPECT_TRUE(CXTimeVal(1, 5) < CXTimeVal(2, 0));
    EXPECT_TRUE(CXTimeVal(1, 5) < CXTimeVal(1, 6));
    EXPECT_TRUE(CXTimeVal(1, 5) <= CXTimeVal(1, 5));
    EXPECT_FALSE(CXTimeVal(1, 5) < CXTimeVal(1, 5));
    EXPECT_TRUE(CXTimeVal::Make(-1, 0) < CXTimeVal());
    EXPECT_FALSE(static_cast<bool>(CXTimeVal()));
    EXPECT_TRUE(!CXTimeVal());
    EXPECT_TRUE(static_cast<bool>(CXTimeVal(0, 1)));
    EXPECT_EQ(CXTimeVal(3, 250).GetDebugString(), CXString("3s:250us"));
}

TEST(CXTimeVal, FromNowIsNormalisedAndAhead)
{
    CXTimeVal now;
    CXTime::GetCurrentTime(&now);
    // Taken after now, so that it lies at least 1999 ms ahead. Adding the 999000 us part carries
    // into the seconds unless now holds fewer than 1000 us.
    CXTimeVal later = CXTimeVal::FromNow(1999);
    EXPECT_GE(later.m_microseconds, 0);
    EXPECT_LE(later.m_microseconds, 999999);
    EXPECT_GE((later - now).GetMilliseconds(), 1999);
    timespec ts;
    CXTimeVal(3, 250).GetUnixTimespec(&ts);
    EXPECT_EQ(ts.tv_sec, 3);
    EXPECT_EQ(ts.tv_nsec, 250000);
}

} // namespace
