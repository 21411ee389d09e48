/*
 * Runs a drag from part of an element and answers with the one operation performed. The region is
 * clipped to the element's platform view and shifted to the origin of the resulting box, then goes
 * with the pasteboard to CageDrag::Run. The tracking element is a static shared by all drag soups,
 * set just around that call.
 */
#include "ui/KolmSoupDrag.h"

#include "platform/qt/CageDrag.h"
#include "platform/qt/CageEvent.h"
#include "platform/qt/CageRegion.h"
#include "platform/qt/CageView.h"
#include "ui/CXMessageNativeEvent.h"
#include "ui/NativeUIElement.h"

#include <algorithm>

UIElement* KolmSoupDrag::s_trackingElement = nullptr;

KolmSoupDrag::KolmSoupDrag() : KolmSoup(CagePasteboard::kDragName, true) {}

KolmSoupDrag::KolmSoupDrag(CagePasteboard* pasteboard) : KolmSoup(pasteboard) {}

KolmSoupDrag::ActionEnum KolmSoupDrag::TrackDrag(UIElement* element, const CageRegion& region,
                                                 const Flags<unsigned int>& allowed, const Vector2i& offset,
                                                 CXMessageNativeEvent* event)
{
    CageView* view = GetUIElementCocoaNSView(element);
    if (!view)
        return kActionNone;

    // The region's bounds, clipped to the view.
    CageFrame frame = view->GetFrame();
    Box2i bounds = region.GetBounds();
    Box2i box(std::max(bounds.left, 0), std::max(bounds.top, 0), std::min(bounds.right, frame.width),
              std::min(bounds.bottom, frame.height));
    // A region starting at x = 100 in a view 100 wide gives left 100 and right 100, so width 0;
    // further out the width is negative.
    if (bounds.empty || box.Width() <= 0 || box.Height() <= 0)
        return kActionNone;

    // Only the region's pixels show in the image, whose top left is the box's.
    CageRegion clip = region.Translate(Vector2i(-box.left, -box.top));
    CageDragSource source;
    source.view = view;
    source.box = box;
    source.clip = clip.GetHIShapeRef();
    source.offset = offset;
    source.event = event && event->GetNSEvent() ? event->GetNSEvent() : CageEvent::GetCurrentEvent();

    s_trackingElement = element;
    uint32_t performed = CageDrag::Run(*GetPasteboard(), allowed.GetValue() & 0xF, &source);
    s_trackingElement = nullptr;
    // The answer must be a single action: a mix such as 3 falls to the default and reads as none.
    switch (performed) {
    case kActionCopy:
    case kActionMove:
    case kActionDelete:
    case kActionLink:
        return static_cast<ActionEnum>(performed);
    default:
        return kActionNone;
    }
}
