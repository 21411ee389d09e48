// KeyDevice: one numbering of keys for the whole framework, and a polled view of the keyboard.
//
// A key code is the virtual key code of a physical key, 0 to 127, counted by its position on a US
// keyboard (the platform layer maps Qt's keys to it, CageKeyboard). Key names such as "space", "kp5"
// or "F12" find their codes through a fixed table, ignoring ASCII case. ReadState takes a snapshot of
// the held keys (and the pointer's screen position) that Pressed and GetMouse then answer.
//
// The mouse-delta accumulator is process-wide and not atomic: record and read it on one thread (the
// main thread). A KeyDevice before its first ReadState answers no key held.
#pragma once

#include "foundation/CXString.h"
#include "foundation/Vector2.h"

#include <cstdint>

class KeyDevice {
public:
    // A virtual key code 0..127; -1 for none. The constants name the keys the framework refers to.
    enum KeyCodeEnum : int32_t {
        kKeyNone = -1,
        kKeyReturn = 36,
        kKeyTab = 48,
        kKeySpace = 49,
        kKeyDelete = 51,  // the key left of the backspace position on a US keyboard: erases backwards
        kKeyEscape = 53,
        kKeyCommand = 55,
        kKeyShift = 56,
        kKeyCapsLock = 57,
        kKeyOption = 58,
        kKeyControl = 59,
        kKeyForwardDelete = 117,
        kKeyLeft = 123,
        kKeyRight = 124,
        kKeyDown = 125,
        kKeyUp = 126,
    };
    static constexpr int kKeyCount = 128;

    KeyDevice() = default;

    // Takes a snapshot of the held keys and of the pointer's screen position.
    void ReadState();
    // True when the key was held at the last ReadState; false for a code outside 0..127.
    bool Pressed(int keyCode) const;
    Vector2i GetMouse() const { return m_mouse; }

    // Adds to the process-wide mouse movement (wrapping at 32 bits).
    static void RecordMouseDelta(int dx, int dy);
    // The movement recorded since the last call; resets it to (0, 0).
    static Vector2i GetMouseDelta();

    // The code of a key name ("a", "return", "kp5", "f12", aliases such as "escape"), ignoring ASCII
    // case; -1 for an empty or unknown name.
    static int GetKeyCode(CXString name);
    // Platform key codes are already the framework's.
    static KeyCodeEnum GetKeyCodeForCarbonKeyCode(uint32_t keyCode) { return static_cast<KeyCodeEnum>(keyCode); }
    static KeyCodeEnum GetKeyCodeForCocoaEventKeyCode(uint32_t keyCode) { return static_cast<KeyCodeEnum>(keyCode); }
    static bool IsFunctionKey(int) { return false; }

private:
    uint8_t m_keyMap[kKeyCount / 8] = {};
    Vector2i m_mouse;
};
