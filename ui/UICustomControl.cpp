/*
 * Joins a control of the element tree to the native view that shows it. A control has a view of
 * its own or is drawn by its parent; a parent-drawn one passes its repaint requests up, shifted
 * into the parent's coordinates, until they reach a control with a view. In the other direction
 * the view calls the View functions, which turn platform events into drawing, tracking, messages
 * and input. Focus asked for too early, the window's key state, low-level input and the current
 * drag target are remembered between calls. Before a view goes, its mouse tracking and key-window
 * observation are ended and it is told that its client is leaving.
 */
#include "ui/UICustomControl.h"

#include "concurrency/CXThread.h"
#include "foundation/CXDebug.h"
#include "platform/qt/CageEvent.h"
#include "platform/qt/CageMouseCapture.h"
#include "platform/qt/GWBuffer.h"
#include "ui/CXMessageUserActionEvent.h"
#include "ui/CXMessageWindowChangedEvent.h"
#include "ui/CageGraf.h"
#include "ui/KolmSoupDrag.h"
#include "ui/UICCDragMessage.h"
#include "ui/UICustomControlGeneric.h"
#include "ui/UICustomControlScrollEvent.h"

#include <algorithm>

namespace {

constexpr int32_t kMeasuringBufferSize = 32;
constexpr float kLinesPerPoint = 0.0625f;  // one line is 16 points

// The kinds for which m_lowLevelInputActive counts as low-level focus; of the two, the
// captured-mouse kind also holds the mouse capture.
bool IsLowLevel(UICCInputMethodKind kind)
{
    return kind == kUICCInputMethodCapturedMouse || kind == kUICCInputMethodLowLevel;
}

// The pixels of the measuring context; made before the drawing context over them and gone after it.
struct MeasuringBuffer {
    MeasuringBuffer() { buffer.CreateBuffer(Box2i(0, 0, kMeasuringBufferSize, kMeasuringBufferSize)); }
    GWBuffer buffer;
};

// Bases are constructed in the order listed and destroyed in reverse, so MeasuringBuffer must stay
// ahead of CageGraf, whose constructor already needs the buffer's context.
class MeasuringGraf : private MeasuringBuffer, public CageGraf {
public:
    MeasuringGraf() : MeasuringBuffer(), CageGraf(buffer.GetCGContextRef(), true, Flags<unsigned int>(0)) {}
};

// The common part of two boxes. Boxes that merely touch share nothing: 0 to 10 and 10 to 20 give
// left 10 and right 10, which is made the flagged empty box.
Box2i ClipBox(const Box2i& a, const Box2i& b)
{
    Box2i r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom));
    if (!(r.left < r.right) || !(r.top < r.bottom))
        r.SetEmpty();
    return r;
}

} // namespace

UICustomControl::UICustomControl() = default;

UICustomControl::~UICustomControl()
{
    // Scroll remainders are accumulated under this control's pointer, so they are dropped before
    // the pointer goes stale.
    UICustomControlScrollEvent::ClearAccumulatedScrollDeltas(this);
    // Deleted without Kill: the view outlives this part of the object for a moment and must not call in.
    if (NSViewCustomControl* view = GetCustomView()) {
        view->EndTrackingMouse();
        view->ObserveKeyWindow(false);
        view->CageViewWillDestroy();
    }
    m_mouseTrackingArea = false;
}

// Null without a view and also for a native view of another class, so callers test the answer
// before using it.
NSViewCustomControl* UICustomControl::GetCustomView() const
{
    return dynamic_cast<NSViewCustomControl*>(m_nativeNSView);
}

// --- Element operations ---------------------------------------------------------------------------

void UICustomControl::Init()
{
    // Generic until a native parent adopts it (AddChild after Init).
    SetAppearanceImplementation(nullptr, nullptr);
    UIElement::Init();
}

UIElement* UICustomControl::AddChild(UIElement* child, UIElement* before)
{
    UIElement* added = CXUIControl::AddChild(child, before);
    // A parent-drawn child has no view to repaint itself or to register its needs, so its area is
    // invalidated and its attributes are passed up here. Other children, and a null answer, skip
    // this.
    if (UICustomControlBase* c = IsParentDrawnChild(added)) {
        c->Invalidate();
        c->UpdateParentDrawnAttributes(true);
    }
    return added;
}

void UICustomControl::RemoveFromParent()
{
    // Whatever needs the parent comes before the base call that detaches the control: withdrawing
    // the attributes, ending low-level input (which may hold the mouse capture) and repainting the
    // area left behind.
    UpdateParentDrawnAttributes(false);
    if (HasActiveLowLevelFocus())
        StopLowLevelInputMethod();
    if (IsParentDrawn() && m_visible && m_parent)
        m_parent->Invalidate(GetBox());
    CXUIControl::RemoveFromParent();
}

void UICustomControl::SetVisibility(bool visible)
{
    if (visible == m_visible)
        return;
    CXUIControl::SetVisibility(visible);
    if (!IsParentDrawn())
        return;
    // The parent is asked directly because this control's own Invalidate does nothing once
    // m_visible is false, and a control just hidden must still be erased.
    if (m_parent)
        m_parent->Invalidate(GetBox());
    UpdateParentDrawnAttributes(true);
}

bool UICustomControl::IsAppearingActive() const
{
    // Without the activation flag the stored state is not kept up to date; the misuse is reported
    // and the last stored value is still answered.
    if (!m_wantsActivation)
        CXDebugBreak("UICustomControl::IsAppearingActive> custom control is not flagged to receive activation messages");
    return m_appearingActive;
}

// The size at which the direct children would be fully shown, keeping the margins they have now.
// Both directions take the largest need, so without children the answer is 0 x 0. Hidden children
// are not skipped here.
Box2i UICustomControl::GetFullyRevealedSize(const Flags<unsigned int>& flags) const
{
    int32_t w = 0, h = 0;
    for (UIElement* c = GetFirstChild(); c; c = c->GetNextSibling()) {
        Box2i s = c->GetFullyRevealedSize(flags);
        int32_t sw = s.Width(), sh = s.Height();
        int32_t rightSpace = m_width - c->GetX() - c->GetWidth();
        int32_t bottomSpace = m_height - c->GetY() - c->GetHeight();
        // The alignment decides which margins count. In a control 200 wide, a child at x 10 and
        // 150 wide leaves 40 on its right; if it needs 300, near alignment asks for 10 + 300 =
        // 310, far for 300 + 40 = 340 and stretch for 10 + 300 + 40 = 350. Other alignments ask
        // for nothing.
        switch (c->GetHorizontalAlignment()) {
        case kAlignNear: w = std::max(w, c->GetX() + sw); break;
        case kAlignFar: w = std::max(w, sw + rightSpace); break;
        case kAlignStretch: w = std::max(w, c->GetX() + sw + rightSpace); break;
        default: break;
        }
        switch (c->GetVerticalAlignment()) {
        case kAlignNear: h = std::max(h, c->GetY() + sh); break;
        case kAlignFar: h = std::max(h, sh + bottomSpace); break;
        case kAlignStretch: h = std::max(h, c->GetY() + sh + bottomSpace); break;
        default: break;
        }
    }
    return Box2i(0, 0, w, h);
}

void UICustomControl::Invalidate()
{
    if (!m_visible)
        return;
    // Boxes are in content coordinates, so the part on show starts at the origin, not at 0, 0.
    Invalidate(Box2i(m_origin.x, m_origin.y, m_origin.x + m_width, m_origin.y + m_height));
}

void UICustomControl::Invalidate(const Box2i& box)
{
    if (box.IsFlaggedEmpty() || box.right < box.left || box.bottom < box.top)
        return;
    Box2i visible;
    // From here on the visible part of the box stands in for the box itself; with nothing visible
    // there is nothing to repaint.
    if (!GetBestVisibleBox(box, visible) || !m_visible)
        return;
    if (!IsParentDrawn()) {
        NativeInvalidate(visible);
        return;
    }
    // Content coordinates become the parent's by taking off the origin and adding the position.
    // For a control at (30, 40) with origin (0, 100), the offset is (30, -60), so the box (0, 120,
    // 50, 140) becomes (30, 60, 80, 80). Clipping to the control's own box keeps it from
    // repainting its neighbours.
    Box2i inParent = visible;
    inParent.Offset(m_x - m_origin.x, m_y - m_origin.y);
    Box2i r = ClipBox(inParent, GetBox());
    if (r.IsEmpty())
        return;
    // The parent repeats the same steps, so the request climbs until a control that is not
    // parent-drawn hands it to its view.
    if (UICustomControlBase* parent = GetParentCustomControl())
        parent->Invalidate(r);
}

void UICustomControl::Invalidate(const CageRegion& region)
{
    if (region.IsEmpty() || !m_visible)
        return;
    if (!IsParentDrawn()) {
        NativeInvalidate(region);
        return;
    }
    // The same shift and clip as for a box, but the region keeps its shape on the way up; it is
    // reduced to its bounds where it reaches a view.
    if (UICustomControlBase* parent = GetParentCustomControl())
        parent->Invalidate(region.Translate(Vector2i(m_x - m_origin.x, m_y - m_origin.y)).Intersect(CageRegion(GetBox())));
}

void UICustomControl::SetKeyboardFocus() { InternalSetKeyboardFocus(); }

bool UICustomControl::HasKeyboardFocus() const { return InternalHasKeyboardFocus(); }

Vector2i UICustomControl::GetOrigin() const { return m_origin; }

void UICustomControl::CreateSystemContext()
{
    CXUIControl::CreateSystemContext();
    UpdateParentDrawnAttributes(true);
}

void UICustomControl::DestroySystemContext()
{
    // Withdrawn before the base class takes the context down, the reverse of the order in
    // CreateSystemContext.
    UpdateParentDrawnAttributes(false);
    CXUIControl::DestroySystemContext();
}

void UICustomControl::NotifyChildListChanged()
{
    // The remembered focused and tracked children are checked against the new child list before
    // the base class passes the notice on, so code run by it does not find a departed child here.
    if (m_focusedChild && !HasChildElement(m_focusedChild->GetElement()))
        m_focusedChild = nullptr;
    if (m_trackedChild && !HasChildElement(m_trackedChild->GetElement()))
        m_trackedChild = nullptr;
    CXUIControl::NotifyChildListChanged();
}

void UICustomControl::NotifyHierarchyVisibilityChanged(bool visible)
{
    if (visible) {
        // Takes up a focus request that NativeSetKeyboardFocus put off while the control was
        // hidden. If there is still no window, the request stays pending.
        if (m_pendingKeyboardFocus)
            SetKeyboardFocus();
        CXUIControl::NotifyHierarchyVisibilityChanged(true);
        CocoaInstallMouseTrackingArea();
    } else {
        CXUIControl::NotifyHierarchyVisibilityChanged(false);
        CocoaRemoveMouseTrackingArea();
    }
}

bool UICustomControl::ShouldTransmitBoundsChangeThroughEntireHierarchy() const { return true; }

UIAppearanceImplementation* UICustomControl::GetBestSupportedAppearanceImplementationFor(
    UIAppearanceImplementation* offered, UIElement* context) const
{
    (void)context;
    // The native implementation is accepted when it is the one offered. Another one, or null,
    // leads to the generic implementation, so the answer does not depend on the context.
    if (offered && offered == GetNativeAppearanceImplementation())
        return offered;
    return UICustomControlGeneric::GetGenericAppearanceImplementation();
}

void UICustomControl::GainedFocus() {}

void UICustomControl::LostFocus() { InternalLostFocus(); }

// The qualified call bypasses this class's HasKeyboardFocus, which answers through
// InternalHasKeyboardFocus, and asks the base class about the view itself.
bool UICustomControl::NativeViewHasFocus() const { return CXUIControl::HasKeyboardFocus(); }

void UICustomControl::OriginChanged()
{
    // A parent-drawn control has no view to scroll, so its whole visible part is repainted at the
    // new origin.
    if (IsParentDrawn())
        Invalidate();
    else
        SetNativeOrigin(this, m_origin);
}

// --- The view -------------------------------------------------------------------------------------

void UICustomControl::CreateCarbonViewRef()
{
    // The view comes first because the later steps look it up and do nothing without it.
    // Visibility, drag types and mouse tracking may have been set before there was a view and are
    // applied to it now.
    CreateCustomNativeNSView();
    ConstructContext();
    if (m_nativeNSView)
        m_nativeNSView->SetHidden(!m_visible);
    NativeApplyDragDropTypes();
    NativeApplyDoesTrackMouseMovements();
}

void UICustomControl::DestroyCarbonViewRef()
{
    // Done while the view can still be found, and it resets m_mouseTrackingArea; left set, that
    // flag would stop CocoaInstallMouseTrackingArea from serving the next view.
    CocoaRemoveMouseTrackingArea();
    DestructContext();
    if (m_nativeNSView)
        DestroyCustomNativeNSView();
    CXUIControl::DestroyCarbonViewRef();
}

void UICustomControl::CreateCustomNativeNSView()
{
    if (m_nativeNSView) {
        DestroyCustomNativeNSView();
        CXUIControl::DestroyCarbonViewRef();
    }
    NSViewCustomControl* view = NSViewCustomControl::Create(CageFrame(m_x, m_y, m_width, m_height));
    view->SetClient(this);
    m_nativeNSView = view;
    // The scroll origin belongs to the control and outlives its views, so a new view is given it
    // unless it is 0, 0.
    if (m_origin.x != 0 || m_origin.y != 0)
        SetNativeOrigin(this, m_origin);
}

void UICustomControl::DestroyCustomNativeNSView()
{
    NSViewCustomControl* view = GetCustomView();
    if (!view)
        return;
    // Quiets the view while GetCustomView can still find it; letting go of it is left to the
    // caller, through the base class's DestroyCarbonViewRef.
    view->EndTrackingMouse();
    NativeApplyDoesWantActivatedMessage(false);
    view->CageViewWillDestroy();
}

void UICustomControl::ConstructContext() {}
void UICustomControl::DestructContext() {}

// --- Platform binding -----------------------------------------------------------------------------

CXAutoReference<CageGraf> UICustomControl::GetCageGraf() const
{
    // A context for measuring text and the like, without a view or a draw in progress. Its pixels
    // are a private 32 x 32 buffer that lives as long as the returned reference keeps the object,
    // so what is drawn there does not reach the screen.
    return CXAutoReference<CageGraf>::SwallowNew(new MeasuringGraf());
}

void UICustomControl::MouseSetCursor() {}

void UICustomControl::NativeApplyDragDropTypes()
{
    NSViewCustomControl* view = GetCustomView();
    if (!view)
        return;
    // Old registrations go first, so a flavour since withdrawn does not linger and a control left
    // without flavours ends up unregistered.
    view->UnregisterDraggedTypes();
    if (!AcceptsAnyDragFlavor())
        return;
    std::vector<CXString> types;
    types.reserve(m_dragFlavors.size() + m_childDragFlavors.size());
    for (const CXString& flavor : m_dragFlavors)
        types.push_back(KolmSoup::CageTypeToCocoaType(flavor, nullptr));
    // Parent-drawn children have no view to register with, so this view registers their flavours
    // too. A flavour wanted both here and by a child is listed twice; nothing here merges them.
    for (const auto& entry : m_childDragFlavors)
        types.push_back(KolmSoup::CageTypeToCocoaType(entry.first, nullptr));
    view->RegisterForDraggedTypes(types);
}

void UICustomControl::NativeApplyDoesTrackMouseMovements()
{
    if (!GetCustomView())
        return;
    if (NeedsMouseMovements())
        CocoaInstallMouseTrackingArea();
    else
        CocoaRemoveMouseTrackingArea();
}

void UICustomControl::CocoaInstallMouseTrackingArea()
{
    NSViewCustomControl* view = GetCustomView();
    // The flag keeps repeated calls from adding a second area. A call that comes too early,
    // without a view or while hidden, does nothing; creating the view and becoming visible both
    // try again.
    if (!view || m_mouseTrackingArea || !NeedsMouseMovements() || !IsHierarchyVisible())
        return;
    view->AddTrackingArea();
    m_mouseTrackingArea = true;
}

void UICustomControl::CocoaRemoveMouseTrackingArea()
{
    if (!m_mouseTrackingArea)
        return;
    if (NSViewCustomControl* view = GetCustomView())
        view->RemoveTrackingArea();
    m_mouseTrackingArea = false;
}

void UICustomControl::NativeApplyDoesWantActivatedMessage(bool want)
{
    NSViewCustomControl* view = GetCustomView();
    if (!view || !NeedsActivatedMessage())
        return;
    if (!want) {
        view->ObserveKeyWindow(false);
        return;
    }
    // Observation reports later changes alone, so the state the window already has is read here
    // and announced if it differs from the stored one. Without a window there is no state to read
    // yet; ViewDidMoveToWindow calls again.
    view->ObserveKeyWindow(true);
    if (!view->HasWindow())
        return;
    bool key = view->IsWindowKey();
    if (m_appearingActive != key) {
        // Stored before Activated runs, so that IsAppearingActive already gives the new state
        // inside the handler. Nothing of the control is touched after the handler, which may
        // delete it.
        m_appearingActive = key;
        Activated(key);
    }
}

// Turns the box upside down for the view: in a control 100 high, a box from top 10 to bottom 30
// becomes a rectangle at y 100 - 30 = 70 with height 20.
void UICustomControl::NativeInvalidate(const Box2i& box)
{
    NSViewCustomControl* view = GetCustomView();
    if (!view)
        return;
    if (!CXThread::IsCurrentThreadMainThread())
        CXDebugBreak("UICustomControl::NativeInvalidate> called on background thread");
    // The view's rectangle is y up from its bottom (its bounds); the box is y down from the top.
    view->SetNeedsDisplayInRect(CageFrame(box.left, m_height - box.bottom, box.right - box.left, box.bottom - box.top));
}

// Goes back through the box form with the region's bounds, so more than the region may be
// repainted. This does not loop, because the callers here have made sure the control is not
// parent-drawn and the box form then ends in the native call for boxes.
void UICustomControl::NativeInvalidate(const CageRegion& region) { Invalidate(region.GetBounds()); }

void UICustomControl::NativeSetKeyboardFocus()
{
    if (!m_acceptsKeyboardFocus)
        return;
    NSViewCustomControl* view = GetCustomView();
    // Focus can be taken only in a window and while visible. Otherwise the wish is remembered, and
    // ViewDidMoveToWindow and NotifyHierarchyVisibilityChanged ask again.
    if (view && view->HasWindow() && IsHierarchyVisible()) {
        CXUIControl::SetKeyboardFocus();
        m_pendingKeyboardFocus = false;
    } else {
        m_pendingKeyboardFocus = true;
    }
}

void UICustomControl::SetDoesAcceptKeyboardFocus(bool accepts)
{
    if (accepts == m_acceptsKeyboardFocus)
        return;
    // Stored before the view updates its policy, so that ViewAcceptsFirstResponder gives the new
    // answer if the view asks.
    m_acceptsKeyboardFocus = accepts;
    NSViewCustomControl* view = GetCustomView();
    if (view)
        view->UpdateFocusPolicy();
    // A control that stops accepting focus while it has it must give it up; the pending wish is
    // cleared first, so that it is not taken back later.
    if (!accepts && view && HasKeyboardFocus()) {
        m_pendingKeyboardFocus = false;
        view->ResignFirstResponder();
    }
}

void UICustomControl::SetAsTabStop(bool tabStop)
{
    m_tabStop = tabStop;
    if (NSViewCustomControl* view = GetCustomView())
        view->UpdateFocusPolicy();
}

void UICustomControl::SetDrawDragHighlight(bool highlight)
{
    if (highlight == m_drawDragHighlight)
        return;
    m_drawDragHighlight = highlight;
    Invalidate();
}

CageEvent* UICustomControl::GetCurrentNSEvent() { return CageEvent::GetCurrentEvent(); }

// --- Input method ---------------------------------------------------------------------------------

void UICustomControl::SetInputMethod(UICCInputMethodKind kind)
{
    if (kind == m_inputMethod)
        return;
    // Must run while m_inputMethod is still the old kind, which decides whether the mouse capture
    // is released. Going from captured mouse to plain low-level input, this releases the capture;
    // the start below then turns low-level input on again without it, if the control has focus.
    StopLowLevelInputMethod();
    m_inputMethod = kind;
    if (IsLowLevel(kind) && HasKeyboardFocus())
        StartLowLevelInputMethod();
}

void UICustomControl::StartLowLevelInputMethod()
{
    // Makes a repeated start harmless: the mouse is captured once, to match the single release on
    // stopping.
    if (m_lowLevelInputActive)
        return;
    m_lowLevelInputActive = true;
    if (m_inputMethod == kUICCInputMethodCapturedMouse)
        CageMouseCapture::Capture();
}

void UICustomControl::StopLowLevelInputMethod()
{
    if (!IsLowLevel(m_inputMethod) || !m_lowLevelInputActive)
        return;
    if (m_inputMethod == kUICCInputMethodCapturedMouse)
        CageMouseCapture::Release();
    m_lowLevelInputActive = false;
}

void UICustomControl::ActivateLowLevelInputMethod() { StartLowLevelInputMethod(); }

void UICustomControl::DeactivateLowLevelInputMethod()
{
    // Unlike StopLowLevelInputMethod, this does not ask for a low-level kind.
    // ActivateLowLevelInputMethod sets the flag whatever the kind, and this clears it again in the
    // same way.
    if (!m_lowLevelInputActive)
        return;
    if (m_inputMethod == kUICCInputMethodCapturedMouse)
        CageMouseCapture::Release();
    m_lowLevelInputActive = false;
}

// The flag alone is not enough, since ActivateLowLevelInputMethod can set it while the input
// method is of another kind.
bool UICustomControl::HasActiveLowLevelFocus() const { return IsLowLevel(m_inputMethod) && m_lowLevelInputActive; }

// --- Drawing --------------------------------------------------------------------------------------

void UICustomControl::Draw(CageGraf* graf)
{
    // The two transparent hints leave out the background, so whatever lies behind shows through.
    // Otherwise the part of the control inside the clip is filled, with plain white when
    // decoration is turned off, before the children are drawn over it.
    if (m_compositingHint != kCompositingHintTransparentBackground && m_compositingHint != kCompositingHintTransparent) {
        Box2i box = graf->GetClip(Box2i(0, 0, m_width, m_height));
        CXColor color = graf->GetFlags().IsSet(CageGraf::kFlagNoDecoration) ? CXColor(1, 1, 1, 1)
                                                                             : graf->GetColor(CageGraf::kColorControlBackground);
        graf->PaintBox(box, color);
    }
    DrawChildren(graf);
}

void UICustomControl::RawModifiersChanged(const KeyboardModifiers&) {}

bool UICustomControl::RawInput(unsigned int, const KeyboardModifiers&) { return false; }

void UICustomControl::SetCompositingHint(CompositingHintEnum hint)
{
    UICustomControlBase::SetCompositingHint(hint);
    // Told after the base class has taken the hint, because the view can read it back through
    // ViewGetCompositingHint.
    if (NSViewCustomControl* view = GetCustomView())
        view->UpdateOpacity();
}

bool UICustomControl::ContextualMenuClick(Vector2i point, Vector2i screenPoint)
{
    return ContextualMenuClickChildren(point, screenPoint);
}

// --- What the view asks and tells -----------------------------------------------------------------

void UICustomControl::ViewDraw(CageContext* context)
{
    // The drawing context wraps the view's context for this one draw and is released on return, so
    // Draw must not keep the pointer it is given.
    CXAutoReference<CageGraf> graf = CXAutoReference<CageGraf>::SwallowNew(new CageGraf(context, true, Flags<unsigned int>(0)));
    Draw(graf.Get());
}

int32_t UICustomControl::ViewGetCompositingHint() const { return m_compositingHint; }

bool UICustomControl::ViewContainsLocal(const Vector2i& local) const { return ContainsLocal(local); }

bool UICustomControl::ViewIsMouseRegionEmpty() const { return GetControlRegion(kRegionMouse).IsEmpty(); }

bool UICustomControl::ViewIsVisible() const { return m_visible; }

void UICustomControl::ViewTrack(const Vector2i& local, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind)
{
    (void)Track(local, modifiers, kind);  // whether a child took it is the control's business
}

void UICustomControl::ViewMouseEnter(const Vector2i& local) { MouseEnter(local); }

void UICustomControl::ViewMouseExit() { MouseExit(); }

void UICustomControl::ViewRightButtonAction(bool down, double timestamp, const Vector2i& local)
{
    CXMessageUserActionEvent message(timestamp, this,
                                     down ? CXMessageUserActionEvent::kADButtonDown : CXMessageUserActionEvent::kADButtonUp,
                                     1u, 0.0, local);
    (void)Message(message);  // informational: nothing depends on the answer
}

void UICustomControl::ViewContextualMenuClick(const Vector2i& local, const Vector2i& screen)
{
    (void)ContextualMenuClick(local, screen);
}

void UICustomControl::ViewScrollWheel(const Vector2f& deltaPoints, bool precise, const Vector2i& local)
{
    if (!IsHierarchyVisible())
        CXDebugBreak("uhoh");
    UICustomControlScrollEvent event;
    event.point = local;
    event.precise = precise;
    event.points = deltaPoints;
    // The same movement is offered as raw points, as lines and as whole points. A delta of 24
    // points is passed on as 24 * 0.0625 = 1.5 lines. Lines and whole points are accumulated
    // separately for this control, under their own kinds.
    UICustomControlScrollEvent::AccumulateScrollDeltas(
        this, UICustomControlScrollEvent::kAccumulateLines,
        Vector2f(deltaPoints.x * kLinesPerPoint, deltaPoints.y * kLinesPerPoint), event.lines);
    UICustomControlScrollEvent::AccumulateScrollDeltas(this, UICustomControlScrollEvent::kAccumulateWholePoints,
                                                       deltaPoints, event.wholePoints);
    DispatchScroll(event);
}

bool UICustomControl::ViewAcceptsFirstResponder() const { return m_acceptsKeyboardFocus; }

bool UICustomControl::ViewIsTabStop() const { return m_tabStop; }

void UICustomControl::ViewKeyAction(bool down, double timestamp, int32_t keyCode, const KeyboardModifiers& modifiers)
{
    // The message carries the key code translated by KeyDevice, whereas ViewRawInput hands its
    // code on as it came.
    CXMessageUserActionEvent message(timestamp, this,
                                     down ? CXMessageUserActionEvent::kADKeyDown : CXMessageUserActionEvent::kADKeyUp,
                                     KeyDevice::GetKeyCodeForCocoaEventKeyCode(static_cast<uint32_t>(keyCode)),
                                     modifiers);
    (void)Message(message);  // the key goes on to the raw input and the text whatever the answer
}

void UICustomControl::ViewRawInput(uint32_t keyCode, const KeyboardModifiers& modifiers)
{
    (void)RawInput(keyCode, modifiers);  // the text follows whatever the answer
}

bool UICustomControl::ViewText(const unsigned short* text, unsigned int byteLength, const KeyboardModifiers& modifiers)
{
    // The control may edit the buffer it is given: hand it a copy.
    std::vector<unsigned short> copy(text, text + byteLength / 2);
    // The length counts bytes, two to a 16-bit unit, and leaves out the zero added here: two
    // characters arrive as 4 bytes, the copy holds 3 units and Text is still told 4.
    copy.push_back(0);
    return Text(copy.data(), byteLength, modifiers);
}

void UICustomControl::ViewRawModifiersChanged(const KeyboardModifiers& modifiers) { RawModifiersChanged(modifiers); }

// Stops watching the old window's key state before the move; ViewDidMoveToWindow starts again with
// the new window, if there is one.
void UICustomControl::ViewWillMoveToWindow() { NativeApplyDoesWantActivatedMessage(false); }

void UICustomControl::ViewDidMoveToWindow(bool hasWindow)
{
    // Activated and the focus change can run code that deletes this control. The safe pointer then
    // turns null, and it is tested before members are touched again.
    CXSafePointer<UIElement> self(this);
    if (hasWindow)
        NativeApplyDoesWantActivatedMessage(true);
    if (self && m_pendingKeyboardFocus)
        SetKeyboardFocus();
    if (!self)
        return;
    CXMessageWindowChangedEvent message(this, nullptr, nullptr);
    (void)Message(message);  // a notice: nobody answers it
}

void UICustomControl::ViewWindowKeyChanged(bool key)
{
    // A repeated notice of the same state is dropped, so Activated runs on real changes.
    if (!NeedsActivatedMessage() || m_appearingActive == key)
        return;
    m_appearingActive = key;
    Activated(key);
}

bool UICustomControl::ViewTakesPartInDrags() const { return AcceptsAnyDragFlavor(); }

bool UICustomControl::ViewDescribeAccessible(CageAccessibleDescription& description) const
{
    return DescribeAccessible(description);
}

bool UICustomControl::DescribeAccessible(CageAccessibleDescription& description) const
{
    (void)description;
    // The default leaves the description untouched and reports that there is none.
    return false;
}

void UICustomControl::NotifyAccessibleTextChanged()
{
    // Without a view of its own, as when drawn by its parent, the control announces nothing.
    if (NSViewCustomControl* view = GetCustomView())
        CageAccessibleNotifyTextChanged(view);
}

// Delivers one phase of a drag as a message. Entering and moving answer the action the receiver
// settled on, receiving answers 1 for accepted, and 0 stands for refusal or for no target.
uint32_t UICustomControl::ViewDrag(DragPhase phase, CagePasteboard* data, const Vector2i& local, bool hasSource,
                                   uint32_t proposedAction)
{
    // Kept across calls because a later phase, the leave above all, may come without data.
    if (data)
        m_lastDragData.Reference(data);
    UIElement* target = nullptr;
    const char* name = nullptr;
    switch (phase) {
    case kDragEnter: {
        // The target is chosen once, on entering: the parent-drawn child under the point, else
        // this control. Moves and the leave go to that same element, even when the point has since
        // passed over another child.
        UICustomControlBase* child = FindParentDrawnChildAtPoint(local);
        m_dragTarget = child ? child->GetElement() : this;
        target = m_dragTarget.Get();
        name = UICCDragMessage::kDragEnter;
        break;
    }
    case kDragWithin:
        target = m_dragTarget.Get();
        name = UICCDragMessage::kDragWithin;
        break;
    case kDragLeave:
        target = m_dragTarget.Get();
        name = UICCDragMessage::kDragLeave;
        break;
    case kDragReceive:
        // The drop is sent to this control itself and does not use the remembered target.
        target = this;
        name = UICCDragMessage::kDragReceive;
        break;
    }
    if (!target)
        return 0;
    // The leave carries no data of its own: the last data seen (it reads as empty once the drag is over).
    KolmSoupDrag soup(m_lastDragData.Get());
    // The proposed action is preset, so a receiver that answers OK without choosing one accepts
    // the proposal, and one that sets another action overrides it. A leave has nothing to decide.
    if (phase != kDragLeave)
        soup.SetRecipientAction(static_cast<KolmSoupDrag::ActionEnum>(proposedAction));
    // The point stays in this control's coordinates even when the target is a child. The message
    // and the soup live on this stack, so the receiver must not keep them.
    UICCDragMessage message(name, target, &soup, local, hasSource);
    CXResultCode result = target->Message(message);
    switch (phase) {
    case kDragLeave:
        m_dragTarget = nullptr;
        m_lastDragData.Clear();
        return 0;
    case kDragReceive:
        m_lastDragData.Clear();
        return result == CXResultCode::OK ? 1 : 0;
    default:
        // The action is read back after delivery, when the receiver has had its chance to change
        // it; an answer other than OK counts as no action.
        return result == CXResultCode::OK ? static_cast<uint32_t>(soup.GetRecipientAction()) : 0u;
    }
}
