// NativeUIElement: the part of an element that owns a platform view (CageView). It keeps the one
// process-wide map from views back to their elements, so that platform callbacks and the keyboard focus
// lead to elements, and places views inside their parents' views with the flip between the tree (origin
// top left, y down) and the platform (origin bottom left, y up).
//
// The view is owned: whoever made it releases it (CXUIControl does so when its system context goes)
// before the element dies; a view still held by a dying element is reported and deleted.
//
// Main thread only; the map has no lock.
#pragma once

#include "foundation/Box2.h"
#include "foundation/Vector2.h"

class CageView;
class UIElement;

class NativeUIElement {
public:
    NativeUIElement() = default;
    virtual ~NativeUIElement();
    NativeUIElement(const NativeUIElement&) = delete;
    NativeUIElement& operator=(const NativeUIElement&) = delete;

    // The element's own view, or null.
    virtual CageView* GetCocoaNSViewInternal() const = 0;
    // The view that holds the element's subviews; the own view unless a kind has an inner content view.
    virtual CageView* GetCocoaNSViewContainerInternal() const;

    bool HasNativeElement() const { return m_nativeNSView != nullptr; }

    // Both non-null: the view's entry names the element (added or replaced); either null: the view's
    // entry is removed.
    static void AddNSViewMappingForUIElement(CageView* view, UIElement* element);
    static void RemoveNSViewMappingForUIElement(CageView* view, UIElement* element);
    // The element of a view, or null for a view that belongs to no element.
    static UIElement* GetUIElementFromNSView(const CageView* view);
    static uint64_t CountNSViewMappings();

    // For a screen reader, the control is named by the label element (CageAccessibleSetLabel): the link
    // is kept until either element goes and is applied whenever one of them gets its view, so it may be
    // made before the views exist. A null label unlinks.
    static void SetAccessibleLabel(UIElement* control, UIElement* label);
    // Whether the element names a control so (the control says it, as its name).
    static bool IsAccessibleLabel(const UIElement* label);

    // Puts the child's view into the parent's view: above the third element's view when that has one,
    // else below every other subview.
    static void ParentAddChildBeforeChild(NativeUIElement* parent, NativeUIElement* child, NativeUIElement* before);
    static void RemoveChildFromParent(NativeUIElement* child);
    // Gives the element's view the platform frame of a box in its parent's coordinates, flipped against
    // the parent element's height (see the .cpp); marks the old and the new place for display when it
    // moves, and nothing when the frame is already right.
    static void SetNativeBounds(UIElement* element, const Box2i& box);
    static void SetNativeBounds(UIElement* element, const Box2i& box, const UIElement* heightReference);
    // Scrolls a clip view to the origin, or shifts any other view's bounds origin to it.
    static void SetNativeOrigin(NativeUIElement* element, const Vector2i& origin);

protected:
    CageView* m_nativeNSView = nullptr;
};

// The element's own view when it is a NativeUIElement, else null.
CageView* GetUIElementCocoaNSView(const UIElement* element);
