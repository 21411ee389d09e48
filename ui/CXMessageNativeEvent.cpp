/*
 * Couples a message with the platform event behind it. Each constructor takes its own reference to
 * a non-null event, which the destructor gives back. Points are stored in the source element's
 * coordinates and converted through global ones only when a receiver asks. The static delivery
 * builds such a message on the stack and sends it at once.
 */
#include "ui/CXMessageNativeEvent.h"

#include "concurrency/CXThread.h"
#include "platform/qt/CageEvent.h"
#include "platform/qt/CageView.h"
#include "ui/NativeUIElement.h"
#include "ui/UIElement.h"

CXMessageNativeEvent::CXMessageNativeEvent(const CXString& name, UIElement* element, const Vector2i& anchor,
                                           const Vector2i& mouse, const KeyboardModifiers& modifiers)
    : CXMessage(name, element), m_element(element), m_anchor(anchor), m_mouse(mouse), m_modifiers(modifiers)
{
    // GetCurrentEvent answers null off the main thread.
    m_event = CageEvent::GetCurrentEvent();
    if (m_event)
        m_event->AddReference();
}

CXMessageNativeEvent::CXMessageNativeEvent(const CXString& name, UIElement* element, CageEvent* event)
    : CXMessage(name, element), m_event(event), m_element(element)
{
    if (!m_event)
        return;
    m_event->AddReference();
    m_modifiers = m_event->GetModifiers();
    if (CageView* view = GetUIElementCocoaNSView(element)) {
        m_mouse = view->ConvertScreenPointToViewTopLeft(m_event->GetScreenLocation());
        m_anchor = m_mouse;
    }
}

CXMessageNativeEvent::~CXMessageNativeEvent()
{
    if (m_event)
        m_event->RemoveReference();
}

Vector2i CXMessageNativeEvent::Convert(const Vector2i& point, const UIElement* other) const
{
    if (!m_element)
        return Vector2i(0, 0);
    // With plain offsets, if this element's origin is at global (100, 50), point (5, 5) becomes
    // (105, 55); for another element at (80, 40) the result is (25, 15).
    Vector2i global = m_element->LocalToGlobalPoint(point, nullptr);
    return other ? other->GlobalToLocalPoint(global, nullptr) : global;
}

Vector2i CXMessageNativeEvent::GetAnchorPositionInUIElement(const UIElement* other) const { return Convert(m_anchor, other); }

Vector2i CXMessageNativeEvent::GetMousePositionInUIElement(const UIElement* other) const { return Convert(m_mouse, other); }

bool CXMessageNativeEvent::DeliverActionAsNativeEvent(CXMessageTarget* target, const CXString& name)
{
    if (!CXThread::IsCurrentThreadMainThread())
        return false;
    auto* element = dynamic_cast<UIElement*>(target);
    if (!element)
        return false;
    CageEvent* event = CageEvent::GetCurrentEvent();
    if (!event)
        return false;
    CXMessageNativeEvent message(name, element, event);
    // Unhandled means it already bubbled through the element's parents.
    (void)element->Message(message);
    // True means delivered, not handled; each false return above comes before anything is sent, so
    // a caller may then deliver the action another way without duplicating it.
    return true;
}
