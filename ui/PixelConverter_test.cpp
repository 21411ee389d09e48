/*
 * Fixes the exact bit results of single channels first, then of whole pixels through Convert,
 * including both byte swaps.
 */
#include "ui/PixelConverter.h"

#include <gtest/gtest.h>

namespace {

TEST(SubPixel, NarrowChannelsKeepTheTopBits)
{
    const SubPixel red4{12, 4};
    EXPECT_EQ(red4.IntToPixel(0xAB), 0xA000u);
    // The lower digits 123 belong to other channels and must not show in the result.
    EXPECT_EQ(red4.PixelToInt(0xA123), 0xA0u);
    const SubPixel green6{5, 6};
    EXPECT_EQ(green6.IntToPixel(0xFF), 0x3Fu << 5);
    // Six set bits move up by two places, so the two lowest bits come back as zeros.
    EXPECT_EQ(green6.PixelToInt(0x3Fu << 5), 0xFCu);
    const SubPixel alpha8{24, 8};
    EXPECT_EQ(alpha8.IntToPixel(0x80), 0x80000000u);
    EXPECT_EQ(alpha8.PixelToInt(0x80000000u), 0x80u);
    // Out-of-range descriptions place nothing rather than shifting past the word.
    EXPECT_EQ((SubPixel{32, 8}.IntToPixel(0xFF)), 0u);
    // A width of 0 gives an empty mask, so even a pixel with all bits set reads as 0.
    EXPECT_EQ((SubPixel{0, 0}.PixelToInt(0xFFFFFFFFu)), 0u);
}

TEST(PixelConverter, FormatZeroToFourBitChannelsAndBack)
{
    // Format 0 (red in bits 0-7 ... alpha in 24-31) to 4444 (red 12-15, green 8-11, blue 4-7, alpha 0-3).
    PixelConverter down;
    down.SetSource(PixelConverter::kEndian32Host, 0, 8, 8, 8, 16, 8, 24, 8);
    down.SetDestination(PixelConverter::kEndian16Host, 12, 4, 8, 4, 4, 4, 0, 4);
    // Red 0x10, green 0x20, blue 0x40 and alpha 0x80 keep their upper digits 1, 2, 4 and 8, which
    // land from the top down.
    EXPECT_EQ(down.Convert(0x80402010u), 0x1248u);

    PixelConverter up;
    up.SetSource(PixelConverter::kEndian16Host, 12, 4, 8, 4, 4, 4, 0, 4);
    up.SetDestination(PixelConverter::kEndian32Host, 0, 8, 8, 8, 16, 8, 24, 8);
    // The round trip is exact only because each original byte has a zero lower digit.
    EXPECT_EQ(up.Convert(0xFFFF1248u), 0x80402010u);  // the high half of a 16-bit source is ignored
}

TEST(PixelConverter, ByteOrders)
{
    PixelConverter swap32;
    swap32.SetSource(PixelConverter::kEndian32Swapped, 0, 8, 8, 8, 16, 8, 24, 8);
    swap32.SetDestination(PixelConverter::kEndian32Host, 0, 8, 8, 8, 16, 8, 24, 8);
    EXPECT_EQ(swap32.Convert(0x11223344u), 0x44332211u);

    PixelConverter swap16;
    swap16.SetSource(PixelConverter::kEndian16Swapped, 0, 8, 8, 8, 16, 0, 24, 0);
    swap16.SetDestination(PixelConverter::kEndian16Swapped, 0, 8, 8, 8, 16, 0, 24, 0);
    // The input is swapped to 0x3412, its two channels are copied, and the second swap restores
    // 0x1234. The channels of width 0 add nothing.
    EXPECT_EQ(swap16.Convert(0xABCD1234u), 0x1234u);

    PixelConverter out;
    out.SetSource(PixelConverter::kEndian32Host, 0, 8, 8, 8, 16, 8, 24, 8);
    out.SetDestination(PixelConverter::kEndian32Swapped, 0, 8, 8, 8, 16, 8, 24, 8);
    // Here the swap comes after the channels are placed, unlike in the first case, where it comes
    // before they are read.
    EXPECT_EQ(out.Convert(0x11223344u), 0x44332211u);
}

} // namespace
