// The generic (parent-drawn) family's statics, and the adapter that lets a native control live under a
// parent-drawn element.
//
// UIAppearanceAdapterGenericNative is registered, once, for the pair (generic, native): a native control
// added under a parent-drawn element is taken out, put as the only child into a new
// UICustomControlGenericNativeAdapter, and the tree adds that wrapper in its place. The wrapper is
// transparent: it stands for the control in the parent's layout (it copies the control's edges,
// alignment modes and bounds-follow-parent flag, and follows its visibility) and never takes the mouse;
// the control keeps its own platform view, placed in the view of the nearest ancestor that has one.
// When the control leaves the wrapper, the wrapper kills itself; killing the wrapper kills the control.
//
// Main thread only; the wrapping guard is per thread.
#pragma once

#include "ui/UIAppearance.h"
#include "ui/UICustomControl.h"
#include "ui/UIElement.h"

class CXUIControl;

// A custom-drawn control that is always parent-drawn, whatever family it is offered. Its statics name
// the generic family for the whole framework.
class UICustomControlGeneric : public UICustomControl {
public:
    UIAppearanceImplementation* GetBestSupportedAppearanceImplementationFor(UIAppearanceImplementation* offered,
                                                                            UIElement* context) const override;

    static UIAppearanceImplementation* GetGenericAppearanceImplementation();
    static UIAppearance* GetGenericAppearance();
};

class UIAppearanceAdapterGenericNative : public UIAppearanceImplementationAdapter {
public:
    UIAppearanceAdapterGenericNative();
    // The wrapper holding element, or null when element is null, not a native control, or a wrapper
    // itself (reported).
    UIElement* CreateWrapperForUIElement(UIElement* element) override;
};

class UICustomControlGenericNativeAdapter : public UICustomControl {
public:
    // Transparent (compositing hint 4): its area is that of its parent-drawn children only, so it never
    // takes the mouse itself.
    UICustomControlGenericNativeAdapter();

    void Kill() override;
    void RemoveFromParent() override;
    int GetVirtualWidth() const override;
    int GetVirtualHeight() const override;
    void VirtualSizeChanged() override;
    void GetMinimumSize(int& width, int& height) const override;
    void GetMinimumSpacing(int& left, int& top, int& right, int& bottom) const override;
    Box2i GetFullyRevealedSize(const Flags<unsigned int>& flags) const override;
    Vector2i GetOrigin() const override;
    bool IsAppearanceImplementationAdapterWrapper() const override;
    void UpdateBounds() override;
    void NotifyChildListChanged() override;
    void NotifyChildBoundsChanged() override;
    void NotifyChildVisibilityChanged() override;
    void NotifyHierarchyVisibilityChanged(bool visible) override;

    CXUIControl* GetWrappedControl() const { return m_wrappedControl; }

private:
    friend class UIAppearanceAdapterGenericNative;

    // The nearest ancestor with a platform view, and this wrapper's box in its coordinates.
    UIElement* FindNativeAncestor(Box2i& boxInAncestor) const;

    CXUIControl* m_wrappedControl = nullptr;
    int32_t m_cachedWidth = 0;
    int32_t m_cachedHeight = 0;
};
