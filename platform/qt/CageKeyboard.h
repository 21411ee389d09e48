// CageKeyboard: the keyboard as the framework polls it: which keys are held down, by the framework's
// virtual key codes (US key positions, 0 to 127), and which modifier keys are held.
//
// Qt answers the modifiers on request but not the other keys, so an application event filter follows
// every key press and release and keeps a 128-bit map. Install() puts the filter in place once the
// application object exists; the readers install it on first use too, so a caller that forgets only
// misses the keys pressed before. The map is cleared when the application loses the keyboard (the
// releases that happen elsewhere never reach us, and a key must not stay down for ever).
//
// Not guaranteed: keys held before the filter was installed are not seen; caps lock is read from the
// X server's state where Qt runs on X11 and followed by its presses elsewhere, so it can start wrong.
// Main thread only. No Qt in this header.
#pragma once

#include "foundation/Vector2.h"
#include "platform/qt/KeyboardModifiers.h"

#include <cstdint>

class CageKeyboard {
public:
    static constexpr int kKeyCount = 128;
    static constexpr int kKeyMapBytes = kKeyCount / 8;

    // Installs the event filter on the application object; does nothing without one or when done.
    static void Install();

    // The held keys: bit code % 8 of byte code / 8 (bit 0 the lowest) for each key code.
    static void GetKeyMap(uint8_t map[kKeyMapBytes]);
    // The modifier keys held now, caps lock included.
    static KeyboardModifiers GetModifiers();
    // The pointer's position on the screen (top-left origin); (0, 0) without an application.
    static Vector2i GetMousePosition();

    // Test seams: mark one key as held or released, and forget every key and caps lock.
    static void SetKeyDownForTesting(int keyCode, bool down);
    static void ResetForTesting();
};
