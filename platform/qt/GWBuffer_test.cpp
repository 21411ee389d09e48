/*
 * Checks the buffer's states from outside: pixels with a context, a zero-sized block without one,
 * and neither. Base address, context and row bytes are read back after creation, refusal and
 * release, and expected reports are caught by a CXDebugCapture.
 */
#include "platform/qt/GWBuffer.h"

#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(GWBuffer, CreateGivesZeroedPixelsAndReplacesThem)
{
    GWBuffer buffer;
    EXPECT_EQ(buffer.GetBaseAddress(), nullptr);
    EXPECT_EQ(buffer.GetCGContextRef(), nullptr);
    EXPECT_EQ(buffer.GetRowBytes(), 0u);

    buffer.CreateBuffer(Box2i(0, 0, 32, 32));
    ASSERT_NE(buffer.GetBaseAddress(), nullptr);
    EXPECT_NE(buffer.GetCGContextRef(), nullptr);
    EXPECT_EQ(buffer.GetRowBytes(), 128u);
    EXPECT_EQ(buffer.GetHeight(), 32u);
    const uint8_t* p = buffer.GetBaseAddress();
    EXPECT_TRUE(std::all_of(p, p + 128 * 32, [](uint8_t b) { return b == 0; }));

    // A dirtied byte would show up below if the next block were not zeroed.
    buffer.GetBaseAddress()[0] = 0x55;
    buffer.CreateBuffer(Box2i(10, 10, 20, 15));  // the box's size, not its position
    ASSERT_NE(buffer.GetBaseAddress(), nullptr);
    EXPECT_EQ(buffer.GetRowBytes(), 40u);
    EXPECT_EQ(buffer.GetHeight(), 5u);
    EXPECT_EQ(buffer.GetBaseAddress()[0], 0);
}

TEST(GWBuffer, RefusedBoxesLeaveNoPixels)
{
    GWBuffer buffer;
    // In turn: right < left, bottom < top, the default box, and a width of 4,000,000,000, which a
    // signed 32-bit subtraction would overflow.
    for (const Box2i& box : {Box2i(10, 0, 0, 10), Box2i(0, 10, 10, 0), Box2i(), Box2i(-2000000000, 0, 2000000000, 10)}) {
        // Starts from a filled buffer, so a refusal must also drop the earlier pixels.
        buffer.CreateBuffer(Box2i(0, 0, 8, 8));
        CXDebugCapture capture;  // the oversized box is reported
        buffer.CreateBuffer(box);
        EXPECT_EQ(buffer.GetBaseAddress(), nullptr);
        EXPECT_EQ(buffer.GetCGContextRef(), nullptr);
        EXPECT_EQ(buffer.GetRowBytes(), 0u);
    }
}

TEST(GWBuffer, ZeroSizedBlockHasNoContextAndIsFreed)
{
    GWBuffer buffer;
    buffer.CreateBuffer(Box2i(0, 0, 0, 10));
    // 0 * 10 * 4 gives 0 bytes, but one byte is allocated, so the address is not null.
    EXPECT_NE(buffer.GetBaseAddress(), nullptr);
    EXPECT_EQ(buffer.GetCGContextRef(), nullptr);
    // Without a context the block is freed all the same (the leak checker of the sanitizer build
    // catches a block that is not).
    buffer.DestroyBuffer();
    EXPECT_EQ(buffer.GetBaseAddress(), nullptr);
    buffer.CreateBuffer(Box2i(0, 0, 7, 0));
    // Replaces one zero-sized block by another; the destructor frees the last.
    buffer.CreateBuffer(Box2i(0, 0, 0, 0));
}

TEST(GWBuffer, BlitReportsAndCopiesNothing)
{
    GWBuffer a, b;
    a.CreateBuffer(Box2i(0, 0, 2, 2));
    b.CreateBuffer(Box2i(0, 0, 2, 2));
    // Marks the source, so a copied byte would show as 7 in the zeroed target.
    a.GetBaseAddress()[0] = 7;
    CXDebugCapture capture;
    a.Blit(b, Box2i(0, 0, 2, 2), Box2i(0, 0, 2, 2));
    EXPECT_TRUE(capture.HasBreak("GBuffer::Blit> not implemented"));
    EXPECT_EQ(b.GetBaseAddress()[0], 0);
}

} // namespace
