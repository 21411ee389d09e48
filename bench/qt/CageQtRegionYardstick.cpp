#include "bench/qt/CageQtRegionYardstick.h"

#include "platform/qt/CageRegion.h"
#include "platform/qt/CageShapeAccess.h"

#include <QRegion>

namespace {

QRect ToRect(const Box2i& b) { return QRect(b.left, b.top, b.right - b.left, b.bottom - b.top); }

QRegion Union(const std::vector<Box2i>& boxes)
{
    QRegion region;
    for (const Box2i& box : boxes)
        region = region.united(ToRect(box));
    return region;
}

// Erosion by 2 along one axis in three intersections, the fewest a QRegion user needs: a point stays
// when it and its neighbours 1 and 2 away on both sides are inside. translated(d) holds p when p - d
// is inside, so region & region.translated(-1) keeps [p, p + 1], that & its copy translated by 2 keeps
// [p - 2, p + 1], and the region translated by -2 adds p + 2.
QRegion Erode2(const QRegion& region, int dx, int dy)
{
    const QRegion pair = region.intersected(region.translated(-dx, -dy));
    const QRegion four = pair.intersected(pair.translated(2 * dx, 2 * dy));
    return four.intersected(region.translated(-2 * dx, -2 * dy));
}

QRegion Inset2(const QRegion& region) { return Erode2(Erode2(region, 1, 0), 0, 1); }

} // namespace

struct CageQtRegionYardstick::Impl {
    std::vector<Box2i> firstBoxes;
    QRegion first, second, result;
};

CageQtRegionYardstick::CageQtRegionYardstick(const std::vector<Box2i>& first, const std::vector<Box2i>& second)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->firstBoxes = first;
    m_impl->first = Union(first);
    m_impl->second = Union(second);
}

CageQtRegionYardstick::~CageQtRegionYardstick() = default;

void CageQtRegionYardstick::Run(Operation operation)
{
    Impl& m = *m_impl;
    switch (operation) {
    case kUnion:
        m.result = Union(m.firstBoxes);
        break;
    case kIntersect:
        m.result = m.first.intersected(m.second);
        break;
    case kSubtract:
        m.result = m.first.subtracted(m.second);
        break;
    case kInset:
        m.result = Inset2(m.first);
        break;
    }
}

bool CageQtRegionYardstick::SameAsResult(const CageRegion& ours) const
{
    return CageShapeAccess::Region(*const_cast<CageShape*>(ours.GetHIShapeRef())) == m_impl->result;
}
