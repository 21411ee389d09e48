// UICustomControl: the control whose look the framework draws (with a CageGraf) and whose mouse, key,
// scroll, drop and activation input arrives as calls of its own operations. It is the base of every
// drawn widget and of the wizard's pages.
//
// Native or parent-drawn. A custom control is parent-drawn exactly when its appearance is the generic
// one. Init re-evaluates the appearance with no offer, which makes the control generic; adding it
// afterwards to a parent whose appearance is native (a window, a native control, a native custom
// control) makes it native and gives it its platform view (NSViewCustomControl). So the order decides:
// initialised first and then added to a native parent: native; added to a custom control before Init,
// or added to a parent-drawn parent: parent-drawn, drawn and given input by its parent
// (UICustomControlBase).
//
// The native control and its view. The view turns platform events into Track, MouseEnter and
// MouseExit, DispatchScroll, ContextualMenuClick, RawInput, Text and RawModifiersChanged, "action-event"
// messages for keys, modifier keys and the right button, the drag messages, GainedFocus and LostFocus
// and Activated. The control keeps the view's platform properties in step with its needs and those its
// parent-drawn children contributed: the registered drop types, the mouse tracking area (only while the
// control is hierarchy-visible), the key-window observers, the first responder (asked for while the
// control has no visible view, it is taken once it has one), and the captured mouse of the low-level
// input method (best effort, see CageMouseCapture).
//
// Dying: the scroll remainders of the control are cleared and the view forgets the control before it
// goes, so no platform event reaches a dead control. Main thread only.
#pragma once

#include "concurrency/CXSafePointer.h"
#include "platform/qt/CagePasteboard.h"
#include "platform/qt/NSViewCustomControl.h"
#include "ui/CXUIControl.h"
#include "ui/UICustomControlBase.h"

class CageEvent;

enum UICCInputMethodKind : int32_t {
    kUICCInputMethodNone = 0,
    // The cursor is hidden and parked while active; the mouse still reports movement.
    kUICCInputMethodCapturedMouse = 1,
    // Low-level input without capture; what it means is the widget's business.
    kUICCInputMethodLowLevel = 2,
};

class UICustomControl : public CXUIControl, public UICustomControlBase, private NSViewCustomControlClient {
public:
    UICustomControl();
    ~UICustomControl() override;

    // --- Element operations ---
    void Init() override;
    using CXUIControl::AddChild;
    UIElement* AddChild(UIElement* child, UIElement* before) override;
    void RemoveFromParent() override;
    void SetVisibility(bool visible) override;
    bool IsAppearingActive() const override;
    Box2i GetFullyRevealedSize(const Flags<unsigned int>& flags) const override;
    void Invalidate() override;
    void Invalidate(const Box2i& box) override;
    void Invalidate(const CageRegion& region) override;
    void SetKeyboardFocus() override;
    bool HasKeyboardFocus() const override;
    Vector2i GetOrigin() const override;
    void CreateSystemContext() override;
    void DestroySystemContext() override;
    void NotifyChildListChanged() override;
    void NotifyHierarchyVisibilityChanged(bool visible) override;
    bool ShouldTransmitBoundsChangeThroughEntireHierarchy() const override;
    UIAppearanceImplementation* GetBestSupportedAppearanceImplementationFor(UIAppearanceImplementation* offered,
                                                                            UIElement* context) const override;
    void GainedFocus() override;
    void LostFocus() override;
    void CreateCarbonViewRef() override;
    void DestroyCarbonViewRef() override;

    // --- Custom control operations ---
    virtual void SetInputMethod(UICCInputMethodKind kind);
    // A drawing context over a 32 x 32 offscreen buffer, for measuring outside a drawing pass.
    CXAutoReference<CageGraf> GetCageGraf() const override;
    void MouseSetCursor() override;
    void NativeApplyDragDropTypes() override;
    void NativeApplyDoesTrackMouseMovements() override;
    void NativeApplyDoesWantActivatedMessage(bool want) override;
    // Fills the background (unless the hint is 3 or 4) and draws the parent-drawn children.
    void Draw(CageGraf* graf) override;
    void RawModifiersChanged(const KeyboardModifiers& modifiers) override;
    bool RawInput(unsigned int keyCode, const KeyboardModifiers& modifiers) override;
    bool ContextualMenuClick(Vector2i point, Vector2i screenPoint) override;
    // Stores the hint; a native control's view becomes opaque or transparent with it.
    void SetCompositingHint(CompositingHintEnum hint) override;
    // Called after the view is made and before it goes; nothing here.
    virtual void ConstructContext();
    virtual void DestructContext();
    virtual void CreateCustomNativeNSView();
    virtual void DestroyCustomNativeNSView();
    void NativeSetKeyboardFocus() override;
    UIElement* GetElement() override { return this; }
    bool NativeViewHasFocus() const override;
    void OriginChanged() override;

    // --- Platform binding ---
    // Marks the part of the view that shows the content box dirty.
    void NativeInvalidate(const Box2i& box);
    void NativeInvalidate(const CageRegion& region);
    void CocoaInstallMouseTrackingArea();
    void CocoaRemoveMouseTrackingArea();
    void ActivateLowLevelInputMethod();
    void DeactivateLowLevelInputMethod();
    bool HasActiveLowLevelFocus() const;
    void RedrawAsNecessary() {}

    void SetAsTabStop(bool tabStop);
    void SetDrawDragHighlight(bool highlight);
    void SetDoesAcceptKeyboardFocus(bool accepts);
    // The platform event being handled (main thread; null between events and elsewhere).
    static CageEvent* GetCurrentNSEvent();

    bool IsTabStop() const { return m_tabStop; }
    bool DoesAcceptKeyboardFocus() const { return m_acceptsKeyboardFocus; }
    bool GetDrawDragHighlight() const { return m_drawDragHighlight; }
    bool HasPendingKeyboardFocus() const { return m_pendingKeyboardFocus; }
    UICCInputMethodKind GetInputMethod() const { return m_inputMethod; }
    bool IsLowLevelInputActive() const { return m_lowLevelInputActive; }
    bool HasMouseTrackingArea() const { return m_mouseTrackingArea; }
    // The control's view, or null (parent-drawn, or no system context).
    NSViewCustomControl* GetCustomView() const;
    // The element that got "Drag-Enter" and has not had "Drag-Leave" yet.
    UIElement* GetDragTarget() const { return m_dragTarget.Get(); }

    // --- Accessibility ---
    // What the control is to a screen reader: its role, name, text, caret and selection. The base is
    // a plain container (false); a control that shows text or means something of its own says so.
    virtual bool DescribeAccessible(CageAccessibleDescription& description) const;
    // Tells a screen reader that the control's text (or name) changed; nothing without a view.
    void NotifyAccessibleTextChanged();

private:
    // --- NSViewCustomControlClient: what the view asks and tells ---
    void ViewDraw(CageContext* context) override;
    int32_t ViewGetCompositingHint() const override;
    bool ViewContainsLocal(const Vector2i& local) const override;
    bool ViewIsMouseRegionEmpty() const override;
    bool ViewIsVisible() const override;
    void ViewTrack(const Vector2i& local, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind) override;
    void ViewMouseEnter(const Vector2i& local) override;
    void ViewMouseExit() override;
    void ViewRightButtonAction(bool down, double timestamp, const Vector2i& local) override;
    void ViewContextualMenuClick(const Vector2i& local, const Vector2i& screen) override;
    void ViewScrollWheel(const Vector2f& deltaPoints, bool precise, const Vector2i& local) override;
    bool ViewAcceptsFirstResponder() const override;
    bool ViewIsTabStop() const override;
    void ViewKeyAction(bool down, double timestamp, int32_t keyCode, const KeyboardModifiers& modifiers) override;
    void ViewRawInput(uint32_t keyCode, const KeyboardModifiers& modifiers) override;
    bool ViewText(const unsigned short* text, unsigned int byteLength, const KeyboardModifiers& modifiers) override;
    void ViewRawModifiersChanged(const KeyboardModifiers& modifiers) override;
    void ViewWillMoveToWindow() override;
    void ViewDidMoveToWindow(bool hasWindow) override;
    void ViewWindowKeyChanged(bool key) override;
    bool ViewTakesPartInDrags() const override;
    uint32_t ViewDrag(DragPhase phase, CagePasteboard* data, const Vector2i& local, bool hasSource,
                      uint32_t proposedAction) override;
    bool ViewDescribeAccessible(CageAccessibleDescription& description) const override;

    // Stops an active low-level method (shows a captured cursor again).
    void StopLowLevelInputMethod();
    // Starts the current low-level method when the control has the keyboard focus.
    void StartLowLevelInputMethod();

    bool m_pendingKeyboardFocus = false;
    bool m_lowLevelInputActive = false;
    bool m_tabStop = false;
    UICCInputMethodKind m_inputMethod = kUICCInputMethodNone;
    bool m_mouseTrackingArea = false;
    bool m_drawDragHighlight = false;
    bool m_acceptsKeyboardFocus = true;
    CXSafePointer<UIElement> m_dragTarget;
    // The data of the drag over the view, kept from one drag call to the next for "Drag-Leave".
    CXAutoReference<CagePasteboard> m_lastDragData;

public:
    // The view's client interface, for tests that play the view's calls without platform events.
    NSViewCustomControlClient* GetViewClientForTesting() { return this; }
};
