// UICCDragMessage: the drag messages of the native view of custom controls: "Drag-Enter",
// "Drag-Within", "Drag-Leave" and "Drag-Receive", each sent to (and coming from) the element under the
// drag.
//
// It carries the drag's data (the receiver reads flavours from it and sets its recipient action there),
// the drag position in the native control's content coordinates, the element of this process whose
// drag is running (null for a drag from elsewhere), whether the drag comes from outside the receiver's
// family, and whether the platform reports a drag source at all (the drag started in this application).
// "From outside" is true when no element of this process started the drag, and when the one that did
// is neither the receiver, nor one of its descendants, nor one of its ancestors: a list may then treat
// a drop of its own rows as a move and one from elsewhere as a copy.
//
// Made on the sender's stack for one delivery; nothing in it is owned. Main thread only.
#pragma once

#include "concurrency/CXMessage.h"
#include "foundation/Vector2.h"

class KolmSoupDrag;
class UIElement;

class UICCDragMessage : public CXMessage {
public:
    static constexpr const char* kDragEnter = "Drag-Enter";
    static constexpr const char* kDragWithin = "Drag-Within";
    static constexpr const char* kDragLeave = "Drag-Leave";
    static constexpr const char* kDragReceive = "Drag-Receive";

    // The drag source element is the element whose drag is running now (KolmSoupDrag's tracking
    // element); "from outside" follows from it and the receiver.
    UICCDragMessage(const CXString& name, UIElement* receiver, KolmSoupDrag* soup, const Vector2i& point, bool hasSource);

    KolmSoupDrag* GetSoup() const { return m_soup; }
    Vector2i GetPoint() const { return m_point; }
    UIElement* GetDragSourceElement() const { return m_dragSourceElement; }
    bool IsFromOutside() const { return m_fromOutside; }
    bool HasSource() const { return m_hasSource; }

    // True when source is null, or neither receiver, nor inside it, nor one of its ancestors.
    static bool IsOutsideOf(const UIElement* receiver, const UIElement* source);

private:
    KolmSoupDrag* m_soup;
    Vector2i m_point;
    UIElement* m_dragSourceElement;
    bool m_fromOutside;
    bool m_hasSource;
};
