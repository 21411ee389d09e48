/*
 * Checks the painting context by drawing into small pixel buffers and reading individual pixels
 * back. Contexts are made over a QPainter, over caller memory or over an offscreen buffer; the
 * tests then paint in y-up user space and compare with device rows, which count from the top.
 * Releasing the context is part of what is tested: it restores the painter's state and copies
 * converted pixels back, so results are mostly read after RemoveReference. The last two tests
 * repeat the same drawing at several device pixel ratios and look for blended pixels.
 */
#include "platform/qt/CageContext_qt.h"

#include "foundation/CXDebugCapture.h"
#include "platform/qt/CageBitmapContext_qt.h"
#include "platform/qt/CageRegion.h"
#include "platform/qt/CageTestApplication.h"
#include "platform/qt/GWBuffer.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cstring>
#include <vector>

namespace {

class CageContextTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test paints without the
    // application object.
    void SetUp() override { ASSERT_TRUE(CageEnsureGuiApplicationForTesting()); }
};

} // namespace

TEST_F(CageContextTest, UserSpaceStartsAtTheBottomLeft)
{
    QImage image(4, 3, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    CageContext* context = CageContextCreateForPainter(&painter, 4, 3);
    ASSERT_NE(context, nullptr);
    context->SetFillColor(CXColor(1, 0, 0));
    context->FillRect(CageRect{0, 0, 1, 1});
    // After the view's own flip, the same point is the top left.
    context->ConcatCTM(CageAffine::Make(1, 0, 0, -1, 0, 3));
    context->SetFillColor(CXColor(0, 0, 1));
    context->FillRect(CageRect{0, 0, 1, 1});
    // The context goes before painter.end(), because its death restores state on a painter that
    // must still be active.
    context->RemoveReference();
    painter.end();
    EXPECT_EQ(image.pixel(0, 2), qRgb(255, 0, 0));
    // Under the flip, y 0 to 1 becomes 3 to 2 in the base space, which is device row 0.
    EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(3, 1), qRgb(255, 255, 255));
}

TEST_F(CageContextTest, APaintersOwnStateComesBackWhenTheContextDies)
{
    QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // An offset other than identity shows that the earlier transformation is restored, not merely
    // reset.
    painter.translate(1, 1);
    const QTransform before = painter.worldTransform();
    CageContext* context = CageContextCreateForPainter(&painter, 4, 4);
    ASSERT_NE(context, nullptr);
    CageShape clip(Box2i(0, 0, 2, 2));
    context->ClipToShape(clip);
    context->ScaleCTM(2, 2);
    context->FillRect(CageRect{0, 0, 1, 1});
    context->RemoveReference();
    EXPECT_EQ(painter.worldTransform(), before);
    EXPECT_FALSE(painter.hasClipping());
    EXPECT_EQ(CageContextCreateForPainter(nullptr, 1, 1), nullptr);
}

TEST_F(CageContextTest, SavedStatesAndTheClipBoundingBox)
{
    std::vector<uint32_t> pixels(16 * 8, 0);
    CageContext* context = CageContext::CreateBitmapContext(pixels.data(), 16, 8, 64, CagePixelLayout::kRGBA);
    ASSERT_NE(context, nullptr);
    CageRect whole = context->GetClipBoundingBox();
    EXPECT_EQ(whole.width, 16);
    EXPECT_EQ(whole.height, 8);
    context->SaveGState();
    context->SetLineWidth(3);
    context->TranslateCTM(2, 1);
    // The box is taken after the translation, so it covers 2 to 6 by 1 to 3 in base space, yet the
    // bounding box is reported from (0, 0) in the current user space.
    context->ClipToShape(CageShape(Box2i(0, 0, 4, 2)));
    CageRect clipped = context->GetClipBoundingBox();
    EXPECT_EQ(clipped.x, 0);
    EXPECT_EQ(clipped.y, 0);
    EXPECT_EQ(clipped.width, 4);
    EXPECT_EQ(clipped.height, 2);
    context->ClipToShape(CageShape(Box2i(10, 10, 12, 12))); // nothing left
    // An empty clip must stay distinct from no clip, which would report the full width of 16.
    EXPECT_EQ(context->GetClipBoundingBox().width, 0);
    context->RestoreGState();
    EXPECT_EQ(context->GetLineWidth(), 1);
    // The base transformation alone: user (0, 0) maps to device (0, 8), the bottom edge.
    EXPECT_EQ(context->GetCTM(), CageAffine::Make(1, 0, 0, -1, 0, 8));
    EXPECT_EQ(context->GetClipBoundingBox().width, 16);
    // Must exist before the unbalanced restore so that it catches the report.
    CXDebugCapture capture;
    context->RestoreGState(); // unbalanced: reported, ignored
    EXPECT_TRUE(capture.HasBreak("CageContext::RestoreGState> no saved state"));
    context->RemoveReference();
}

TEST_F(CageContextTest, ConvertedPixelsReturnWhenTheContextEnds)
{
    // Words with red in the top byte and alpha in the bottom one: QImage has no such format.
    uint32_t pixels[4] = {0x112233FF, 0, 0, 0};
    CageContext* context =
        CageContext::CreateBitmapContext(pixels, 2, 2, 8, CagePixelLayout::kABGRPremultiplied);
    ASSERT_NE(context, nullptr);
    context->SetFillColor(CXColor(0, 0, 1));
    // User (1, 0) is column 1 of the lower row, so word 1 * 2 + 1 = 3.
    context->FillRect(CageRect{1, 0, 1, 1}); // bottom right
    EXPECT_EQ(pixels[3], 0u); // still in the temporary image
    context->Flush();
    // Blue sits in bits 8-15 and alpha in bits 0-7, which gives 0x0000FFFF for opaque blue.
    EXPECT_EQ(pixels[3], 0x0000FFFFu);
    // Painting goes on after a Flush; this second fill reaches the caller's words only through the
    // copy made when the context dies.
    context->FillRect(CageRect{0, 0, 1, 1}); // bottom left
    context->RemoveReference();
    EXPECT_EQ(pixels[2], 0x0000FFFFu);
    EXPECT_EQ(pixels[0], 0x112233FFu); // untouched pixels come back as they were
    EXPECT_EQ(pixels[1], 0u);
    EXPECT_EQ(CageContext::CreateBitmapContext(nullptr, 2, 2, 8, CagePixelLayout::kRGBA), nullptr);
    // Two pixels of 4 bytes need 8 bytes a row, so 4 is refused.
    EXPECT_EQ(CageContext::CreateBitmapContext(pixels, 2, 2, 4, CagePixelLayout::kRGBA), nullptr); // short rows
}

TEST_F(CageContextTest, OffscreenBuffersArePaintedInPlace)
{
    // Declared ahead of the context because the buffer must outlive it.
    GWBuffer buffer;
    buffer.CreateBuffer(Box2i(0, 0, 3, 2));
    CageContext* context = CageContext::CreateForBitmapContext(buffer.GetCGContextRef());
    ASSERT_NE(context, nullptr);
    context->SetFillColor(CXColor(1, 0, 0));
    context->FillRect(CageRect{0, 0, 1, 1});
    context->RemoveReference();
    uint32_t word = 0;
    // Row 0 is the top, so one row of bytes further on starts the lower of the two rows.
    memcpy(&word, buffer.GetBaseAddress() + buffer.GetRowBytes(), 4); // bottom-left pixel
    EXPECT_EQ(word, 0xFFFF0000u);
    EXPECT_EQ(CageContext::CreateForBitmapContext(nullptr), nullptr);
}

// At a fractional scale, fills that meet leave no seam and a fill's edge no faint line: edges land on
// whole device pixels. Two white halves over black, meeting at 7.5 device pixels at scale 1.5.
TEST_F(CageContextTest, FillsAtAFractionalScaleMeetWithoutASeam)
{
    for (const double scale : {1.0, 1.25, 1.5, 2.0}) {
        SCOPED_TRACE(scale);
        const int device = static_cast<int>(20 * scale);
        QImage image(device, device, QImage::Format_ARGB32_Premultiplied);
        // The painter then works in logical units, which is why the context is given 20 x 20 while
        // the image has, say, 30 x 30 pixels at 1.5.
        image.setDevicePixelRatio(scale);
        image.fill(Qt::black);
        QPainter painter(&image);
        CageContext* context = CageContextCreateForPainter(&painter, 20, 20);
        ASSERT_NE(context, nullptr);
        context->SetFillColor(CXColor(1, 1, 1));
        context->FillRect(CageRect{0, 0, 5, 20});
        context->FillRect(CageRect{5, 0, 5, 20});
        // FillShape has to round edges as FillRect does: the shapes meet the rectangles at 10 and
        // each other at 13, which is 16.25 device pixels at 1.25 and 19.5 at 1.5.
        context->FillShape(CageShape(Box2i(10, 0, 13, 20)));
        context->FillShape(CageShape(Box2i(13, 0, 20, 20)));
        context->RemoveReference();
        painter.end();
        int grey = 0;
        for (int y = 0; y < device; ++y)
            for (int x = 0; x < device; ++x) {
                const QRgb pixel = image.pixel(x, y);
                // White partly covering black gives a grey, so any other value marks an edge that
                // was antialiased.
                if (pixel != qRgb(255, 255, 255) && pixel != qRgb(0, 0, 0))
                    ++grey;
            }
        EXPECT_EQ(grey, 0) << "pixels neither filled nor left: a seam or a half-covered edge";
        // Guards against passing on an untouched image, which would hold no grey either.
        EXPECT_EQ(image.pixel(device - 1, device / 2), qRgb(255, 255, 255));
    }
}

// A picture lands on whole device pixels at a fractional scale: its edges are neither blurred over
// half a pixel nor cut. A solid 4 x 4 picture at (13, 13), which is 19.5 device pixels at 1.5.
TEST_F(CageContextTest, PicturesAtAFractionalScaleLandOnWholePixels)
{
    std::vector<uint32_t> solid(16, 0xff0000ffu); // opaque, one colour whatever the byte order
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        const int device = static_cast<int>(30 * scale);
        QImage image(device, device, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::black);
        QPainter painter(&image);
        CageContext* context = CageContextCreateForPainter(&painter, 30, 30);
        ASSERT_NE(context, nullptr);
        // The picture spans 13 to 17 in a space of 30, so it covers the same range counted from
        // the top or the bottom; at 1.5 that is 19.5 to 25.5.
        context->DrawPixels(CageRect{13, 13, 4, 4}, solid.data(), 4, 4, 16, CagePixelLayout::kABGR);
        context->RemoveReference();
        painter.end();
        // Samples the interior: 15 * 1.5 = 22.5, truncated to pixel 22, well away from the edges.
        const QRgb colour = image.pixel(static_cast<int>(15 * scale), static_cast<int>(15 * scale));
        // Fatal, since with nothing drawn the reference colour would be black and the count below
        // would be 0 for the wrong reason.
        ASSERT_NE(colour, qRgb(0, 0, 0));
        int blended = 0;
        for (int y = 0; y < device; ++y)
            for (int x = 0; x < device; ++x)
                if (image.pixel(x, y) != colour && image.pixel(x, y) != qRgb(0, 0, 0))
                    ++blended;
        EXPECT_EQ(blended, 0) << "half-covered pixels at the picture's edges";
    }
}
