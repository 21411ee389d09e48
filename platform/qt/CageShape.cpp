#include "platform/qt/CageShape.h"

#include "platform/qt/CageShapeAccess.h"

#include <QRect>

#include <cstdint>
#include <limits>

static_assert(sizeof(QRegion) == sizeof(void*) && alignof(QRegion) <= alignof(void*),
              "CageShape holds the region in place");

namespace {

using Access = CageShapeAccess;

// A Box2i as a QRect, or an empty rectangle when it covers nothing or its size leaves the integers.
QRect ToRect(const Box2i& box)
{
    const int64_t width = static_cast<int64_t>(box.right) - box.left;
    const int64_t height = static_cast<int64_t>(box.bottom) - box.top;
    if (width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() ||
        height > std::numeric_limits<int>::max())
        return QRect();
    return QRect(box.left, box.top, static_cast<int>(width), static_cast<int>(height));
}

// Pixels p with p, p + 1, ..., p + n - 1 (along the axis) all in the region (erode), or any of them
// (dilate), built by doubling: A(2k) = A(k) and (or) A(k) moved back by k, so a run of n costs about
// 2 log2(n) intersections (unions).
QRegion CombineRun(const QRegion& region, int n, bool horizontal, bool erode)
{
    auto back = [horizontal](const QRegion& r, int k) { return horizontal ? r.translated(-k, 0) : r.translated(0, -k); };
    auto combine = [erode](const QRegion& a, const QRegion& b) { return erode ? a.intersected(b) : a.united(b); };
    QRegion result;       // A(done)
    bool haveResult = false;
    int done = 0;
    QRegion power = region;  // A(step)
    int step = 1;
    while (n > 0) {
        if (n & 1) {
            if (!haveResult) {
                result = power;
                haveResult = true;
            } else {
                result = combine(result, back(power, done));
            }
            done += step;
        }
        n >>= 1;
        if (n > 0) {
            power = combine(power, back(power, step));
            step *= 2;
        }
        // Nothing is left to erode once the result is empty.
        if (erode && haveResult && result.isEmpty())
            break;
    }
    return result;
}

// Insets along one axis by amount (negative grows): the run of 2|amount| + 1 pixels centred on each
// pixel must lie in the region (inset) or touch it (grow).
QRegion InsetAxis(const QRegion& region, int amount, bool horizontal)
{
    if (amount == 0 || region.isEmpty())
        return region;
    // A run longer than the region can hold empties it at once, and keeps the doubling in range.
    const QRect bounds = region.boundingRect();
    const int64_t extent = horizontal ? bounds.width() : bounds.height();
    const int64_t magnitude = amount < 0 ? -static_cast<int64_t>(amount) : amount;
    if (amount > 0 && 2 * magnitude + 1 > extent)
        return QRegion();
    const int64_t run64 = 2 * magnitude + 1;
    if (run64 > std::numeric_limits<int>::max() / 2)
        return amount > 0 ? QRegion() : region;  // out of the coordinate range: nothing sensible to grow
    const int run = static_cast<int>(run64);
    const int centre = static_cast<int>(magnitude);
    // The runs start at p; moving forwards by the half-width centres them on p.
    QRegion moved = CombineRun(region, run, horizontal, amount > 0);
    return horizontal ? moved.translated(centre, 0) : moved.translated(0, centre);
}

} // namespace

CageShape::CageShape() { new (m_storage) QRegion(); }

CageShape::CageShape(const Box2i& box)
{
    const QRect rect = ToRect(box);
    if (rect.isEmpty())
        new (m_storage) QRegion();
    else
        new (m_storage) QRegion(rect);
}

CageShape::CageShape(const CageShape& other) { new (m_storage) QRegion(Access::Region(other)); }

CageShape::CageShape(CageShape&& other) noexcept { new (m_storage) QRegion(std::move(Access::Region(other))); }

CageShape& CageShape::operator=(const CageShape& other)
{
    Access::Region(*this) = Access::Region(other);
    return *this;
}

CageShape& CageShape::operator=(CageShape&& other) noexcept
{
    Access::Region(*this) = std::move(Access::Region(other));
    return *this;
}

CageShape::~CageShape() { Access::Region(*this).~QRegion(); }

bool CageShape::IsEmpty() const { return Access::Region(*this).isEmpty(); }

bool CageShape::Contains(const Vector2i& point) const { return Access::Region(*this).contains(QPoint(point.x, point.y)); }

Box2i CageShape::GetBounds() const
{
    const QRegion& region = Access::Region(*this);
    if (region.isEmpty())
        return Box2i();
    const QRect r = region.boundingRect();
    Box2i box(r.x(), r.y(), r.x() + r.width(), r.y() + r.height());
    if (box.left >= box.right || box.top >= box.bottom)
        box.empty = 1;
    return box;
}

std::vector<Box2i> CageShape::GetBoxes() const
{
    std::vector<Box2i> boxes;
    const QRegion& region = Access::Region(*this);
    boxes.reserve(static_cast<size_t>(region.rectCount()));
    for (const QRect& r : region)
        boxes.push_back(Box2i(r.x(), r.y(), r.x() + r.width(), r.y() + r.height()));
    return boxes;
}

CageShape CageShape::Union(const CageShape& other) const
{
    return Access::FromRegion(Access::Region(*this).united(Access::Region(other)));
}

CageShape CageShape::Intersection(const CageShape& other) const
{
    return Access::FromRegion(Access::Region(*this).intersected(Access::Region(other)));
}

CageShape CageShape::ExclusiveOr(const CageShape& other) const
{
    return Access::FromRegion(Access::Region(*this).xored(Access::Region(other)));
}

CageShape CageShape::Difference(const CageShape& other) const
{
    return Access::FromRegion(Access::Region(*this).subtracted(Access::Region(other)));
}

CageShape CageShape::Translated(const Vector2i& offset) const
{
    return Access::FromRegion(Access::Region(*this).translated(offset.x, offset.y));
}

CageShape CageShape::Inset(const Vector2i& offset) const
{
    // The square neighbourhood is a horizontal run followed by a vertical one, so the two axes are
    // done one after the other; with one amount negative and one positive the order does not matter
    // for boxes, and for other shapes it is a fixed, documented choice (horizontal first).
    QRegion region = InsetAxis(Access::Region(*this), offset.x, true);
    region = InsetAxis(region, offset.y, false);
    return Access::FromRegion(std::move(region));
}

bool CageShape::operator==(const CageShape& other) const { return Access::Region(*this) == Access::Region(other); }
