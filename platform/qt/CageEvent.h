// CageEvent: the platform input event that the layer is handling, as the framework sees it: what kind
// of event it is, where the pointer was (screen coordinates, origin top left), which modifier keys were
// held, the click count and the time.
//
// Views mark the event they are dispatching as the current event (GetCurrentEvent) for exactly as long
// as Qt delivers it to them, nested deliveries included; between events there is none. So a control
// action fired from inside a mouse release (a button's click) can tell which event caused it, and an
// action fired by a program call (a button clicked by code) finds no event.
//
// An event is reference counted (DynamicReferenceCount) and immutable: a message that keeps one after
// the delivery adds a reference. Main thread only: off the main thread there is never a current event.
#pragma once

#include "foundation/CXReferenceCount.h"
#include "foundation/Vector2.h"
#include "platform/qt/KeyboardModifiers.h"

#include <cstdint>

class CageEvent : public DynamicReferenceCount {
public:
    enum Kind : int32_t {
        kOther = 0,
        kMouseDown = 1,
        kMouseUp = 2,
        kMouseMoved = 3,
        kKeyDown = 4,
        kKeyUp = 5,
        kScrollWheel = 6,
    };

    // A new event with one reference (for the layer's views and for tests).
    static CageEvent* Create(Kind kind, const Vector2i& screenLocation, const KeyboardModifiers& modifiers,
                             int32_t button, int32_t clickCount, double timestampSeconds);

    Kind GetKind() const { return m_kind; }
    // The pointer on the screen, origin top left (where it was for a key event too).
    Vector2i GetScreenLocation() const { return m_screenLocation; }
    KeyboardModifiers GetModifiers() const { return m_modifiers; }
    // 0 left, 1 right, 2 middle; -1 for events without a button.
    int32_t GetButton() const { return m_button; }
    int32_t GetClickCount() const { return m_clickCount; }
    double GetTimestamp() const { return m_timestamp; }

    // The event being delivered now (no reference added), or null between events and off the main
    // thread.
    static CageEvent* GetCurrentEvent();

    // Makes an event the current one for its lifetime and restores the previous one after (the views
    // use it around each delivery; tests use it to play an event).
    class CurrentEventScope {
    public:
        explicit CurrentEventScope(CageEvent* event);
        ~CurrentEventScope();
        CurrentEventScope(const CurrentEventScope&) = delete;
        CurrentEventScope& operator=(const CurrentEventScope&) = delete;

    private:
        CageEvent* m_previous;
        CageEvent* m_event;
    };

private:
    CageEvent(Kind kind, const Vector2i& screenLocation, const KeyboardModifiers& modifiers, int32_t button,
              int32_t clickCount, double timestampSeconds);
    ~CageEvent() override = default;

    Kind m_kind;
    Vector2i m_screenLocation;
    KeyboardModifiers m_modifiers;
    int32_t m_button;
    int32_t m_clickCount;
    double m_timestamp;
};
