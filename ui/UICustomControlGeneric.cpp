#include "ui/UICustomControlGeneric.h"

#include "concurrency/CXThread.h"
#include "foundation/CXDebug.h"
#include "ui/CXUIControl.h"
#include "ui/NativeUIElement.h"
#include "ui/UIAppearanceCocoa.h"

namespace {

// Registered by its construction before main, removed at exit.
UIAppearanceAdapterGenericNative s_UIAppearanceAdapterGenericNative;

} // namespace

UIAppearanceImplementation*
UICustomControlGeneric::GetBestSupportedAppearanceImplementationFor(UIAppearanceImplementation* offered,
                                                                    UIElement* context) const
{
    (void)offered;
    (void)context;
    return UIGetGenericAppearanceImplementation();
}

UIAppearanceImplementation* UICustomControlGeneric::GetGenericAppearanceImplementation()
{
    return UIGetGenericAppearanceImplementation();
}

UIAppearance* UICustomControlGeneric::GetGenericAppearance() { return UIGetGenericAppearance(); }

// --- The adapter ----------------------------------------------------------------------------------

UIAppearanceAdapterGenericNative::UIAppearanceAdapterGenericNative()
    : UIAppearanceImplementationAdapter(UIGetGenericAppearanceImplementation(), UIGetNativeAppearanceImplementation())
{
}

UIElement* UIAppearanceAdapterGenericNative::CreateWrapperForUIElement(UIElement* element)
{
    // The cast yields null for a null pointer as well as for an element of another type, so this
    // one test covers both before element is used.
    auto* control = dynamic_cast<CXUIControl*>(element);
    if (!control)
        return nullptr;
    if (element->IsAppearanceImplementationAdapterWrapper()) {
        CXDebugBreak("UIAppearanceAdapterGenericNative::CreateWrapperForUIElement> oops?");
        return nullptr;
    }
    element->RemoveFromParent();
    auto* wrapper = new UICustomControlGenericNativeAdapter();
    wrapper->Init();
    // Set before AddChild: NotifyChildListChanged returns early while the field is null, and the
    // control's bounds would not be copied when the child arrives.
    wrapper->m_wrappedControl = control;
    wrapper->AddChild(control, nullptr);
    // NotifyChildVisibilityChanged handles later changes; the state the control already has is
    // copied here.
    wrapper->SetVisibility(control->GetVisibility());
    return wrapper;
}

// --- The wrapper ----------------------------------------------------------------------------------

UICustomControlGenericNativeAdapter::UICustomControlGenericNativeAdapter()
{
    SetCompositingHint(kCompositingHintTransparent);
}

void UICustomControlGenericNativeAdapter::Kill()
{
    // Cleared first, or the control leaving during the kill would make NotifyChildListChanged call
    // Kill again.
    m_wrappedControl = nullptr;
    UIElement::Kill();
}

void UICustomControlGenericNativeAdapter::RemoveFromParent()
{
    // The control's view lives in an ancestor's view, which the wrapper is leaving.
    if (m_wrappedControl)
        NativeUIElement::RemoveChildFromParent(m_wrappedControl);
    // Comes last, so that the view is taken out while the wrapper is still linked to its
    // ancestors.
    UICustomControl::RemoveFromParent();
}

// Passes the parent's size through, so edges resolved against it come out alike for control and
// wrapper: -110 to -10, far aligned in a width of 200, is 90 to 190 for both.
int UICustomControlGenericNativeAdapter::GetVirtualWidth() const { return m_parent ? m_parent->GetVirtualWidth() : 0; }

int UICustomControlGenericNativeAdapter::GetVirtualHeight() const { return m_parent ? m_parent->GetVirtualHeight() : 0; }

void UICustomControlGenericNativeAdapter::VirtualSizeChanged()
{
    UIElement::VirtualSizeChanged();
    if (m_width == m_cachedWidth && m_height == m_cachedHeight)
        return;
    // Stored before the call below, so a nested call with the same size stops at the test above.
    m_cachedWidth = m_width;
    m_cachedHeight = m_height;
    if (m_wrappedControl)
        m_wrappedControl->VirtualSizeChanged();
}

void UICustomControlGenericNativeAdapter::GetMinimumSize(int& width, int& height) const
{
    if (m_wrappedControl)
        m_wrappedControl->GetMinimumSize(width, height);
    else
        UIElement::GetMinimumSize(width, height);
}

void UICustomControlGenericNativeAdapter::GetMinimumSpacing(int& left, int& top, int& right, int& bottom) const
{
    if (m_wrappedControl)
        m_wrappedControl->GetMinimumSpacing(left, top, right, bottom);
    else
        UIElement::GetMinimumSpacing(left, top, right, bottom);
}

Box2i UICustomControlGenericNativeAdapter::GetFullyRevealedSize(const Flags<unsigned int>& flags) const
{
    return m_wrappedControl ? m_wrappedControl->GetFullyRevealedSize(flags) : UICustomControl::GetFullyRevealedSize(flags);
}

// Cancels the control's own offset inside the wrapper: with both at (90, 20), the parent's point
// (90, 20) becomes (0, 0) + (90, 20), the control's top-left corner.
Vector2i UICustomControlGenericNativeAdapter::GetOrigin() const
{
    return m_wrappedControl ? Vector2i(m_wrappedControl->GetX(), m_wrappedControl->GetY()) : Vector2i(0, 0);
}

bool UICustomControlGenericNativeAdapter::IsAppearanceImplementationAdapterWrapper() const { return true; }

UIElement* UICustomControlGenericNativeAdapter::FindNativeAncestor(Box2i& boxInAncestor) const
{
    for (UIElement* e = m_parent; e; e = e->GetParent()) {
        auto* native = dynamic_cast<NativeUIElement*>(e);
        // The type alone is not enough, since a parent-drawn control can have it without holding a
        // view.
        if (native && native->HasNativeElement()) {
            // The wrapper's position is in its parent's coordinates, so the parent converts it:
            // (10, 20) in an element at (50, 50) of the host gives (60, 70).
            Vector2i origin = m_parent->LocalToGlobalPoint(Vector2i(m_x, m_y), e);
            boxInAncestor = Box2i::FromPositionSize(origin.x, origin.y, m_width, m_height);
            return e;
        }
    }
    boxInAncestor = GetBox();
    return nullptr;
}

void UICustomControlGenericNativeAdapter::UpdateBounds()
{
    // Runs first because FindNativeAncestor reads the position and size it refreshes.
    UIElement::UpdateBounds();
    Box2i box;
    UIElement* ancestor = FindNativeAncestor(box);
    // A parent-drawn wrapper has no view of its own, so this places nothing unless it has one.
    NativeUIElement::SetNativeBounds(this, box, ancestor ? ancestor : m_parent);
    // The control's view goes where the wrapper now stands, in the nearest view up the tree.
    if (m_wrappedControl && m_wrappedControl->GetParent() == this)
        m_wrappedControl->PlaceViewInHost();
}

void UICustomControlGenericNativeAdapter::NotifyChildListChanged()
{
    UICustomControl::NotifyChildListChanged();
    if (!m_wrappedControl)
        return;
    if (HasChildElement(m_wrappedControl)) {
        NotifyChildBoundsChanged();
        return;
    }
    // The control left: the wrapper has nothing left to stand for.
    m_wrappedControl = nullptr;
    // Must stay the last statement, as the wrapper may be gone afterwards.
    Kill();
}

void UICustomControlGenericNativeAdapter::NotifyChildBoundsChanged()
{
    CXUIControl* control = m_wrappedControl;
    if (!control)
        return;
    int l, t, r, b;
    control->GetRequestedBounds(l, t, r, b);
    BoundsAlignmentEnum h = control->GetHorizontalAlignment(), v = control->GetVerticalAlignment();
    // Compares requested edges, not the resolved box, and stops a notification that brings nothing
    // new from starting another layout.
    bool same = l == m_requestedLeft && t == m_requestedTop && r == m_requestedRight && b == m_requestedBottom &&
                h == m_horizontalAlignment && v == m_verticalAlignment &&
                control->GetBoundsFollowParent() == m_boundsFollowParent;
    if (same)
        return;
    // Set ahead of SetBounds so that the layout it starts already sees the new flag.
    m_boundsFollowParent = control->GetBoundsFollowParent();
    SetBounds(l, t, r, b, h, v);
    // A parent-drawn wrapper has no view of its own; then this does nothing.
    NativeUIElement::SetNativeOrigin(this, GetOrigin());
}

void UICustomControlGenericNativeAdapter::NotifyChildVisibilityChanged()
{
    if (m_wrappedControl)
        SetVisibility(m_wrappedControl->GetVisibility());
}

void UICustomControlGenericNativeAdapter::NotifyHierarchyVisibilityChanged(bool visible)
{
    if (!CXThread::IsCurrentThreadMainThread())
        CXDebugBreak("UICustomControlGenericNativeAdapter::NotifyHierarchyVisibilityChanged> called on background thread");
    // As a parent-drawn control the wrapper normally has no view, and only its layout is refreshed here;
    // the wrapped control places its own view (CXUIControl).
    if (HasNativeElement())
        NativeUIElement::RemoveChildFromParent(this);
    // A view taken out above goes back only when visible and when an ancestor has a view to hold
    // it.
    if (visible) {
        Box2i box;
        UIElement* ancestor = FindNativeAncestor(box);
        NativeUIElement::SetNativeBounds(this, box, ancestor ? ancestor : m_parent);
        if (HasNativeElement() && ancestor)
            NativeUIElement::ParentAddChildBeforeChild(dynamic_cast<NativeUIElement*>(ancestor), this, nullptr);
    }
    UICustomControl::NotifyHierarchyVisibilityChanged(visible);
}
