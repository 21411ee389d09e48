// KeyboardModifiers: the modifier keys held with an input event, as one 32-bit word of bits.
//
// The five key bits are fixed across the framework: command, shift, caps lock, option, control. On
// Linux the platform layer maps Ctrl to command, Meta (the Super or Windows key) to control and Alt to
// option, one mapping for menus and events alike. Callers may add flags of their own above the key
// bits (the native view of custom controls marks raw key-downs with 0x400 and key-ups with 0x800).
//
// A plain record: copied by value, no lock, no Qt.
#pragma once

#include "foundation/CXBase.h"

#include <cstdint>

struct KeyboardModifiers {
    static constexpr uint32_t kCommand = 0x1;
    static constexpr uint32_t kShift = 0x2;
    static constexpr uint32_t kCapsLock = 0x4;
    static constexpr uint32_t kOption = 0x8;
    static constexpr uint32_t kControl = 0x10;
    static constexpr uint32_t kKeyBits = kCommand | kShift | kCapsLock | kOption | kControl;
    // Caller flags of the native view of custom controls.
    static constexpr uint32_t kRawKeyDown = 0x400;
    static constexpr uint32_t kRawKeyUp = 0x800;

    uint32_t value = 0;

    constexpr KeyboardModifiers() = default;
    constexpr explicit KeyboardModifiers(uint32_t bits) : value(bits) {}
    // The key bits plus the caller's own flags.
    constexpr KeyboardModifiers(uint32_t bits, const Flags<unsigned int>& extra) : value(bits | extra.GetValue()) {}

    constexpr bool IsSet(uint32_t bits) const { return (value & bits) == bits; }
    constexpr bool operator==(const KeyboardModifiers& other) const { return value == other.value; }
    constexpr bool operator!=(const KeyboardModifiers& other) const { return value != other.value; }
};
