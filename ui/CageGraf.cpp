/*
 * Draws boxes, regions, text, pictures, lines and gradients into a platform context, in
 * coordinates whose y runs downwards. Each constructor that obtains a context saves its graphics
 * state, and the destructor restores that state and drops the reference if this object holds one.
 * If no context could be obtained, the drawing calls do nothing and the measuring ones return a
 * substitute. Text that must fit a width goes through repeated measuring before it is drawn, and
 * smoothed lines are first turned into Bezier points. Fill and stroke colours are set anew by the
 * calls that use them, since nothing resets them in between.
 */
#include "ui/CageGraf.h"

#include "foundation/CXDebug.h"
#include "foundation/CXStringUtils.h"
#include "foundation/CXUnicode.h"
#include "platform/qt/CXPlatformImage.h"
#include "platform/qt/CageContext.h"
#include "platform/qt/CageRegion.h"
#include "ui/CXBitmap.h"
#include "ui/CXImage.h"
#include "ui/CXTextStyle.h"
#include "ui/UIBitmap.h"

#include <cmath>
#include <vector>

namespace {

bool Drawable(const CageContext* context, const Box2i& box)
{
    // Inverted and zero-sized boxes are refused as well as flagged ones: left 5 with right 5 draws
    // nothing.
    return context && !box.IsFlaggedEmpty() && box.left < box.right && box.top < box.bottom;
}

CageRect BoxRect(const Box2i& box)
{
    // The left operand is widened first, so the subtraction runs in double and cannot overflow for
    // boxes with extreme edges.
    return CageRect{static_cast<double>(box.left), static_cast<double>(box.top),
                    static_cast<double>(box.right) - box.left, static_cast<double>(box.bottom) - box.top};
}

// Where a picture goes in the flipped user space that DrawBitmap, DrawImage and DrawPattern set up
// with a scale of (1, -1): the box with its top edge at -top.
CageRect FlippedBoxRect(const Box2i& box)
{
    // For top 20 and bottom 50 the height is 30 and y is -50; the scale of -1 then maps -50 to -20
    // back onto 50 to 20, with the picture upright.
    const double height = static_cast<double>(box.bottom) - box.top;
    return CageRect{static_cast<double>(box.left), -static_cast<double>(box.top) - height,
                    static_cast<double>(box.right) - box.left, height};
}

// A text head measured or drawn while fitting: the first bytes of the text, with the ellipsis behind.
CXString MakeCandidate(const CXStringArgument& text, unsigned long cut, bool ellipsis)
{
    // The cut counts bytes and must fall between two characters; DrawTextWithMaximumWidth sees to
    // that before it calls.
    if (!ellipsis)
        return CXString(text.text, cut);
    std::string bytes(text.text, cut);
    bytes.append(kEllipsisStr.GetCString(), kEllipsisStr.GetLength());
    return CXString(bytes.data(), static_cast<unsigned long>(bytes.size()));
}

struct Vec2 {
    float x;
    float y;
};

Vec2 Sub(const Vector2i& a, const Vector2i& b)
{
    return Vec2{static_cast<float>(a.x - b.x), static_cast<float>(a.y - b.y)};
}
float Length(Vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// v / |v|^2: long segments weigh less in the tangent than short ones.
Vec2 Weighted(Vec2 v)
{
    // A segment of length 4 yields a vector of length 0.25, one of length 2 yields 0.5. The
    // threshold avoids a division by zero; a zero vector comes back unchanged and adds nothing to
    // a tangent.
    const float length = Length(v);
    if (length > 0.0001f) {
        const float squared = length * length;
        return Vec2{v.x / squared, v.y / squared};
    }
    return v;
}

Vec2 UnitIfLong(Vec2 v)
{
    // Two neighbouring segments that run in opposite directions can cancel out. The sum then stays
    // near zero and the control point falls on its knot.
    const float length = Length(v);
    if (length > 0.0001f)
        return Vec2{v.x / length, v.y / length};
    return v;
}

} // namespace

CageGraf::CageGraf() = default;

CageGraf::CageGraf(CageContext* context, bool retain, Flags<unsigned int> flags) : m_flags(flags)
{
    // Nothing has been saved yet, so the destructor must have nothing to restore; its test of
    // m_context takes care of that.
    if (!context)
        return;
    // Without retain no reference is taken, and the caller has to keep the context alive until
    // this object is destroyed, because the destructor still restores its state.
    if (retain) {
        context->AddReference();
        m_releaseContext = true;
    }
    m_context = context;
    // Paired with the restore in the destructor, so clips and colours set here do not leak to
    // other users of the context.
    m_context->SaveGState();
}

CageGraf::CageGraf(CageBitmapContext* bufferContext, bool /*retain*/, Flags<unsigned int> flags) : m_flags(flags)
{
    // The platform context over the buffer is made here and belongs to this drawing context; the
    // buffer's pixels are the buffer's, which must outlive it.
    m_context = CageContext::CreateForBitmapContext(bufferContext);
    if (!m_context)
        return;
    // Set regardless of the retain argument: the reference that came with the new context is the
    // one the destructor drops.
    m_releaseContext = true;
    m_context->SaveGState();
}

CageGraf::CageGraf(CXBitmap& bitmap)
{
    m_releaseContext = true;
    // The layout chosen below has four bytes per pixel, so a bitmap of another depth gets no
    // context and drawing into it has no effect.
    if (!bitmap.Exists() || bitmap.GetBytesPerPixel() != 4)
        return;
    unsigned int width = 0;
    unsigned int height = 0;
    // The buffer's own size and stride, not an interface bitmap's requested size.
    bitmap.CXBitmap::GetSize(width, height);
    // Size, address and stride are all read through CXBitmap, so that the three describe the same
    // buffer.
    m_context = CageContext::CreateBitmapContext(bitmap.CXBitmap::GetBaseAddress(), width, height,
                                                 bitmap.CXBitmap::GetRowBytes(),
                                                 CagePixelLayout::kABGRPremultiplied);
    if (m_context)
        m_context->SaveGState();
}

CageGraf::~CageGraf()
{
    if (!m_context)
        return;
    // Restored before the reference is dropped, since the context may be gone afterwards. This
    // reaches the state saved by the constructor only if every PushClipRegion has had its
    // PopClipRegion.
    m_context->RestoreGState();
    if (m_releaseContext)
        m_context->RemoveReference();
}

void CageGraf::PaintBox(const Box2i& box, const CXColor& color)
{
    if (!Drawable(m_context, box))
        return;
    m_context->SetFillColor(color);
    m_context->FillRect(BoxRect(box));
}

void CageGraf::FrameBox(const Box2i& box, const CXColor& color)
{
    if (!Drawable(m_context, box))
        return;
    m_context->SetStrokeColor(color);
    m_context->SetLineWidth(1);
    // On the centres of the outermost pixels, so that a one-pixel line covers exactly them.
    CageRect rect = BoxRect(box);
    // For a box (2, 3, 12, 8) this gives (2.5, 3.5, 9, 4): the line covers columns 2 and 11 and
    // rows 3 and 7, all inside the box.
    m_context->StrokeRect(CageRect{rect.x + 0.5, rect.y + 0.5, rect.width - 1, rect.height - 1});
}

void CageGraf::HiliteBox(const Box2i& box)
{
    if (!Drawable(m_context, box))
        return;
    m_context->SetFillColor(GetColor(kColorSelectedTextBackground));
    m_context->FillRect(BoxRect(box));
}

void CageGraf::FillRegionWithColor(const CageRegion& region, const CXColor& color)
{
    // An empty region is turned away before its shape is dereferenced below.
    if (!m_context || !region)
        return;
    m_context->SetFillColor(color);
    m_context->FillShape(*region.GetHIShapeRef());
}

void CageGraf::HiliteRegion(const CageRegion& region, bool active)
{
    // FillRegionWithColor tests the context again; asking here first spares the colour lookup when
    // nothing can be drawn.
    if (!m_context)
        return;
    FillRegionWithColor(region, GetColor(active ? kColorSelectedTextBackground : kColorHiliteInactive));
}

Box2i CageGraf::GetClip(const Box2i& fallback)
{
    if (!m_context)
        return fallback;
    // The right edge is added up before it is truncated: x 0.6 and width 9.6 give left 0 and right
    // 10, where a truncated width would give 9.
    CageRect clip = m_context->GetClipBoundingBox();
    // Truncated towards zero, as the edges are converted one by one.
    return Box2i(static_cast<int32_t>(clip.x), static_cast<int32_t>(clip.y), static_cast<int32_t>(clip.x + clip.width),
                 static_cast<int32_t>(clip.y + clip.height));
}

void CageGraf::PushClipRegion(const CageRegion& region, const Vector2i& offset)
{
    if (!m_context)
        return;
    // Every call needs one PopClipRegion, which undoes both the clip and the shift.
    m_context->SaveGState();
    // Clips before shifting, so the region is taken in the old coordinates and only later drawing
    // moves by the offset.
    m_context->ClipToShape(*region.GetHIShapeRef());
    m_context->TranslateCTM(offset.x, offset.y);
}

void CageGraf::PopClipRegion()
{
    if (m_context)
        m_context->RestoreGState();
}

void CageGraf::DrawText(int x, int y, const CXStringArgument& text, const CXTextStyle& style)
{
    if (text.IsEmpty() || !m_context)
        return;
    // Prepares the font that GetCoreTextFontRef returns below, so it must come first.
    style.CacheCoreTextFontRef();
    std::vector<CXTextStyle::CXTextStyleRun> runs;
    unsigned short* glyphs = nullptr;
    CagePoint* positions = nullptr;
    // Splits the text into runs of one font each, with the glyphs and positions of all runs in two
    // shared arrays. FreeFontRuns has to release them on both ways out.
    CXTextStyle::CalculateFontRuns(style.GetCoreTextFontRef(), text, 0, 0, runs, glyphs, positions);
    if (runs.empty()) {
        CXTextStyle::FreeFontRuns(runs, glyphs, positions);
        return;
    }

    m_context->SaveGState();
    // The pen starts at -y because the flip below negates y again: (x, -y) ends up at (x, y), the
    // start of the baseline.
    m_context->SetTextMatrix(CageAffine::Make(1, 0, 0, 1, x, -static_cast<double>(y)));
    if (style.m_italic) {
        // Slant about the baseline: the translation keeps y in place.
        const double skew = kSyntheticItalicSkew;
        // A point at height py moves by skew * (y - py): on the baseline nothing moves, and 10
        // units above it the shift is 10 * skew to the right. This comes before the flip, so it
        // works in y-down coordinates.
        m_context->ConcatCTM(CageAffine::Make(1, 0, -skew, 1, y * skew, 0));
    }
    // Glyphs are y-up: flip once more inside the y-down view so that they stand upright.
    m_context->ConcatCTM(CageAffine::Make(1, 0, 0, -1, 0, 0));
    m_context->SetFillColor(style.m_color);
    for (const CXTextStyle::CXTextStyleRun& run : runs) {
        if (run.count == 0)
            continue;
        // The run's start is an index into the shared arrays, not a pointer of its own.
        unsigned short* runGlyphs = glyphs + run.start;
        CagePoint* runPositions = positions + run.start;
        m_context->DrawGlyphs(run.font, runGlyphs, runPositions, run.count);
        if (style.m_bold) {
            // Synthetic bold: the run once more, half a point to the right.
            for (uint64_t i = 0; i < run.count; ++i)
                runPositions[i].x += 0.5;
            // The positions were shifted in place, which is fine because this run is done with
            // them and the arrays are released at the end.
            m_context->DrawGlyphs(run.font, runGlyphs, runPositions, run.count);
        }
    }
    m_context->RestoreGState();
    CXTextStyle::FreeFontRuns(runs, glyphs, positions);
}

Box2f CageGraf::GetTextDimensions(const CXStringArgument& text, int x, int y, int /*unused1*/, int /*unused2*/,
                                  const CXTextStyle& style)
{
    if (text.IsEmpty())
        return Box2f();
    if (!m_context) {
        CXDebugPrint("CageGraf::GetTextDimensions> null content; returning dummy values");
        // A fixed box of 9 by 18, so that a caller without a context still gets a size above zero.
        return Box2f(0, 0, 9, 18);
    }
    style.CacheCoreGraphicsFontRef();
    const CageFont* font = style.GetCoreGraphicsFontRef();
    double width = 0;
    int height = 0;
    if (font) {
        // The style's font alone, no fallback fonts: glyphs it lacks advance nothing.
        std::vector<unsigned short> units(text.length);
        // One unit per byte is always enough room: UTF-8 needs one byte for one unit, two or three
        // bytes for one, and four bytes for a surrogate pair.
        const unsigned long count = ConvertUTF8ToUTF16(units.data(), text.length, text.text, text.length);
        std::vector<unsigned short> glyphs(count);
        std::vector<double> advances(count);
        font->GetGlyphsForCharacters(units.data(), count, glyphs.data());
        font->GetAdvancesForGlyphs(glyphs.data(), count, advances.data());
        for (unsigned long i = 0; i < count; ++i)
            width += advances[i];
        double perEm = 0;
        // Falls back to ascent plus descent when the font has no bounding box to offer. With a
        // size of 0 the division is skipped and the height becomes 0.
        if (!CageFontGetBoundingBoxHeightPerEm(font, perEm) && font->GetSize() > 0)
            perEm = (font->GetAscent() + font->GetDescent()) / font->GetSize();
        height = static_cast<int>(static_cast<float>(font->GetSize()) * static_cast<float>(perEm));
    }
    // Measuring leaves the text matrix at the identity, as drawing invisibly would.
    m_context->SetTextMatrix(CageAffine::Identity());
    const float penX = static_cast<float>(x + width);
    // The box is centred on y, whereas DrawText takes y as the baseline. The halves are integers:
    // a height of 15 gives 7 above and 7 below, 14 in all.
    return Box2f(static_cast<float>(x), static_cast<float>(y - height / 2), penX, static_cast<float>(y + height / 2));
}

void CageGraf::DrawTextWithMaximumWidth(int x, int y, const CXStringArgument& text, const CXTextStyle& style,
                                        unsigned int maximumWidth)
{
    if (text.IsEmpty() || !m_context)
        return;
    // A binary search over byte counts. The whole text is tried first without an ellipsis; after
    // the first failure each attempt carries one. With 10 bytes of which 6 plus ellipsis fit, the
    // attempts are 10, 5, 7 and 6, and the last is drawn.
    const unsigned long length = text.length;
    unsigned long low = 1;
    unsigned long high = length;
    unsigned long current = length;
    bool ellipsis = false;
    for (;;) {
        unsigned long cut = current;
        // Moves the cut forward to the next character boundary, so that a UTF-8 character is never
        // split.
        while (cut < length && IsUTF8FollowingByte(text.text[cut]))
            ++cut;
        CXString candidate = MakeCandidate(text, cut, ellipsis);
        // Measured from x 0; the 10000 and the 1 go to parameters that GetTextDimensions ignores.
        Box2f box = GetTextDimensions(candidate, 0, 0, 10000, 1, style);
        const long width = static_cast<long>(box.right - box.left);
        // The limit is cast to the signed type of the width, so the comparison is not made in
        // unsigned arithmetic.
        if (width > static_cast<long>(maximumWidth)) {
            // Nothing shorter is left to try: a head of one byte, or (a first character of several
            // bytes) a search that cannot move below its lower bound any more.
            if (cut < 2 || current <= low)
                return;
            // When low and high are neighbours, say 5 and 6, this leads back to 5, which has
            // already fitted and is then drawn.
            high = current;
            current = (low + current) / 2;
            ellipsis = true;
            continue;
        }
        // There is still an untried length between this one and the shortest that was too wide, so
        // a longer head is tried before drawing.
        if (current + 1 < high) {
            low = current;
            current = (high + current) / 2;
            continue;
        }
        DrawText(x, y, candidate, style);
        return;
    }
}

void CageGraf::DrawBitmap(UIBitmap& bitmap, const Box2i& box, const CXColor& color)
{
    if (!m_context || !bitmap.Exists())
        return;
    unsigned int width = 0;
    unsigned int height = 0;
    bitmap.GetSize(width, height);
    const uint8_t* pixels = bitmap.GetBaseAddress();
    if (!pixels)
        return;
    // Set outside the saved state below, so the context keeps the blend mode and the fill colour
    // after the call.
    m_context->SetBlendMode(0);
    // The fill colour is set for what follows; it does not tint the picture.
    m_context->SetFillColor(color);
    m_context->SaveGState();
    m_context->ScaleCTM(1, -1);
    // These pixels are passed as not premultiplied, unlike the buffer that the CXBitmap
    // constructor draws into.
    m_context->DrawPixels(FlippedBoxRect(box), pixels, width, height, bitmap.GetRowBytes(), CagePixelLayout::kABGR);
    m_context->RestoreGState();
    m_context->SetBlendMode(0);
}

void CageGraf::DrawImage(const CXAutoReference<CXImage>& image, const Box2i& box, const CXColor& color)
{
    if (!m_context || !image)
        return;
    m_context->SetBlendMode(0);
    m_context->SetFillColor(color);
    // An image without a platform picture draws nothing, yet the fill colour and blend mode are
    // still set.
    if (CXPlatformImage* platformImage = image->GetCGImageRef()) {
        m_context->SaveGState();
        m_context->ScaleCTM(1, -1);
        m_context->DrawImage(FlippedBoxRect(box), *platformImage);
        m_context->RestoreGState();
    }
    m_context->SetBlendMode(0);
}

void CageGraf::DrawPattern(const CXAutoReference<CXImage>& image, const Box2i& box)
{
    if (!m_context || !image || !image->GetCGImageRef())
        return;
    const CXPlatformImage& platformImage = *image->GetCGImageRef();
    const double tileHeight = platformImage.GetPixelHeight();
    // For a tile 16 high and a box 200 high the shift passed below is 48 + 200 - 760 = -512.
    const double boxHeight = static_cast<double>(box.bottom) - box.top;
    m_context->SaveGState();
    m_context->ScaleCTM(1, -1);
    // The tiling is anchored in the context's base space, 3 tiles plus the box height less 760 above
    // its origin, which lines tiles up with those of a full-height window background.
    m_context->FillRectWithPattern(FlippedBoxRect(box), platformImage,
                                   CageAffine::Make(1, 0, 0, 1, 0, 3 * tileHeight + boxHeight - 768 + 8));
    m_context->RestoreGState();
}

void CageGraf::PaintLine(const Vector2i& from, const Vector2i& to, const CXColor& color)
{
    if (!m_context)
        return;
    // Only the colour is set here; the line takes the context's current width, which FrameBox
    // leaves at 1.
    m_context->SetStrokeColor(color);
    m_context->BeginPath();
    // The half moves both ends from pixel corners to pixel centres.
    m_context->MoveToPoint(from.x + 0.5, from.y + 0.5);
    m_context->AddLineToPoint(to.x + 0.5, to.y + 0.5);
    m_context->StrokePath();
}

void CageGraf::PaintBezierLine(const Vector2i* points, unsigned long knotCount, const CXColor& color)
{
    if (!m_context || !points || knotCount < 2)
        return;
    // One starting knot, then two control points and a knot for each segment: 3 knots need 7
    // points, used as 0, then 1 to 3, then 4 to 6. The caller's array must hold that many.
    const unsigned long total = 3 * knotCount - 2;
    m_context->SetStrokeColor(color);
    m_context->BeginPath();
    m_context->MoveToPoint(points[0].x + 0.5, points[0].y + 0.5);
    for (unsigned long i = 1; i < total; i += 3)
        m_context->AddCurveToPoint(points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, points[i + 2].x,
                                   points[i + 2].y);
    m_context->StrokePath();
}

void CageGraf::BuildSmoothedLinePoints(const Vector2i* points, unsigned long count, Vector2i* out)
{
    if (!points || !out || count < 2)
        return;
    // The output needs room for 3 * count - 2 points and must not overlap the input, whose later
    // points are read after the first ones are written.
    unsigned long n = 0;
    out[n++] = points[0];
    for (unsigned long i = 0; i + 1 < count; ++i) {
        const Vector2i& a = points[i];
        const Vector2i& b = points[i + 1];
        // At the ends the missing neighbour is replaced by the point itself, so its vector is zero
        // and the tangent follows the only segment there is.
        const Vector2i& prev = i > 0 ? points[i - 1] : a;
        const Vector2i& next = i + 2 < count ? points[i + 2] : b;
        const Vec2 ab = Weighted(Sub(b, a));
        const Vec2 pa = Weighted(Sub(a, prev));
        const Vec2 nb = Weighted(Sub(next, b));
        const Vec2 t1 = UnitIfLong(Vec2{ab.x + pa.x, ab.y + pa.y});
        const Vec2 t2 = UnitIfLong(Vec2{nb.x + ab.x, nb.y + ab.y});
        // Each control point lies half a segment length from its knot along the tangent. For (0,
        // 0), (30, 0), (60, 0) both control points of the first segment land on (15, 0), and the
        // line stays straight.
        const float length = Length(Sub(a, b));
        out[n++] = Vector2i(a.x + static_cast<int32_t>(t1.x * length * 0.5f + 0.5f),
                            a.y + static_cast<int32_t>(t1.y * length * 0.5f + 0.5f));
        out[n++] = Vector2i(b.x - static_cast<int32_t>(t2.x * length * 0.5f + 0.5f),
                            b.y - static_cast<int32_t>(t2.y * length * 0.5f + 0.5f));
        out[n++] = b;
    }
}

void CageGraf::PaintSmoothedLine(const Vector2i* points, unsigned long count, const CXColor& color)
{
    // The count is checked before the size is computed: for 0 the unsigned 3 * count - 2 would
    // wrap round to a huge number.
    if (!points || count < 2)
        return;
    std::vector<Vector2i> bezier(3 * count - 2);
    BuildSmoothedLinePoints(points, count, bezier.data());
    PaintBezierLine(bezier.data(), count, color);
}

void CageGraf::FillGradient(const Vector2f& start, const Vector2f& end, const std::map<float, CXColor>& stops)
{
    if (!m_context || stops.empty())
        return;
    std::vector<CageGradientStop> list;
    // The map iterates by ascending key, so the stops reach the context in order of position.
    list.reserve(stops.size());
    for (const auto& stop : stops)
        list.push_back(CageGradientStop{static_cast<double>(stop.first), stop.second});
    m_context->DrawLinearGradient(start.x, start.y, end.x, end.y, list.data(), list.size());
}

void CageGraf::PaintRegion(const CageRegion& region, const CXColor& color) { FillRegionWithColor(region, color); }

CXColor CageGraf::GetColor(ColorEnum color)
{
    const CXColor black(0, 0, 0, 1);
    const CXColor white(1, 1, 1, 1);
    // Some numbers have fixed colours, while the others are asked of the platform on every call
    // and not cached, so they follow its current answer.
    switch (static_cast<int32_t>(color)) {
    case 0: return CXColor(0.95f, 0.95f, 0.95f, 1);
    case 1:
    case 3:
    case 8:
    case 14: return black;
    case 2:
    case 11: return white;
    case 4:
    case 5:
    case 6:
    case 7:
    case 9:
    case 10:
    case 12:
    case 13: {
        CXColor platform;
        (void)CocoaGetColor(color, platform); // white when the platform cannot answer
        return platform;
    }
    default:
        // An unknown number is reported and drawn in black, so the caller always gets an opaque
        // colour here.
        CXDebugPrint("CageGraf::GetColor> unknown colorEnum=%d", static_cast<int>(color));
        return black;
    }
}
