/*
 * Creates input events and tracks which one is being delivered. Each scope saves the current
 * event, installs its own and puts the saved one back, so nested deliveries unwind like a stack;
 * scopes must therefore end in reverse order of their start.
 */
#include "platform/qt/CageEvent.h"

#include "concurrency/CXThread.h"

namespace {

// Only the main thread dispatches platform events, so only it ever sets this.
CageEvent* s_currentEvent = nullptr;

} // namespace

CageEvent::CageEvent(Kind kind, const Vector2i& screenLocation, const KeyboardModifiers& modifiers, int32_t button,
                     int32_t clickCount, double timestampSeconds)
    : m_kind(kind), m_screenLocation(screenLocation), m_modifiers(modifiers), m_button(button),
      m_clickCount(clickCount), m_timestamp(timestampSeconds)
{
}

CageEvent* CageEvent::Create(Kind kind, const Vector2i& screenLocation, const KeyboardModifiers& modifiers,
                             int32_t button, int32_t clickCount, double timestampSeconds)
{
    return new CageEvent(kind, screenLocation, modifiers, button, clickCount, timestampSeconds);
}

CageEvent* CageEvent::GetCurrentEvent()
{
    if (!CXThread::IsCurrentThreadMainThread())
        return nullptr;
    return s_currentEvent;
}

CageEvent::CurrentEventScope::CurrentEventScope(CageEvent* event) : m_previous(s_currentEvent), m_event(event)
{
    // The scope's own reference keeps the event alive until the delivery ends, even if its creator
    // lets go earlier. A null event is allowed and means that none is current.
    if (m_event)
        m_event->AddReference();
    s_currentEvent = m_event;
}

CageEvent::CurrentEventScope::~CurrentEventScope()
{
    s_currentEvent = m_previous;
    if (m_event)
        m_event->RemoveReference();
}
