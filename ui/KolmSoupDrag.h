// KolmSoupDrag: the data of a drag, as a KolmSoup: the soup a drag source fills before it starts the
// drag, or the soup that wraps the data of an incoming drag for the element that receives it.
//
// Actions are the framework's operation codes, also bit flags where a set is meant: 0 none, 1 copy,
// 2 move, 4 delete, 8 link. The receiving side records the action it takes (the recipient action) and
// the drop answers the platform with it. While a drag started here runs, GetTrackingElement names the
// element that started it (null otherwise), so a view can tell a drag from within its own window.
//
// TrackDrag starts a drag of this soup from part of an element (a region in its content coordinates):
// the element must have a platform view of its own, and the drag image is that view's drawing inside
// the region (clipped to the view; the rest of the image transparent). It returns when the drag has
// ended, with the one operation performed, or 0.
//
// Main thread only.
#pragma once

#include "foundation/CXBase.h"
#include "foundation/Vector2.h"
#include "ui/KolmSoup.h"

#include <cstdint>

class CageRegion;
class CXMessageNativeEvent;
class UIElement;

class KolmSoupDrag : public KolmSoup {
public:
    enum ActionEnum : uint32_t {
        kActionNone = 0,
        kActionCopy = 1,
        kActionMove = 2,
        kActionDelete = 4,
        kActionLink = 8,
    };

    // The drag pasteboard, emptied for a new drag.
    KolmSoupDrag();
    // Wraps the pasteboard of an incoming drag (one more reference).
    explicit KolmSoupDrag(CagePasteboard* pasteboard);

    void SetRecipientAction(ActionEnum action) { m_recipientAction = action; }
    ActionEnum GetRecipientAction() const { return m_recipientAction; }

    static UIElement* GetTrackingElement() { return s_trackingElement; }

    // Drags this soup's data from the region of the element, offering the allowed operations; the
    // image is drawn offset by offset from the region's place. The event is the press that started the
    // drag (null: the event being handled now). 0 without a view or when the region lies outside it.
    ActionEnum TrackDrag(UIElement* element, const CageRegion& region, const Flags<unsigned int>& allowed,
                         const Vector2i& offset, CXMessageNativeEvent* event);

private:
    ActionEnum m_recipientAction = kActionNone;
    static UIElement* s_trackingElement;
};
