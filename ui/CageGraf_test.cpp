#include "ui/CageGraf.h"

#include "foundation/CXDebugCapture.h"
#include "foundation/CXStringUtils.h"
#include "platform/qt/CageContext.h"
#include "platform/qt/CageRegion.h"
#include "platform/qt/CageTestApplication.h"
#include "ui/CXBitmap.h"
#include "ui/CXImage.h"
#include "ui/CXTextStyle.h"
#include "ui/CXTextStyleTestFonts.h"
#include "ui/UIBitmap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kRed = 0xFF0000FF;   // format 0: red in the low byte
constexpr uint32_t kBlue = 0xFFFF0000;
constexpr uint32_t kBlack = 0xFF000000;

// A white picture of format-0 pixels with a drawing context over it, set up as a view's owner sets up
// its context: y grows downwards from the top left.
class Canvas {
public:
    Canvas(unsigned width, unsigned height)
    {
        m_bitmap.SetMode(1);
        EXPECT_EQ(m_bitmap.Create(width, height), CXResultCode::OK);
        m_bitmap.Clear(kWhite);
        m_context = CageContext::CreateBitmapContext(m_bitmap.GetBaseAddress(), width, height,
                                                     m_bitmap.GetRowBytes(), CagePixelLayout::kRGBA);
        EXPECT_NE(m_context, nullptr);
        m_context->ConcatCTM(CageAffine::Make(1, 0, 0, -1, 0, height));
        m_graf = CXAutoReference<CageGraf>::SwallowNew(new CageGraf(m_context, true, 0));
    }
    ~Canvas()
    {
        m_graf.Clear();
        m_context->RemoveReference();
    }
    CageGraf& Graf() { return *m_graf; }
    CageContext& Context() { return *m_context; }
    uint32_t Pixel(unsigned x, unsigned y) const { return m_bitmap.GetPixel(x, y); }
    // Rows of the picture as text, '#' for a pixel of the colour, '.' for white, '+' for anything else.
    std::vector<std::string> Rows(uint32_t color) const
    {
        unsigned width = 0;
        unsigned height = 0;
        m_bitmap.GetSize(width, height);
        std::vector<std::string> rows;
        for (unsigned y = 0; y < height; ++y) {
            std::string row;
            for (unsigned x = 0; x < width; ++x) {
                uint32_t p = m_bitmap.GetPixel(x, y);
                row += p == color ? '#' : p == kWhite ? '.' : '+';
            }
            rows.push_back(row);
        }
        return rows;
    }

private:
    CXBitmap m_bitmap;
    CageContext* m_context = nullptr;
    CXAutoReference<CageGraf> m_graf;
};

class CageGrafTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CageEnsureGuiApplicationForTesting()); }
};

uint8_t Channel(uint32_t pixel, int index) { return static_cast<uint8_t>(pixel >> (8 * index)); }

} // namespace

// --- Boxes and lines, pixel by pixel ---

TEST_F(CageGrafTest, PaintedBoxesCoverExactlyTheirPixels)
{
    Canvas canvas(6, 4);
    canvas.Graf().PaintBox(Box2i(1, 1, 3, 3), CXColor(1, 0, 0));
    canvas.Graf().PaintBox(Box2i(4, 0, 5, 1), CXColor(1, 0, 0)); // 1 x 1: one pixel
    // Nothing for a box without width, an inverted one, or one flagged empty.
    canvas.Graf().PaintBox(Box2i(5, 0, 5, 4), CXColor(1, 0, 0));
    canvas.Graf().PaintBox(Box2i(5, 3, 4, 1), CXColor(1, 0, 0));
    Box2i flagged(0, 3, 6, 4);
    flagged.empty = 1;
    canvas.Graf().PaintBox(flagged, CXColor(1, 0, 0));
    EXPECT_EQ(canvas.Rows(kRed), (std::vector<std::string>{"....#.", ".##...", ".##...", "......"}));
}

TEST_F(CageGrafTest, FrameCoversTheOutermostPixels)
{
    Canvas canvas(6, 5);
    canvas.Graf().FrameBox(Box2i(0, 0, 5, 4), CXColor(0, 0, 0));
    EXPECT_EQ(canvas.Rows(kBlack), (std::vector<std::string>{"#####.", "#...#.", "#...#.", "#####.", "......"}));
}

TEST_F(CageGrafTest, LinesRunFromPixelCentreToPixelCentre)
{
    Canvas canvas(6, 3);
    canvas.Graf().PaintLine(Vector2i(0, 1), Vector2i(5, 1), CXColor(0, 0, 0));
    // Butt ends at the centres of the end pixels: those are half covered, the ones between whole.
    EXPECT_EQ(canvas.Rows(kBlack), (std::vector<std::string>{"......", "+####+", "......"}));
    EXPECT_NEAR(Channel(canvas.Pixel(0, 1), 0), 128, 2);
    EXPECT_NEAR(Channel(canvas.Pixel(5, 1), 0), 128, 2);
}

TEST_F(CageGrafTest, FractionalPositionsCoverPixelsPartly)
{
    Canvas canvas(6, 4);
    // Half a pixel to the right: the left and right edge pixels get half of the colour.
    canvas.Context().TranslateCTM(0.5, 0);
    canvas.Graf().PaintBox(Box2i(1, 1, 3, 2), CXColor(1, 0, 0));
    EXPECT_EQ(canvas.Rows(kRed)[1], ".+#+..");
    EXPECT_EQ(Channel(canvas.Pixel(1, 1), 0), 255);
    EXPECT_NEAR(Channel(canvas.Pixel(1, 1), 1), 128, 2);
    EXPECT_NEAR(Channel(canvas.Pixel(3, 1), 1), 128, 2);
    // A frame shifted by half a pixel straddles two columns on each side.
    canvas.Graf().FrameBox(Box2i(0, 2, 4, 4), CXColor(0, 0, 0));
    EXPECT_EQ(canvas.Rows(kBlack)[2].substr(0, 5), "+###+");
}

// --- The clip stack ---

TEST_F(CageGrafTest, PushAndPopRestoreClipOriginAndColour)
{
    Canvas canvas(10, 10);
    CageGraf& graf = canvas.Graf();
    EXPECT_EQ(graf.GetClip(Box2i()), Box2i(0, 0, 10, 10)); // no clip: the whole context
    canvas.Context().SetFillColor(CXColor(0, 1, 0));

    graf.PushClipRegion(CageRegion(Box2i(2, 2, 6, 6)), Vector2i(2, 2));
    // In the moved coordinates the clip starts at the origin.
    EXPECT_EQ(graf.GetClip(Box2i()), Box2i(0, 0, 4, 4));
    graf.PaintBox(Box2i(-5, -5, 20, 20), CXColor(1, 0, 0));
    graf.PopClipRegion();

    EXPECT_EQ(canvas.Context().GetFillColor(), CXColor(0, 1, 0));
    EXPECT_EQ(graf.GetClip(Box2i()), Box2i(0, 0, 10, 10));
    graf.PaintBox(Box2i(0, 0, 1, 1), CXColor(0, 0, 1)); // the origin is back at the top left
    std::vector<std::string> rows = canvas.Rows(kRed);
    EXPECT_EQ(rows[1], "..........");
    EXPECT_EQ(rows[2], "..####....");
    EXPECT_EQ(rows[5], "..####....");
    EXPECT_EQ(rows[6], "..........");
    EXPECT_EQ(canvas.Pixel(0, 0), kBlue);
}

TEST_F(CageGrafTest, NestedClipsIntersect)
{
    Canvas canvas(8, 8);
    CageGraf& graf = canvas.Graf();
    graf.PushClipRegion(CageRegion(Box2i(0, 0, 5, 5)), Vector2i(1, 1));
    // Given in the coordinates of the first push: (2, 2, 7, 7) there is (3, 3, 8, 8) on the canvas.
    graf.PushClipRegion(CageRegion(Box2i(2, 2, 7, 7)), Vector2i(0, 0));
    EXPECT_EQ(graf.GetClip(Box2i()), Box2i(2, 2, 4, 4));
    graf.PaintBox(Box2i(-10, -10, 10, 10), CXColor(1, 0, 0));
    graf.PopClipRegion();
    graf.PopClipRegion();
    std::vector<std::string> rows = canvas.Rows(kRed);
    EXPECT_EQ(rows[2], "........");
    EXPECT_EQ(rows[3], "...##...");
    EXPECT_EQ(rows[4], "...##...");
    EXPECT_EQ(rows[5], "........");
}

TEST_F(CageGrafTest, RegionsPaintAndHighlightTheirPixels)
{
    Canvas canvas(6, 3);
    CageRegion region = CageRegion(Box2i(0, 0, 2, 1)).Union(CageRegion(Box2i(3, 1, 5, 2)));
    canvas.Graf().PaintRegion(region, CXColor(1, 0, 0));
    canvas.Graf().PaintRegion(CageRegion(), CXColor(0, 0, 0)); // empty: nothing
    EXPECT_EQ(canvas.Rows(kRed), (std::vector<std::string>{"##....", "...##.", "......"}));
    canvas.Graf().HiliteRegion(CageRegion(Box2i(0, 2, 1, 3)), true);
    // The platform rounds where packing truncates: a channel may differ by one.
    const uint32_t hilite = canvas.Graf().GetColor(CageGraf::kColorSelectedTextBackground).GetUint32();
    for (int channel = 0; channel < 4; ++channel)
        EXPECT_NEAR(Channel(canvas.Pixel(0, 2), channel), Channel(hilite, channel), 1) << channel;
    EXPECT_EQ(canvas.Pixel(1, 2), kWhite);
}

TEST_F(CageGrafTest, WithoutAContextNothingIsDrawnAndFallbacksAnswer)
{
    CXDebugCapture capture;
    CageGraf graf;
    Box2i fallback(1, 2, 3, 4);
    fallback.empty = 1;
    EXPECT_EQ(graf.GetClip(fallback), fallback);
    graf.PaintBox(Box2i(0, 0, 5, 5), CXColor(1, 0, 0));
    graf.PushClipRegion(CageRegion(Box2i(0, 0, 1, 1)), Vector2i(1, 1));
    graf.PopClipRegion();
    CXTextStyle style;
    EXPECT_EQ(graf.GetTextDimensions(CXStringArgument(""), 0, 0, 10000, 1, style), Box2f());
    EXPECT_TRUE(capture.Prints().empty());
    EXPECT_EQ(graf.GetTextDimensions(CXStringArgument("abc"), 0, 0, 10000, 1, style), Box2f(0, 0, 9, 18));
    EXPECT_TRUE(capture.HasPrint("CageGraf::GetTextDimensions> null content; returning dummy values"));
    EXPECT_EQ(graf.GetColor(CageGraf::kColorControlBackground), CXColor(0.95f, 0.95f, 0.95f, 1));
}

TEST_F(CageGrafTest, StandardColours)
{
    CXDebugCapture capture;
    CageGraf graf;
    const CXColor black(0, 0, 0, 1);
    const CXColor white(1, 1, 1, 1);
    EXPECT_EQ(graf.GetColor(CageGraf::ColorEnum(1)), black);
    EXPECT_EQ(graf.GetColor(CageGraf::ColorEnum(2)), white);
    EXPECT_EQ(graf.GetColor(CageGraf::ColorEnum(3)), black);
    EXPECT_EQ(graf.GetColor(CageGraf::ColorEnum(8)), black);
    EXPECT_EQ(graf.GetColor(CageGraf::ColorEnum(9)), white);
    EXPECT_EQ(graf.GetColor(CageGraf::ColorEnum(10)), white);
    EXPECT_EQ(graf.GetColor(CageGraf::ColorEnum(11)), white);
    EXPECT_EQ(graf.GetColor(CageGraf::ColorEnum(14)), black);
    for (int platform : {4, 5, 6, 7, 12, 13})
        EXPECT_EQ(graf.GetColor(CageGraf::ColorEnum(platform)).alpha, 1.0f) << platform;
    // Rows alternate visibly and a selection is not the row background.
    EXPECT_NE(graf.GetColor(CageGraf::ColorEnum(6)), graf.GetColor(CageGraf::ColorEnum(4)));
    EXPECT_TRUE(capture.Prints().empty());
    EXPECT_EQ(graf.GetColor(CageGraf::ColorEnum(15)), black);
    EXPECT_TRUE(capture.HasPrint("CageGraf::GetColor> unknown colorEnum=15"));
}

// --- Curves and gradients ---

TEST_F(CageGrafTest, SmoothedLineControlPoints)
{
    const Vector2i two[] = {Vector2i(0, 0), Vector2i(10, 4)};
    Vector2i out[4];
    CageGraf::BuildSmoothedLinePoints(two, 2, out);
    // Both control points at the middle of the segment: the curve is the straight line.
    EXPECT_EQ(out[0], Vector2i(0, 0));
    EXPECT_EQ(out[1], Vector2i(5, 2));
    EXPECT_EQ(out[2], Vector2i(5, 2));
    EXPECT_EQ(out[3], Vector2i(10, 4));

    const Vector2i three[] = {Vector2i(0, 0), Vector2i(10, 0), Vector2i(10, 10)};
    Vector2i curve[7];
    CageGraf::BuildSmoothedLinePoints(three, 3, curve);
    EXPECT_EQ(curve[3], Vector2i(10, 0));
    EXPECT_EQ(curve[6], Vector2i(10, 10));
    // At the corner the tangent is the diagonal, on both sides of the knot.
    EXPECT_EQ(curve[2], Vector2i(10 - 4, 0 - 4));
    EXPECT_EQ(curve[4], Vector2i(10 + 4, 0 + 4));
}

namespace {

class RecordingGraf : public CageGraf {
public:
    using CageGraf::CageGraf;
    void PaintBezierLine(const Vector2i* points, unsigned long knotCount, const CXColor& color) override
    {
        bezierKnots = knotCount;
        bezierPoints.assign(points, points + (knotCount >= 2 ? 3 * knotCount - 2 : 0));
        CageGraf::PaintBezierLine(points, knotCount, color);
    }
    void DrawText(int x, int y, const CXStringArgument& text, const CXTextStyle& style) override
    {
        drawn.emplace_back(text.text, text.length);
        CageGraf::DrawText(x, y, text, style);
    }
    unsigned long bezierKnots = 0;
    std::vector<Vector2i> bezierPoints;
    std::vector<std::string> drawn;
};

} // namespace

TEST_F(CageGrafTest, CurvesDrawThroughTheirKnots)
{
    Canvas canvas(12, 6);
    CXBitmap pixels;
    pixels.SetMode(1);
    ASSERT_EQ(pixels.Create(12, 6), CXResultCode::OK);
    pixels.Clear(kWhite);
    CageContext* context = CageContext::CreateBitmapContext(pixels.GetBaseAddress(), 12, 6, pixels.GetRowBytes(),
                                                            CagePixelLayout::kRGBA);
    ASSERT_NE(context, nullptr);
    context->ConcatCTM(CageAffine::Make(1, 0, 0, -1, 0, 6));
    {
        RecordingGraf graf(context, true, 0);
        const Vector2i knots[] = {Vector2i(1, 3), Vector2i(10, 3)};
        graf.PaintSmoothedLine(knots, 2, CXColor(0, 0, 0));
        EXPECT_EQ(graf.bezierKnots, 2u); // through the virtual slot
        ASSERT_EQ(graf.bezierPoints.size(), 4u);
        const Vector2i one[] = {Vector2i(1, 1)};
        graf.bezierKnots = 0;
        graf.PaintSmoothedLine(one, 1, CXColor(0, 0, 0));
        EXPECT_EQ(graf.bezierKnots, 0u);
    }
    context->RemoveReference();
    // The curve starts at the first knot's pixel centre and ends on the last knot itself (control
    // points and later knots take no half-pixel shift): a line drifting from y 3.5 to 3.0, one pixel
    // wide, so each column between holds one pixel's worth of ink, most of it in row 3.
    auto dark = [&](unsigned x, unsigned y) { return 255 - Channel(pixels.GetPixel(x, y), 0); };
    for (unsigned x = 2; x <= 8; ++x) {
        EXPECT_NEAR(dark(x, 2) + dark(x, 3), 255, 40) << x;
        EXPECT_GT(dark(x, 3), dark(x, 2)) << x;
        EXPECT_EQ(pixels.GetPixel(x, 1), kWhite) << x;
        EXPECT_EQ(pixels.GetPixel(x, 4), kWhite) << x;
    }
}

TEST_F(CageGrafTest, GradientFillsTheClipFromFirstToLastColour)
{
    Canvas canvas(10, 2);
    std::map<float, CXColor> stops = {{1.0f, CXColor(0, 0, 1)}, {0.0f, CXColor(1, 0, 0)}};
    canvas.Graf().PushClipRegion(CageRegion(Box2i(0, 0, 10, 1)), Vector2i(0, 0));
    canvas.Graf().FillGradient(Vector2f(2, 0), Vector2f(8, 0), stops);
    canvas.Graf().PopClipRegion();
    // Extended beyond both ends, blended between them, and only inside the clip.
    EXPECT_EQ(canvas.Pixel(0, 0), kRed);
    EXPECT_EQ(canvas.Pixel(9, 0), kBlue);
    EXPECT_GT(Channel(canvas.Pixel(5, 0), 0), 60);
    EXPECT_GT(Channel(canvas.Pixel(5, 0), 2), 60);
    EXPECT_EQ(canvas.Pixel(5, 1), kWhite);
    canvas.Graf().FillGradient(Vector2f(0, 0), Vector2f(1, 0), {});
    EXPECT_EQ(canvas.Pixel(5, 1), kWhite);
}

// --- Text ---

namespace {

// Ink of a glyph picture: the first and last rows with a dark pixel, and per row the number of dark
// pixels and the leftmost one (-1 for none).
struct Ink {
    int top = -1;
    int bottom = -1;
    // The sum of darkness over all pixels.
    int total = 0;
    std::vector<int> widths;
    std::vector<int> left;
};

Ink FindInk(const CXBitmap& bitmap, unsigned width, unsigned height)
{
    Ink ink;
    for (unsigned y = 0; y < height; ++y) {
        int count = 0;
        int left = -1;
        for (unsigned x = 0; x < width; ++x) {
            ink.total += 255 - Channel(bitmap.GetPixel(x, y), 0);
        if (Channel(bitmap.GetPixel(x, y), 0) < 100) {
                ++count;
                if (left < 0)
                    left = static_cast<int>(x);
            }
        }
        if (count > 0) {
            if (ink.top < 0)
                ink.top = static_cast<int>(y);
            ink.bottom = static_cast<int>(y);
        }
        ink.widths.push_back(count);
        ink.left.push_back(left);
    }
    return ink;
}

CXTextStyle RealStyle(unsigned size)
{
    CXTextStyle style;
    style.m_fontName = CXString("DejaVu Sans");
    style.m_size = size;
    style.m_color = CXColor(0, 0, 0);
    return style;
}

// "L" is upright when its foot (the widest rows) is at the bottom, on the baseline, and mirrored when
// the foot is at the top or the letter hangs below the baseline.
void ExpectUprightL(const CXBitmap& bitmap, unsigned width, unsigned height, int baseline)
{
    Ink ink = FindInk(bitmap, width, height);
    ASSERT_GE(ink.top, 0) << "nothing drawn";
    EXPECT_LE(ink.bottom, baseline);
    EXPECT_GE(ink.bottom, baseline - 2);
    EXPECT_GT(ink.widths[ink.bottom], 2 * ink.widths[ink.top]);
}

} // namespace

TEST_F(CageGrafTest, TextIsUprightInAViewContext)
{
    CXBitmap pixels;
    pixels.SetMode(1);
    ASSERT_EQ(pixels.Create(60, 60), CXResultCode::OK);
    pixels.Clear(kWhite);
    CageContext* context = CageContext::CreateBitmapContext(pixels.GetBaseAddress(), 60, 60, pixels.GetRowBytes(),
                                                            CagePixelLayout::kRGBA);
    ASSERT_NE(context, nullptr);
    context->ConcatCTM(CageAffine::Make(1, 0, 0, -1, 0, 60)); // what a view does before drawing
    {
        CageGraf graf(context, true, 0);
        graf.DrawText(10, 45, CXStringArgument("L"), RealStyle(36));
    }
    context->RemoveReference();
    ExpectUprightL(pixels, 60, 60, 45);
}

TEST_F(CageGrafTest, TextIsUprightInABitmapContextFlippedByItsOwner)
{
    CXBitmap pixels;
    pixels.SetMode(1);
    ASSERT_EQ(pixels.Create(60, 60), CXResultCode::OK);
    pixels.Clear(kWhite);
    pixels.Reformat(3, 2, 1, 0); // the bitmap context reads words with red in the top byte
    {
        CageGraf graf(pixels);
        ASSERT_NE(graf.GetCGContextRef(), nullptr);
        // A bitmap context starts bottom-left; its owner flips it like a view's.
        graf.GetCGContextRef()->ConcatCTM(CageAffine::Make(1, 0, 0, -1, 0, 60));
        graf.DrawText(10, 45, CXStringArgument("L"), RealStyle(36));
        graf.PaintBox(Box2i(0, 0, 2, 1), CXColor(1, 0, 0));
    }
    pixels.Reformat(3, 2, 1, 0);
    ExpectUprightL(pixels, 60, 60, 45);
    // Drawn pixels reached the bitmap's own memory, row 0 at the top.
    EXPECT_EQ(pixels.GetPixel(0, 0), kRed);
    EXPECT_EQ(pixels.GetPixel(0, 59), kWhite);
}

TEST_F(CageGrafTest, ABitmapContextStartsAtTheBottomLeft)
{
    CXBitmap pixels;
    pixels.SetMode(1);
    ASSERT_EQ(pixels.Create(4, 4), CXResultCode::OK);
    {
        CageGraf graf(pixels);
        EXPECT_EQ(graf.GetClip(Box2i()), Box2i(0, 0, 4, 4));
        graf.PaintBox(Box2i(0, 0, 1, 1), CXColor(1, 0, 0)); // the bottom-left pixel
    }
    // Premultiplied words with red in the top byte and alpha in the bottom one.
    EXPECT_EQ(pixels.GetPixel(0, 3), 0xFF0000FFu);
    EXPECT_EQ(pixels.GetPixel(0, 0), 0u);

    CXBitmap small;
    small.SetPixelFormat(CXBitmap::kPixelFormatRGBA4444);
    ASSERT_EQ(small.Create(4, 4), CXResultCode::OK);
    CageGraf none(small); // 16-bit pixels: no context
    EXPECT_EQ(none.GetCGContextRef(), nullptr);
    CXBitmap empty;
    EXPECT_EQ(CageGraf(empty).GetCGContextRef(), nullptr);
}

TEST_F(CageGrafTest, EveryFontOfARunDrawsItsGlyphs)
{
    auto inkOf = [](const char* text, const char* family, bool bold) {
        CXBitmap pixels;
        pixels.SetMode(1);
        EXPECT_EQ(pixels.Create(80, 40), CXResultCode::OK);
        pixels.Clear(kWhite);
        CageContext* context = CageContext::CreateBitmapContext(pixels.GetBaseAddress(), 80, 40,
                                                                pixels.GetRowBytes(), CagePixelLayout::kRGBA);
        context->ConcatCTM(CageAffine::Make(1, 0, 0, -1, 0, 40));
        {
            CageGraf graf(context, true, 0);
            CXTextStyle style = RealStyle(24);
            style.m_fontName = CXString(family);
            style.m_bold = bold ? 1 : 0;
            graf.DrawText(5, 30, CXStringArgument(text), style);
        }
        context->RemoveReference();
        return FindInk(pixels, 80, 40);
    };
    // The platform's interface font, a bold face of its own, and a character that Liberation Sans
    // lacks, drawn from a fallback font.
    EXPECT_GT(inkOf("Ab", "System Font Regular", false).total, 1000);
    EXPECT_GT(inkOf("Ab", "Liberation Sans", true).total, inkOf("Ab", "Liberation Sans", false).total);
    EXPECT_GT(inkOf("\xE2\x98\xBA", "Liberation Sans", false).total, 1000);
}

TEST_F(CageGrafTest, SyntheticBoldAndItalicChangeTheInk)
{
    auto inkOf = [](const CXTextStyle& style) {
        CXBitmap pixels;
        pixels.SetMode(1);
        EXPECT_EQ(pixels.Create(60, 60), CXResultCode::OK);
        pixels.Clear(kWhite);
        CageContext* context = CageContext::CreateBitmapContext(pixels.GetBaseAddress(), 60, 60,
                                                                pixels.GetRowBytes(), CagePixelLayout::kRGBA);
        context->ConcatCTM(CageAffine::Make(1, 0, 0, -1, 0, 60));
        {
            CageGraf graf(context, true, 0);
            graf.DrawText(10, 45, CXStringArgument("l"), style);
        }
        context->RemoveReference();
        return FindInk(pixels, 60, 60);
    };
    CXTextStyle plain = RealStyle(36);
    CXTextStyle italic = plain;
    italic.m_italic = 1;
    CXTextStyle bold = plain;
    bold.m_bold = 1;
    // Bold and italic select their faces too; the stem of "l" stays a plain vertical bar in the
    // regular face, so the slant and the thickening seen here are drawing's own.
    italic.m_fontName = CXString("DejaVuSans");
    bold.m_fontName = CXString("DejaVuSans");
    plain.m_fontName = CXString("DejaVuSans");
    Ink upright = inkOf(plain);
    Ink slanted = inkOf(italic);
    Ink thick = inkOf(bold);
    ASSERT_GE(upright.top, 0);
    ASSERT_GE(slanted.top, 0);
    // The baseline stays; the stem leans to the right as it rises.
    EXPECT_EQ(upright.bottom, slanted.bottom);
    EXPECT_LE(std::abs(upright.left[upright.top] - upright.left[upright.bottom]), 1);
    EXPECT_GE(slanted.left[slanted.top] - slanted.left[slanted.bottom], 5);
    // Drawn twice half a point apart: more ink, same rows.
    EXPECT_GT(thick.total, upright.total);
    EXPECT_EQ(thick.top, upright.top);
}

TEST_F(CageGrafTest, TextDimensionsFromAdvancesAndTheFontBox)
{
    FakeFontScope fonts;
    fonts.World().base = fonts.Add("Fake", 10, AsciiCharacters());
    Canvas canvas(4, 4);
    CXTextStyle style;
    style.m_size = 10;
    // Without outlines the box height is ascent + descent (8 + 2).
    EXPECT_EQ(canvas.Graf().GetTextDimensions(CXStringArgument("abc"), 5, 20, 10000, 1, style),
              Box2f(5, 15, 35, 25));
    EXPECT_EQ(canvas.Graf().GetTextDimensions(CXStringArgument(""), 5, 20, 10000, 1, style), Box2f());
    // Only the style's own font: a character it lacks adds nothing.
    EXPECT_EQ(canvas.Graf().GetTextDimensions(CXStringArgument("a\xE2\x82\xAC"), 0, 0, 10000, 1, style).right, 10);
}

namespace {

// The 'head' table's unitsPerEm, yMin and yMax, read from the font file itself.
bool ReadHeadTable(const char* path, double& unitsPerEm, double& yMin, double& yMax)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return false;
    std::vector<unsigned char> data(1 << 20);
    data.resize(fread(data.data(), 1, data.size(), file));
    fclose(file);
    auto u16 = [&](size_t at) { return at + 2 <= data.size() ? (data[at] << 8 | data[at + 1]) : 0; };
    auto u32 = [&](size_t at) { return static_cast<size_t>(u16(at)) << 16 | u16(at + 2); };
    const size_t tables = u16(4);
    for (size_t i = 0; i < tables; ++i) {
        const size_t record = 12 + 16 * i;
        if (record + 16 <= data.size() && memcmp(&data[record], "head", 4) == 0) {
            const size_t head = u32(record + 8);
            unitsPerEm = u16(head + 18);
            yMin = static_cast<int16_t>(u16(head + 38));
            yMax = static_cast<int16_t>(u16(head + 42));
            return unitsPerEm > 0;
        }
    }
    return false;
}

} // namespace

TEST_F(CageGrafTest, RealFontHeightComesFromTheFontBox)
{
    double unitsPerEm = 0;
    double yMin = 0;
    double yMax = 0;
    if (!ReadHeadTable("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", unitsPerEm, yMin, yMax))
        GTEST_SKIP() << "DejaVu Sans is not installed";
    Canvas canvas(4, 4);
    CXTextStyle style = RealStyle(20);
    Box2f box = canvas.Graf().GetTextDimensions(CXStringArgument("Hello"), 0, 50, 10000, 1, style);
    EXPECT_NEAR(box.right, style.GetTextWidth(CXStringArgument("Hello")), 0.01);
    const int height = static_cast<int>(20.0f * static_cast<float>((yMax - yMin) / unitsPerEm));
    EXPECT_EQ(box.top, 50 - height / 2);
    EXPECT_EQ(box.bottom, 50 + height / 2);
}

namespace {

class FitTest : public CageGrafTest {
protected:
    void SetUp() override
    {
        CageGrafTest::SetUp();
        fonts.World().base = fonts.Add("Fake", 10, AsciiCharacters({0x2026, 0xE9, 0x20AC}));
        style.m_size = 10;
        context = CageContext::CreateBitmapContext(pixels, 4, 4, 16, CagePixelLayout::kRGBA);
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override { context->RemoveReference(); }

    std::vector<std::string> Fit(const char* text, unsigned maximum)
    {
        RecordingGraf graf(context, true, 0);
        graf.DrawTextWithMaximumWidth(0, 0, CXStringArgument(text), style, maximum);
        return graf.drawn;
    }

    FakeFontScope fonts;
    CXTextStyle style;
    uint32_t pixels[16] = {};
    CageContext* context = nullptr;
};

} // namespace

TEST_F(FitTest, TextsThatFitAreDrawnWhole)
{
    EXPECT_EQ(Fit("abcd", 40), std::vector<std::string>{"abcd"});
    EXPECT_EQ(Fit("abcd", 1000), std::vector<std::string>{"abcd"});
    EXPECT_EQ(Fit("", 1000), std::vector<std::string>{});
}

TEST_F(FitTest, LongTextsGetTheLongestHeadWithAnEllipsis)
{
    const std::string ellipsis = kEllipsisStr.GetCString();
    // Each character and the ellipsis is 10 wide: 3 characters and the ellipsis in 40.
    EXPECT_EQ(Fit("abcdefgh", 40), std::vector<std::string>{"abc" + ellipsis});
    EXPECT_EQ(Fit("abcdefgh", 39), std::vector<std::string>{"ab" + ellipsis});
    EXPECT_EQ(Fit("abcdefgh", 20), std::vector<std::string>{"a" + ellipsis});
    // Not even one character and the ellipsis: nothing; a width of 0 draws nothing for any text.
    EXPECT_EQ(Fit("abcdefgh", 19), std::vector<std::string>{});
    EXPECT_EQ(Fit("a", 0), std::vector<std::string>{});
    EXPECT_EQ(Fit("abcdefgh", 0), std::vector<std::string>{});
}

TEST_F(FitTest, NeverCutsInsideACharacter)
{
    const std::string ellipsis = kEllipsisStr.GetCString();
    // Two-byte and three-byte characters, each 10 wide.
    const std::string text = "\xC3\xA9\xE2\x82\xAC\xC3\xA9\xE2\x82\xAC\xC3\xA9\xE2\x82\xAC";
    for (unsigned maximum = 0; maximum <= 70; ++maximum) {
        std::vector<std::string> drawn = Fit(text.c_str(), maximum);
        if (drawn.empty()) {
            EXPECT_LT(maximum, 20u);
            continue;
        }
        ASSERT_EQ(drawn.size(), 1u);
        std::string head = drawn[0];
        if (head != text) {
            ASSERT_GE(head.size(), ellipsis.size());
            ASSERT_EQ(head.substr(head.size() - ellipsis.size()), ellipsis);
            head.resize(head.size() - ellipsis.size());
        }
        EXPECT_EQ(text.compare(0, head.size(), head), 0);
        // The head ends on a character boundary of the text.
        EXPECT_TRUE(head.size() == text.size() || (static_cast<unsigned char>(text[head.size()]) & 0xC0) != 0x80)
            << maximum;
        // Never wider than the maximum: 10 per character, the ellipsis included.
        unsigned characters = 0;
        for (char c : drawn[0])
            characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        EXPECT_LE(10 * characters, maximum);
    }
    // A first character of several bytes that does not fit with the ellipsis ends the search.
    EXPECT_EQ(Fit("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 15), std::vector<std::string>{});
}

// --- Pictures ---

TEST_F(CageGrafTest, InterfaceBitmapsDrawInTheirOwnColours)
{
    CXBitmap source;
    source.SetMode(1);
    ASSERT_EQ(source.Create(2, 1), CXResultCode::OK);
    source.SetPixel(0, 0, 0xFF336699); // red 0x99, green 0x66, blue 0x33
    source.SetPixel(1, 0, 0x00000000); // transparent: the canvas shows through
    UIBitmap bitmap;
    ASSERT_EQ(bitmap.LoadBitmap(source), CXResultCode::OK);
    Canvas canvas(4, 2);
    canvas.Graf().DrawBitmap(bitmap, Box2i(1, 0, 3, 1), CXColor(0, 1, 0));
    EXPECT_EQ(canvas.Pixel(1, 0), 0xFF336699u);
    EXPECT_EQ(canvas.Pixel(2, 0), kWhite);
    EXPECT_EQ(canvas.Pixel(0, 0), kWhite);
    // Scaled to fill the box, upright: row 0 of the picture at the top of the box.
    CXBitmap tall;
    tall.SetMode(1);
    ASSERT_EQ(tall.Create(1, 2), CXResultCode::OK);
    tall.SetPixel(0, 0, kRed);
    tall.SetPixel(0, 1, kBlue);
    UIBitmap tallBitmap;
    ASSERT_EQ(tallBitmap.LoadBitmap(tall), CXResultCode::OK);
    Canvas second(2, 4);
    CageGraf& graf = second.Graf();
    graf.DrawBitmap(tallBitmap, Box2i(0, 0, 1, 4), CXColor(0, 0, 0));
    EXPECT_EQ(second.Pixel(0, 0), kRed);
    EXPECT_EQ(second.Pixel(0, 3), kBlue);
    UIBitmap empty;
    graf.DrawBitmap(empty, Box2i(1, 0, 2, 4), CXColor(0, 0, 0));
    EXPECT_EQ(second.Pixel(1, 0), kWhite);
}

TEST_F(CageGrafTest, ImagesDrawUprightAndPatternsTile)
{
    CXBitmap picture;
    picture.SetMode(1);
    ASSERT_EQ(picture.Create(1, 2), CXResultCode::OK);
    picture.SetPixel(0, 0, kRed);
    picture.SetPixel(0, 1, kBlue);
    CXAutoReference<CXImage> image = CXImage::FromCXBitmap(picture);
    ASSERT_TRUE(image);
    Canvas canvas(3, 8);
    canvas.Graf().DrawImage(image, Box2i(0, 0, 1, 2), CXColor(0, 0, 0));
    EXPECT_EQ(canvas.Pixel(0, 0), kRed);
    EXPECT_EQ(canvas.Pixel(0, 1), kBlue);
    canvas.Graf().DrawImage(CXAutoReference<CXImage>(), Box2i(1, 0, 2, 2), CXColor(0, 0, 0));
    EXPECT_EQ(canvas.Pixel(1, 0), kWhite);
    // Tiles repeat the picture down the box with its 2-pixel step.
    canvas.Graf().DrawPattern(image, Box2i(2, 0, 3, 8));
    int reds = 0;
    int blues = 0;
    for (unsigned y = 0; y < 8; ++y) {
        reds += canvas.Pixel(2, y) == kRed;
        blues += canvas.Pixel(2, y) == kBlue;
        if (y > 0) {
            EXPECT_NE(canvas.Pixel(2, y), canvas.Pixel(2, y - 1)) << y;
        }
    }
    EXPECT_EQ(reds, 4);
    EXPECT_EQ(blues, 4);
}
