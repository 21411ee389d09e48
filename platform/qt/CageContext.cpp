#include "platform/qt/CageContext_qt.h"

#include "foundation/CXDebug.h"
#include "platform/qt/CXPlatformImage_qt.h"
#include "platform/qt/CageBitmapContext_qt.h"
#include "platform/qt/CageFont_qt.h"
#include "platform/qt/CageShapeAccess.h"

#include <QBrush>
#include <QColor>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPaintDevice>
#include <QPainterPath>
#include <QPalette>
#include <QPen>
#include <QRegion>
#include <QTransform>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

float Clamp01(float v) { return v > 0 ? (v < 1 ? v : 1.0f) : 0.0f; } // NaN goes to 0

QColor ToQColor(const CXColor& c)
{
    return QColor::fromRgbF(Clamp01(c.red), Clamp01(c.green), Clamp01(c.blue), Clamp01(c.alpha));
}

QTransform ToQTransform(const CageAffine& m) { return QTransform(m.a, m.b, m.c, m.d, m.tx, m.ty); }
CageAffine FromQTransform(const QTransform& t)
{
    return CageAffine::Make(t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy());
}

inline uint32_t RotateLeft8(uint32_t v) { return (v << 8) | (v >> 24); }

} // namespace

struct CageContext::Private {
    struct State {
        QTransform ctm;
        QTransform textMatrix;
        QColor fill = QColor(0, 0, 0);
        QColor stroke = QColor(0, 0, 0);
        CXColor fillColor{0, 0, 0, 1};
        CXColor strokeColor{0, 0, 0, 1};
        double lineWidth = 1;
        int blendMode = 0;
        bool hasClip = false;
        // In device pixels.
        QRegion clip;
    };

    // The painting target: a painter of our own over an image, or a view's painter lent to us.
    QPainter ownPainter;
    QPainter* painter = nullptr;
    bool borrowedPainter = false;
    // The image painted into: our own, or an offscreen buffer's (never copied: a second reference to
    // an image's data makes the painter detach it, and the painting would miss the buffer's pixels).
    QImage image;
    QImage* target = &image;
    int width = 0;
    int height = 0;

    // A converted bitmap context: the caller's memory that the image is copied back into.
    void* callerPixels = nullptr;
    uint32_t callerRowBytes = 0;
    bool converted = false;

    State state;
    std::vector<State> stack;

    // What the painter was last given, so that runs of calls set nothing twice.
    QTransform appliedTransform;
    bool clipDirty = true;
    QPainterPath path;

    bool Active() const { return painter && painter->isActive(); }

    void BeginOnImage()
    {
        painter = &ownPainter;
        if (!ownPainter.begin(target)) {
            painter = nullptr;
            return;
        }
        Prepare();
    }

    void Prepare()
    {
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter->setRenderHint(QPainter::TextAntialiasing, true);
        painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
        // The base transformation: user space bottom-left, y up.
        state.ctm = QTransform(1, 0, 0, -1, 0, height);
        appliedTransform = painter->worldTransform();
        clipDirty = true;
    }

    void SyncClip()
    {
        if (!clipDirty)
            return;
        clipDirty = false;
        if (!state.hasClip) {
            painter->setClipping(false);
            return;
        }
        // A region clip is taken in the painter's current coordinates: give it in device pixels.
        if (!appliedTransform.isIdentity()) {
            appliedTransform = QTransform();
            painter->setWorldTransform(appliedTransform);
        }
        painter->setClipRegion(state.clip);
    }

    // Makes the painter draw in the given transformation under the current clip; false when there is
    // nothing to draw into.
    bool Sync(const QTransform& transform)
    {
        if (!Active())
            return false;
        SyncClip();
        if (transform != appliedTransform) {
            appliedTransform = transform;
            painter->setWorldTransform(transform);
        }
        return true;
    }
    bool Sync() { return Sync(state.ctm); }

    // True when the device has a fractional pixel ratio (1.25, 1.5): there the edges of whole units
    // fall inside device pixels. At whole ratios drawing keeps its sub-pixel coverage, which a
    // deliberate half-unit offset asks for.
    bool FractionalScale() const
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        return ratio != std::round(ratio);
    }

    // The rectangle of user space with its edges moved to the nearest device pixels (after Sync), so
    // that a picture drawn into it is not blurred or cut at half pixels at a fractional scale; the
    // rectangle as given under a rotation or shear, or when it would round away.
    QRectF AlignedToDevice(const QRectF& box) const
    {
        QRectF aligned;
        return SnappedToDevice(box, aligned) ? aligned : box;
    }

    // `box` with its edges moved to the nearest device pixels at a fractional scale, in `snapped`; false
    // at a whole scale, under a rotation or shear, or for a rectangle that would round away.
    bool SnappedToDevice(const QRectF& box, QRectF& snapped) const
    {
        const QTransform device = painter->deviceTransform();
        if (!FractionalScale() || device.type() > QTransform::TxScale)
            return false;
        const QRectF mapped = device.mapRect(box);
        const QRectF rounded(QPointF(std::round(mapped.left()), std::round(mapped.top())),
                             QPointF(std::round(mapped.right()), std::round(mapped.bottom())));
        bool invertible = false;
        const QTransform back = device.inverted(&invertible);
        if (rounded.isEmpty() || !invertible)
            return false;
        snapped = back.mapRect(rounded);
        return true;
    }

    // The rectangle a picture goes into, on whole device pixels.
    CageRect AlignedPictureRect(const CageRect& rect)
    {
        if (!Sync())
            return rect;
        const QRectF box = AlignedToDevice(QRectF(rect.x, rect.y, rect.width, rect.height).normalized());
        return CageRect{box.x(), box.y(), box.width(), box.height()};
    }

    // Fills an upright rectangle on whole device pixels at a fractional scale, after Sync. At 1.5 an
    // edge that falls inside a pixel would be antialiased: two fills that meet there each cover it in
    // part, and the background shows through as a thin seam; a frame's edge comes out as a faint line.
    // Edges are rounded to the nearest device pixel instead, so that neighbours meet exactly. False,
    // with nothing drawn, under a rotation or shear, or for a rectangle that would round away.
    bool FillAligned(const QRectF& box, const QBrush& brush)
    {
        QRectF snapped;
        if (!SnappedToDevice(box, snapped))
            return false;
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->fillRect(snapped, brush);
        painter->setRenderHint(QPainter::Antialiasing, true);
        return true;
    }

    QPen Pen() const
    {
        QPen pen(state.stroke);
        pen.setWidthF(state.lineWidth);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        pen.setMiterLimit(10);
        return pen;
    }

    void CopyBack()
    {
        if (!converted || !callerPixels)
            return;
        for (int y = 0; y < height; ++y) {
            const auto* source = reinterpret_cast<const uint32_t*>(target->constScanLine(y));
            auto* target = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(callerPixels) +
                                                       static_cast<size_t>(y) * callerRowBytes);
            for (int x = 0; x < width; ++x)
                target[x] = RotateLeft8(source[x]);
        }
    }
};

CageContext::CageContext(std::unique_ptr<Private> state) : m_private(std::move(state)) {}

CageContext::~CageContext()
{
    Private& p = *m_private;
    if (p.borrowedPainter) {
        if (p.painter && p.painter->isActive())
            p.painter->restore();
    } else if (p.ownPainter.isActive()) {
        p.ownPainter.end();
    }
    p.CopyBack();
}

CageContext* CageContext::CreateBitmapContext(void* pixels, uint32_t width, uint32_t height, uint32_t rowBytes,
                                              CagePixelLayout layout)
{
    auto p = std::make_unique<Private>();
    bool converted = false;
    QImage image = CageWrapPixels(pixels, width, height, rowBytes, layout, converted);
    if (image.isNull())
        return nullptr;
    if (!converted) {
        // Over the caller's memory itself: a writable image (the wrapper made a read-only one).
        QImage::Format format = image.format();
        image = QImage(static_cast<uchar*>(pixels), static_cast<int>(width), static_cast<int>(height),
                       static_cast<qsizetype>(rowBytes), format);
    }
    p->image = std::move(image);
    p->width = static_cast<int>(width);
    p->height = static_cast<int>(height);
    p->converted = converted;
    p->callerPixels = pixels;
    p->callerRowBytes = rowBytes;
    p->BeginOnImage();
    if (!p->painter)
        return nullptr;
    return new CageContext(std::move(p));
}

CageContext* CageContext::CreateForBitmapContext(CageBitmapContext* bitmapContext)
{
    if (!bitmapContext || bitmapContext->GetImage().isNull())
        return nullptr;
    auto p = std::make_unique<Private>();
    p->target = &bitmapContext->GetImage();
    p->width = p->target->width();
    p->height = p->target->height();
    p->BeginOnImage();
    if (!p->painter)
        return nullptr;
    return new CageContext(std::move(p));
}

CageContext* CageContextCreateForPainter(QPainter* painter, int width, int height)
{
    if (!painter || !painter->isActive())
        return nullptr;
    struct Maker : CageContext {
        explicit Maker(std::unique_ptr<Private> p) : CageContext(std::move(p)) {}
    };
    auto p = std::make_unique<CageContext::Private>();
    p->painter = painter;
    p->borrowedPainter = true;
    p->width = width;
    p->height = height;
    painter->save();
    p->Prepare();
    return new Maker(std::move(p));
}

int CageContext::GetDeviceWidth() const { return m_private->width; }
int CageContext::GetDeviceHeight() const { return m_private->height; }

void CageContext::SaveGState() { m_private->stack.push_back(m_private->state); }

void CageContext::RestoreGState()
{
    Private& p = *m_private;
    if (p.stack.empty()) {
        CXDebugBreak("CageContext::RestoreGState> no saved state");
        return;
    }
    const bool hadClip = p.state.hasClip;
    p.state = std::move(p.stack.back());
    p.stack.pop_back();
    if (hadClip || p.state.hasClip)
        p.clipDirty = true;
}

int CageContext::GetGStateDepth() const { return static_cast<int>(m_private->stack.size()); }

void CageContext::SetFillColor(const CXColor& color)
{
    m_private->state.fillColor = color;
    m_private->state.fill = ToQColor(color);
}
void CageContext::SetStrokeColor(const CXColor& color)
{
    m_private->state.strokeColor = color;
    m_private->state.stroke = ToQColor(color);
}
CXColor CageContext::GetFillColor() const { return m_private->state.fillColor; }
CXColor CageContext::GetStrokeColor() const { return m_private->state.strokeColor; }
void CageContext::SetLineWidth(double width) { m_private->state.lineWidth = width; }
double CageContext::GetLineWidth() const { return m_private->state.lineWidth; }
void CageContext::SetBlendMode(int mode) { m_private->state.blendMode = mode; }
int CageContext::GetBlendMode() const { return m_private->state.blendMode; }

void CageContext::ConcatCTM(const CageAffine& transform)
{
    m_private->state.ctm = ToQTransform(transform) * m_private->state.ctm;
}
void CageContext::TranslateCTM(double x, double y) { m_private->state.ctm = QTransform::fromTranslate(x, y) * m_private->state.ctm; }
void CageContext::ScaleCTM(double x, double y) { m_private->state.ctm = QTransform::fromScale(x, y) * m_private->state.ctm; }
CageAffine CageContext::GetCTM() const { return FromQTransform(m_private->state.ctm); }
void CageContext::SetTextMatrix(const CageAffine& matrix) { m_private->state.textMatrix = ToQTransform(matrix); }
CageAffine CageContext::GetTextMatrix() const { return FromQTransform(m_private->state.textMatrix); }

void CageContext::ClipToShape(const CageShape& shape)
{
    Private& p = *m_private;
    QRegion device = p.state.ctm.map(CageShapeAccess::Region(shape));
    p.state.clip = p.state.hasClip ? p.state.clip.intersected(device) : device;
    p.state.hasClip = true;
    p.clipDirty = true;
}

CageRect CageContext::GetClipBoundingBox() const
{
    const Private& p = *m_private;
    QRect device = p.state.hasClip ? p.state.clip.boundingRect() : QRect(0, 0, p.width, p.height);
    bool invertible = false;
    QTransform inverse = p.state.ctm.inverted(&invertible);
    if (!invertible || (p.state.hasClip && p.state.clip.isEmpty()))
        return CageRect();
    QRectF user = inverse.mapRect(QRectF(device));
    return CageRect{user.x(), user.y(), user.width(), user.height()};
}

void CageContext::FillRect(const CageRect& rect)
{
    Private& p = *m_private;
    if (!p.Sync())
        return;
    const QRectF box = QRectF(rect.x, rect.y, rect.width, rect.height).normalized();
    if (!p.FillAligned(box, p.state.fill))
        p.painter->fillRect(box, p.state.fill);
}

void CageContext::StrokeRect(const CageRect& rect)
{
    Private& p = *m_private;
    if (!p.Sync())
        return;
    // The stroke of a rectangle with mitred corners is the band between the rectangle grown and shrunk
    // by half the line width; filled as such, since Qt strokes thin pens without joins (the corner
    // pixels of a one-pixel frame would come out half covered).
    const QRectF box = QRectF(rect.x, rect.y, rect.width, rect.height).normalized();
    const double half = p.state.lineWidth / 2;
    QPainterPath band;
    band.setFillRule(Qt::OddEvenFill);
    band.addRect(box.adjusted(-half, -half, half, half));
    if (box.width() > 2 * half && box.height() > 2 * half)
        band.addRect(box.adjusted(half, half, -half, -half));
    p.painter->fillPath(band, p.state.stroke);
}

void CageContext::FillShape(const CageShape& shape)
{
    Private& p = *m_private;
    if (!p.Sync())
        return;
    for (const QRect& rect : CageShapeAccess::Region(shape))
        if (!p.FillAligned(rect, p.state.fill))
            p.painter->fillRect(rect, p.state.fill);
}

// clear() keeps the path's storage, so that a run of lines allocates nothing per line.
void CageContext::BeginPath() { m_private->path.clear(); }
void CageContext::MoveToPoint(double x, double y) { m_private->path.moveTo(x, y); }
void CageContext::AddLineToPoint(double x, double y) { m_private->path.lineTo(x, y); }
void CageContext::AddCurveToPoint(double c1x, double c1y, double c2x, double c2y, double x, double y)
{
    m_private->path.cubicTo(c1x, c1y, c2x, c2y, x, y);
}
void CageContext::AddRect(const CageRect& rect)
{
    m_private->path.addRect(QRectF(rect.x, rect.y, rect.width, rect.height));
}

void CageContext::FillPath()
{
    Private& p = *m_private;
    p.path.setFillRule(Qt::WindingFill);
    if (p.Sync())
        p.painter->fillPath(p.path, p.state.fill);
    p.path.clear();
}

void CageContext::StrokePath()
{
    Private& p = *m_private;
    if (p.Sync()) {
        if (p.path.elementCount() == 2 && p.path.elementAt(0).isMoveTo() && p.path.elementAt(1).isLineTo()) {
            // One straight segment, the common case: Qt's line drawing, the same stroke without the
            // general path machinery.
            p.painter->setPen(p.Pen());
            p.painter->drawLine(QPointF(p.path.elementAt(0)), QPointF(p.path.elementAt(1)));
        } else {
            p.painter->strokePath(p.path, p.Pen());
        }
    }
    p.path.clear();
}

void CageContext::DrawGlyphs(const CageFont* font, const unsigned short* glyphs, const CagePoint* positions,
                             size_t count)
{
    Private& p = *m_private;
    if (!font || !glyphs || !positions || count == 0 || !p.Active())
        return;
    const QRawFont* raw = CageFontRawFont(font);
    if (!raw)
        return;
    QList<quint32> indexes;
    QList<QPointF> points;
    indexes.reserve(static_cast<qsizetype>(count));
    points.reserve(static_cast<qsizetype>(count));
    for (size_t i = 0; i < count; ++i) {
        if (glyphs[i] == 0)
            continue;
        indexes.append(glyphs[i]);
        // Glyph space is y-up; Qt lays glyphs out y-down, so positions and outlines flip once here and
        // once more in the transformation below.
        points.append(QPointF(positions[i].x, -positions[i].y));
    }
    if (indexes.isEmpty())
        return;
    QGlyphRun run;
    run.setRawFont(*raw);
    run.setGlyphIndexes(indexes);
    run.setPositions(points);
    if (!p.Sync(QTransform(1, 0, 0, -1, 0, 0) * p.state.textMatrix * p.state.ctm))
        return;
    p.painter->setPen(p.state.fill);
    p.painter->drawGlyphRun(QPointF(0, 0), run);
}

namespace {

// Image pixels (y down) to user space: the picture fills the rectangle upright in y-up space.
QTransform PictureTransform(const CageRect& rect, int width, int height)
{
    return QTransform(rect.width / width, 0, 0, -rect.height / height, rect.x, rect.y + rect.height);
}

} // namespace

void CageContext::DrawImage(const CageRect& given, const CXPlatformImage& image)
{
    Private& p = *m_private;
    const QImage& picture = CXPlatformImageGetQImage(image);
    const CageRect rect = p.AlignedPictureRect(given);
    if (picture.isNull() || !p.Sync(PictureTransform(rect, picture.width(), picture.height()) * p.state.ctm))
        return;
    const QRectF whole(0, 0, picture.width(), picture.height());
    p.painter->drawImage(whole, picture, whole);
}

void CageContext::DrawPixels(const CageRect& given, const void* pixels, uint32_t width, uint32_t height,
                             uint32_t rowBytes, CagePixelLayout layout)
{
    Private& p = *m_private;
    const CageRect rect = p.AlignedPictureRect(given);
    bool converted = false;
    QImage picture = CageWrapPixels(pixels, width, height, rowBytes, layout, converted);
    if (picture.isNull() || !p.Sync(PictureTransform(rect, picture.width(), picture.height()) * p.state.ctm))
        return;
    const QRectF whole(0, 0, picture.width(), picture.height());
    p.painter->drawImage(whole, picture, whole);
}

void CageContext::FillRectWithPattern(const CageRect& rect, const CXPlatformImage& image,
                                      const CageAffine& patternMatrix)
{
    Private& p = *m_private;
    const QImage& picture = CXPlatformImageGetQImage(image);
    if (picture.isNull() || !p.Sync())
        return;
    // Texture pixels (y down) -> pattern space (y up, the picture in (0, 0, W, H)) -> base space (the
    // pattern matrix) -> device (the base transformation), whatever the current user space is.
    const QTransform base(1, 0, 0, -1, 0, p.height);
    const QTransform textureToDevice =
        QTransform(1, 0, 0, -1, 0, picture.height()) * ToQTransform(patternMatrix) * base;
    bool invertible = false;
    const QTransform deviceToUser = p.state.ctm.inverted(&invertible);
    if (!invertible)
        return;
    QImage texture = picture;
    texture.setDevicePixelRatio(1);
    QBrush brush(texture);
    brush.setTransform(textureToDevice * deviceToUser);
    p.painter->fillRect(QRectF(rect.x, rect.y, rect.width, rect.height).normalized(), brush);
}

void CageContext::DrawLinearGradient(double startX, double startY, double endX, double endY,
                                     const CageGradientStop* stops, size_t count)
{
    Private& p = *m_private;
    if (!stops || count == 0 || !p.Sync())
        return;
    QLinearGradient gradient(startX, startY, endX, endY);
    gradient.setSpread(QGradient::PadSpread);
    QGradientStops list;
    for (size_t i = 0; i < count; ++i) {
        double at = stops[i].location;
        at = at > 0 ? (at < 1 ? at : 1.0) : 0.0;
        list.append(QGradientStop(at, ToQColor(stops[i].color)));
    }
    gradient.setStops(list);
    CageRect clip = GetClipBoundingBox();
    p.painter->fillRect(QRectF(clip.x, clip.y, clip.width, clip.height), QBrush(gradient));
}

void CageContext::Flush() { m_private->CopyBack(); }

bool CocoaGetColor(int colorEnum, CXColor& color)
{
    color = CXColor(1, 1, 1, 1);
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const QPalette palette = QGuiApplication::palette();
    QColor chosen;
    switch (colorEnum) {
    case 4: chosen = palette.color(QPalette::Active, QPalette::Base); break;
    case 5: chosen = palette.color(QPalette::Active, QPalette::AlternateBase); break;
    case 6: chosen = palette.color(QPalette::Active, QPalette::Highlight); break;
    case 7:
    case 13: {
        // An inactive selection is grey: the inactive highlight when the palette has a distinct one,
        // else the palette's mid-light grey.
        QColor inactive = palette.color(QPalette::Inactive, QPalette::Highlight);
        chosen = inactive != palette.color(QPalette::Active, QPalette::Highlight)
                     ? inactive
                     : palette.color(QPalette::Active, QPalette::Midlight).darker(110);
        break;
    }
    case 9:
    case 10: chosen = Qt::white; break;
    case 12: {
        // Selected text sits on a light tint of the highlight, so that text in its own colour stays
        // readable.
        QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
        chosen = QColor::fromRgbF((highlight.redF() + 2) / 3, (highlight.greenF() + 2) / 3,
                                  (highlight.blueF() + 2) / 3);
        break;
    }
    default: return false;
    }
    if (!chosen.isValid())
        return false;
    color = CXColor(static_cast<float>(chosen.redF()), static_cast<float>(chosen.greenF()),
                    static_cast<float>(chosen.blueF()), 1.0f);
    return true;
}
