/*
 * Ties platform views to elements through two process-wide tables, a map from views to elements
 * and a list of control and label pairs for screen readers. AddNSViewMappingForUIElement fills the
 * map and then applies the label links that were waiting for that element, so a link may be made
 * before or after the views. The placement functions fetch the views of the elements they are
 * given, do nothing when a view they need is missing, and turn downward y values into the
 * platform's upward ones.
 */
#include "ui/NativeUIElement.h"

#include "concurrency/CXSafePointer.h"
#include "foundation/CXDebug.h"
#include "platform/qt/CageAccessible.h"
#include "platform/qt/CageView.h"
#include "ui/UIElement.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace {

std::unordered_map<const CageView*, UIElement*>& ViewElementMap()
{
    // Allocated once and never deleted, so elements destroyed while the program exits can still
    // reach the map whatever the order of static destruction.
    static auto* s_viewElementMap = new std::unordered_map<const CageView*, UIElement*>();
    return *s_viewElementMap;
}

} // namespace

NativeUIElement::~NativeUIElement()
{
    if (m_nativeNSView) {
        CXDebugBreak("~NativeUIElement> m_nativeNSView still allocated");
        // The entry must go along with the view. A key left behind would lead a later view
        // allocated at the same address to an element that no longer exists.
        ViewElementMap().erase(m_nativeNSView);
        // The element is half destroyed: the view must not call back into it.
        m_nativeNSView->SetResponderCallback(nullptr);
        delete m_nativeNSView;
        m_nativeNSView = nullptr;
    }
}

CageView* NativeUIElement::GetCocoaNSViewContainerInternal() const { return GetCocoaNSViewInternal(); }

namespace {

// Controls and the labels that name them for a screen reader.
using AccessibleLabelLink = std::pair<CXSafePointer<UIElement>, CXSafePointer<UIElement>>;
std::vector<AccessibleLabelLink>& AccessibleLabelLinks()
{
    static auto* s_links = new std::vector<AccessibleLabelLink>();
    return *s_links;
}

// Applies the links of the element that has just got its view, as far as both views exist.
void ApplyAccessibleLabels(const UIElement* element)
{
    // The loop doesn't stop at the first match, because one label may name several controls. Links
    // with a null end are only skipped here; the next SetAccessibleLabel call drops them.
    for (AccessibleLabelLink& link : AccessibleLabelLinks()) {
        UIElement* control = link.first.Get();
        UIElement* label = link.second.Get();
        if (!control || !label || (control != element && label != element))
            continue;
        CageView* controlView = GetUIElementCocoaNSView(control);
        CageView* labelView = GetUIElementCocoaNSView(label);
        if (controlView && labelView)
            CageAccessibleSetLabel(controlView, labelView);
    }
}

} // namespace

void NativeUIElement::AddNSViewMappingForUIElement(CageView* view, UIElement* element)
{
    if (view && element) {
        ViewElementMap()[view] = element;
        // The links are applied through GetCocoaNSViewInternal and not through the map, so the
        // element must already return its view when it is registered here. Otherwise its labels
        // stay unapplied.
        ApplyAccessibleLabels(element);
    } else if (view) {
        ViewElementMap().erase(view);
    }
}

void NativeUIElement::SetAccessibleLabel(UIElement* control, UIElement* label)
{
    auto& links = AccessibleLabelLinks();
    // Drops dead links along with the control's former one, so a control has at most one label. A
    // null control makes the whole call a clean-up of dead links.
    std::erase_if(links, [control](const AccessibleLabelLink& link) {
        return !link.first.Get() || !link.second.Get() || link.first.Get() == control;
    });
    if (!control)
        return;
    if (label)
        links.emplace_back(CXSafePointer<UIElement>(control), CXSafePointer<UIElement>(label));
    // Runs even when the new label has no view yet: null is then passed in place of the former
    // label's view, and the link stored above supplies the new one once that view is registered.
    if (CageView* controlView = GetUIElementCocoaNSView(control))
        CageAccessibleSetLabel(controlView, label ? GetUIElementCocoaNSView(label) : nullptr);
    if (label)
        ApplyAccessibleLabels(control);
}

bool NativeUIElement::IsAccessibleLabel(const UIElement* label)
{
    if (!label)
        return false;
    // The control must still exist too: a label whose control is gone no longer names anything,
    // even while its link waits to be dropped.
    for (const AccessibleLabelLink& link : AccessibleLabelLinks())
        if (link.first.Get() && link.second.Get() == label)
            return true;
    return false;
}

void NativeUIElement::RemoveNSViewMappingForUIElement(CageView* view, UIElement* element)
{
    (void)element;
    if (view)
        ViewElementMap().erase(view);
}

UIElement* NativeUIElement::GetUIElementFromNSView(const CageView* view)
{
    auto& map = ViewElementMap();
    // Uses find and not the index operator, so asking about an unknown view adds no entry and
    // CountNSViewMappings stays right.
    auto it = map.find(view);
    return it == map.end() ? nullptr : it->second;
}

uint64_t NativeUIElement::CountNSViewMappings() { return ViewElementMap().size(); }

void NativeUIElement::ParentAddChildBeforeChild(NativeUIElement* parent, NativeUIElement* child, NativeUIElement* before)
{
    if (!parent || !child)
        return;
    CageView* parentView = parent->GetCocoaNSViewInternal();
    CageView* childView = child->GetCocoaNSViewInternal();
    // Nothing is remembered for later: if either view is created after this call, the caller has
    // to place the child again.
    if (!parentView || !childView)
        return;
    CageView* beforeView = before ? before->GetCocoaNSViewInternal() : nullptr;
    if (beforeView)
        parentView->AddSubview(childView, CageView::kAbove, beforeView);
    else
        parentView->AddSubview(childView, CageView::kBelow, nullptr);
}

void NativeUIElement::RemoveChildFromParent(NativeUIElement* child)
{
    if (CageView* view = child ? child->GetCocoaNSViewInternal() : nullptr)
        view->RemoveFromSuperview();
}

void NativeUIElement::SetNativeBounds(UIElement* element, const Box2i& box)
{
    SetNativeBounds(element, box, element ? element->GetParent() : nullptr);
}

void NativeUIElement::SetNativeBounds(UIElement* element, const Box2i& box, const UIElement* heightReference)
{
    CageView* view = GetUIElementCocoaNSView(element);
    if (!view)
        return;
    // The parent view's origin is at its bottom left: the frame's y is measured up from the bottom of
    // the element whose coordinates the box is in.
    int32_t height = heightReference ? heightReference->GetHeight() : 0;
    // With a reference height of 100, a box with left 10, top 20, right 60 and bottom 50 gives x
    // 10, y 50, width 50 and height 30. The result depends on that height, so a change of it calls
    // for new frames even where the boxes stay the same. Without a reference the height is 0 and y
    // is simply the negated bottom.
    CageFrame frame(box.left, height - box.bottom, box.right - box.left, box.bottom - box.top);
    // Read before SetFrame overwrites it: it serves both the check for no change and the repaint
    // of the area the view leaves in its superview.
    CageFrame old = view->GetFrame();
    if (old == frame)
        return;
    view->SetFrame(frame);
    if (CageView* superview = view->GetSuperview())
        superview->SetNeedsDisplayInRect(old);
    view->SetNeedsDisplay(true);
}

void NativeUIElement::SetNativeOrigin(NativeUIElement* element, const Vector2i& origin)
{
    CageView* view = element ? element->GetCocoaNSViewInternal() : nullptr;
    if (!view)
        return;
    // Both branches negate y for the upward platform axis, so an origin of (0, 30) is passed on as
    // (0, -30).
    if (view->IsClipView()) {
        view->ScrollToPoint(Vector2i(origin.x, -origin.y));
        return;
    }
    view->SetBoundsOrigin(Vector2i(origin.x, -origin.y));
    view->SetNeedsDisplay(true);
}

CageView* GetUIElementCocoaNSView(const UIElement* element)
{
    // NativeUIElement does not derive from UIElement, so only a run-time cast can tell whether an
    // element has this part. A null element also gives null, which lets callers pass one without
    // checking.
    auto* native = dynamic_cast<const NativeUIElement*>(element);
    return native ? native->GetCocoaNSViewInternal() : nullptr;
}
