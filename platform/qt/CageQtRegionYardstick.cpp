/*
 * Does region arithmetic with Qt's QRegion, as a reference for CageRegion. The constructor turns
 * both box lists into regions, Run stores one operation's result, and SameAsResult compares a
 * CageRegion with the latest result. Run must come first.
 */
#include "platform/qt/CageQtRegionYardstick.h"

#include "platform/qt/CageRegion.h"
#include "platform/qt/CageShapeAccess.h"

#include <QRegion>

namespace {

// QRect takes a width and height: edges 2, 3, 10, 7 become 8 by 4 at (2, 3).
QRect ToRect(const Box2i& b) { return QRect(b.left, b.top, b.right - b.left, b.bottom - b.top); }

QRegion Union(const std::vector<Box2i>& boxes)
{
    QRegion region;
    for (const Box2i& box : boxes)
        region = region.united(ToRect(box));
    return region;
}

QRegion Inset2(const QRegion& region)
{
    QRegion across = region;
    // A pixel stays only if its neighbours up to 2 away are inside: 0..10 becomes 2..8. Steps of 1
    // catch one-pixel gaps.
    for (int d : {-2, -1, 1, 2})
        across = across.intersected(region.translated(d, 0));
    QRegion down = across;
    for (int d : {-2, -1, 1, 2})
        down = down.intersected(across.translated(0, d));
    return down;
}

} // namespace

struct CageQtRegionYardstick::Impl {
    // Kept because kUnion rebuilds from the boxes.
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
