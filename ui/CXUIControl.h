// CXUIControl: an element backed by a platform view; the base of every native widget and of the
// custom-drawn control.
//
// The control keeps its view in step with the element: it makes the view when its system context is
// created (CreateCarbonViewRef, one per control kind), puts it into the parent's view in the tree's
// stacking order (the first child on top), moves it whenever the box changes (flipped into the
// platform's bottom-left frames), shows and hides it with the element, and destroys it with the context.
// Whether the control is initialised before or after it is added to a parent, its view ends up in the
// parent's view. It carries the enable state, the keyboard focus through its window's first responder,
// and a text style that becomes the view's font once one is set.
//
// A control added under a parent-drawn element is wrapped by the generic-to-native adapter; its view
// then goes into the view of the nearest ancestor that has one, placed by its box converted into that
// ancestor's coordinates.
//
// A control whose appearance is the generic one has no view of its own: its parent draws it, and moving
// it invalidates its old and new areas in the parent instead.
//
// Main thread: calls from other threads are reported and carried out all the same.
#pragma once

#include "concurrency/CXSelectorObjectiveCHost.h"
#include "ui/CXTextStyle.h"
#include "ui/NativeUIElement.h"
#include "ui/UIElement.h"

class UIAppearance;
class UIAppearanceImplementation;

class CXUIControl : public UIElement, public NativeUIElement, public CXSelectorObjectiveCHost {
public:
    CXUIControl();
    ~CXUIControl() override;

    // --- Element operations ---
    using UIElement::AddChild;
    UIElement* AddChild(UIElement* child, UIElement* before) override;
    void RemoveFromParent() override;
    void SetVisibility(bool visible) override;
    void SetKeyboardFocus() override;
    bool HasKeyboardFocus() const override;
    void CreateSystemContext() override;
    void DestroySystemContext() override;
    void AttachToParentSystemContext() override;
    void DetachFromParentSystemContext() override;
    void UpdateBounds() override;
    void NotifyHierarchyVisibilityChanged(bool visible) override;
    bool ShouldTransmitBoundsChangeThroughEntireHierarchy() const override;
    UIAppearanceImplementation* GetBestSupportedAppearanceImplementationFor(UIAppearanceImplementation* offered,
                                                                            UIElement* context) const override;

    // --- Control operations ---
    virtual void SetEnabled(bool enabled);
    // Called when the control's view becomes or stops being its window's first responder.
    virtual void GainedFocus();
    virtual void LostFocus();
    virtual void SetTextStyle(const CXTextStyle& style);
    virtual CXTextStyle GetEffectiveTextStyle() const;
    CageView* GetCocoaNSViewInternal() const override;
    // Each control kind makes its view here and stores it in m_nativeNSView.
    virtual void CreateCarbonViewRef() = 0;
    // Takes the view out of its superview, deletes it and clears m_nativeNSView.
    virtual void DestroyCarbonViewRef();
    // Lets go of the view the control holds, if any: its mapping to the control, then
    // DestroyCarbonViewRef. For a kind whose CreateCarbonViewRef replaces an earlier view.
    void ReleaseNativeView();

    // Puts the view into the parent's view above the first later sibling's view, else below all others.
    void CocoaAddControlToParent();
    // Gives the view the text style's font, once the control has a style of its own.
    void ApplyControlFont();
    // Puts the view into its host's view when it is elsewhere, and where the box says; for a wrapper
    // that has just joined a tree or moved.
    void PlaceViewInHost();

    bool IsEnabled() const { return m_enabled; }
    bool HasOwnTextStyle() const { return m_hasOwnTextStyle; }
    const CXTextStyle& GetTextStyle() const { return m_textStyle; }

    static UIAppearance* GetNativeAppearance();
    static UIAppearanceImplementation* GetNativeAppearanceImplementation();

protected:
    // The element whose view holds this control's view, and the element whose coordinates its frame is
    // measured in: the parent, or for a control wrapped under a parent-drawn element the nearest
    // ancestor with a view. Null when there is none.
    UIElement* GetHostElement() const;

    bool m_enabled = true;
    bool m_hasOwnTextStyle = false;
    CXTextStyle m_textStyle;

private:
    void ReportOffMainThread(const char* what) const;
};
