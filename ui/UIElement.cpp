/*
 * Keeps a tree of user interface elements, where a parent holds its children in an intrusive list
 * and each child points back through m_parent. Layout starts from requested edges: UpdateBounds
 * turns them into an actual box using the parent's virtual size, and VirtualSizeChanged passes a
 * change down to the children that depend on it and reports it to the parent. Visibility,
 * coordinates and appearance are resolved by climbing m_parent, so they depend on the element
 * being linked. AddChild and RemoveFromParent keep list and pointer in step and send the
 * visibility notices. An element is normally ended with Kill, which takes its whole subtree with
 * it.
 */
#include "ui/UIElement.h"

#include "concurrency/CXSafePointer.h"
#include "foundation/CXDebug.h"
#include "ui/UIAppearance.h"
#include "ui/UICustomControlGeneric.h"

#include <algorithm>

namespace {

// The live elements, in no particular order (DebugCheckLeaks sorts them by address). Intrusive, so that
// making an element allocates nothing for it.
CXLinkedListHead<UIElement>& LiveElements()
{
    // Made on first use and not deleted, so elements created or destroyed during static
    // initialisation or shutdown still find a valid list.
    static auto* s_debugElementList = new CXLinkedListHead<UIElement>();
    return *s_debugElementList;
}
// Changed in step with the list, so CountLiveElements can answer without walking it.
uint64_t s_liveElementCount = 0;

// The appearance of elements whose family nobody supports: white, no implementation, any thread.
UIAppearance* NullAppearance()
{
    static UIAppearance* s_null = new UIAppearance(CXColor(1, 1, 1, 1), nullptr, UIAppearance::kAnyThread, true);
    return s_null;
}

// Compares edges, not areas: two empty boxes at different places count as different, so a pure
// move is a change too.
bool SameEdges(const Box2i& a, const Box2i& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

} // namespace

// Each node carries the element itself, which lets it sit in its parent's list and in the live
// list at the same time.
UIElement::UIElement() : m_siblingNode(this), m_liveNode(this)
{
    LiveElements().InsertLast(&m_liveNode);
    ++s_liveElementCount;
}

UIElement::~UIElement()
{
    LiveElements().Remove(&m_liveNode);
    --s_liveElementCount;
    // Cleared in the body, so whatever the handlers hold is released while the other members still
    // exist.
    m_handlers.clear();
    if (!m_children.IsEmpty()) {
        // Deleted without Kill: the children would keep pointing at a dead parent. They are orphaned
        // rather than left dangling.
        CXDebugBreak("~CXLinkedListHead> List not empty.");
        while (CXLinkedListNode<UIElement>* node = m_children.GetFirst()) {
            m_children.Remove(node);
            node->GetObject()->m_parent = nullptr;
        }
    }
    // After Kill the node is already out of the list. On a direct delete it is just unlinked here,
    // without the NotifyChildListChanged that RemoveFromParent would send to the parent.
    if (m_siblingNode.IsInList())
        m_siblingNode.GetList()->Remove(&m_siblingNode);
}

// --- CXMessageTarget ------------------------------------------------------------------------------

CXMessageTarget* UIElement::GetMessageParent() { return m_parent; }

CXString UIElement::GetMessageTargetID() const { return m_identifier; }

// Offers the message to the handlers in the order they were added. The first result other than
// NotImplemented ends the search; if there is none, the base class decides.
CXResultCode UIElement::Message(const CXMessage& message)
{
    // A handler may add handlers; walk by index over the handlers present when the message came.
    size_t count = m_handlers.size();
    // The second test covers a list that got shorter during a call, the saved count one that got
    // longer.
    for (size_t i = 0; i < count && i < m_handlers.size(); ++i) {
        // A copy, because a handler that adds another can make the vector reallocate, which would
        // move the handler that is still running.
        MessageHandler handler = m_handlers[i];
        CXResultCode result = handler(message);
        if (result != CXResultCode::NotImplemented)
            return result;
    }
    return CXMessageTarget::Message(message);
}

// --- Life and tree --------------------------------------------------------------------------------

void UIElement::Init()
{
    if (m_initialised)
        CXDebugBreak("UIElement::Init> already initialised");
    // Set before the context is made, so code run by CreateSystemContext already sees an
    // initialised element.
    m_initialised = true;
    CreateSystemContext();
}

// Ends the element and its subtree. The children go first, while this element still has its
// context and its place in the tree. The last step is delete this, so the element must come from
// new, and neither caller nor override may touch it afterwards.
void UIElement::Kill()
{
    KillChildren();
    if (m_hasSystemContext)
        DestroySystemContext();
    RemoveFromParent();
    delete this;
}

void UIElement::KillChildren()
{
    // The first child is read afresh each round, since Kill takes the child out of the list
    // through RemoveFromParent.
    while (UIElement* child = GetFirstChild()) {
        child->Kill();
        // A child whose Kill left it in the list (an override that did not end it) would loop for ever.
        if (GetFirstChild() == child) {
            CXDebugBreak("UIElement::KillChildren> child survived Kill");
            child->RemoveFromParent();
        }
    }
}

// Without a position the child goes to the front, which is also where GetChildAtPoint looks first,
// so the newest child wins where siblings overlap.
UIElement* UIElement::AddChild(UIElement* child) { return AddChild(child, GetFirstChild()); }

// Links the child before the given sibling, or at the end when that is null. A child that has
// another parent is moved. The return value is the element really linked, which may be a wrapper
// around the child, or null if the request was refused; the refusals come before anything is
// changed.
UIElement* UIElement::AddChild(UIElement* child, UIElement* before)
{
    if (!child) {
        CXDebugBreak("UIElement::AddChild> null child");
        return nullptr;
    }
    // Linking an ancestor below its own descendant would close a ring, and the walks up m_parent
    // would not end.
    if (child == this || child->HasDescendantElement(this)) {
        CXDebugBreak("UIElement::AddChild> loop");
        return nullptr;
    }
    if (before == child) {
        // Before itself: the child keeps its place.
        before = child->GetNextSibling();
    }
    if (before && before->m_parent != this) {
        CXDebugBreak("UIElement::AddChild> 'before' is not a child of this element");
        return nullptr;
    }
    if (child->m_parent)
        child->RemoveFromParent();
    // This element is passed as context because the child has no parent at this point to ask for
    // its appearance.
    child->SetAppearanceImplementation(m_appearanceImplementation, this);

    UIElement* added = child;
    // A wrapper is linked as it is; wrapping it again would nest adapters.
    if (!child->IsAppearanceImplementationAdapterWrapper()) {
        if (UIElement* wrapper = GetAppearance(this)->CreateWrapperForUIElement(this, child))
            added = wrapper;
    }
    // The wrapping above runs foreign code; the element to insert before must still be ours.
    if (before && before->m_parent != this)
        before = nullptr;

    added->m_parent = this;
    if (before)
        m_children.InsertBetween(&added->m_siblingNode, nullptr, &before->m_siblingNode);
    else
        m_children.InsertLast(&added->m_siblingNode);

    // The box from before the link is kept, because edges that follow the parent can give another
    // result now that there is a parent size to add.
    Box2i old = added->GetBox();
    added->UpdateBounds();
    if (added->m_initialised &&
        (!SameEdges(old, added->GetBox()) || added->ShouldTransmitBoundsChangeThroughEntireHierarchy()))
        added->VirtualSizeChanged();
    NotifyChildListChanged();
    // The parent is checked again since the hook just called may have moved the element elsewhere.
    if (added->m_parent == this && added->IsHierarchyVisible())
        added->NotifyHierarchyVisibilityChanged(true);
    return added;
}

// Unlinks the element without deleting it; from here on the caller has to keep or kill it. Without
// a parent it does nothing.
void UIElement::RemoveFromParent()
{
    UIElement* parent = m_parent;
    if (!parent)
        return;
    // Has to be asked before unlinking: with m_parent cleared, the climb in IsHierarchyVisible has
    // nothing to go through.
    bool wasVisible = IsHierarchyVisible();
    parent->m_children.Remove(&m_siblingNode);
    m_parent = nullptr;
    parent->NotifyChildListChanged();
    if (wasVisible)
        NotifyHierarchyVisibilityChanged(false);
}

// --- Visibility -----------------------------------------------------------------------------------

void UIElement::SetVisibility(bool visible)
{
    if (visible == m_visible)
        return;
    // Effective visibility before and after decides whether the subtree is told. Below a hidden
    // parent both are false, so the flag changes silently for the subtree, while the parent still
    // gets NotifyChildVisibilityChanged.
    bool was = m_visible && IsHierarchyVisible();
    m_visible = visible;
    bool now = visible && IsHierarchyVisible();
    if (was || now)
        NotifyHierarchyVisibilityChanged(visible);
    if (m_parent)
        m_parent->NotifyChildVisibilityChanged();
}

// True when this element and its ancestors are visible. The climb here ends in false at an element
// without a parent, so a detached subtree counts as hidden whatever its flags say.
bool UIElement::IsHierarchyVisible()
{
    if (!m_visible || !m_parent)
        return false;
    return m_parent->IsHierarchyVisible();
}

bool UIElement::IsAppearingActive() const { return true; }

void UIElement::NotifyHierarchyVisibilityChanged(bool visible)
{
    for (CXLinkedListNode<UIElement>* node = m_children.GetFirst(); node;) {
        // A child may leave the list while it is told.
        CXLinkedListNode<UIElement>* next = node->GetNext();
        UIElement* child = node->GetObject();
        // A child hidden by its own flag was not visible before and is not now, so its branch has
        // nothing to learn.
        if (child->m_visible)
            child->NotifyHierarchyVisibilityChanged(visible);
        node = next;
    }
}

// --- Layout ---------------------------------------------------------------------------------------

void UIElement::SetBounds(int left, int top, int right, int bottom, BoundsAlignmentEnum horizontal,
                          BoundsAlignmentEnum vertical)
{
    // Compares the request, not the resulting box. Repeating the same request therefore does no
    // layout, even if the parent or the minimum size has changed since; ForceBoundsUpdate is the
    // way to recompute.
    if (left == m_requestedLeft && top == m_requestedTop && right == m_requestedRight && bottom == m_requestedBottom &&
        horizontal == m_horizontalAlignment && vertical == m_verticalAlignment)
        return;
    Box2i old = GetBox();
    m_requestedLeft = left;
    m_requestedTop = top;
    m_requestedRight = right;
    m_requestedBottom = bottom;
    m_horizontalAlignment = horizontal;
    m_verticalAlignment = vertical;
    UpdateBounds();
    // Before Init the box is kept up to date but no one is told.
    if (!m_initialised)
        return;
    if (SameEdges(old, GetBox()) && !ShouldTransmitBoundsChangeThroughEntireHierarchy())
        return;
    VirtualSizeChanged();
}

// Computes box and territory from the requested edges, without notifying anybody; callers compare
// the old box and call VirtualSizeChanged themselves. Far edges count from the parent's far side:
// left -50 and right -10 in a parent 200 wide give x 150 and width 40. Stretch adds the parent's
// size to the width: left 10 and right -10 give x 10 and width 180.
void UIElement::UpdateBounds()
{
    int32_t l = m_requestedLeft, t = m_requestedTop, r = m_requestedRight, b = m_requestedBottom;
    int32_t x = l, y = t, width = r - l, height = b - t;
    // Without a parent, or when not following it, the alignment has no effect on the box and the
    // edges are taken as they are.
    if (m_boundsFollowParent && m_parent) {
        if (m_horizontalAlignment == kAlignFar)
            x += m_parent->GetVirtualWidth();
        else if (m_horizontalAlignment == kAlignStretch)
            width += m_parent->GetVirtualWidth();
        if (m_verticalAlignment == kAlignFar)
            y += m_parent->GetVirtualHeight();
        else if (m_verticalAlignment == kAlignStretch)
            height += m_parent->GetVirtualHeight();
    }
    int minW = 0, minH = 0;
    GetMinimumSize(minW, minH);
    // The minimum wins over the request. Position is not adjusted, so a box that is raised to its
    // minimum grows to the right and down.
    width = std::max(width, minW);
    height = std::max(height, minH);
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;

    // The territory is the extent the element needs from its parent, margins included. Near with
    // left 10 and width 50 needs 60; far with right -10 and width 40 needs 50; stretch with edges
    // 10 and -10 needs 20 plus the minimum width, as its actual width comes from the parent.
    switch (m_horizontalAlignment) {
    case kAlignNear:
        m_territoryWidth = width + l;
        break;
    case kAlignFar:
        m_territoryWidth = width - r;
        break;
    case kAlignStretch:
        m_territoryWidth = l - r + minW;
        break;
    default:
        m_territoryWidth = minW;
        break;
    }
    switch (m_verticalAlignment) {
    case kAlignNear:
        m_territoryHeight = height + t;
        break;
    case kAlignFar:
        m_territoryHeight = height - b;
        break;
    case kAlignStretch:
        m_territoryHeight = t - b + minH;
        break;
    default:
        m_territoryHeight = minH;
        break;
    }
}

// Recomputes one child after this element's size changed. If the child's box moved or resized, its
// own VirtualSizeChanged carries the change a level further down; an unchanged child normally
// stops it there.
void UIElement::LayOutChild(UIElement* child)
{
    Box2i old = child->GetBox();
    child->UpdateBounds();
    if ((child->m_initialised && !SameEdges(old, child->GetBox())) ||
        child->ShouldTransmitBoundsChangeThroughEntireHierarchy())
        child->VirtualSizeChanged();
}

void UIElement::VirtualSizeChanged()
{
    bool all = ShouldTransmitBoundsChangeThroughEntireHierarchy();
    for (CXLinkedListNode<UIElement>* node = m_children.GetFirst(); node;) {
        CXLinkedListNode<UIElement>* next = node->GetNext();
        UIElement* child = node->GetObject();
        // A child aligned near on both axes gets the same box whatever the parent's size, so it is
        // skipped unless the whole hierarchy must be told.
        bool dependsOnSize = child->m_boundsFollowParent &&
                             (child->m_horizontalAlignment != kAlignNear || child->m_verticalAlignment != kAlignNear);
        if (dependsOnSize || all)
            LayOutChild(child);
        node = next;
    }
    // Reported after the children are laid out, so the parent's hook finds the subtree settled.
    if (m_parent)
        m_parent->NotifyChildBoundsChanged();
}

UIElement* UIElement::GetChildAtPoint(const Vector2i& point) const
{
    for (CXLinkedListNode<UIElement>* node = m_children.GetFirst(); node; node = node->GetNext()) {
        UIElement* child = node->GetObject();
        // The right and bottom edges are exclusive: x 10 and width 20 cover 10 to 29, so two
        // children side by side do not both claim a point. Hidden children let the point through
        // to later siblings.
        if (child->m_visible && child->m_x <= point.x && point.x < child->m_x + child->m_width && child->m_y <= point.y &&
            point.y < child->m_y + child->m_height)
            return child;
    }
    return nullptr;
}

int UIElement::GetVirtualWidth() const { return m_width; }
int UIElement::GetVirtualHeight() const { return m_height; }

void UIElement::GetMinimumSize(int& width, int& height) const
{
    width = m_minimumWidth;
    height = m_minimumHeight;
}

void UIElement::GetMinimumSpacing(int& left, int& top, int& right, int& bottom) const
{
    left = top = right = bottom = 0;
}

Box2i UIElement::GetFullyRevealedSize(const Flags<unsigned int>& flags) const
{
    (void)flags;
    // Starts at 0,0 and is at least the stored minimum, even if the box has not been recomputed
    // since the minimum was set.
    return Box2i(0, 0, std::max(m_width, m_minimumWidth), std::max(m_height, m_minimumHeight));
}

void UIElement::SetTitle(const CXString& title) { m_title = title; }

void UIElement::Invalidate() {}
void UIElement::Invalidate(const Box2i& box) { (void)box; }
void UIElement::Invalidate(const CageRegion& region) { (void)region; }
void UIElement::SetKeyboardFocus() {}
bool UIElement::HasKeyboardFocus() const { return false; }

// --- Coordinates and scrolling --------------------------------------------------------------------

Vector2i UIElement::GetOrigin() const { return Vector2i(0, 0); }

// Hands the event up until an override deals with it; at the top of the tree it is dropped.
void UIElement::Scroll(const UICustomControlScrollEvent& event)
{
    if (m_parent)
        m_parent->Scroll(event);
}

void UIElement::ScrollToBox(const Box2i& box)
{
    if (!m_parent)
        return;
    Vector2i origin = GetOrigin();
    // The origin is the local point shown at the element's top left corner. Subtracting it and
    // adding the position gives parent coordinates: with origin y 100 and position y 20, a local
    // 130 becomes 50.
    Box2i inParent(box.left - origin.x + m_x, box.top - origin.y + m_y, box.right - origin.x + m_x,
                   box.bottom - origin.y + m_y);
    m_parent->ScrollToBox(inParent);
}

// Converts one level at a time up to the ancestor, whose local coordinates the result is in. With
// a null ancestor, or one that is not above this element, the climb goes on past the root, whose
// own position is then included.
Vector2i UIElement::LocalToGlobalPoint(const Vector2i& point, const UIElement* ancestor) const
{
    if (this == ancestor)
        return point;
    Vector2i origin = GetOrigin();
    Vector2i p(point.x - origin.x + m_x, point.y - origin.y + m_y);
    if (m_parent)
        return m_parent->LocalToGlobalPoint(p, ancestor);
    return p;
}

Vector2i UIElement::GlobalToLocalPoint(const Vector2i& point, const UIElement* ancestor) const
{
    if (this == ancestor)
        return point;
    Vector2i origin = GetOrigin();
    // The exact inverse of the step in LocalToGlobalPoint. The offsets are only added up, so
    // starting with the innermost element gives the same result as starting at the ancestor.
    Vector2i p(point.x + origin.x - m_x, point.y + origin.y - m_y);
    if (m_parent)
        return m_parent->GlobalToLocalPoint(p, ancestor);
    return p;
}

Box2i UIElement::LocalToGlobalBox(const Box2i& box, const UIElement* ancestor) const
{
    Vector2i a = LocalToGlobalPoint(Vector2i(box.left, box.top), ancestor);
    Vector2i b = LocalToGlobalPoint(Vector2i(box.right, box.bottom), ancestor);
    return Box2i(a.x, a.y, b.x, b.y);
}

Box2i UIElement::GlobalToLocalBox(const Box2i& box, const UIElement* ancestor) const
{
    Vector2i a = GlobalToLocalPoint(Vector2i(box.left, box.top), ancestor);
    Vector2i b = GlobalToLocalPoint(Vector2i(box.right, box.bottom), ancestor);
    return Box2i(a.x, a.y, b.x, b.y);
}

// Clips the box to this element's visible area, then has the parent do the same, up to the root,
// and converts the result back to local coordinates. With origin 0 and width 100, a box from 80 to
// 150 is cut to 80 to 100.
bool UIElement::GetBestVisibleBox(const Box2i& box, Box2i& out) const
{
    Vector2i origin = GetOrigin();
    Box2i clipped(std::max(box.left, origin.x), std::max(box.top, origin.y), std::min(box.right, origin.x + m_width),
                  std::min(box.bottom, origin.y + m_height));
    if (clipped.IsEmpty()) {
        // When nothing is left at some level, the box that arrived there is handed back uncut, so
        // on false the output is still a place to aim at, just not a visible one.
        out = box;
        return false;
    }
    if (!m_parent) {
        out = clipped;
        return true;
    }
    Box2i inParent(clipped.left - origin.x + m_x, clipped.top - origin.y + m_y, clipped.right - origin.x + m_x,
                   clipped.bottom - origin.y + m_y);
    Box2i parentOut;
    bool result = m_parent->GetBestVisibleBox(inParent, parentOut);
    out = Box2i(parentOut.left + origin.x - m_x, parentOut.top + origin.y - m_y, parentOut.right + origin.x - m_x,
                parentOut.bottom + origin.y - m_y);
    return result;
}

// Goes down level by level to the deepest visible element under the point. Null means that no
// child was hit; this element itself is not returned.
UIElement* UIElement::GetDescendantAtPoint(const Vector2i& point) const
{
    UIElement* found = GetChildAtPoint(point);
    if (!found)
        return nullptr;
    const UIElement* previous = this;
    Vector2i p = point;
    for (UIElement* current = found; current;) {
        // The ancestor given is the direct parent, so this converts exactly one level: a child at
        // 10,20 turns the point 15,25 into 5,5, ready for its own GetChildAtPoint.
        p = current->GlobalToLocalPoint(p, previous);
        found = current;
        previous = current;
        current = current->GetChildAtPoint(p);
    }
    return found;
}

// --- Platform context -----------------------------------------------------------------------------

bool UIElement::IsAppearanceImplementationAdapterWrapper() const { return false; }

void UIElement::CreateSystemContext()
{
    if (m_hasSystemContext)
        CXDebugBreak("UIElement::CreateSystemContext> already has system context");
    // Set before the children are told, so a child that attaches finds a parent with a context.
    m_hasSystemContext = true;
    for (CXLinkedListNode<UIElement>* node = m_children.GetFirst(); node;) {
        CXLinkedListNode<UIElement>* next = node->GetNext();
        node->GetObject()->AttachToParentSystemContext();
        node = next;
    }
}

void UIElement::DestroySystemContext()
{
    if (!m_hasSystemContext)
        CXDebugBreak("UIElement::DestroySystemContext> doesn't have system context");
    // The reverse order of CreateSystemContext: the children detach while the flag still says the
    // context is there.
    for (CXLinkedListNode<UIElement>* node = m_children.GetFirst(); node;) {
        CXLinkedListNode<UIElement>* next = node->GetNext();
        node->GetObject()->DetachFromParentSystemContext();
        node = next;
    }
    m_hasSystemContext = false;
}

void UIElement::AttachToParentSystemContext() {}
void UIElement::DetachFromParentSystemContext() {}
void UIElement::NotifyChildListChanged() {}
void UIElement::NotifyChildBoundsChanged() {}
void UIElement::NotifyChildVisibilityChanged() {}
bool UIElement::ShouldTransmitBoundsChangeThroughEntireHierarchy() const { return false; }

UIAppearanceImplementation* UIElement::GetBestSupportedAppearanceImplementationFor(UIAppearanceImplementation* offered,
                                                                                   UIElement* context) const
{
    (void)offered;
    (void)context;
    // Asked through UICustomControlGeneric on purpose: it links in the file whose static initialiser
    // registers the generic-to-native adapter, which nothing else names.
    return UICustomControlGeneric::GetGenericAppearanceImplementation();
}

// --- Non-virtual interface ------------------------------------------------------------------------

UIElement* UIElement::GetFirstChild() const
{
    CXLinkedListNode<UIElement>* node = m_children.GetFirst();
    return node ? node->GetObject() : nullptr;
}

UIElement* UIElement::GetLastChild() const
{
    CXLinkedListNode<UIElement>* node = m_children.GetLast();
    return node ? node->GetObject() : nullptr;
}

UIElement* UIElement::GetNextSibling() const
{
    CXLinkedListNode<UIElement>* node = m_siblingNode.GetNext();
    return node ? node->GetObject() : nullptr;
}

UIElement* UIElement::GetPreviousSibling() const
{
    CXLinkedListNode<UIElement>* node = m_siblingNode.GetPrevious();
    return node ? node->GetObject() : nullptr;
}

uint64_t UIElement::CountChildren() const
{
    uint64_t count = 0;
    for (CXLinkedListNode<UIElement>* node = m_children.GetFirst(); node; node = node->GetNext())
        ++count;
    return count;
}

// Climbs from the element asked about, so the cost depends on depth and not on the size of the
// subtree. An element counts as its own descendant here; null gives false.
bool UIElement::HasDescendantElement(const UIElement* element) const
{
    for (const UIElement* e = element; e; e = e->m_parent)
        if (e == this)
            return true;
    return false;
}

bool UIElement::HasChildElement(const UIElement* element) const { return element && element->m_parent == this; }

// Looks at direct children only. With duplicate identifiers the one nearest the front wins.
UIElement* UIElement::GetChildByID(const CXString& identifier)
{
    for (CXLinkedListNode<UIElement>* node = m_children.GetFirst(); node; node = node->GetNext())
        if (node->GetObject()->GetMessageTargetID() == identifier)
            return node->GetObject();
    return nullptr;
}

void UIElement::SetSize(unsigned int width, unsigned int height)
{
    int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
    SetBounds(m_x, m_y, m_x + w, m_y + h, m_horizontalAlignment, m_verticalAlignment);
}

// Recomputes even if the request is unchanged, unlike SetBounds. The caller supplies the box to
// compare with; one flagged empty makes an initialised element lay out its children regardless.
Box2i UIElement::ForceBoundsUpdate(const Box2i& previous)
{
    UpdateBounds();
    if (m_initialised && (previous.IsFlaggedEmpty() || !SameEdges(previous, GetBox()) ||
                          ShouldTransmitBoundsChangeThroughEntireHierarchy()))
        VirtualSizeChanged();
    return previous;
}

// Records a move that has already happened, without layout or notices. The requested edges shift
// by the same amount, so the next UpdateBounds does not undo it: far edges -50 and -10 in a parent
// 200 wide give x 150; told 140, they become -60 and -20, which again gives 140.
void UIElement::InternalNotifyPosition(int x, int y)
{
    int32_t dx = x - m_x, dy = y - m_y;
    m_requestedLeft += dx;
    m_requestedRight += dx;
    m_requestedTop += dy;
    m_requestedBottom += dy;
    m_x = x;
    m_y = y;
}

void UIElement::GetTerritory(int& width, int& height) const
{
    width = m_territoryWidth;
    height = m_territoryHeight;
}

// A nesting counter: notifications stay suppressed until each positive change has been matched by
// a negative one. A surplus release is reset to 0, so it can't cancel a later suppression.
void UIElement::InternalSuppressNotifications(int change)
{
    m_suppressNotifications += change;
    if (m_suppressNotifications < 0) {
        CXDebugBreak("UIElement::InternalSuppressNotifications> unbalanced");
        m_suppressNotifications = 0;
    }
}

bool UIElement::InternalShouldSuppressNotifications() const { return m_suppressNotifications > 0; }

void UIElement::AddMessageHandler(MessageHandler handler) { m_handlers.push_back(std::move(handler)); }

// Just stores the values; the box follows at the next UpdateBounds.
void UIElement::SetMinimumSize(int width, int height)
{
    m_minimumWidth = width;
    m_minimumHeight = height;
}

void UIElement::SetBoundsFollowParent(bool follow) { m_boundsFollowParent = follow; }

void UIElement::GetRequestedBounds(int& left, int& top, int& right, int& bottom) const
{
    left = m_requestedLeft;
    top = m_requestedTop;
    right = m_requestedRight;
    bottom = m_requestedBottom;
}

bool UIElement::IsInUIElementThread() const { return GetAppearance(nullptr)->IsInAppearanceOwnerThread(); }

// --- Appearance -----------------------------------------------------------------------------------

UIAppearance* UIElement::GetAppearance(UIElement* context) const
{
    UIElement* ctx = context ? context : m_parent;
    if (ctx) {
        UIAppearance* pa = ctx->GetAppearance(nullptr);
        if (m_appearanceImplementation) {
            if (pa->GetImplementation() == m_appearanceImplementation)
                return pa;
            return m_appearanceImplementation->GetDefaultAppearance();
        }
        // Nothing has been chosen for this element yet, so the one found above is used only if the
        // element would accept its implementation unchanged.
        if (GetBestSupportedAppearanceImplementationFor(pa->GetImplementation(), ctx) == pa->GetImplementation())
            return pa;
    } else if (m_appearanceImplementation) {
        return m_appearanceImplementation->GetDefaultAppearance();
    }
    UIAppearanceImplementation* best = GetBestSupportedAppearanceImplementationFor(nullptr, ctx);
    return best ? best->GetDefaultAppearance() : NullAppearance();
}

// Switches the element and its subtree to the best implementation it supports for the one offered.
// Before Init just the choice is stored. Afterwards the context is rebuilt if needed, existing
// wrappers are dissolved and children are wrapped anew where the new appearance asks for it.
void UIElement::SetAppearanceImplementation(UIAppearanceImplementation* implementation, UIElement* context)
{
    UIElement* ctx = context ? context : m_parent;
    UIAppearanceImplementation* best = GetBestSupportedAppearanceImplementationFor(implementation, ctx);
    if (best == m_appearanceImplementation)
        return;
    if (!m_initialised) {
        m_appearanceImplementation = best;
        return;
    }
    bool recreate = false;
    // Compared and destroyed while the old choice is still stored, because GetAppearance reads
    // m_appearanceImplementation. The context is made again only after the children are settled.
    if (m_hasSystemContext && best != GetAppearance(nullptr)->GetImplementation()) {
        DestroySystemContext();
        recreate = true;
    }
    m_appearanceImplementation = best;

    // Children may be dissolved, killed and wrapped on the way: walk with safe pointers.
    CXSafePointer<UIElement> child(GetFirstChild());
    while (child) {
        CXSafePointer<UIElement> next(child->GetNextSibling());
        if (child->IsAppearanceImplementationAdapterWrapper()) {
            CXSafePointer<UIElement> wrapper(child.Get());
            // Collected first, since taking a child out of the wrapper changes the list being
            // walked.
            std::vector<CXSafePointer<UIElement>> former;
            for (UIElement* c = wrapper->GetFirstChild(); c; c = c->GetNextSibling())
                former.emplace_back(c);
            // Taking the last child out may already end the wrapper.
            for (auto& c : former)
                if (c && wrapper && c->m_parent == wrapper.Get())
                    c->RemoveFromParent();
            if (wrapper)
                wrapper->Kill();
            for (auto& c : former) {
                if (!c)
                    continue;
                // If the next sibling has died or moved, null puts the child at the end. Otherwise
                // each former child goes directly before it, so their order is kept.
                UIElement* before = next && next->m_parent == this ? next.Get() : nullptr;
                AddChild(c.Get(), before);
            }
        } else {
            UIElement* plain = child.Get();
            // The child is switched before a wrapper is requested, so the appearance judges it by
            // its new implementation.
            plain->SetAppearanceImplementation(best, nullptr);
            if (UIElement* wrapper = GetAppearance(nullptr)->CreateWrapperForUIElement(this, plain)) {
                UIElement* before = next && next->m_parent == this ? next.Get() : nullptr;
                AddChild(wrapper, before);
            }
        }
        child = next.Get();
    }
    if (recreate)
        CreateSystemContext();
}

// --- Leaks ----------------------------------------------------------------------------------------

void UIElement::DebugCheckLeaks()
{
    std::vector<UIElement*> live;
    for (CXLinkedListNode<UIElement>* node = LiveElements().GetFirst(); node; node = node->GetNext())
        live.push_back(node->GetObject());
    std::sort(live.begin(), live.end());
    // The type text is a fixed literal, so subclasses look alike in the output and the address is
    // what tells them apart.
    for (UIElement* element : live)
        CXDebugPrint("UIElement::DebugCheckLeaks> leaked %p (%s)", static_cast<void*>(element), "P9UIElement");
    if (!live.empty())
        CXDebugBreak("UIElement::DebugCheckLeaks> we have leaked UIElements");
}

uint64_t UIElement::CountLiveElements() { return s_liveElementCount; }
