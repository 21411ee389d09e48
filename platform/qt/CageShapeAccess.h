// CageShapeAccess: the Qt side of a CageShape, for the code of this folder that paints, clips or
// outlines with a shape. It includes Qt and so is private to platform/qt/: nothing above may include it.
#pragma once

#include "platform/qt/CageShape.h"

#include <QRegion>

#include <new>
#include <utility>

struct CageShapeAccess {
    static QRegion& Region(CageShape& shape) { return *std::launder(reinterpret_cast<QRegion*>(shape.m_storage)); }
    static const QRegion& Region(const CageShape& shape)
    {
        return *std::launder(reinterpret_cast<const QRegion*>(shape.m_storage));
    }
    static CageShape FromRegion(QRegion&& region)
    {
        CageShape shape;
        Region(shape) = std::move(region);
        return shape;
    }
};
