// Bare QRegion doing the work of our region operations, reachable without a Qt header, for the
// benchmark that measures our regions beside it. Not used by the framework itself.
#pragma once

#include "foundation/Box2.h"

#include <memory>
#include <vector>

class CageRegion;

class CageQtRegionYardstick {
public:
    enum Operation { kUnion, kIntersect, kSubtract, kInset };

    // Two regions, each the union of its boxes, made once up front as a QRegion user would.
    CageQtRegionYardstick(const std::vector<Box2i>& first, const std::vector<Box2i>& second);
    ~CageQtRegionYardstick();
    CageQtRegionYardstick(const CageQtRegionYardstick&) = delete;
    CageQtRegionYardstick& operator=(const CageQtRegionYardstick&) = delete;

    // One operation, kept as the result: the union of the first boxes made again, the intersection or
    // the difference of the two regions, or the first region inset by (2, 2). QRegion has no inset, so
    // that one is the erosion a QRegion user would write: across, then down, the region intersected
    // with copies of itself shifted so that five neighbouring pixels must be inside (three
    // intersections per axis).
    void Run(Operation operation);
    // Whether our region covers exactly the last result.
    bool SameAsResult(const CageRegion& ours) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
