// CXMessageUserActionEvent: the "action-event" message that a custom-drawn control receives for each
// key pressed or released, each change of a modifier key and each right-button press and release.
//
// Key descriptors carry the key code and the modifiers; button descriptors the button number, a value
// and the mouse position in the control's content coordinates; the mouse-moved descriptor a movement
// and a position (no sender in the framework uses it). A modifier key is reported as a key down or key
// up of its own key code (55 command, 56 shift, 57 caps lock, 58 option, 59 control), never with
// kADModifiersChanged. Each constructor serves its own kind of descriptor: given another kind it reports
// the misuse and makes the message all the same. Made on the sender's stack for one delivery.
#pragma once

#include "concurrency/CXMessage.h"
#include "foundation/Vector2.h"
#include "platform/qt/KeyboardModifiers.h"
#include "ui/KeyDevice.h"

#include <cstdint>

class CXMessageUserActionEvent : public CXMessage {
public:
    enum ActionEventDescriptorKind : int32_t {
        kADMouseMoved = 1,
        kADButtonDown = 2,
        kADButtonUp = 3,
        kADKeyDown = 4,
        kADKeyUp = 5,
        kADModifiersChanged = 6,  // named for completeness; nothing sends it
    };

    // A key descriptor.
    CXMessageUserActionEvent(double timestamp, CXMessageTarget* source, ActionEventDescriptorKind descriptor,
                             KeyDevice::KeyCodeEnum keyCode, const KeyboardModifiers& modifiers);
    // A button descriptor; point in the control's content coordinates.
    CXMessageUserActionEvent(double timestamp, CXMessageTarget* source, ActionEventDescriptorKind descriptor,
                             unsigned int button, double buttonValue, Vector2i point);
    // The mouse-moved descriptor.
    CXMessageUserActionEvent(double timestamp, CXMessageTarget* source, ActionEventDescriptorKind descriptor,
                             Vector2i movement, Vector2i point);

    ActionEventDescriptorKind GetDescriptor() const { return m_descriptor; }
    // The first point of a mouse-moved descriptor; (0, 0) otherwise.
    Vector2i GetMovement() const { return m_movement; }
    double GetButtonValue() const { return m_buttonValue; }
    // The platform event's time in seconds.
    double GetTimestamp() const { return m_timestamp; }
    // The key code of a key descriptor, the button number of a button descriptor, 0 for mouse moves.
    uint32_t GetCode() const { return m_code; }
    KeyDevice::KeyCodeEnum GetKeyCode() const { return static_cast<KeyDevice::KeyCodeEnum>(m_code); }
    KeyboardModifiers GetModifiers() const { return m_modifiers; }
    Vector2i GetPoint() const { return m_point; }

    static const char* const kName;  // "action-event"

private:
    ActionEventDescriptorKind m_descriptor;
    Vector2i m_movement;
    double m_buttonValue = 0;
    double m_timestamp;
    uint32_t m_code = 0;
    KeyboardModifiers m_modifiers;
    Vector2i m_point;
};
