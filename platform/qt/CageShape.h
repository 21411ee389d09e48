// CageShape: the platform shape behind a region: an exact set of pixels of the integer plane, made of
// boxes, with the set operations, moves, insets, a point test and a bounding box. Over Qt's QRegion,
// which it hides (a private implementation held in place, no extra allocation).
//
// A shape is a value: every operation answers a new shape and leaves its operands alone; copies share
// the underlying data until one of them is replaced. Pixels are addressed like Box2i: a box covers
// left <= x < right, top <= y < bottom.
//
// Inset and outset are our own (Qt has none): an inset by (dx, dy) keeps the pixels whose whole
// neighbourhood of dx pixels left and right and dy pixels up and down lies in the shape (erosion);
// a negative amount adds every pixel within that distance instead (dilation). On a single box this
// moves the edges by the amounts; on a union of boxes it insets the outline of the union, not each
// box, so boxes that touch stay joined.
//
// Not thread-safe as a whole: a shape belongs to the main thread like every user-interface value.
#pragma once

#include "foundation/Box2.h"
#include "foundation/Vector2.h"

#include <cstdint>
#include <vector>

class CageShape {
public:
    // The empty shape.
    CageShape();
    // The box's pixels (its empty flag is not consulted); an inverted or zero-sized box gives the
    // empty shape, as does one whose width or height does not fit a 32-bit integer.
    explicit CageShape(const Box2i& box);
    CageShape(const CageShape& other);
    CageShape(CageShape&& other) noexcept;
    CageShape& operator=(const CageShape& other);
    CageShape& operator=(CageShape&& other) noexcept;
    ~CageShape();

    bool IsEmpty() const;
    bool Contains(const Vector2i& point) const;
    // The bounding box; all zeros with the empty flag set for the empty shape.
    Box2i GetBounds() const;
    // The shape as non-overlapping boxes, sorted top to bottom, then left to right.
    std::vector<Box2i> GetBoxes() const;

    CageShape Union(const CageShape& other) const;
    CageShape Intersection(const CageShape& other) const;
    CageShape ExclusiveOr(const CageShape& other) const;
    CageShape Difference(const CageShape& other) const;
    CageShape Translated(const Vector2i& offset) const;
    // Edges inwards by offset.x horizontally and offset.y vertically; negative amounts grow it.
    CageShape Inset(const Vector2i& offset) const;

    bool operator==(const CageShape& other) const;
    bool operator!=(const CageShape& other) const { return !(*this == other); }

private:
    friend struct CageShapeAccess;

    // Room for the platform region (one pointer), constructed in place by the implementation.
    alignas(void*) unsigned char m_storage[sizeof(void*)];
};
