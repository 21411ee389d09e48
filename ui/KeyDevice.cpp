/*
 * Turns key names into key codes, tells which keys were held at the last snapshot, and adds up
 * mouse movement between reads. Name lookup is a linear search in which an entry's position is its
 * code or, past 127, leads to one in a second array. ReadState fills the object's own copy of the
 * keyboard, the only thing Pressed looks at. Mouse movement is one total shared by all KeyDevice
 * objects.
 */
#include "ui/KeyDevice.h"

#include "platform/qt/CageKeyboard.h"

#include <cstring>

namespace {

// Entries 0..127 name the key code equal to their position (an empty name never matches); the
// aliases after them name codes that already have a name. "period" is the keypad's decimal point.
constexpr int kNameCount = 143;
constexpr const char* kKeyNames[kNameCount] = {
    "a", "s", "d", "f", "h", "g", "z", "x", "c", "v", "", "b", "q", "w", "e", "r",                      // 0
    "y", "t", "1", "2", "3", "4", "6", "5", "=", "9", "7", "-", "8", "0", "]", "o",                     // 16
    "u", "[", "i", "p", "return", "l", "j", "'", "k", ";", "\\", ",", "/", "n", "m", ".",              // 32
    "tab", "space", "`", "delete", "", "esc", "", "cmd",                                                // 48
    "shift", "capslock", "option", "control", "rightshift", "rightoption", "rightcontrol", "",          // 56
    "", "kp.", "", "kp*", "", "kp+", "", "clear", "", "", "", "kp/", "kpenter", "", "kp-", "",          // 64
    "", "kp=", "kp0", "kp1", "kp2", "kp3", "kp4", "kp5", "kp6", "kp7", "", "kp8", "kp9", "", "", "",    // 80
    "f5", "f6", "f7", "f3", "f8", "f9", "", "f11", "", "f13", "", "f14", "", "f10", "", "f12",          // 96
    "", "f15", "help", "home", "pgup", "backspace", "f4", "end", "f2", "pgdn", "f1", "left", "right",   // 112
    "down", "up", "reset",
    // Aliases, 128..142.
    "escape", "command", "opt", "alt", "ctrl", "rshift", "roption", "rcontrol", "rctrl", "comma", "hyphen",
    "dash", "period", "tilde", "~"};

// Element i is the code for kKeyNames[128 + i], so both lists must change together and in the same
// order.
constexpr uint32_t kAliasCodes[kNameCount - KeyDevice::kKeyCount] = {53, 55, 58, 58, 59, 60, 61, 62,
                                                                     62, 43, 27, 27, 65, 50, 50};

// Every entry is filled (a short initialiser list would leave null names), and 24 codes are unnamed.
constexpr bool TableIsWhole()
{
    int unnamed = 0;
    for (int i = 0; i < kNameCount; ++i) {
        // A comma missing between two names would join them into one string and leave the last
        // entry null, which stops the build here.
        if (!kKeyNames[i])
            return false;
        if (i < KeyDevice::kKeyCount && !*kKeyNames[i])
            ++unnamed;
    }
    return unnamed == 24;
}
static_assert(TableIsWhole(), "key name table: 128 codes (24 unnamed) and 15 aliases");

uint32_t CodeOfEntry(int entry)
{
    // "ctrl" is entry 132, so it reads kAliasCodes[4], which is 59.
    return entry < KeyDevice::kKeyCount ? static_cast<uint32_t>(entry) : kAliasCodes[entry - KeyDevice::kKeyCount];
}

Vector2i s_mouseDelta;

}  // namespace

void KeyDevice::ReadState()
{
    CageKeyboard::GetKeyMap(m_keyMap);
    m_mouse = CageKeyboard::GetMousePosition();
}

bool KeyDevice::Pressed(int keyCode) const
{
    // Must precede the indexing: 128 / 8 is 16, one past the last byte, and -1 % 8 gives a
    // negative shift count.
    if (keyCode < 0 || keyCode >= kKeyCount)
        return false;
    // Eight keys share a byte, lowest bit first: code 87 is bit 7 of byte 10.
    return (m_keyMap[keyCode / 8] >> (keyCode % 8)) & 1;
}

void KeyDevice::RecordMouseDelta(int dx, int dy)
{
    // Wrap-around addition without signed overflow.
    s_mouseDelta.x = static_cast<int32_t>(static_cast<uint32_t>(s_mouseDelta.x) + static_cast<uint32_t>(dx));
    s_mouseDelta.y = static_cast<int32_t>(static_cast<uint32_t>(s_mouseDelta.y) + static_cast<uint32_t>(dy));
}

Vector2i KeyDevice::GetMouseDelta()
{
    // Reading uses up the total, so two callers polling in turn would each get only part of the
    // movement.
    Vector2i delta = s_mouseDelta;
    s_mouseDelta = Vector2i();
    return delta;
}

int KeyDevice::GetKeyCode(CXString name)
{
    if (name.IsEmpty())
        return -1;
    name.ToLower();
    for (int entry = 0; entry < kNameCount; ++entry) {
        const char* candidate = kKeyNames[entry];
        if (*candidate && name == candidate)
            return static_cast<int>(CodeOfEntry(entry));
    }
    return -1;
}
