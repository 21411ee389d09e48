// UICustomControlBase: the drawing and input interface of custom-drawn controls, and the machinery of
// their parent-drawn children.
//
// A parent-drawn control has no platform view: its parent (itself a custom control) draws it inside its
// own drawing, hit-tests it, routes tracking, contextual clicks and scrolling to it, emulates the
// keyboard focus for it (a chain of focused children below the one native control that really holds
// the platform's focus), tells it of activation, and gathers what it needs of the platform (its drop
// flavours, its need for mouse moves and for activation messages) so that the nearest native ancestor
// asks the platform for the union. Those needs are counted: a control withdraws its contribution from
// its parent before a change and registers it again after, so every ancestor's counts stay exact.
//
// Points: a child's box is in its parent's content coordinates; a point p of the parent becomes
// p - (child x, child y) + child origin in the child. The first child lies on top: it is painted last
// and hit first.
//
// The class has no data of the element tree itself; it reaches it through GetElement(), which the one
// concrete control (UICustomControl) answers. Main thread only; nothing is locked.
#pragma once

#include "foundation/Box2.h"
#include "foundation/CXBase.h"
#include "foundation/CXReferenceCount.h"
#include "foundation/CXString.h"
#include "foundation/Vector2.h"
#include "platform/qt/CageRegion.h"
#include "platform/qt/KeyboardModifiers.h"
#include "platform/qt/UICCTrackingEventKind.h"

#include <cstdint>
#include <map>
#include <vector>

class CageGraf;
class UIElement;
struct UICustomControlScrollEvent;

class UICustomControlBase {
public:
    enum CompositingHintEnum : int32_t {
        kCompositingHintOpaque = 0,
        // No background fill, not opaque; the second region kind is the children's.
        kCompositingHintTransparentBackground = 3,
        // No background fill, not opaque; both regions are the children's (never hit outside them).
        kCompositingHintTransparent = 4,
        // Filled and opaque, but both regions are the children's.
        kCompositingHintChildRegions = 5,
    };
    enum RegionEnum : int32_t {
        kRegionMouse = 0,  // takes the mouse: hit tests use it
        kRegionSecond = 1,
    };

    UICustomControlBase() = default;
    virtual ~UICustomControlBase() = default;
    UICustomControlBase(const UICustomControlBase&) = delete;
    UICustomControlBase& operator=(const UICustomControlBase&) = delete;

    // --- Virtual operations ---
    virtual void Invalidate() = 0;
    virtual void Invalidate(const Box2i& box) = 0;
    virtual void Invalidate(const CageRegion& region) = 0;
    virtual CXAutoReference<CageGraf> GetCageGraf() const = 0;
    // Kind 0 with hint 4 or 5, kind 1 with hint 3, 4 or 5: the children's regions; else the box
    // (0, 0, width, height).
    virtual CageRegion GetControlRegion(RegionEnum kind) const;
    virtual void Draw(CageGraf* graf) = 0;
    // Routes to the parent-drawn children; true when a child was tracked.
    virtual bool Track(Vector2i point, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind);
    // A right-button release: point in the control, point on the screen. False: not handled.
    virtual bool ContextualMenuClick(Vector2i point, Vector2i screenPoint);
    virtual void DispatchScroll(const UICustomControlScrollEvent& event);
    virtual void Activated(bool active);
    virtual void NativeSetKeyboardFocus() = 0;
    virtual void GainedFocus() = 0;
    virtual void LostFocus() = 0;
    // UTF-16 text and its length in bytes: the focused child's answer, false without one.
    virtual bool Text(unsigned short* text, unsigned int byteLength, const KeyboardModifiers& modifiers);
    virtual void RawModifiersChanged(const KeyboardModifiers& modifiers);
    // A platform key code; false: not handled.
    virtual bool RawInput(unsigned int keyCode, const KeyboardModifiers& modifiers);
    virtual void NativeApplyDragDropTypes() = 0;
    virtual void NativeApplyDoesTrackMouseMovements() = 0;
    virtual void NativeApplyDoesWantActivatedMessage(bool want) = 0;
    virtual void MouseEnter(const Vector2i& point);
    virtual void MouseExit();
    virtual void MouseSetCursor();
    virtual void SetCompositingHint(CompositingHintEnum hint);

    // --- The element side (UICustomControl answers) ---
    virtual UIElement* GetElement() = 0;
    // Whether the control's own view is its window's first responder.
    virtual bool NativeViewHasFocus() const = 0;
    // The origin field changed: a parent-drawn control invalidates itself, a native one moves its
    // view's content.
    virtual void OriginChanged() = 0;
    const UIElement* GetElement() const { return const_cast<UICustomControlBase*>(this)->GetElement(); }

    // --- Parent-drawn machinery ---
    // True when the control's appearance is the generic one. The flag has no effect.
    bool IsParentDrawn(bool unused = false) const;
    // The element as a custom control when it is a parent-drawn one, else null.
    static UICustomControlBase* IsParentDrawnChild(const UIElement* element, bool unused = false);
    // The element as a custom control (parent-drawn or not), else null.
    static UICustomControlBase* AsCustomControl(const UIElement* element);

    void DrawChildren(CageGraf* graf);
    UICustomControlBase* FindParentDrawnChildAtPoint(const Vector2i& point) const;
    // Whether region kind 0, moved by the origin, holds the content point.
    bool ContainsLocal(const Vector2i& point) const;
    CageRegion GetControlRegionInLocalCoordinateSpace(RegionEnum kind) const;
    CageRegion GetChildControlRegions(RegionEnum kind) const;
    bool TrackChildren(Vector2i point, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind);
    bool ContextualMenuClickChildren(Vector2i point, Vector2i screenPoint);

    void InternalSetKeyboardFocus();
    bool InternalHasKeyboardFocus() const;
    bool InternalChildHasEmulatedKeyboardFocus(const UICustomControlBase* child) const;
    // The native view resigned the focus: the focused child is forgotten, then told.
    void InternalLostFocus();

    void SetAsDragAndDropTarget(const std::vector<CXString>& flavors);
    void SetDoesTrackMouseMovements(bool track);
    void SetDoesWantActivatedMessage(bool want);
    void AdjustChildDragDropTypes(const std::vector<CXString>& withdrawn, const std::vector<CXString>& added);
    void AdjustChildDoesTrackMouseMovements(bool oldNeed, bool newNeed);
    void AdjustChildDoesWantActivatedMessage(bool oldNeed, bool newNeed);
    // True: register (or re-evaluate) the contribution to the parent; false: withdraw it.
    void UpdateParentDrawnAttributes(bool attach);
    void SetOrigin(const Vector2i& origin);

    // --- State ---
    UICustomControlBase* GetFocusedChild() const { return m_focusedChild; }
    UICustomControlBase* GetTrackedChild() const { return m_trackedChild; }
    CompositingHintEnum GetCompositingHint() const { return m_compositingHint; }
    bool DoesTrackMouseMovements() const { return m_tracksMouseMovements; }
    // Itself or through parent-drawn children.
    bool NeedsMouseMovements() const { return m_tracksMouseMovements || m_childrenTrackingMouseMovements > 0; }
    bool NeedsActivatedMessage() const { return m_wantsActivation || m_childrenWantingActivation > 0; }
    bool DoesWantActivatedMessage() const { return m_wantsActivation; }
    bool IsAppearingActiveFlag() const { return m_appearingActive; }
    void SetAppearingActiveFlag(bool active) { m_appearingActive = active; }
    const std::vector<CXString>& GetDragFlavors() const { return m_dragFlavors; }
    const std::map<CXString, uint32_t>& GetChildDragFlavors() const { return m_childDragFlavors; }
    bool AcceptsAnyDragFlavor() const { return !m_dragFlavors.empty() || !m_childDragFlavors.empty(); }
    uint32_t GetChildrenTrackingMouseMovements() const { return m_childrenTrackingMouseMovements; }
    uint32_t GetChildrenWantingActivation() const { return m_childrenWantingActivation; }
    bool IsContributionRegistered() const { return m_contributionRegistered; }
    Vector2i GetOriginField() const { return m_origin; }

protected:
    // The parent as a custom control, or null.
    UICustomControlBase* GetParentCustomControl() const;
    // A point of this control's content in the child's content coordinates.
    static Vector2i PointInChild(const Vector2i& point, const UICustomControlBase* child);

    UICustomControlBase* m_focusedChild = nullptr;
    UICustomControlBase* m_trackedChild = nullptr;
    CompositingHintEnum m_compositingHint = kCompositingHintOpaque;
    bool m_tracksMouseMovements = false;
    std::vector<CXString> m_dragFlavors;
    std::map<CXString, uint32_t> m_childDragFlavors;
    uint32_t m_childrenTrackingMouseMovements = 0;
    uint32_t m_childrenWantingActivation = 0;
    bool m_wantsActivation = false;
    bool m_appearingActive = false;
    Vector2i m_origin;
    bool m_contributionRegistered = false;
};
