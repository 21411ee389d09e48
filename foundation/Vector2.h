// Vector2i and Vector2f: points (or offsets) of two signed 32-bit integers or two single floats,
// x then y. Plain records: copied by value, no invariants, no lock.
#pragma once

#include <cstdint>

struct Vector2i {
    int32_t x = 0;
    int32_t y = 0;

    constexpr Vector2i() = default;
    constexpr Vector2i(int32_t ax, int32_t ay) : x(ax), y(ay) {}

    constexpr bool operator==(const Vector2i& other) const { return x == other.x && y == other.y; }
    constexpr bool operator!=(const Vector2i& other) const { return !(*this == other); }
};

struct Vector2f {
    float x = 0;
    float y = 0;

    constexpr Vector2f() = default;
    constexpr Vector2f(float ax, float ay) : x(ax), y(ay) {}

    constexpr bool operator==(const Vector2f& other) const { return x == other.x && y == other.y; }
    constexpr bool operator!=(const Vector2f& other) const { return !(*this == other); }
};

static_assert(sizeof(Vector2i) == 8 && sizeof(Vector2f) == 8, "two 4-byte fields, x then y");
