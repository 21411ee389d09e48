// CXColor: the framework's colour, four single floats red, green, blue and alpha in that order. A plain
// value: copied by value, no lock, no invariant. The nominal range of a channel is 0 to 1, but nothing
// clamps the stored floats (scaling and summing may leave the range on purpose); only the packing into a
// 32-bit pixel word clamps.
//
// The packed word holds red in bits 0-7, green in 8-15, blue in 16-23 and alpha in 24-31: the channel
// order of the framework's 32-bit pixels. GetUint32 and GetABGR are the same conversion under two names,
// as are FromUint32 and FromABGR.
//
// It knows nothing of the platform: the drawing layer turns it into a platform colour where it draws.
#pragma once

#include "CXString.h"

#include <cstdint>

struct CXColor {
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 0;

    constexpr CXColor() = default;
    constexpr CXColor(float r, float g, float b) : red(r), green(g), blue(b), alpha(1) {}
    constexpr CXColor(float r, float g, float b, float a) : red(r), green(g), blue(b), alpha(a) {}

    // Scaling by a number touches the colour only; alpha stays (a half-bright colour keeps its opacity).
    constexpr CXColor operator*(float f) const { return CXColor(red * f, green * f, blue * f, alpha); }
    constexpr CXColor operator/(float f) const { return CXColor(red / f, green / f, blue / f, alpha); }
    constexpr CXColor& operator*=(float f) {
        red *= f;
        green *= f;
        blue *= f;
        return *this;
    }
    // Premultiplying by a coverage or fading out: all four channels, alpha included.
    constexpr void ScaleARGB(float f) {
        red *= f;
        green *= f;
        blue *= f;
        alpha *= f;
    }

    constexpr CXColor operator*(const CXColor& o) const {
        return CXColor(red * o.red, green * o.green, blue * o.blue, alpha * o.alpha);
    }
    constexpr CXColor& operator*=(const CXColor& o) {
        red *= o.red;
        green *= o.green;
        blue *= o.blue;
        alpha *= o.alpha;
        return *this;
    }
    constexpr CXColor& operator+=(const CXColor& o) {
        red += o.red;
        green += o.green;
        blue += o.blue;
        alpha += o.alpha;
        return *this;
    }

    // Float comparison, channel by channel: a NaN channel never equals anything, itself included.
    constexpr bool operator==(const CXColor& o) const {
        return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
    }
    constexpr bool operator!=(const CXColor& o) const { return !(*this == o); }

    // One channel as a byte: 0 at or below 0, 255 at or above 1, else c * 255 truncated. A NaN channel
    // packs as 0 (converting a NaN float to an integer is undefined).
    static constexpr uint32_t PackChannel(float c) {
        if (!(c > 0))
            return 0;
        if (c >= 1)
            return 255;
        return static_cast<uint32_t>(c * 255.0f);
    }

    constexpr uint32_t GetUint32() const {
        return PackChannel(red) | (PackChannel(green) << 8) | (PackChannel(blue) << 16) |
               (PackChannel(alpha) << 24);
    }
    constexpr uint32_t GetABGR() const { return GetUint32(); }

    static constexpr CXColor FromUint32(unsigned int v) {
        return CXColor(static_cast<float>(v & 0xff) / 255.0f, static_cast<float>((v >> 8) & 0xff) / 255.0f,
                       static_cast<float>((v >> 16) & 0xff) / 255.0f, static_cast<float>((v >> 24) & 0xff) / 255.0f);
    }
    static constexpr CXColor FromABGR(unsigned int v) { return FromUint32(v); }

    // "(r, g, b, a)" with %g, for debug lines.
    CXString GetDebugString() const {
        return CXString::Fromf("(%g, %g, %g, %g)", static_cast<double>(red), static_cast<double>(green),
                               static_cast<double>(blue), static_cast<double>(alpha));
    }
};

static_assert(sizeof(CXColor) == 16, "four 4-byte floats: red, green, blue, alpha");
