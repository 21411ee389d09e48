/*
 * Builds a drag message by sampling the process-wide tracking element once, at construction, and
 * deriving from it and the receiver whether the drag comes from outside.
 */
#include "ui/UICCDragMessage.h"

#include "ui/KolmSoupDrag.h"
#include "ui/UIElement.h"

// m_fromOutside is computed from m_dragSourceElement, so that member must stay declared first.
UICCDragMessage::UICCDragMessage(const CXString& name, UIElement* receiver, KolmSoupDrag* soup, const Vector2i& point,
                                 bool hasSource)
    : CXMessage(name, receiver), m_soup(soup), m_point(point),
      m_dragSourceElement(KolmSoupDrag::GetTrackingElement()),
      m_fromOutside(IsOutsideOf(receiver, m_dragSourceElement)), m_hasSource(hasSource)
{
}

bool UICCDragMessage::IsOutsideOf(const UIElement* receiver, const UIElement* source)
{
    if (!source)
        return true;
    if (!receiver)
        return true;
    // HasDescendantElement counts the element itself.
    return !receiver->HasDescendantElement(source) && !source->HasDescendantElement(receiver);
}
