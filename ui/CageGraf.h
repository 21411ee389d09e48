// CageGraf: the one drawing interface of the framework. Custom-drawn controls receive one in their Draw
// call and paint through it: filled and framed boxes, the highlight colour, regions, text in a text
// style, interface bitmaps, images, tiled patterns, lines and Bezier curves, linear gradients and
// fifteen standard colours.
//
// It wraps one platform graphics context (CageContext): a view's context while it draws, an offscreen
// buffer's, or a bitmap context over a CXBitmap's own pixels. Coordinates are integer pixels with the
// origin at the top left and y growing downwards; the drawing context does not flip its platform
// context itself: whoever hands it one has already made y grow downwards (a view concatenates
// {1, 0, 0, -1, 0, view height} first). Text and pictures flip once more locally so that they come out
// upright. A context over a CXBitmap is the exception: its origin is the bottom left of the bitmap.
//
// The platform state (colours, line width, clip, transformation, text matrix, blend mode) lives in the
// platform context. The drawing context saves it once when it is made and restores it once when it
// dies, so nothing set through it outlives it. The clip stack is the platform's stack of saved states:
// PushClipRegion and PopClipRegion must be balanced by the caller.
//
// Without a platform context every drawing operation does nothing, GetClip answers its fallback,
// GetTextDimensions reports and answers a dummy box, and GetColor still answers colours. A null image
// or a bitmap without pixels draws nothing. Nothing throws.
//
// Reference counted (count 1 when made), held through CXAutoReference<CageGraf>; main thread only. A
// context over an offscreen buffer does not keep the buffer's pixels alive: the buffer must outlive it.
#pragma once

#include "foundation/Box2.h"
#include "foundation/CXBase.h"
#include "foundation/CXColor.h"
#include "foundation/CXReferenceCount.h"
#include "foundation/CXString.h"
#include "foundation/Vector2.h"

#include <cstdint>
#include <map>

class CageBitmapContext;
class CageContext;
class CageRegion;
class CXBitmap;
class CXImage;
class CXTextStyle;
class UIBitmap;

class CageGraf : public DynamicReferenceCount {
public:
    // The standard colours of GetColor.
    enum ColorEnum : int32_t {
        kColorControlBackground = 0,       // grey 0.95: background of custom-drawn controls
        kColorBlack = 1,
        kColorWhite = 2,                   // text of selected rows in the tree view
        kColorBlack3 = 3,
        kColorAlternateRow0 = 4,           // platform: first alternating row background
        kColorAlternateRow1 = 5,           // platform: second alternating row background
        kColorSelectionActive = 6,         // platform: selected row, view active with focus
        kColorSelectionInactive = 7,       // platform: selected row otherwise
        kColorBlack8 = 8,
        kColorSelectedText = 9,            // white: selected text in the text view
        kColorSelectedTextAlternate = 10,  // white: the same, second variant
        kColorWhite11 = 11,
        kColorSelectedTextBackground = 12, // platform: HiliteBox, active HiliteRegion
        kColorHiliteInactive = 13,         // platform: inactive HiliteRegion
        kColorBlack14 = 14,
    };

    // Bit 0 of the flags: drawing without interface decoration (controls fill white instead of colour
    // 0; the tree view draws no selection). No other bit has a meaning.
    static constexpr unsigned int kFlagNoDecoration = 0x1;

    // The synthetic italic slant: tan(about 14 degrees), in single precision.
    static constexpr float kSyntheticItalicSkew = 0.24932802f;

    // No platform context: every drawing operation does nothing.
    CageGraf();
    // Over a platform context; retain keeps it alive (one more reference) until this dies. The
    // platform state is saved now and restored when this dies.
    CageGraf(CageContext* context, bool retain, Flags<unsigned int> flags);
    // Over an offscreen buffer's platform context (GWBuffer::GetCGContextRef); null gives no context.
    CageGraf(CageBitmapContext* bufferContext, bool retain, Flags<unsigned int> flags);
    // A bitmap context over the bitmap's own pixels, read as 32-bit words with red in bits 24-31 and
    // premultiplied alpha in 0-7; its origin is the bottom left. No context for a bitmap without
    // pixels or with 16-bit pixels. What is drawn reaches the pixels when this dies.
    explicit CageGraf(CXBitmap& bitmap);
    ~CageGraf() override;

    virtual void PaintBox(const Box2i& box, const CXColor& color);
    // A one-pixel frame covering exactly the outermost pixels of the box.
    virtual void FrameBox(const Box2i& box, const CXColor& color);
    // Fills the box with colour 12.
    virtual void HiliteBox(const Box2i& box);
    // Fills the region with colour 12 when active, else 13.
    virtual void HiliteRegion(const CageRegion& region, bool active);
    // The bounding box of the current clip in the current coordinates (truncated); the fallback box
    // unchanged without a context.
    virtual Box2i GetClip(const Box2i& fallback);
    // Saves the state, clips to the region (in the coordinates before the move), then moves the origin
    // by the offset.
    virtual void PushClipRegion(const CageRegion& region, const Vector2i& offset);
    // Restores the state of the matching push: clip, origin and every colour set since.
    virtual void PopClipRegion();
    // UTF-8 text with its pen position (x, y) on the baseline.
    virtual void DrawText(int x, int y, const CXStringArgument& text, const CXTextStyle& style);
    // left = x, right = x + the summed advances in the style's font (no fallback fonts), top and
    // bottom y -/+ half the font's bounding-box height. Empty text: all 0, flagged empty. The last two
    // integers are not used (callers pass 10000 and 1).
    virtual Box2f GetTextDimensions(const CXStringArgument& text, int x, int y, int unused1, int unused2,
                                    const CXTextStyle& style);
    // The text, or its longest head that fits with "…" appended, never wider than maximumWidth and
    // never cut inside a character; nothing when not even that fits.
    virtual void DrawTextWithMaximumWidth(int x, int y, const CXStringArgument& text, const CXTextStyle& style,
                                          unsigned int maximumWidth);
    // The interface bitmap scaled to fill the box; the colour does not tint it.
    virtual void DrawBitmap(UIBitmap& bitmap, const Box2i& box, const CXColor& color);
    virtual void DrawImage(const CXAutoReference<CXImage>& image, const Box2i& box, const CXColor& color);
    // Tiles the image over the box.
    virtual void DrawPattern(const CXAutoReference<CXImage>& image, const Box2i& box);
    // A line from pixel centre to pixel centre in the current line width.
    virtual void PaintLine(const Vector2i& from, const Vector2i& to, const CXColor& color);
    // knotCount knots and their control points: 3 x knotCount - 2 points (knot, control, control, knot,
    // ...). Nothing for fewer than 2 knots.
    virtual void PaintBezierLine(const Vector2i* points, unsigned long knotCount, const CXColor& color);
    // Fills the clip with a linear gradient from start to end through the stops (by ascending key),
    // extending the end colours. Nothing without stops.
    virtual void FillGradient(const Vector2f& start, const Vector2f& end, const std::map<float, CXColor>& stops);
    virtual void PaintRegion(const CageRegion& region, const CXColor& color);
    // Colours 0 to 14 (see ColorEnum); another value is reported and answers black.
    virtual CXColor GetColor(ColorEnum color);

    // A smooth curve through count knots (nothing for fewer than 2), drawn through PaintBezierLine.
    void PaintSmoothedLine(const Vector2i* points, unsigned long count, const CXColor& color);

    // The platform context (null without one).
    CageContext* GetCGContextRef() const { return m_context; }
    Flags<unsigned int> GetFlags() const { return m_flags; }

    // The Bezier points PaintSmoothedLine hands to PaintBezierLine (3 x count - 2 points; empty for
    // fewer than 2 knots).
    static void BuildSmoothedLinePoints(const Vector2i* points, unsigned long count, Vector2i* out);

private:
    // Fills the region with a colour (nothing for an empty region).
    void FillRegionWithColor(const CageRegion& region, const CXColor& color);

    CageContext* m_context = nullptr;
    bool m_releaseContext = false;
    Flags<unsigned int> m_flags;
};
