/*
 * Pins the integer length estimate to exact results, trying each vector with flipped signs and
 * swapped sides, then compares a grid of vectors with their floating-point lengths. The most
 * negative int is checked apart, because the table test negates its inputs.
 */
#include "foundation/CXMathUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {

struct MagnitudeCase {
    const char* name;
    int dx;
    int dy;
    unsigned int estimate;
};

class IntMagnitudeEstimateTest : public ::testing::TestWithParam<MagnitudeCase> {};

TEST_P(IntMagnitudeEstimateTest, MatchesTheFixedPointFormula)
{
    const MagnitudeCase& c = GetParam();
    EXPECT_EQ(intMagnitudeEstimate(c.dx, c.dy), c.estimate);
    // The sign of either component does not matter.
    EXPECT_EQ(intMagnitudeEstimate(-c.dx, c.dy), c.estimate);
    EXPECT_EQ(intMagnitudeEstimate(c.dy, -c.dx), c.estimate);
}

// Large, traced: 30000 is not below 15999, so the estimate is 34089 + 16858 = 50947.
INSTANTIATE_TEST_SUITE_P(
    Vectors, IntMagnitudeEstimateTest,
    ::testing::Values(MagnitudeCase{"Zero", 0, 0, 0}, MagnitudeCase{"Axis", 9, 0, 9},
                      MagnitudeCase{"SmallSideBelowThreshold", 8, 2, 8},
                      // 3 is not below (8 * 13107) >> 15 = 3: the second formula.
                      MagnitudeCase{"SmallSideAtThreshold", 8, 3, 7}, MagnitudeCase{"Diagonal", 7, 7, 8},
                      MagnitudeCase{"FourFour", 4, 4, 5}, MagnitudeCase{"Large", 30000, 40000, 50947}),
    [](const ::testing::TestParamInfo<MagnitudeCase>& info) { return std::string(info.param.name); });

TEST(IntMagnitudeEstimateTest, StaysNearTheTrueLengthAndHandlesExtremes)
{
    for (int dx = 0; dx <= 200; dx += 7)
        for (int dy = 0; dy <= 200; dy += 5) {
            double length = std::sqrt(double(dx) * dx + double(dy) * dy);
            // The added 1.0 covers the fractions that the shifts drop, which weigh most on short
            // vectors: (7, 5) gives 5 + 2 = 7 against a true 8.60, and 9 percent alone would allow
            // only 0.77.
            EXPECT_NEAR(intMagnitudeEstimate(dx, dy), length, length * 0.09 + 1.0) << dx << "," << dy;
        }
    EXPECT_EQ(intMagnitudeEstimate(INT_MIN, 0), 2147483648u);
}

}  // namespace
