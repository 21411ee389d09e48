// CageRegion: the framework's area value: a set of pixels built from integer boxes, combined by
// union, intersection, exclusive or and difference, moved, inset, hit-tested and bounded. Controls
// describe clickable and drawable areas with it, invalidation and clipping take it.
//
// A region shares one reference-counted, immutable internal that holds the shape (CageShape); copying
// a region costs one reference, and every combining operation answers a new region and leaves its
// operands alone. Once an internal is shared its shape never changes. A region without an internal and
// one whose shape is empty are both empty; the combining operations take short cuts on an empty
// operand and then share the other operand's internal rather than making a new shape:
//   Union, ExclusiveOr: this empty -> the other's internal; the other empty -> this one's.
//   Intersect: either empty -> no internal.  Subtract: this empty -> none; the other empty -> this one's.
//
// Main thread only, like the rest of the user interface; the reference count itself is safe to change
// from any thread (CXAutoReference).
#pragma once

#include "foundation/Box2.h"
#include "foundation/CXReferenceCount.h"
#include "foundation/Vector2.h"
#include "platform/qt/CageShape.h"

class CageRegion {
public:
    class CageRegionInternal : public DynamicReferenceCount {
    public:
        explicit CageRegionInternal(CageShape&& shape) : m_shape(std::move(shape)) {}
        const CageShape& GetShape() const { return m_shape; }

    private:
        CageShape m_shape;
    };

    // The empty region (no internal).
    CageRegion() = default;
    // The box's pixels (corner (left, top), right - left wide, bottom - top high); the box's empty flag
    // is not consulted. A box of zero width or height gives an empty region.
    explicit CageRegion(const Box2i& box);
    CageRegion(const CageRegion& other) = default;
    CageRegion& operator=(const CageRegion& other) = default;
    CageRegion(CageRegion&& other) noexcept = default;
    CageRegion& operator=(CageRegion&& other) noexcept = default;
    ~CageRegion() = default;

    // True when there is an internal and its shape is not empty.
    explicit operator bool() const { return !IsEmpty(); }
    bool IsEmpty() const;

    CageRegion Union(const CageRegion& other) const;
    CageRegion Intersect(const CageRegion& other) const;
    CageRegion ExclusiveOr(const CageRegion& other) const;
    // This region without the other.
    CageRegion Subtract(const CageRegion& other) const;
    CageRegion Translate(const Vector2i& offset) const;
    // Edges inwards by offset.x horizontally and offset.y vertically; negative amounts grow it (see
    // CageShape::Inset for what that means on a union of boxes).
    CageRegion Inset(const Vector2i& offset) const;

    // False for a region without an internal.
    bool Contains(const Vector2i& point) const;
    // Truncated bounds; the empty flag set when they cover nothing; all zeros and flagged for a region
    // without an internal.
    Box2i GetBounds() const;

    // The platform shape, for painting, clipping and drag outlines. Never null: a region without an
    // internal makes and keeps one with an empty shape (it stays empty). Belongs to the region.
    const CageShape* GetHIShapeRef() const;

    // The internal this region shares (null when it has none); for tests of sharing and for callers
    // that cache by identity.
    const CageRegionInternal* GetInternal() const { return m_internal.Get(); }

private:
    explicit CageRegion(CageShape&& shape);
    static CageRegion Sharing(const CageRegion& other) { return other; }

    mutable CXAutoReference<CageRegionInternal, DynamicReferenceCount> m_internal;
};
