// UIElement: the base of every window, control, page and light child of the user interface. Elements
// form a tree: each has at most one parent and an ordered list of children (the first child lies on
// top) and owns them; a root (a window) owns itself.
//
// Layout: an element's box is computed from the edges given to SetBounds and an alignment mode per axis
// against the parent's virtual size (mode 0 measures both edges from the parent's left or top, mode 1
// from its right or bottom, mode 2 stretches with the parent), never smaller than GetMinimumSize. The
// territory is the parent size the element needs to be shown whole. Layout passes run only for
// initialised elements.
//
// Visibility: each element has its own flag; it is hierarchy-visible when it and every ancestor are
// visible and the root says so (a plain root never does; windows answer their own flag). Changes of
// hierarchy visibility are told (NotifyHierarchyVisibilityChanged) to exactly the elements whose
// hierarchy visibility changed.
//
// Messages: an element offers each message to its handlers in the order they were added; the first
// answer other than NotImplemented ends it, else it bubbles to the parent.
//
// Life: construct, set bounds and properties, AddChild to a parent, Init() (creates the system context,
// the platform objects of native kinds); end with Kill(), which kills the children first to last,
// destroys the context, leaves the parent and deletes the element. Safe pointers to an element read null
// once it is gone.
//
// Refused and reported (CXDebugBreak), changing nothing: adding a null child, adding an element under
// itself or a descendant (a loop), and adding before an element that is not a child of this element
// (linking into a foreign list would corrupt both lists).
//
// Main thread only; nothing is locked.
#pragma once

#include "concurrency/CXMessage.h"
#include "foundation/Box2.h"
#include "foundation/CXBase.h"
#include "foundation/CXLinkedList.h"
#include "foundation/CXString.h"
#include "foundation/Vector2.h"

#include <cstdint>
#include <functional>
#include <vector>

class CageRegion;
class UIAppearance;
class UIAppearanceImplementation;
struct UICustomControlScrollEvent;

class UIElement : public CXMessageTarget {
public:
    enum BoundsAlignmentEnum : int32_t {
        kAlignNear = 0,     // both edges from the parent's left (top)
        kAlignFar = 1,      // both edges from the parent's right (bottom)
        kAlignStretch = 2,  // left (top) from the parent's left (top), right (bottom) from its right (bottom)
    };

    using MessageHandler = std::function<CXResultCode(const CXMessage&)>;

    UIElement();
    ~UIElement() override;

    // --- CXMessageTarget ---
    CXMessageTarget* GetMessageParent() override;
    CXString GetMessageTargetID() const override;
    CXResultCode Message(const CXMessage& message) override;

    // --- Life and tree ---
    virtual void Init();
    virtual void Kill();
    // Inserts child before the given child of this element, or at the end when before is null; answers
    // the element actually added (a wrapper when the child's family needed one), or null when refused.
    virtual UIElement* AddChild(UIElement* child, UIElement* before);
    // Inserts child in front of every other child (it becomes the topmost).
    UIElement* AddChild(UIElement* child);
    virtual void RemoveFromParent();
    void KillChildren();

    // --- Visibility ---
    virtual void SetVisibility(bool visible);
    virtual bool IsHierarchyVisible();
    virtual bool IsAppearingActive() const;
    bool GetVisibility() const { return m_visible; }

    // --- Layout ---
    virtual void SetBounds(int left, int top, int right, int bottom, BoundsAlignmentEnum horizontal,
                           BoundsAlignmentEnum vertical);
    virtual UIElement* GetChildAtPoint(const Vector2i& point) const;
    virtual int GetVirtualWidth() const;
    virtual int GetVirtualHeight() const;
    virtual void VirtualSizeChanged();
    virtual void GetMinimumSize(int& width, int& height) const;
    virtual void GetMinimumSpacing(int& left, int& top, int& right, int& bottom) const;
    virtual Box2i GetFullyRevealedSize(const Flags<unsigned int>& flags) const;
    virtual void SetTitle(const CXString& title);

    // --- Drawing and focus (the element itself draws nothing) ---
    virtual void Invalidate();
    virtual void Invalidate(const Box2i& box);
    virtual void Invalidate(const CageRegion& region);
    virtual void SetKeyboardFocus();
    virtual bool HasKeyboardFocus() const;

    // --- Coordinates and scrolling ---
    // The scroll origin of the content: (0, 0) but for scrolling elements.
    virtual Vector2i GetOrigin() const;
    virtual void Scroll(const UICustomControlScrollEvent& event);
    virtual void ScrollToBox(const Box2i& box);
    // A point of this element's content up to an ancestor's content (null: the root's coordinates).
    virtual Vector2i LocalToGlobalPoint(const Vector2i& point, const UIElement* ancestor) const;
    virtual Vector2i GlobalToLocalPoint(const Vector2i& point, const UIElement* ancestor) const;

    // --- Appearance and platform context ---
    virtual bool IsAppearanceImplementationAdapterWrapper() const;
    virtual void CreateSystemContext();
    virtual void DestroySystemContext();
    virtual void AttachToParentSystemContext();
    virtual void DetachFromParentSystemContext();
    virtual void UpdateBounds();
    virtual void NotifyChildListChanged();
    virtual void NotifyChildBoundsChanged();
    virtual void NotifyChildVisibilityChanged();
    virtual void NotifyHierarchyVisibilityChanged(bool visible);
    virtual bool ShouldTransmitBoundsChangeThroughEntireHierarchy() const;
    virtual UIAppearanceImplementation* GetBestSupportedAppearanceImplementationFor(UIAppearanceImplementation* offered,
                                                                                    UIElement* context) const;

    // --- Non-virtual interface ---
    UIElement* GetParent() const { return m_parent; }
    UIElement* GetFirstChild() const;
    UIElement* GetLastChild() const;
    UIElement* GetNextSibling() const;
    UIElement* GetPreviousSibling() const;
    uint64_t CountChildren() const;
    bool HasDescendantElement(const UIElement* element) const;
    bool HasChildElement(const UIElement* element) const;
    UIElement* GetChildByID(const CXString& identifier);
    UIElement* GetDescendantAtPoint(const Vector2i& point) const;
    void SetSize(unsigned int width, unsigned int height);
    Box2i ForceBoundsUpdate(const Box2i& previous);
    void InternalNotifyPosition(int x, int y);
    void GetTerritory(int& width, int& height) const;
    void InternalSuppressNotifications(int change);
    bool InternalShouldSuppressNotifications() const;
    Box2i LocalToGlobalBox(const Box2i& box, const UIElement* ancestor) const;
    Box2i GlobalToLocalBox(const Box2i& box, const UIElement* ancestor) const;
    bool GetBestVisibleBox(const Box2i& box, Box2i& out) const;
    void AddMessageHandler(MessageHandler handler);
    void SetAppearanceImplementation(UIAppearanceImplementation* implementation, UIElement* context);
    UIAppearance* GetAppearance(UIElement* context) const;
    UIAppearanceImplementation* GetAppearanceImplementation() const { return m_appearanceImplementation; }
    bool IsInUIElementThread() const;

    // The box (x, y, x + width, y + height) in the parent's content coordinates, not flagged empty.
    Box2i GetBox() const { return Box2i::FromPositionSize(m_x, m_y, m_width, m_height); }
    int GetX() const { return m_x; }
    int GetY() const { return m_y; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    void SetMinimumSize(int width, int height);
    void SetBoundsFollowParent(bool follow);
    bool GetBoundsFollowParent() const { return m_boundsFollowParent; }
    void GetRequestedBounds(int& left, int& top, int& right, int& bottom) const;
    BoundsAlignmentEnum GetHorizontalAlignment() const { return m_horizontalAlignment; }
    BoundsAlignmentEnum GetVerticalAlignment() const { return m_verticalAlignment; }
    const CXString& GetTitle() const { return m_title; }
    void SetIdentifier(const CXString& identifier) { m_identifier = identifier; }
    bool IsInitialised() const { return m_initialised; }
    bool HasSystemContext() const { return m_hasSystemContext; }

    // Reports every live element ("UIElement::DebugCheckLeaks> leaked %p (%s)") and then that elements
    // leaked, when any did.
    static void DebugCheckLeaks();
    static uint64_t CountLiveElements();

protected:
    // Lays out one child after this element's size changed (VirtualSizeChanged, step 2).
    void LayOutChild(UIElement* child);

    int32_t m_x = 0;
    int32_t m_y = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_suppressNotifications = 0;
    CXLinkedListNode<UIElement> m_siblingNode;
    CXLinkedListHead<UIElement> m_children;
    int32_t m_territoryWidth = 0;
    int32_t m_territoryHeight = 0;
    int32_t m_minimumHeight = 0;
    int32_t m_minimumWidth = 0;
    bool m_boundsFollowParent = true;
    bool m_visible = true;
    bool m_initialised = false;
    bool m_hasSystemContext = false;
    BoundsAlignmentEnum m_horizontalAlignment = kAlignNear;
    BoundsAlignmentEnum m_verticalAlignment = kAlignNear;
    int32_t m_requestedLeft = 0;
    int32_t m_requestedTop = 0;
    int32_t m_requestedRight = 0;
    int32_t m_requestedBottom = 0;
    CXString m_title;
    UIElement* m_parent = nullptr;
    CXString m_identifier;
    UIAppearanceImplementation* m_appearanceImplementation = nullptr;
    std::vector<MessageHandler> m_handlers;

private:
    // Membership in the process-wide set of live elements.
    CXLinkedListNode<UIElement> m_liveNode;
};
