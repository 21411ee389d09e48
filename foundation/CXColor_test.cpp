/*
 * Pins down CXColor's arithmetic, its packing into a 32-bit word and back, its equality and its
 * debug text. Expected colours are compared with exact float equality, so the inputs are chosen to
 * give exact results.
 */
#include "CXColor.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(CXColor, PackingClampsAndTruncatesEachChannel) {
    // Red 1.5 clamps to FF and green -0.2 to 00; blue 0.5 * 255 = 127.5 truncates to 127, which is
    // 7F in bits 16-23.
    EXPECT_EQ(CXColor(1.5f, -0.2f, 0.5f, 1).GetUint32(), 0xFF7F00FFu);
    EXPECT_EQ(CXColor(1.5f, -0.2f, 0.5f, 1).GetABGR(), 0xFF7F00FFu);
    // Red in the low byte, alpha in the high one.
    EXPECT_EQ(CXColor(1, 0, 0, 0).GetUint32(), 0x000000FFu);
    EXPECT_EQ(CXColor(0, 1, 0, 0).GetUint32(), 0x0000FF00u);
    EXPECT_EQ(CXColor(0, 0, 1, 0).GetUint32(), 0x00FF0000u);
    EXPECT_EQ(CXColor(0, 0, 0, 1).GetUint32(), 0xFF000000u);
    // Just under 1 truncates to 254, not 255.
    EXPECT_EQ(CXColor(0.999f, 0, 0, 0).GetUint32(), 254u);
    // A NaN or infinite channel still packs to a defined byte.
    EXPECT_EQ(CXColor(NAN, INFINITY, -INFINITY, 0).GetUint32(), 0x0000FF00u);
}

TEST(CXColor, UnpackingDividesEachByteBy255) {
    CXColor c = CXColor::FromUint32(0x80FF0000u);
    EXPECT_EQ(c, CXColor(0, 0, 1, 128.0f / 255.0f));
    EXPECT_EQ(CXColor::FromABGR(0x80FF0000u), c);
    // Packing truncates, so a quotient that came back slightly low would lose a whole step; these
    // words must survive the round trip unchanged.
    for (uint32_t v : {0u, 0xFFFFFFFFu, 0x01020304u, 0x80FF7F00u})
        EXPECT_EQ(CXColor::FromUint32(v).GetUint32(), v) << std::hex << v;
}

TEST(CXColor, ScalingKeepsAlphaUnlessAskedTo) {
    CXColor c(0.5f, 1, 0.25f, 0.8f);
    EXPECT_EQ(c * 0.5f, CXColor(0.25f, 0.5f, 0.125f, 0.8f));
    EXPECT_EQ(c / 2.0f, CXColor(0.25f, 0.5f, 0.125f, 0.8f));
    CXColor d = c;
    d *= 0.5f;
    EXPECT_EQ(d, CXColor(0.25f, 0.5f, 0.125f, 0.8f));
    d = c;
    d.ScaleARGB(0.5f);
    // ScaleARGB halves alpha too, 0.8 to 0.4, where operator*= above left it at 0.8.
    EXPECT_EQ(d, CXColor(0.25f, 0.5f, 0.125f, 0.4f));
    d = c;
    d *= CXColor(2, 0, 1, 0.5f);
    EXPECT_EQ(d, CXColor(1, 0, 0.25f, 0.4f));
    EXPECT_EQ(c * CXColor(2, 0, 1, 0.5f), d);
    d += CXColor(1, 1, 1, 1);
    EXPECT_EQ(d, CXColor(2, 1, 1.25f, 1.4f));
}

TEST(CXColor, EqualityIsFloatEqualityNaNNeverEquals) {
    EXPECT_EQ(CXColor(0, 0, 0), CXColor(0, 0, 0, 1));
    // Negative zero equals zero in float comparison, although the bits differ.
    EXPECT_EQ(CXColor(0.0f, 0, 0, 1), CXColor(-0.0f, 0, 0, 1));
    CXColor n(NAN, 0, 0, 1);
    EXPECT_FALSE(n == n);
    EXPECT_TRUE(n != n);
}

TEST(CXColor, DebugString) {
    EXPECT_STREQ(CXColor(1, 0.5f, 0, 0.25f).GetDebugString().GetCString(), "(1, 0.5, 0, 0.25)");
}
