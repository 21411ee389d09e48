// Box2i and Box2f: axis-aligned boxes of the user interface, left, top, right, bottom with the origin at
// the top left and y growing downwards. Right and bottom are exclusive: a box (0, 0, 10, 10) covers the
// pixels 0..9 in both directions.
//
// Besides the four edges a box carries a flag byte that marks it empty. The flag is separate from the
// edges on purpose: a box can be flagged empty yet hold edges (callers keep them), and a box of zero width
// made from a position and a size has the flag clear. The default box is all zeros with the flag set;
// boxes made from edges have it clear. Equality includes the flag.
//
// Plain records: copied by value, no lock, no Qt. Box2f lays out like Box2i with 32-bit floats.
#pragma once

#include <cstdint>

#include "Vector2.h"

// The shared body of both boxes; Derived is the box itself so that factories answer the right type and
// the boxes stay distinct structs (forward-declarable as `struct Box2i`).
template <typename T, typename VectorT, typename Derived>
struct Box2Base {
    T left = 0;
    T top = 0;
    T right = 0;
    T bottom = 0;
    uint8_t empty = 1;  // non-zero: the box is flagged empty

    constexpr Box2Base() = default;
    constexpr Box2Base(T l, T t, T r, T b) : left(l), top(t), right(r), bottom(b), empty(0) {}

    // A box of the given position and size; the flag is clear even for a zero size.
    static constexpr Derived FromPositionSize(T x, T y, T width, T height)
    {
        return Derived(x, y, x + width, y + height);
    }

    // The empty box: all zeros, flag set (what a default-constructed box is).
    static constexpr Derived Empty() { return Derived(); }

    constexpr T Width() const { return right - left; }
    constexpr T Height() const { return bottom - top; }
    constexpr VectorT TopLeft() const { return VectorT(left, top); }
    constexpr VectorT BottomRight() const { return VectorT(right, bottom); }

    constexpr bool IsFlaggedEmpty() const { return empty != 0; }
    // Flagged empty, or covering no area (inverted or zero-sized).
    constexpr bool IsEmpty() const { return empty != 0 || !(left < right) || !(top < bottom); }

    constexpr void SetEmpty()
    {
        left = top = right = bottom = 0;
        empty = 1;
    }
    constexpr void Set(T l, T t, T r, T b)
    {
        left = l;
        top = t;
        right = r;
        bottom = b;
        empty = 0;
    }

    // Whether the point lies inside (left <= x < right, top <= y < bottom); never for a flagged box.
    constexpr bool Contains(const VectorT& p) const
    {
        return empty == 0 && left <= p.x && p.x < right && top <= p.y && p.y < bottom;
    }

    constexpr void Offset(T dx, T dy)
    {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }

    constexpr bool operator==(const Box2Base& o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom && empty == o.empty;
    }
    constexpr bool operator!=(const Box2Base& o) const { return !(*this == o); }
};

struct Box2i : Box2Base<int32_t, Vector2i, Box2i> {
    using Box2Base::Box2Base;
};

struct Box2f : Box2Base<float, Vector2f, Box2f> {
    using Box2Base::Box2Base;
};

static_assert(sizeof(Box2i) == 20 && sizeof(Box2f) == 20, "four 4-byte edges, the flag byte, padding");
