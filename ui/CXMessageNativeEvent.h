// CXMessageNativeEvent: a message that stems from a platform event: the event itself (kept by
// reference, or null), the element it concerns (also the message's source), an anchor point and a mouse
// point in that element's content coordinates, and the modifier keys.
//
// The native action bridge delivers a native control's action as one of these when the action fires on
// the main thread while a platform event is being handled (a button released by the mouse); receivers
// can then ask where the mouse was and which keys were held. Made on another thread, a message carries
// no platform event.
//
// A message lives for one delivery (the sender's stack) or belongs to the posted-message queue, which
// destroys it as its own type.
#pragma once

#include "concurrency/CXMessage.h"
#include "foundation/Vector2.h"
#include "platform/qt/KeyboardModifiers.h"

class CageEvent;
class UIElement;

class CXMessageNativeEvent : public CXMessage {
public:
    // The current platform event (on the main thread) with the given points and modifiers.
    CXMessageNativeEvent(const CXString& name, UIElement* element, const Vector2i& anchor, const Vector2i& mouse,
                         const KeyboardModifiers& modifiers);
    // The event's modifiers; both points are the event's mouse position in the element's view (origin
    // top left), or (0, 0) when the element has no view.
    CXMessageNativeEvent(const CXString& name, UIElement* element, CageEvent* event);
    ~CXMessageNativeEvent() override;

    CageEvent* GetNSEvent() const { return m_event; }
    UIElement* GetUIElement() const { return m_element; }
    const KeyboardModifiers& GetModifiers() const { return m_modifiers; }
    // The point in another element's content coordinates, or in the root's with null; (0, 0) when the
    // message has no element.
    Vector2i GetAnchorPositionInUIElement(const UIElement* other) const;
    Vector2i GetMousePositionInUIElement(const UIElement* other) const;

    // The native action bridge's delivery: when target is an element and a platform event is being
    // handled, sends it a native-event message of the name and answers true; false otherwise.
    static bool DeliverActionAsNativeEvent(CXMessageTarget* target, const CXString& name);

private:
    Vector2i Convert(const Vector2i& point, const UIElement* other) const;

    CageEvent* m_event = nullptr;
    UIElement* m_element;
    Vector2i m_anchor;
    Vector2i m_mouse;
    KeyboardModifiers m_modifiers;
};
