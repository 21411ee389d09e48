/*
 * Routes drawing, hit testing, mouse, scroll, activation, text and keyboard focus from a control
 * down to the children it draws itself, and carries their needs back up. Points and regions are
 * converted at each parent-child step, so each control works in its own coordinates. The tracked
 * child and the focused child are remembered per control and form chains through the tree. Drag
 * flavors, mouse movement and activation needs are counted in the parent. A change to them has to
 * be wrapped: withdraw the old contribution, change the state, register again.
 */
#include "ui/UICustomControlBase.h"

#include "foundation/CXDebug.h"
#include "ui/CageGraf.h"
#include "ui/UICustomControlGeneric.h"
#include "ui/UICustomControlScrollEvent.h"
#include "ui/UIElement.h"

#include <algorithm>

namespace {

// The part of a box inside another; flagged empty when nothing is left.
Box2i IntersectBoxes(const Box2i& a, const Box2i& b)
{
    Box2i r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom));
    // Boxes that miss each other give crossed edges: x ranges 0 to 10 and 20 to 30 yield left 20
    // and right 10. Boxes that merely touch count as empty too.
    if (!(r.left < r.right) || !(r.top < r.bottom))
        r.SetEmpty();
    return r;
}

// Right and bottom edges are exclusive, so of two adjoining children just one holds the shared
// edge. The point is in the parent's content coordinates, like the element's position.
bool BoxHolds(const UIElement* e, const Vector2i& p)
{
    return e->GetX() <= p.x && p.x < e->GetX() + e->GetWidth() && e->GetY() <= p.y && p.y < e->GetY() + e->GetHeight();
}

// Order counts: the same flavors in another order are a different list, which merely costs a
// needless withdraw and register.
bool SameList(const std::vector<CXString>& a, const std::vector<CXString>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

} // namespace

// --- Classification -------------------------------------------------------------------------------

UICustomControlBase* UICustomControlBase::AsCustomControl(const UIElement* element)
{
    return dynamic_cast<UICustomControlBase*>(const_cast<UIElement*>(element));
}

// Decided afresh from the current appearance at each call, so the answer can change during a
// control's life. The argument is ignored.
bool UICustomControlBase::IsParentDrawn(bool) const
{
    const UIElement* e = GetElement();
    return e->GetAppearance(nullptr)->GetImplementation() == UICustomControlGeneric::GetGenericAppearanceImplementation();
}

UICustomControlBase* UICustomControlBase::IsParentDrawnChild(const UIElement* element, bool)
{
    UICustomControlBase* c = AsCustomControl(element);
    return c && c->IsParentDrawn() ? c : nullptr;
}

UICustomControlBase* UICustomControlBase::GetParentCustomControl() const
{
    return AsCustomControl(GetElement()->GetParent());
}

// Maps the child's top left corner to the child's origin. With the child at (30, 10) and its
// origin at (0, 100), the parent's point (50, 40) becomes (20, 130).
Vector2i UICustomControlBase::PointInChild(const Vector2i& point, const UICustomControlBase* child)
{
    const UIElement* c = child->GetElement();
    Vector2i o = c->GetOrigin();
    return Vector2i(point.x - c->GetX() + o.x, point.y - c->GetY() + o.y);
}

// --- Default virtual operations -------------------------------------------------------------------

CageRegion UICustomControlBase::GetControlRegion(RegionEnum kind) const
{
    int32_t hint = m_compositingHint;
    // With hint 3 the mouse region is still the full box while the second region comes from the
    // children; with 4 or 5 both come from the children.
    bool children = (kind == kRegionMouse && (hint == 4 || hint == 5)) ||
                    (kind == kRegionSecond && (hint == 3 || hint == 4 || hint == 5));
    if (children)
        return GetChildControlRegions(kind);
    const UIElement* e = GetElement();
    // Box coordinates, starting at (0, 0) whatever the origin is;
    // GetControlRegionInLocalCoordinateSpace adds the origin.
    return CageRegion(Box2i(0, 0, e->GetWidth(), e->GetHeight()));
}

bool UICustomControlBase::Track(Vector2i point, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind)
{
    return TrackChildren(point, modifiers, kind);
}

bool UICustomControlBase::ContextualMenuClick(Vector2i, Vector2i) { return false; }

void UICustomControlBase::DispatchScroll(const UICustomControlScrollEvent& event)
{
    UIElement* self = GetElement();
    // The first visible parent-drawn child whose box holds the point takes the event, and the
    // search repeats inside it. The test uses the box, not the mouse region as Track does. The
    // innermost control found scrolls, and its parents are not tried afterwards.
    for (UIElement* child = self->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (!child->GetVisibility() || !BoxHolds(child, event.point))
            continue;
        UICustomControlBase* c = IsParentDrawnChild(child);
        if (!c)
            continue;
        UICustomControlScrollEvent inChild = event;
        inChild.point = PointInChild(event.point, c);
        c->DispatchScroll(inChild);
        return;
    }
    self->Scroll(event);
}

void UICustomControlBase::Activated(bool active)
{
    UIElement* self = GetElement();
    for (UIElement* child = self->GetLastChild(); child;) {
        // A child may leave while it is told.
        UIElement* previous = child->GetPreviousSibling();
        UICustomControlBase* c = IsParentDrawnChild(child);
        // A child already told this state is skipped, and so is a whole branch that needs no
        // activation message.
        if (c && c->NeedsActivatedMessage() && c->m_appearingActive != active) {
            // Stored before the call, so a nested activation with the same state does not reach
            // the child twice.
            c->m_appearingActive = active;
            c->Activated(active);
        }
        child = previous;
    }
}

bool UICustomControlBase::Text(unsigned short* text, unsigned int byteLength, const KeyboardModifiers& modifiers)
{
    // Text follows the chain of focused children downwards; with no focused child it is reported
    // as not handled.
    return m_focusedChild ? m_focusedChild->Text(text, byteLength, modifiers) : false;
}

void UICustomControlBase::RawModifiersChanged(const KeyboardModifiers&) {}

bool UICustomControlBase::RawInput(unsigned int, const KeyboardModifiers&) { return false; }

void UICustomControlBase::MouseEnter(const Vector2i&) { MouseSetCursor(); }

void UICustomControlBase::MouseExit()
{
    // The exit runs down the chain of tracked children, so no control below keeps a stale one.
    if (m_trackedChild)
        m_trackedChild->MouseExit();
    m_trackedChild = nullptr;
}

void UICustomControlBase::MouseSetCursor() {}

void UICustomControlBase::SetCompositingHint(CompositingHintEnum hint) { m_compositingHint = hint; }

// --- Drawing and hit testing ----------------------------------------------------------------------

void UICustomControlBase::DrawChildren(CageGraf* graf)
{
    UIElement* self = GetElement();
    Vector2i origin = self->GetOrigin();
    // The visible part in content coordinates, the system the children's boxes use: origin (0,
    // 100) and size 200 x 50 give top 100 and bottom 150.
    Box2i visible(origin.x, origin.y, origin.x + self->GetWidth(), origin.y + self->GetHeight());
    Box2i clip = graf->GetClip(visible);
    if (clip.IsFlaggedEmpty() || clip.right < clip.left || clip.bottom < clip.top)
        return;
    // Last to first: the first child is painted last and lies on top.
    for (UIElement* child = self->GetLastChild(); child; child = child->GetPreviousSibling()) {
        if (!child->GetVisibility())
            continue;
        Box2i b = IntersectBoxes(child->GetBox(), clip);
        if (b.IsEmpty())
            continue;
        UICustomControlBase* c = IsParentDrawnChild(child);
        if (!c)
            continue;
        Vector2i childOrigin = child->GetOrigin();
        // The offset is the inverse of PointInChild: for a child at x 30 with origin x 10 it is
        // 20, so the child's content x 10 lands at 30. The pop below must match each push, or
        // later siblings would be drawn with this child's clip.
        graf->PushClipRegion(CageRegion(b), Vector2i(child->GetX() - childOrigin.x, child->GetY() - childOrigin.y));
        c->Draw(graf);
        graf->PopClipRegion();
    }
}

UICustomControlBase* UICustomControlBase::FindParentDrawnChildAtPoint(const Vector2i& point) const
{
    const UIElement* self = GetElement();
    // First to last, the reverse of the painting order, so the topmost child wins. Testing the
    // mouse region lets a child with hint 4 or 5 pass the point on to a sibling behind it where
    // none of its own children lie.
    for (UIElement* child = self->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (!child->GetVisibility())
            continue;
        UICustomControlBase* c = IsParentDrawnChild(child);
        if (c && c->ContainsLocal(PointInChild(point, c)))
            return c;
    }
    return nullptr;
}

bool UICustomControlBase::ContainsLocal(const Vector2i& point) const
{
    return GetControlRegionInLocalCoordinateSpace(kRegionMouse).Contains(point);
}

CageRegion UICustomControlBase::GetControlRegionInLocalCoordinateSpace(RegionEnum kind) const
{
    // A box 20 high scrolled to y 40 covers 40 to 60 here, which is what points from PointInChild
    // are compared with.
    return GetControlRegion(kind).Translate(GetElement()->GetOrigin());
}

CageRegion UICustomControlBase::GetChildControlRegions(RegionEnum kind) const
{
    const UIElement* self = GetElement();
    Vector2i origin = self->GetOrigin();
    Box2i bounds(0, 0, self->GetWidth(), self->GetHeight());
    CageRegion result;
    for (UIElement* child = self->GetLastChild(); child; child = child->GetPreviousSibling()) {
        if (!child->GetVisibility())
            continue;
        UICustomControlBase* c = AsCustomControl(child);
        if (!c)
            continue;
        Box2i moved = child->GetBox();
        moved.Offset(-origin.x, -origin.y);
        // Children scrolled entirely out of the box are dropped before their regions are computed.
        if (IntersectBoxes(moved, bounds).IsEmpty() || !c->IsParentDrawn())
            continue;
        // The child's region starts at its own (0, 0), so it moves by the child's position less
        // this control's origin: a child at y 120 under origin y 100 lands at 20.
        CageRegion region = c->GetControlRegion(kind).Translate(Vector2i(child->GetX() - origin.x, child->GetY() - origin.y));
        result = result.Union(region);
    }
    // A child may reach over the edge; that part must not count as this control's.
    return result.Intersect(CageRegion(bounds));
}

// --- Tracking -------------------------------------------------------------------------------------

bool UICustomControlBase::TrackChildren(Vector2i point, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind)
{
    UICustomControlBase* child = FindParentDrawnChildAtPoint(point);
    if (kind == kTrackPress || kind == kTrackPressRepeated || kind == kTrackMove) {
        // Moving onto a child that needs no movements counts as moving onto none, so the
        // previously tracked child is left.
        if (kind == kTrackMove && child && !child->NeedsMouseMovements())
            child = nullptr;
        if (child != m_trackedChild) {
            UICustomControlBase* old = m_trackedChild;
            if (old && old->m_tracksMouseMovements)
                old->MouseExit();
            // Set before MouseEnter, because that call may itself change the tracked child; the
            // test before the focus request catches this.
            m_trackedChild = child;
            if (child) {
                if (child->m_tracksMouseMovements)
                    child->MouseEnter(PointInChild(point, child));
                if (kind != kTrackMove && m_trackedChild == child)
                    child->InternalSetKeyboardFocus();
            }
        } else if (child && kind != kTrackMove) {
            // Pressing the same child again still asks for focus, since it may have moved
            // elsewhere meanwhile.
            child->InternalSetKeyboardFocus();
        }
    }
    // Drags, held ticks, the release and a cancel stay with the child that was pressed.
    UICustomControlBase* tracked = m_trackedChild;
    // Read again after the calls above, which may have replaced or cleared it. The child's own
    // result is dropped: having a tracked child is enough for true.
    if (!tracked)
        return false;
    tracked->Track(PointInChild(point, tracked), modifiers, kind);
    return true;
}

bool UICustomControlBase::ContextualMenuClickChildren(Vector2i point, Vector2i screenPoint)
{
    UIElement* self = GetElement();
    for (UIElement* child = self->GetFirstChild(); child; child = child->GetNextSibling()) {
        UICustomControlBase* c = IsParentDrawnChild(child);
        if (!c || !child->GetVisibility() || !BoxHolds(child, point))
            continue;
        // The first visible child under the point decides, even if it answers false; siblings
        // behind it are not asked. The screen point passes through unconverted.
        return c->ContextualMenuClick(PointInChild(point, c), screenPoint);
    }
    return false;
}

// --- Keyboard focus -------------------------------------------------------------------------------

void UICustomControlBase::InternalSetKeyboardFocus()
{
    // Focus is built from the outside in. For a native N holding A holding B, a request on B first
    // asks N's view for focus, then records A in N and notifies A, then records B in A and
    // notifies B.
    if (!IsParentDrawn()) {
        NativeSetKeyboardFocus();
        return;
    }
    UICustomControlBase* parent = GetParentCustomControl();
    if (!parent || parent->m_focusedChild == this)
        return;
    if (UICustomControlBase* other = parent->m_focusedChild) {
        // Cleared before the notification, so the old child no longer counts as focused while it
        // handles LostFocus.
        parent->m_focusedChild = nullptr;
        other->LostFocus();
        if (parent->m_focusedChild)
            CXDebugBreak("UICustomControl::SetKeyboardFocus> focus changed during LostFocus() notification");
    }
    parent->InternalSetKeyboardFocus();
    // Focusing the parent can already have focused this control; going on would send GainedFocus
    // twice.
    if (parent->m_focusedChild == this)
        return;
    if (parent->m_focusedChild)
        CXDebugBreak("UICustomControl::SetKeyboardFocus> focus changed during SetKeyboardFocus() notification");
    parent->m_focusedChild = this;
    GainedFocus();
}

bool UICustomControlBase::InternalHasKeyboardFocus() const
{
    // Only the end of the focus chain has the focus; a control whose child is focused does not.
    if (m_focusedChild)
        return false;
    if (IsParentDrawn()) {
        UICustomControlBase* parent = GetParentCustomControl();
        return parent && parent->InternalChildHasEmulatedKeyboardFocus(this);
    }
    return NativeViewHasFocus();
}

bool UICustomControlBase::InternalChildHasEmulatedKeyboardFocus(const UICustomControlBase* child) const
{
    if (!child)
        return false;
    // Climbs towards the native control, checking that each parent names the child below as its
    // focused one. One broken link means false; an unbroken chain leaves the answer to the native
    // view.
    const UICustomControlBase* current = this;
    while (current->m_focusedChild == child) {
        if (!current->IsParentDrawn())
            return current->NativeViewHasFocus();
        child = current;
        current = current->GetParentCustomControl();
        if (!current)
            return false;
    }
    return false;
}

void UICustomControlBase::InternalLostFocus()
{
    UICustomControlBase* child = m_focusedChild;
    if (!child)
        return;
    // Cleared first, so the child already reads as unfocused inside LostFocus.
    m_focusedChild = nullptr;
    child->LostFocus();
}

// --- Attributes -----------------------------------------------------------------------------------

void UICustomControlBase::UpdateParentDrawnAttributes(bool attach)
{
    UIElement* self = GetElement();
    // A contribution counts just while the control is parent-drawn and visible. The flag below
    // makes repeated calls harmless and keeps it from being counted twice.
    bool want = attach && IsParentDrawn() && self->GetVisibility();
    if (want == m_contributionRegistered)
        return;
    // A flavor that is both own and a child's appears twice and is counted twice by the parent.
    // Withdrawal rebuilds this list, so it must run before the flavors change, or the counts no
    // longer match.
    std::vector<CXString> flavors = m_dragFlavors;
    for (const auto& entry : m_childDragFlavors)
        flavors.push_back(entry.first);
    UICustomControlBase* parent = GetParentCustomControl();
    if (!parent) {
        // Without a parent there is nothing to withdraw from; the flag is reset so that a later
        // attach can register again.
        if (!want) {
            CXDebugBreak("UICustomControl::UpdateParentDrawnAttributes> attached with no valid parent?");
            m_contributionRegistered = false;
        }
        return;
    }
    int32_t step = want ? 1 : -1;
    if (want)
        parent->AdjustChildDragDropTypes({}, flavors);
    else
        parent->AdjustChildDragDropTypes(flavors, {});
    if (NeedsMouseMovements()) {
        // The parent's own contribution is taken out around the count change, as its need may
        // change too; this repeats up the chain. A step of -1 becomes the largest unsigned value,
        // and the sum wraps round: 3 becomes 2.
        parent->UpdateParentDrawnAttributes(false);
        parent->m_childrenTrackingMouseMovements += static_cast<uint32_t>(step);
        parent->UpdateParentDrawnAttributes(true);
        parent->NativeApplyDoesTrackMouseMovements();
    }
    if (NeedsActivatedMessage()) {
        parent->NativeApplyDoesWantActivatedMessage(false);
        parent->UpdateParentDrawnAttributes(false);
        parent->m_childrenWantingActivation += static_cast<uint32_t>(step);
        parent->UpdateParentDrawnAttributes(true);
        parent->NativeApplyDoesWantActivatedMessage(true);
    }
    m_contributionRegistered = want;
}

void UICustomControlBase::AdjustChildDragDropTypes(const std::vector<CXString>& withdrawn,
                                                   const std::vector<CXString>& added)
{
    if (SameList(withdrawn, added))
        return;
    UpdateParentDrawnAttributes(false);
    // Added before withdrawn, so a flavor in both lists keeps its entry instead of dropping to
    // zero in between.
    for (const CXString& flavor : added)
        ++m_childDragFlavors[flavor];
    for (const CXString& flavor : withdrawn) {
        auto it = m_childDragFlavors.find(flavor);
        if (it == m_childDragFlavors.end())
            continue;
        // Entries at zero must go, because the keys alone are passed up as the flavors in use. Two
        // children with the same flavor give a count of 2 but one key.
        if (--it->second == 0)
            m_childDragFlavors.erase(it);
    }
    UpdateParentDrawnAttributes(true);
    NativeApplyDragDropTypes();
}

void UICustomControlBase::SetAsDragAndDropTarget(const std::vector<CXString>& flavors)
{
    if (SameList(flavors, m_dragFlavors))
        return;
    // Has to run while the old list is still stored: going from A to B, the parent must get A
    // back, not B.
    UpdateParentDrawnAttributes(false);
    m_dragFlavors = flavors;
    UpdateParentDrawnAttributes(true);
    NativeApplyDragDropTypes();
}

void UICustomControlBase::SetDoesTrackMouseMovements(bool track)
{
    if (track == m_tracksMouseMovements)
        return;
    UpdateParentDrawnAttributes(false);
    m_tracksMouseMovements = track;
    UpdateParentDrawnAttributes(true);
    NativeApplyDoesTrackMouseMovements();
}

void UICustomControlBase::SetDoesWantActivatedMessage(bool want)
{
    if (want == m_wantsActivation)
        return;
    // Withdrawn from the native side while the old need still holds, and applied again once the
    // new one is in place.
    NativeApplyDoesWantActivatedMessage(false);
    UpdateParentDrawnAttributes(false);
    m_wantsActivation = want;
    UpdateParentDrawnAttributes(true);
    NativeApplyDoesWantActivatedMessage(true);
}

void UICustomControlBase::AdjustChildDoesTrackMouseMovements(bool oldNeed, bool newNeed)
{
    if (oldNeed == newNeed)
        return;
    UpdateParentDrawnAttributes(false);
    if (newNeed)
        ++m_childrenTrackingMouseMovements;
    else if (m_childrenTrackingMouseMovements > 0)
        --m_childrenTrackingMouseMovements;
    UpdateParentDrawnAttributes(true);
    NativeApplyDoesTrackMouseMovements();
}

void UICustomControlBase::AdjustChildDoesWantActivatedMessage(bool oldNeed, bool newNeed)
{
    if (oldNeed == newNeed)
        return;
    NativeApplyDoesWantActivatedMessage(false);
    // Same wrapping as in SetDoesWantActivatedMessage: native side first, then the parent, then
    // the count, and back with the new need.
    UpdateParentDrawnAttributes(false);
    if (newNeed)
        ++m_childrenWantingActivation;
    else if (m_childrenWantingActivation > 0)
        --m_childrenWantingActivation;
    UpdateParentDrawnAttributes(true);
    NativeApplyDoesWantActivatedMessage(true);
}

void UICustomControlBase::SetOrigin(const Vector2i& origin)
{
    // An unchanged origin sends no OriginChanged; otherwise the new value is stored before the
    // call, so overrides see it.
    if (origin == m_origin)
        return;
    m_origin = origin;
    OriginChanged();
}
