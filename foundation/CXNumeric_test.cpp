/*
 * Checks the numeric helpers mostly against values worked out by hand, and the integer root also
 * against a separately computed reference over its whole range. The length estimate and the half
 * conversions run from tables of named rows, so a failure names its case. Extremes that a table
 * row cannot express, such as negating the most negative int, have tests of their own.
 */
#include "foundation/CXNumeric.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

// The reference for sqrti: the floating-point root is only a starting guess, and the two loops
// move it until r * r <= x < (r + 1) * (r + 1), so rounding in the double cannot affect the
// result.
long long FloorRoot(long long x)
{
    long long r = static_cast<long long>(std::sqrt(static_cast<double>(x)));
    while (r * r > x)
        --r;
    while ((r + 1) * (r + 1) <= x)
        ++r;
    return r;
}

TEST(CXNumericTest, SqrtiKnownValues)
{
    EXPECT_EQ(sqrti(0), 0);
    EXPECT_EQ(sqrti(1), 1);
    EXPECT_EQ(sqrti(255), 15);
    EXPECT_EQ(sqrti(256), 16);
    EXPECT_EQ(sqrti(65535), 255);
    EXPECT_EQ(sqrti(65536), 256);
    EXPECT_EQ(sqrti(2147483647), 46340);
    EXPECT_EQ(sqrti(-4), 0);
    EXPECT_EQ(sqrti(-2147483647 - 1), 0);
}

// Every perfect square and its neighbours crosses each estimate range and each Newton path.
TEST(CXNumericTest, SqrtiIsFloorAroundEverySquare)
{
    // 46340 is the largest int whose square still fits in an int. Just below a square an estimate
    // that is too high shows up, and on the square one that is too low.
    for (long long k = 1; k <= 46340; ++k) {
        for (long long x : {k * k - 1, k * k, k * k + 1}) {
            if (x > 2147483647LL)
                continue;
            ASSERT_EQ(sqrti(static_cast<int>(x)), FloorRoot(x)) << "x=" << x;
        }
    }
    // The counter is 64 bits wide because the last step goes past the largest int, which would
    // overflow an int counter.
    for (long long x = 0; x <= 2147483647LL; x += 9973)
        ASSERT_EQ(sqrti(static_cast<int>(x)), FloorRoot(x)) << "x=" << x;
}

TEST(CXNumericTest, Sqrti64AndPowerOfTwo)
{
    EXPECT_EQ(sqrti64(0), 0u);
    EXPECT_EQ(sqrti64(99), 9u);
    EXPECT_EQ(sqrti64(1ull << 62), 1ull << 31);
    EXPECT_FALSE(IsPowerOfTwo(0));
    EXPECT_TRUE(IsPowerOfTwo(1));
    EXPECT_TRUE(IsPowerOfTwo(0x80000000u));
    EXPECT_FALSE(IsPowerOfTwo(6));
}

struct MagnitudeRow {
    const char* name;
    int x;
    int y;
    unsigned int estimate;
};

class CXNumericMagnitudeTest : public ::testing::TestWithParam<MagnitudeRow> {};

TEST_P(CXNumericMagnitudeTest, MatchesTheFixedPointFormulaWhateverTheSigns)
{
    const MagnitudeRow& row = GetParam();
    EXPECT_EQ(intMagnitudeEstimate(row.x, row.y), row.estimate);
    // Negating x is defined here because no row holds INT_MIN.
    EXPECT_EQ(intMagnitudeEstimate(-row.x, row.y), row.estimate);
    EXPECT_EQ(intMagnitudeEstimate(row.y, -row.x), row.estimate);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, CXNumericMagnitudeTest,
    ::testing::Values(MagnitudeRow{"Zero", 0, 0, 0}, MagnitudeRow{"Axis", 9, 0, 9}, MagnitudeRow{"TenZero", 10, 0, 10},
                      // Each product is shifted on its own: 3 + 1.
                      MagnitudeRow{"ThreeFour", 3, 4, 4}, MagnitudeRow{"SmallSideBelowThreshold", 8, 2, 8},
                      // 3 is not below (8 * 13107) >> 15 = 3: the second formula.
                      MagnitudeRow{"SmallSideAtThreshold", 8, 3, 7}, MagnitudeRow{"EightSix", 8, 6, 9},
                      MagnitudeRow{"Diagonal", 7, 7, 8}, MagnitudeRow{"Large", 30000, 40000, 50947},
                      // Beyond INT_MAX: the answer is not held at the largest int.
                      MagnitudeRow{"LargestDiagonal", 2147483647, 2147483647, 3036938238u}),
    [](const ::testing::TestParamInfo<MagnitudeRow>& info) { return std::string(info.param.name); });

TEST(CXNumericTest, MagnitudeEstimateStaysNearTheTrueLength)
{
    for (int a = 0; a < 360; a += 7) {
        double x = 10000 * std::cos(a * M_PI / 180), y = 10000 * std::sin(a * M_PI / 180);
        // The 400 allows an error of 4 percent. The second formula peaks about 2 percent high, at
        // sqrt(0.852^2 + 0.562^2) = 1.021 times the true length.
        EXPECT_NEAR(intMagnitudeEstimate(static_cast<int>(x), static_cast<int>(y)), 10000, 400) << "angle " << a;
    }
    // The most negative int has its exact magnitude, which no int holds.
    EXPECT_EQ(intMagnitudeEstimate(INT_MIN, 0), 2147483648u);
    // Both sides are 2^31, so the shifts lose nothing: 27926 * 65536 + 18414 * 65536 = 3036938240.
    // That is two more than the LargestDiagonal row, where each term loses a fraction.
    EXPECT_EQ(intMagnitudeEstimate(INT_MIN, INT_MIN), 3036938240u);
    static_assert(std::is_same_v<decltype(intMagnitudeEstimate(0, 0)), unsigned int>);
}

struct HalfRow {
    const char* name;
    float value;
    unsigned short half;
    // The float expected after the round trip, which differs from value where the half cannot hold
    // it.
    float back;
};

class CXFloat16Test : public ::testing::TestWithParam<HalfRow> {};

TEST_P(CXFloat16Test, ConvertsBothWays)
{
    const HalfRow& row = GetParam();
    // Both outputs start at values that no row expects, so a conversion that stored nothing would
    // fail.
    unsigned short half = 0xffff;
    ConvertFloat32ToFloat16(&half, row.value);
    EXPECT_EQ(half, row.half);
    float back = -1;
    ConvertFloat16ToFloat32(&back, half);
    EXPECT_EQ(back, row.back);
    // -0.0f compares equal to 0.0f, so the sign of a value flushed to zero needs its own check.
    EXPECT_EQ(std::signbit(back), std::signbit(row.back));
}

// The limits come from the stored float exponent: 65504 has 142 and is kept, 100000 has 143 and is
// clamped, and 1.0e-5 lies below 2^-14 and becomes a signed zero.
const HalfRow kHalfRows[] = {
    {"One", 1.0f, 0x3C00, 1.0f},
    {"MinusTwo", -2.0f, 0xC000, -2.0f},
    {"Half", 0.5f, 0x3800, 0.5f},
    {"Largest", 65504.0f, 0x7BFF, 65504.0f},
    {"TooLarge", 100000.0f, 0x7BFF, 65504.0f},
    {"TooLargeNegative", -100000.0f, 0xFBFF, -65504.0f},
    {"Infinity", INFINITY, 0x7BFF, 65504.0f},
    {"TooSmall", 1.0e-5f, 0x0000, 0.0f},
    {"TooSmallNegative", -1.0e-5f, 0x8000, -0.0f},
    {"SmallestNormal", 6.103515625e-05f, 0x0400, 6.103515625e-05f},
    // 1 + 2^-11 is below the half's precision: truncated, not rounded up.
    {"Truncates", 1.00048828125f, 0x3C00, 1.0f},
};

INSTANTIATE_TEST_SUITE_P(Rows, CXFloat16Test, ::testing::ValuesIn(kHalfRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CXNumericTest, Float16ExponentAndSpecialInput)
{
    float out = -1;
    EXPECT_EQ(ConvertFloat16ToFloat32(&out, 0x3C00), 15u);
    EXPECT_EQ(ConvertFloat16ToFloat32(&out, 0x0001), 0u); // subnormal reads as zero
    EXPECT_EQ(out, 0.0f);
    // The infinity pattern gives a large finite float, never an infinity.
    EXPECT_EQ(ConvertFloat16ToFloat32(&out, 0x7C00), 31u);
    EXPECT_TRUE(std::isfinite(out));
    // Exponent 31 is rebiased like the others: 31 + 112 = 143, and 2^(143 - 127) = 65536.
    EXPECT_EQ(out, 65536.0f);
}

} // namespace
