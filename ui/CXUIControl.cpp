/*
 * Ties an element's tree position, box, visibility, enable state, focus and font to a platform
 * view held in m_nativeNSView. CreateSystemContext builds the view, attaches it through
 * CocoaAddControlToParent, maps it back to the element and then applies the state gathered so far;
 * DestroySystemContext undoes this through ReleaseNativeView. Setters therefore work before a view
 * exists: they record the value, and creation replays it. GetHostElement decides both which view
 * receives this one and whose coordinates UpdateBounds uses. A null m_nativeNSView also marks the
 * parent-drawn case, where a move turns into invalidation.
 */
#include "ui/CXUIControl.h"

#include "concurrency/CXThread.h"
#include "foundation/CXDebug.h"
#include "platform/qt/CageFont.h"
#include "platform/qt/CageView.h"
#include "ui/UIAppearanceCocoa.h"
#include "ui/UICustomControlGeneric.h"

namespace {

constexpr uint32_t kDefaultControlTextSize = 12;

bool SameEdges(const Box2i& a, const Box2i& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

} // namespace

CXUIControl::CXUIControl() { SetAppearanceImplementation(GetNativeAppearanceImplementation(), nullptr); }

CXUIControl::~CXUIControl() = default;

UIAppearance* CXUIControl::GetNativeAppearance() { return UIGetNativeAppearance(); }

UIAppearanceImplementation* CXUIControl::GetNativeAppearanceImplementation() { return UIGetNativeAppearanceImplementation(); }

void CXUIControl::ReportOffMainThread(const char* what) const
{
    if (!CXThread::IsCurrentThreadMainThread())
        CXDebugBreak("%s", what);
}

UIElement* CXUIControl::GetHostElement() const
{
    if (!m_parent)
        return nullptr;
    // An ordinary parent is returned even while it has no view yet, so callers must still check
    // the view they look up from the result.
    if (!m_parent->IsAppearanceImplementationAdapterWrapper())
        return m_parent;
    // Wrapped under a parent-drawn element: the wrapper and the elements that draw it have no views.
    for (UIElement* e = m_parent->GetParent(); e; e = e->GetParent())
        if (GetUIElementCocoaNSView(e))
            return e;
    return nullptr;
}

// --- Element operations ---------------------------------------------------------------------------

UIElement* CXUIControl::AddChild(UIElement* child, UIElement* before)
{
    UIElement* added = UIElement::AddChild(child, before);
    if (!m_nativeNSView)
        return added;
    ReportOffMainThread("CXUIControl::AddChild> called on background thread");
    CageView* childView = GetUIElementCocoaNSView(added);
    if (!childView)
        return added;
    CageView* beforeView = GetUIElementCocoaNSView(before);
    // The first child lies on top, so a child inserted before another belongs directly above that
    // one's view. With no such view here, the new view goes to the back, as a last child does.
    if (beforeView && beforeView->GetSuperview() == m_nativeNSView)
        m_nativeNSView->AddSubview(childView, CageView::kAbove, beforeView);
    else
        m_nativeNSView->AddSubview(childView, CageView::kBelow, nullptr);
    return added;
}

void CXUIControl::RemoveFromParent()
{
    if (m_nativeNSView) {
        ReportOffMainThread("CXUIControl::RemoveFromParent> called on background thread");
        m_nativeNSView->RemoveFromSuperview();
    }
    UIElement::RemoveFromParent();
}

void CXUIControl::SetVisibility(bool visible)
{
    if (m_nativeNSView)
        ReportOffMainThread("CXUIControl::SetVisibility> called on background thread");
    UIElement::SetVisibility(visible);
    if (m_nativeNSView)
        m_nativeNSView->SetHidden(!visible);
}

void CXUIControl::SetKeyboardFocus()
{
    if (m_nativeNSView)
        (void)m_nativeNSView->MakeFirstResponder(); // a view that cannot take it simply keeps none
}

bool CXUIControl::HasKeyboardFocus() const { return m_nativeNSView && m_nativeNSView->IsFirstResponder(); }

void CXUIControl::CreateSystemContext()
{
    // The appearance decides, not the class: a control resolving to the generic implementation
    // leaves before CreateCarbonViewRef, and m_nativeNSView stays null.
    if (GetAppearance(nullptr)->GetImplementation() == UICustomControlGeneric::GetGenericAppearanceImplementation()) {
        // Parent-drawn: no view of its own.
        UIElement::CreateSystemContext();
        return;
    }
    ReportOffMainThread("CXUIControl::CreateSystemContext> called on background thread");
    {
        // The view is made inside the view it will live in, when that exists already.
        CageView::CreationParentScope inHost(GetUIElementCocoaNSView(GetHostElement()));
        CreateCarbonViewRef();
    }
    CocoaAddControlToParent();
    if (m_nativeNSView) {
        AddNSViewMappingForUIElement(m_nativeNSView, this);
        // The callback captures this, so it must not outlive the control; DestroyCarbonViewRef
        // clears it before deleting the view.
        m_nativeNSView->SetResponderCallback([this](bool gained) {
            if (gained)
                GainedFocus();
            else
                LostFocus();
        });
        // The kind made its view from the unflipped box; put it where the box really is.
        UpdateBounds();
    }
    // The element's own flag is set already; this only brings the view in line with it.
    if (m_nativeNSView)
        m_nativeNSView->SetHidden(!m_visible);
    // Replays the stored flag, because an earlier SetEnabled had no view to act on.
    SetEnabled(m_enabled);
    ApplyControlFont();
    UIElement::CreateSystemContext();
}

void CXUIControl::DestroySystemContext()
{
    // The base class tears down first, while the view and its mapping still exist, mirroring
    // CreateSystemContext, where the base class comes last.
    UIElement::DestroySystemContext();
    if (!m_nativeNSView)
        return;
    ReportOffMainThread("CXUIControl::DestroySystemContext> called on background thread");
    ReleaseNativeView();
}

void CXUIControl::ReleaseNativeView()
{
    if (!m_nativeNSView)
        return;
    // The mapping is keyed by the view pointer, so it goes before DestroyCarbonViewRef deletes the
    // view and clears the pointer.
    RemoveNSViewMappingForUIElement(m_nativeNSView, this);
    DestroyCarbonViewRef();
    m_nativeNSView = nullptr;
}

void CXUIControl::AttachToParentSystemContext() { CocoaAddControlToParent(); }

void CXUIControl::DetachFromParentSystemContext()
{
    // Only the superview link is cut; the view, its mapping and its state stay, so
    // AttachToParentSystemContext can put it back.
    if (m_nativeNSView)
        m_nativeNSView->RemoveFromSuperview();
}

void CXUIControl::UpdateBounds()
{
    if (m_nativeNSView) {
        UIElement::UpdateBounds();
        UIElement* host = GetHostElement();
        Box2i box = GetBox();
        // GetBox is relative to m_parent. When a farther ancestor holds the view, the box is
        // converted first, or the frame would be measured from the wrong origin.
        if (host && host != m_parent)
            box = m_parent->LocalToGlobalBox(box, host);
        SetNativeBounds(this, box, host);
        return;
    }
    // The old box has to be read before the base class recomputes it, since the parent must
    // repaint the area being left as well as the new one.
    Box2i old = GetBox();
    UIElement::UpdateBounds();
    if (m_visible && m_parent && !SameEdges(old, GetBox())) {
        m_parent->Invalidate(old);
        Invalidate();
    }
}

void CXUIControl::NotifyHierarchyVisibilityChanged(bool visible) { UIElement::NotifyHierarchyVisibilityChanged(visible); }

// Frames are measured from the host's bottom edge, so a height change moves them even when the box
// stays put: a box with bottom edge 50 has frame y 250 in a parent 300 high and 450 in one 500
// high.
bool CXUIControl::ShouldTransmitBoundsChangeThroughEntireHierarchy() const { return true; }

UIAppearanceImplementation* CXUIControl::GetBestSupportedAppearanceImplementationFor(UIAppearanceImplementation* offered,
                                                                                     UIElement* context) const
{
    (void)offered;
    (void)context;
    return GetNativeAppearanceImplementation();
}

// --- Control operations ---------------------------------------------------------------------------

void CXUIControl::SetEnabled(bool enabled)
{
    // Stored whether or not a view exists or accepts the call, so IsEnabled reports the last
    // request either way.
    m_enabled = enabled;
    if (m_nativeNSView && m_nativeNSView->RespondsToSetEnabled())
        m_nativeNSView->SetEnabled(enabled);
}

void CXUIControl::GainedFocus() {}
void CXUIControl::LostFocus() {}

void CXUIControl::SetTextStyle(const CXTextStyle& style)
{
    m_hasOwnTextStyle = true;
    m_textStyle.SetToTextStyle(style);
    ApplyControlFont();
}

CXTextStyle CXUIControl::GetEffectiveTextStyle() const
{
    m_textStyle.CacheCoreTextFontRef();
    return GetAppearance(nullptr)->GetEffectiveTextStyleFor(m_textStyle);
}

CageView* CXUIControl::GetCocoaNSViewInternal() const { return m_nativeNSView; }

void CXUIControl::DestroyCarbonViewRef()
{
    if (!m_nativeNSView)
        return;
    // Cleared first so that a focus change caused by the deletion cannot call LostFocus on a
    // control that is being torn down.
    m_nativeNSView->SetResponderCallback(nullptr);
    // Deleting the view takes it out of its superview; inside the view's own callback it is detached at
    // once and its widget deleted later (see CageView).
    delete m_nativeNSView;
    m_nativeNSView = nullptr;
}

void CXUIControl::CocoaAddControlToParent()
{
    UIElement* host = GetHostElement();
    CageView* hostView = GetUIElementCocoaNSView(host);
    if (!hostView || !m_nativeNSView)
        return;
    // Later siblings lie further back, so the nearest one with a view in this host marks the place
    // to go above. Siblings without a view there are skipped.
    for (UIElement* sibling = GetNextSibling(); sibling; sibling = sibling->GetNextSibling()) {
        CageView* siblingView = GetUIElementCocoaNSView(sibling);
        if (siblingView && siblingView->GetSuperview() == hostView) {
            hostView->AddSubview(m_nativeNSView, CageView::kAbove, siblingView);
            return;
        }
    }
    hostView->AddSubview(m_nativeNSView, CageView::kBelow, nullptr);
}

void CXUIControl::PlaceViewInHost()
{
    if (!m_nativeNSView)
        return;
    CageView* hostView = GetUIElementCocoaNSView(GetHostElement());
    // A view already in the right host is not added again, which keeps its place in the stack; its
    // frame is still refreshed below.
    if (hostView && m_nativeNSView->GetSuperview() != hostView)
        CocoaAddControlToParent();
    UpdateBounds();
}

void CXUIControl::ApplyControlFont()
{
    if (!m_nativeNSView || !m_hasOwnTextStyle || !m_nativeNSView->RespondsToSetFont())
        return;
    // The defaults are written into m_textStyle itself, so GetTextStyle reports them afterwards.
    // Without a view this point is not reached and the style stays as given until
    // CreateSystemContext.
    if (m_textStyle.m_fontName.IsEmpty()) {
        m_textStyle.m_fontName = CageFont::kSystemFontName;
        m_textStyle.FlushStyle();
    }
    if (m_textStyle.m_size == 0) {
        m_textStyle.m_size = kDefaultControlTextSize;
        m_textStyle.FlushStyle();
    }
    m_textStyle.CacheCoreTextFontRef();
    if (CageFont* font = m_textStyle.GetCoreTextFontRef())
        m_nativeNSView->SetFont(font);
}
