#include "platform/qt/CageKeyboard.h"

#include "platform/qt/CageKeyboard_qt.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>

#include <cstring>

namespace {

// One row per Qt key: its code on the main keyboard, its code when Qt marks it as a keypad key (-1:
// the same), and the character the framework reports for it (0: the event's text stands).
struct KeyRow {
    int qtKey;
    int code;
    int keypadCode;
    char16_t character;
};

// Function-key characters: the private-use block that the framework's text handling knows.
constexpr char16_t kUpArrowChar = 0xF700;
constexpr char16_t kF1Char = 0xF704;

constexpr KeyRow kKeyRows[] = {
    // Letters.
    {Qt::Key_A, 0, -1, 0}, {Qt::Key_S, 1, -1, 0}, {Qt::Key_D, 2, -1, 0}, {Qt::Key_F, 3, -1, 0},
    {Qt::Key_H, 4, -1, 0}, {Qt::Key_G, 5, -1, 0}, {Qt::Key_Z, 6, -1, 0}, {Qt::Key_X, 7, -1, 0},
    {Qt::Key_C, 8, -1, 0}, {Qt::Key_V, 9, -1, 0}, {Qt::Key_B, 11, -1, 0}, {Qt::Key_Q, 12, -1, 0},
    {Qt::Key_W, 13, -1, 0}, {Qt::Key_E, 14, -1, 0}, {Qt::Key_R, 15, -1, 0}, {Qt::Key_Y, 16, -1, 0},
    {Qt::Key_T, 17, -1, 0}, {Qt::Key_O, 31, -1, 0}, {Qt::Key_U, 32, -1, 0}, {Qt::Key_I, 34, -1, 0},
    {Qt::Key_P, 35, -1, 0}, {Qt::Key_L, 37, -1, 0}, {Qt::Key_J, 38, -1, 0}, {Qt::Key_K, 40, -1, 0},
    {Qt::Key_N, 45, -1, 0}, {Qt::Key_M, 46, -1, 0},
    // Digits and their shifted symbols; on the keypad the digits have codes of their own.
    {Qt::Key_1, 18, 83, 0}, {Qt::Key_Exclam, 18, -1, 0}, {Qt::Key_2, 19, 84, 0}, {Qt::Key_At, 19, -1, 0},
    {Qt::Key_3, 20, 85, 0}, {Qt::Key_NumberSign, 20, -1, 0}, {Qt::Key_4, 21, 86, 0},
    {Qt::Key_Dollar, 21, -1, 0}, {Qt::Key_5, 23, 87, 0}, {Qt::Key_Percent, 23, -1, 0},
    {Qt::Key_6, 22, 88, 0}, {Qt::Key_AsciiCircum, 22, -1, 0}, {Qt::Key_7, 26, 89, 0},
    {Qt::Key_Ampersand, 26, -1, 0}, {Qt::Key_8, 28, 91, 0}, {Qt::Key_Asterisk, 28, 67, 0},
    {Qt::Key_9, 25, 92, 0}, {Qt::Key_ParenLeft, 25, -1, 0}, {Qt::Key_0, 29, 82, 0},
    {Qt::Key_ParenRight, 29, -1, 0},
    // Punctuation.
    {Qt::Key_Equal, 24, 81, 0}, {Qt::Key_Plus, 24, 69, 0}, {Qt::Key_Minus, 27, 78, 0},
    {Qt::Key_Underscore, 27, -1, 0}, {Qt::Key_BracketRight, 30, -1, 0}, {Qt::Key_BraceRight, 30, -1, 0},
    {Qt::Key_BracketLeft, 33, -1, 0}, {Qt::Key_BraceLeft, 33, -1, 0}, {Qt::Key_Apostrophe, 39, -1, 0},
    {Qt::Key_QuoteDbl, 39, -1, 0}, {Qt::Key_Semicolon, 41, -1, 0}, {Qt::Key_Colon, 41, -1, 0},
    {Qt::Key_Backslash, 42, -1, 0}, {Qt::Key_Bar, 42, -1, 0}, {Qt::Key_Comma, 43, 65, 0},
    {Qt::Key_Less, 43, -1, 0}, {Qt::Key_Slash, 44, 75, 0}, {Qt::Key_Question, 44, -1, 0},
    {Qt::Key_Period, 47, 65, 0}, {Qt::Key_Greater, 47, -1, 0}, {Qt::Key_QuoteLeft, 50, -1, 0},
    {Qt::Key_AsciiTilde, 50, -1, 0},
    // Editing and whitespace keys.
    {Qt::Key_Return, 36, 76, 0}, {Qt::Key_Enter, 76, 76, 3}, {Qt::Key_Tab, 48, -1, 0},
    {Qt::Key_Backtab, 48, -1, 25}, {Qt::Key_Space, 49, -1, 0}, {Qt::Key_Backspace, 51, -1, 127},
    {Qt::Key_Escape, 53, -1, 0},
    // Modifier keys (left-hand; the right-hand ones are found by keysym below).
    {Qt::Key_Control, 55, -1, 0}, {Qt::Key_Shift, 56, -1, 0}, {Qt::Key_CapsLock, 57, -1, 0},
    {Qt::Key_Alt, 58, -1, 0}, {Qt::Key_AltGr, 61, -1, 0}, {Qt::Key_Meta, 59, -1, 0},
    {Qt::Key_Super_L, 59, -1, 0}, {Qt::Key_Super_R, 62, -1, 0},
    // Function keys.
    {Qt::Key_F1, 122, -1, kF1Char + 0}, {Qt::Key_F2, 120, -1, kF1Char + 1}, {Qt::Key_F3, 99, -1, kF1Char + 2},
    {Qt::Key_F4, 118, -1, kF1Char + 3}, {Qt::Key_F5, 96, -1, kF1Char + 4}, {Qt::Key_F6, 97, -1, kF1Char + 5},
    {Qt::Key_F7, 98, -1, kF1Char + 6}, {Qt::Key_F8, 100, -1, kF1Char + 7}, {Qt::Key_F9, 101, -1, kF1Char + 8},
    {Qt::Key_F10, 109, -1, kF1Char + 9}, {Qt::Key_F11, 103, -1, kF1Char + 10},
    {Qt::Key_F12, 111, -1, kF1Char + 11}, {Qt::Key_F13, 105, -1, kF1Char + 12},
    {Qt::Key_F14, 107, -1, kF1Char + 13}, {Qt::Key_F15, 113, -1, kF1Char + 14},
    {Qt::Key_F16, 106, -1, kF1Char + 15}, {Qt::Key_F17, 64, -1, kF1Char + 16},
    {Qt::Key_F18, 79, -1, kF1Char + 17}, {Qt::Key_F19, 80, -1, kF1Char + 18},
    {Qt::Key_F20, 90, -1, kF1Char + 19},
    // Navigation block; with NumLock off the keypad sends these too, at the keypad's positions.
    {Qt::Key_Insert, 114, 82, 0xF727}, {Qt::Key_Help, 114, -1, 0xF746}, {Qt::Key_Home, 115, 89, 0xF729},
    {Qt::Key_PageUp, 116, 92, 0xF72C}, {Qt::Key_Delete, 117, 65, 0xF728}, {Qt::Key_End, 119, 83, 0xF72B},
    {Qt::Key_PageDown, 121, 85, 0xF72D}, {Qt::Key_Left, 123, 86, kUpArrowChar + 2},
    {Qt::Key_Right, 124, 88, kUpArrowChar + 3}, {Qt::Key_Down, 125, 84, kUpArrowChar + 1},
    {Qt::Key_Up, 126, 91, kUpArrowChar + 0}, {Qt::Key_Clear, 71, 87, 0xF739}, {Qt::Key_NumLock, 71, 71, 0xF739},
    // Keys without a virtual key code that still type a function-key character.
    {Qt::Key_Print, -1, -1, 0xF72E}, {Qt::Key_ScrollLock, -1, -1, 0xF72F}, {Qt::Key_Pause, -1, -1, 0xF730},
    {Qt::Key_SysReq, -1, -1, 0xF731}, {Qt::Key_Stop, -1, -1, 0xF734}, {Qt::Key_Menu, -1, -1, 0xF735},
    {Qt::Key_Select, -1, -1, 0xF741}, {Qt::Key_Execute, -1, -1, 0xF742}, {Qt::Key_Undo, -1, -1, 0xF743},
    {Qt::Key_Redo, -1, -1, 0xF744}, {Qt::Key_Find, -1, -1, 0xF745}, {Qt::Key_Mode_switch, -1, -1, 0xF747},
    // Media keys of the extended keyboard.
    {Qt::Key_VolumeUp, 72, -1, 0}, {Qt::Key_VolumeDown, 73, -1, 0}, {Qt::Key_VolumeMute, 74, -1, 0},
};

// X keysyms of the right-hand modifier keys (Qt reports both hands under one key).
constexpr quint32 kKeysymShiftR = 0xffe2;
constexpr quint32 kKeysymControlR = 0xffe4;
constexpr quint32 kKeysymMetaR = 0xffe8;
constexpr quint32 kKeysymAltR = 0xffea;
constexpr quint32 kKeysymSuperR = 0xffec;

// The X server's caps-lock bit in a key event's state (LockMask).
constexpr quint32 kX11LockMask = 0x2;

uint8_t s_keyMap[CageKeyboard::kKeyMapBytes];
bool s_capsLock = false;

bool IsKeyDown(int code) { return (s_keyMap[code / 8] >> (code % 8)) & 1; }

void SetKeyDown(int code, bool down)
{
    if (code < 0 || code >= CageKeyboard::kKeyCount)
        return;
    uint8_t bit = static_cast<uint8_t>(1u << (code % 8));
    if (down)
        s_keyMap[code / 8] |= bit;
    else
        s_keyMap[code / 8] &= static_cast<uint8_t>(~bit);
}

class KeyboardFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override
    {
        CageKeyboardHandleEvent(event);
        return false;  // only watching
    }
};

QPointer<KeyboardFilter>& Filter()
{
    static QPointer<KeyboardFilter> filter;
    return filter;
}

void HandleKey(QKeyEvent* key, bool press)
{
    CageQtKey translated = CageQtKeyTranslate(key->key(), key->modifiers(), key->nativeVirtualKey());
    int code = translated.keyCode;
    if (key->key() == Qt::Key_CapsLock) {
        // The same press can pass the filter more than once (window, then widget) and repeats;
        // only the change from up to down toggles.
        if (press && !IsKeyDown(code))
            s_capsLock = !s_capsLock;
    } else if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // X11 reports the lock state with every key; it wins over our own count.
        s_capsLock = (key->nativeModifiers() & kX11LockMask) != 0;
    }
    if (press)
        SetKeyDown(code, true);
    else if (!key->isAutoRepeat())
        SetKeyDown(code, false);
}

}  // namespace

CageQtKey CageQtKeyTranslate(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeVirtualKey)
{
    CageQtKey result;
    switch (nativeVirtualKey) {
    case kKeysymShiftR:
        result.keyCode = 60;
        return result;
    case kKeysymControlR:
        result.keyCode = 54;  // the right command key
        return result;
    case kKeysymAltR:
        result.keyCode = 61;
        return result;
    case kKeysymMetaR:
    case kKeysymSuperR:
        result.keyCode = 62;
        return result;
    default:
        break;
    }
    bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    // Letters arrive upper-case from Qt; a lower-case key value (from a synthetic event) means the same.
    if (qtKey >= 'a' && qtKey <= 'z')
        qtKey -= 'a' - 'A';
    for (const KeyRow& row : kKeyRows) {
        if (row.qtKey != qtKey)
            continue;
        result.keyCode = keypad && row.keypadCode >= 0 ? row.keypadCode : row.code;
        result.character = row.character;
        return result;
    }
    // The remaining function keys up to F35 type their characters but have no key code.
    if (qtKey >= Qt::Key_F21 && qtKey <= Qt::Key_F35)
        result.character = static_cast<char16_t>(kF1Char + (qtKey - Qt::Key_F1));
    return result;
}

KeyboardModifiers CageModifiersFromQt(Qt::KeyboardModifiers modifiers, bool capsLock)
{
    uint32_t bits = 0;
    if (modifiers.testFlag(Qt::ControlModifier))
        bits |= KeyboardModifiers::kCommand;
    if (modifiers.testFlag(Qt::ShiftModifier))
        bits |= KeyboardModifiers::kShift;
    if (capsLock)
        bits |= KeyboardModifiers::kCapsLock;
    if (modifiers.testFlag(Qt::AltModifier))
        bits |= KeyboardModifiers::kOption;
    if (modifiers.testFlag(Qt::MetaModifier))
        bits |= KeyboardModifiers::kControl;
    return KeyboardModifiers(bits);
}

Qt::KeyboardModifiers CageModifiersToQt(KeyboardModifiers modifiers)
{
    Qt::KeyboardModifiers result;
    if (modifiers.IsSet(KeyboardModifiers::kCommand))
        result |= Qt::ControlModifier;
    if (modifiers.IsSet(KeyboardModifiers::kShift))
        result |= Qt::ShiftModifier;
    if (modifiers.IsSet(KeyboardModifiers::kOption))
        result |= Qt::AltModifier;
    if (modifiers.IsSet(KeyboardModifiers::kControl))
        result |= Qt::MetaModifier;
    return result;
}

void CageKeyboardHandleEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        HandleKey(static_cast<QKeyEvent*>(event), true);
        break;
    case QEvent::KeyRelease:
        HandleKey(static_cast<QKeyEvent*>(event), false);
        break;
    case QEvent::ApplicationDeactivate:
        // Releases made while another program has the keyboard never reach us.
        std::memset(s_keyMap, 0, sizeof s_keyMap);
        break;
    default:
        break;
    }
}

void CageKeyboard::Install()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || Filter())
        return;
    KeyboardFilter* filter = new KeyboardFilter(app);  // dies with the application
    app->installEventFilter(filter);
    Filter() = filter;
}

void CageKeyboard::GetKeyMap(uint8_t map[kKeyMapBytes])
{
    Install();
    std::memcpy(map, s_keyMap, sizeof s_keyMap);
}

KeyboardModifiers CageKeyboard::GetModifiers()
{
    Install();
    Qt::KeyboardModifiers held;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        held = QGuiApplication::queryKeyboardModifiers();
    return CageModifiersFromQt(held, s_capsLock);
}

Vector2i CageKeyboard::GetMousePosition()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return Vector2i();
    QPoint p = QCursor::pos();
    return Vector2i(p.x(), p.y());
}

void CageKeyboard::SetKeyDownForTesting(int keyCode, bool down)
{
    SetKeyDown(keyCode, down);
}

void CageKeyboard::ResetForTesting()
{
    std::memset(s_keyMap, 0, sizeof s_keyMap);
    s_capsLock = false;
}
