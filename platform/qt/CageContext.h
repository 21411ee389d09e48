// CageContext: the platform graphics context that the drawing context (CageGraf in ui/) paints
// through: a small graphics layer with the conventions of the desktop platform the framework was
// written for, kept here over QPainter so that the drawing algorithms above stay as they are.
//
// Conventions it keeps:
//  - User space starts bottom-left with y growing upwards (the base transformation): a bitmap context
//    maps user (0, 0) to the bottom-left pixel; a view's context does the same over the view. Whoever
//    wants y to grow downwards concatenates {1, 0, 0, -1, 0, height} first.
//  - Graphics state: fill and stroke colour, line width, clip, transformation (CTM), text matrix and
//    blend mode, saved and restored as a stack (SaveGState / RestoreGState).
//  - Glyphs are drawn in a y-up glyph space under the text matrix and the CTM: a glyph at pen
//    position p covers p + outline, transformed by text matrix then CTM.
//  - Images are drawn upright in y-up user space: the top row of the picture at the top (the larger y)
//    of the rectangle.
//  - Without a clip, the clip bounding box is the whole context.
//  - Strokes and fills are antialiased, as on that platform.
//
// Contexts are reference counted (count 1 when made) and used on the main thread only. A bitmap
// context over pixels whose layout QImage has no twin for paints into a temporary image, and copies it
// back into the caller's pixels, converting, when the context dies (or on Flush).
//
// No Qt in this header: the Qt side (a context over a view's QPainter) is in CageContext_qt.h.
#pragma once

#include "foundation/CXColor.h"
#include "foundation/CXReferenceCount.h"
#include "platform/qt/CageFont.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class CageBitmapContext;
class CageShape;
struct CXPlatformImage;

// A 2D affine transformation in the platform's row-vector form: (x, y) maps to
// (a x + c y + tx, b x + d y + ty).
struct CageAffine {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static CageAffine Identity() { return CageAffine(); }
    static CageAffine Make(double a, double b, double c, double d, double tx, double ty)
    {
        CageAffine m;
        m.a = a;
        m.b = b;
        m.c = c;
        m.d = d;
        m.tx = tx;
        m.ty = ty;
        return m;
    }
    // This transformation followed by other.
    CageAffine Then(const CageAffine& o) const
    {
        return Make(a * o.a + b * o.c, a * o.b + b * o.d, c * o.a + d * o.c, c * o.b + d * o.d,
                    tx * o.a + ty * o.c + o.tx, tx * o.b + ty * o.d + o.ty);
    }
    bool operator==(const CageAffine& o) const
    {
        return a == o.a && b == o.b && c == o.c && d == o.d && tx == o.tx && ty == o.ty;
    }
};

struct CageRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// Pixel layouts of caller memory, each a 32-bit word per pixel in host (little-endian) order.
enum class CagePixelLayout {
    // Red in bits 0-7, green 8-15, blue 16-23, alpha 24-31, not premultiplied (bitmap format 0).
    kRGBA,
    // The same, alpha premultiplied.
    kRGBAPremultiplied,
    // Red in bits 24-31, green 16-23, blue 8-15, alpha 0-7, not premultiplied (interface bitmaps).
    kABGR,
    // The same, alpha premultiplied (bitmap contexts over a bitmap's own pixels).
    kABGRPremultiplied,
    // Blue in bits 0-7, green 8-15, red 16-23, bits 24-31 ignored (offscreen buffers).
    kRGB32,
};

// One stop of a linear gradient.
struct CageGradientStop {
    double location = 0;
    CXColor color;
};

class CageContext : public DynamicReferenceCount {
public:
    // A bitmap context over caller memory, which must outlive the context. Null for a null pointer,
    // a zero size, or row bytes shorter than a row.
    static CageContext* CreateBitmapContext(void* pixels, uint32_t width, uint32_t height, uint32_t rowBytes,
                                            CagePixelLayout layout);
    // A context that paints into an offscreen buffer's platform bitmap context (GWBuffer); null for
    // null. The buffer must outlive it.
    static CageContext* CreateForBitmapContext(CageBitmapContext* bitmapContext);

    // The size of the device in pixels (the view or the bitmap).
    int GetDeviceWidth() const;
    int GetDeviceHeight() const;

    // --- Graphics state ---
    void SaveGState();
    // Unbalanced restores are reported and ignored.
    void RestoreGState();
    int GetGStateDepth() const;

    void SetFillColor(const CXColor& color);
    void SetStrokeColor(const CXColor& color);
    CXColor GetFillColor() const;
    CXColor GetStrokeColor() const;
    void SetLineWidth(double width);
    double GetLineWidth() const;
    // 0 is normal (source over); other modes are kept and drawn as normal.
    void SetBlendMode(int mode);
    int GetBlendMode() const;

    void ConcatCTM(const CageAffine& transform);
    void TranslateCTM(double x, double y);
    void ScaleCTM(double x, double y);
    // User space to device space (the device y-down, top-left).
    CageAffine GetCTM() const;
    void SetTextMatrix(const CageAffine& matrix);
    CageAffine GetTextMatrix() const;

    // Intersects the clip with the shape, given in user space.
    void ClipToShape(const CageShape& shape);
    // The bounding box of the clip in user space; the whole context when nothing clips.
    CageRect GetClipBoundingBox() const;

    // --- Painting ---
    void FillRect(const CageRect& rect);
    void StrokeRect(const CageRect& rect);
    // Fills the shape (user space) with the fill colour.
    void FillShape(const CageShape& shape);

    // The current path, in user space, made and used up by one fill or stroke.
    void BeginPath();
    void MoveToPoint(double x, double y);
    void AddLineToPoint(double x, double y);
    void AddCurveToPoint(double c1x, double c1y, double c2x, double c2y, double x, double y);
    void AddRect(const CageRect& rect);
    void FillPath();
    void StrokePath();

    // Draws the glyphs of one font at their pen positions in the fill colour. Glyph 0 is skipped.
    void DrawGlyphs(const CageFont* font, const unsigned short* glyphs, const CagePoint* positions, size_t count);

    // Draws the picture scaled into the rectangle (user space), upright in y-up space.
    void DrawImage(const CageRect& rect, const CXPlatformImage& image);
    // The same for caller pixels (not kept).
    void DrawPixels(const CageRect& rect, const void* pixels, uint32_t width, uint32_t height, uint32_t rowBytes,
                    CagePixelLayout layout);
    // Tiles the picture over the rectangle (user space). The tiles step by the picture's size and are
    // anchored by the pattern matrix, which maps pattern space to the base space of the context (the
    // bottom-left user space it was made with), not to the current user space.
    void FillRectWithPattern(const CageRect& rect, const CXPlatformImage& image, const CageAffine& patternMatrix);
    // Fills the clip with a linear gradient from start to end (user space), extending the first and
    // last colours beyond them. Stops must be in ascending order of location.
    void DrawLinearGradient(double startX, double startY, double endX, double endY, const CageGradientStop* stops,
                            size_t count);

    // Finishes pending painting; a converted bitmap context copies its pixels back.
    void Flush();

    // The internal state (for the Qt side of this folder).
    struct Private;
    Private* GetPrivate() const { return m_private.get(); }

protected:
    explicit CageContext(std::unique_ptr<Private> state);
    ~CageContext() override;

private:
    std::unique_ptr<Private> m_private;
};

// The platform's list and selection colours (row backgrounds, selections, selected text), by the
// drawing context's colour number: 4 and 5 alternating rows, 6 active selection, 7 and 13 inactive
// selection, 9 and 10 selected text, 12 selected-text background. False (and white) for another
// number or when there is no application object to ask.
bool CocoaGetColor(int colorEnum, CXColor& color);

// The font's bounding box height in units of its em ('head' table: yMax - yMin over unitsPerEm);
// false when the font has no outline data to ask (then ascent + descent serve).
bool CageFontGetBoundingBoxHeightPerEm(const CageFont* font, double& heightPerEm);
