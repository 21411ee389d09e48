/*
 * Checks the generator through fixed seeds: each test seeds, records draws or state, and often
 * seeds again to compare a derived form with the plain draws beneath it. The state is shared by
 * the whole process, so the exact comparisons need no other thread drawing meanwhile.
 */
#include "foundation/CXRandom.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(CXRandom, SeedZeroGivesThePublishedStartState)
{
    CXRandom::Seed(0ull);
    uint32_t state[4];
    CXRandom::GetStateForTesting(state);
    // Mixing in zero leaves x as it is, but x still enters y and z, and the new y enters w.
    const uint32_t x = 123456789u;
    const uint32_t y = 123456789u ^ 362436069u;
    EXPECT_EQ(state[0], x);
    EXPECT_EQ(state[1], y);
    EXPECT_EQ(state[2], 123456789u ^ 521288629u);
    EXPECT_EQ(state[3], (88675123u ^ y) | 1u);

    uint32_t first = CXRandom::GetInt();
    uint32_t second = CXRandom::GetInt();
    CXRandom::Seed(0ull);
    EXPECT_EQ(CXRandom::GetInt(), first);
    EXPECT_EQ(CXRandom::GetInt(), second);
}

TEST(CXRandom, RangesAndEmptyRanges)
{
    CXRandom::Seed(42ull);
    uint32_t before[4];
    CXRandom::GetStateForTesting(before);
    EXPECT_EQ(CXRandom::GetInt(5, 5), 5);
    EXPECT_EQ(CXRandom::GetInt(7, 3), 7);
    uint32_t after[4];
    CXRandom::GetStateForTesting(after);
    EXPECT_EQ(0, memcmp(before, after, sizeof(before))) << "an empty range draws nothing";

    std::set<int> seen;
    for (int i = 0; i < 5000; ++i) {
        int v = CXRandom::GetInt(-10, 10);
        ASSERT_GE(v, -10);
        ASSERT_LT(v, 10);
        seen.insert(v);
    }
    // The range has 20 values, -10 to 9, and 5000 draws from a fixed seed must hit them all.
    EXPECT_EQ(seen.size(), 20u);
    for (int i = 0; i < 1000; ++i) {
        float f = CXRandom::GetFloat(1.0f, 2.0f);
        ASSERT_GE(f, 1.0f);
        ASSERT_LE(f, 2.0f);
    }
}

TEST(CXRandom, FillBufferFillsTheTailFromTheBack)
{
    CXRandom::Seed(7ull);
    // The first two draws supply the odd bytes at the end, and the third fills the first four,
    // high byte first.
    uint32_t a = CXRandom::GetInt();
    uint32_t b = CXRandom::GetInt();
    uint32_t c = CXRandom::GetInt();
    CXRandom::Seed(7ull);
    char buffer[6];
    CXRandom::FillBuffer(buffer, 6);
    EXPECT_EQ(static_cast<uint8_t>(buffer[5]), a & 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(buffer[4]), b & 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(buffer[0]), c >> 24);
    EXPECT_EQ(static_cast<uint8_t>(buffer[3]), c & 0xFF);
}

TEST(CXRandom, GetInt64CombinesThreeDraws)
{
    CXRandom::Seed(9ull);
    // Declarators are initialised from left to right, so a, b and c are the draws in order.
    uint64_t a = CXRandom::GetInt(), b = CXRandom::GetInt(), c = CXRandom::GetInt();
    CXRandom::Seed(9ull);
    EXPECT_EQ(CXRandom::GetInt64(), ((b << 32) | a) ^ (c << 16));
}

} // namespace
