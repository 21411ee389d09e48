// The Qt side of the keyboard, for the platform layer's own sources only (views, menus, the event
// filter): how a Qt key becomes the framework's virtual key code and function-key character, and how
// Qt's modifier flags map to KeyboardModifiers and back. Nothing outside platform/qt includes it.
//
// One mapping holds for events and menus: Ctrl is command, Meta (Super) is control, Alt is option.
// Virtual key codes follow the key's position on a US keyboard: shifted symbols take the code of the
// key that makes them ('!' is the 1 key, 18), keypad keys (Qt's KeypadModifier) their own codes
// whether NumLock is on or off, and the right-hand modifier keys are told apart by their keysym.
#pragma once

#include "platform/qt/KeyboardModifiers.h"

#include <QtCore/qnamespace.h>

class QEvent;

struct CageQtKey {
    int keyCode = -1;        // virtual key code 0..127, or -1 for a key without one
    char16_t character = 0;  // what the key types as the framework sees it, 0: the event's own text
};

// nativeVirtualKey is QKeyEvent::nativeVirtualKey() (an X keysym on X11 and Wayland; 0 when unknown).
CageQtKey CageQtKeyTranslate(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeVirtualKey);

KeyboardModifiers CageModifiersFromQt(Qt::KeyboardModifiers modifiers, bool capsLock);
// Caps lock and the caller's own flags have no Qt counterpart and are dropped.
Qt::KeyboardModifiers CageModifiersToQt(KeyboardModifiers modifiers);

// What the installed filter does with one event (tests feed synthetic events through it).
void CageKeyboardHandleEvent(QEvent* event);
