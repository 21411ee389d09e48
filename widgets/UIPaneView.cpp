/*
 * Keeps an ordered array of pane records and turns it into the bounds of child elements.
 * Inserting, removing, restyling, restoring sizes and dragging a divider change the records or the
 * axis, then go through BalanceChildren, which has ResizeToFit compute and apply positions, sends
 * the notice and repaints. A record's size is both input and output of a layout, so each pass
 * starts from the proportions the last one left. An open editing bracket holds back the structural
 * calls' layouts, but not those of resizes, drags and OptimiseLayout.
 */
#include "widgets/UIPaneView.h"

#include "foundation/CXDebug.h"
#include "widgets/UIDivider.h"
#include "widgets/UIIconControl.h"

#include <algorithm>

namespace {

constexpr int32_t kNewPaneButtonSide = 15;

} // namespace

UIPaneView::UIPaneView(uint32_t style) : m_style(style) {}

UIPaneView::~UIPaneView() = default;

// --- Panes ----------------------------------------------------------------------------------------

void UIPaneView::InsertChild(UIElement* child, int32_t size, int32_t minimumSize, bool stretchable, bool first)
{
    // Squeezes the existing panes first, so that the new one enters the final balance near the
    // size asked for. In a view of 300 filled by one stretchable pane, adding a stretchable 100 at
    // the end cuts the old pane to 200; the balance then shares 294 between them, 200 x 294 / 300
    // = 196 and the remaining 98.
    if (m_editingCount == 0)
        (void)ResizeToFit(GetLength() - size);  // whether sizes changed matters only to the final balance
    ChildRec record{child, size, minimumSize, stretchable, nullptr};
    m_panes.InsertBefore(first ? 0 : m_panes.GetCount(), record);
    AddChild(child);
    if (m_panes.GetCount() >= 2) {
        auto* divider = new UIDivider();
        divider->Init();
        divider->SetStyle(UIDivider::kStyleSeparator);
        AddChild(divider);
        // The new last pane has no divider; the one before it gets the new one. A new first pane owns it.
        m_panes[first ? 0 : m_panes.GetCount() - 2].divider = divider;
    }
    if (m_editingCount == 0)
        BalanceChildren(false);
}

void UIPaneView::InsertChildLast(UIElement* child, int32_t size, int32_t minimumSize, bool stretchable)
{
    InsertChild(child, size, minimumSize, stretchable, false);
}

void UIPaneView::InsertChildFirst(UIElement* child, int32_t size, int32_t minimumSize, bool stretchable)
{
    InsertChild(child, size, minimumSize, stretchable, true);
}

void UIPaneView::RemoveChild(UIElement* child)
{
    unsigned long count = m_panes.GetCount();
    for (unsigned long i = 0; i < count; ++i) {
        if (m_panes[i].child != child)
            continue;
        // With panes A, B and C, removing B kills the divider between B and C; the one A owns
        // stays and now separates A from C.
        if (m_panes[i].divider) {
            m_panes[i].divider->Kill();
        } else if (i > 0 && m_panes[i - 1].divider) {
            // The last pane: the pane before it becomes the last and gives up its divider.
            m_panes[i - 1].divider->Kill();
            m_panes[i - 1].divider = nullptr;
        }
        m_panes.Remove(i);
        // Remove shifts the later records and makes count stale, so the loop must end here.
        break;
    }
    if (child && child->GetParent() == this)
        child->RemoveFromParent();
    if (m_editingCount == 0)
        BalanceChildren(false);
}

UIElement* UIPaneView::GetIndexedChild(unsigned long index) const
{
    return index < m_panes.GetCount() ? m_panes[index].child : nullptr;
}

void UIPaneView::SetStyle(uint32_t style)
{
    m_style = style;
    if (m_editingCount == 0)
        BalanceChildren(false);
}

void UIPaneView::BeginEditing() { ++m_editingCount; }

void UIPaneView::EndEditing()
{
    if (m_editingCount <= 0)
        CXDebugBreak("UIPaneView::EndEditing> refcount underflow");
    // After an unmatched call the count is -1, not 0, so nothing is laid out here, and insertions
    // put off their layout too until a BeginEditing brings it back to 0.
    if (--m_editingCount == 0)
        BalanceChildren(false);
}

void UIPaneView::Kill()
{
    if (m_newPaneButton) {
        m_newPaneButton->Kill();
        m_newPaneButton = nullptr;
    }
    for (ChildRec& record : m_panes) {
        if (record.child)
            record.child->Kill();
        if (record.divider)
            record.divider->Kill();
    }
    m_panes.SetCount(0);
    UICustomControl::Kill();
}

// --- Layout ---------------------------------------------------------------------------------------

void UIPaneView::VirtualSizeChanged()
{
    UICustomControl::VirtualSizeChanged();
    BalanceChildren(true);
}

void UIPaneView::BalanceChildren(bool force)
{
    int32_t length = GetLength();
    // Returning here keeps the recorded sizes; a layout at length 0 would set stretchable panes to
    // 0 and lose their proportions.
    if (length <= 0)
        return;
    // ResizeToFit must come first in the condition: || skips its right side once the left is true,
    // so a forced call would otherwise send the notice without a layout.
    if (ResizeToFit(length) || force)
        (void)Message(CXMessage("UIPaneView::resized-children", this));  // a notice; nobody need answer
    if (m_newPaneButton) {
        // Back on top of the panes.
        m_newPaneButton->RemoveFromParent();
        AddChild(m_newPaneButton);
    }
    Invalidate();
}

// The first loop raises sizes to their minimums and works out what the fixed panes leave; the
// second walks the panes with p as the running position, choosing, applying and recording each
// size. A size times the spare length can exceed 32 bits, hence the 64-bit sums.
bool UIPaneView::ResizeToFit(int32_t length)
{
    const long n = static_cast<long>(m_panes.GetCount());
    if (n == 0)
        return false;
    const int64_t available = static_cast<int64_t>(length) - int64_t{kDividerThickness} * (n - 1);
    int64_t spare = available;
    int64_t flexibleTotal = 0;
    int64_t flexibleMinimumTotal = 0;
    for (ChildRec& record : m_panes) {
        if (record.size < record.minimumSize)
            record.size = record.minimumSize;
        if (record.stretchable) {
            flexibleTotal += record.size;
            flexibleMinimumTotal += record.minimumSize;
        } else {
            spare -= record.size;
        }
    }

    bool changed = false;
    int64_t p = 0;
    for (long i = 0; i < n; ++i) {
        ChildRec& record = m_panes[i];
        // Stretchable sizes act as weights: with 300 spare, two panes of 100 are due 150 each. If
        // the weights add up to 0, spare is split over all n panes: two empty panes in a view of
        // 112 have 106 to share and get 53 each.
        int64_t size;
        // Tested before the other cases, so the last pane ignores its own kind and minimum. Three
        // stretchable panes of 50 in a view of 400 share 388: 50 x 388 / 150 gives 129 twice, and
        // the last gets 400 - 270 = 130.
        if (i == n - 1)
            size = length - p;
        else if (!record.stretchable)
            size = record.size;
        else if (available <= 0)
            size = 0;
        else if (spare <= 0)
            // No room beyond the fixed panes: the minimums share what there is. With no minimums at
            // all there is nothing to share by, and the panes get 0.
            size = flexibleMinimumTotal > 0 ? record.minimumSize * available / flexibleMinimumTotal : 0;
        else if (flexibleTotal > 0)
            size = std::max<int64_t>(record.minimumSize, record.size * spare / flexibleTotal);
        else
            size = spare / n + record.minimumSize;
        size = std::clamp<int64_t>(size, 0, INT32_MAX);

        int32_t at = static_cast<int32_t>(p);
        int32_t end = static_cast<int32_t>(p + size);
        record.child->SetVisibility(true);
        if (IsStacked())
            record.child->SetBounds(0, at, 0, end, kAlignStretch, kAlignNear);
        else
            record.child->SetBounds(at, 0, end, 0, kAlignNear, kAlignStretch);
        if (record.divider) {
            if (IsStacked())
                record.divider->SetBounds(0, end, 0, end + kDividerThickness, kAlignStretch, kAlignNear);
            else
                record.divider->SetBounds(end, 0, end + kDividerThickness, 0, kAlignNear, kAlignStretch);
        }
        if (size != record.size)
            changed = true;
        record.size = static_cast<int32_t>(size);
        p += size + kDividerThickness;
    }
    return changed;
}

void UIPaneView::GetChildSizes(std::vector<Vector2i>& sizes) const
{
    sizes.resize(m_panes.GetCount());
    for (unsigned long i = 0; i < m_panes.GetCount(); ++i) {
        // The size goes on the axis SetChildSizes reads it from.
        if (IsStacked())
            sizes[i] = Vector2i(m_width, m_panes[i].size);
        else
            sizes[i] = Vector2i(m_panes[i].size, m_height);
    }
}

bool UIPaneView::SetChildSizes(const std::vector<Vector2i>& sizes)
{
    if (sizes.size() != m_panes.GetCount())
        return false;
    // The sizes are stored as given; the balance raises them to the minimums and scales the
    // stretchable ones to the current length, so sizes saved at another length come back in
    // proportion.
    for (unsigned long i = 0; i < m_panes.GetCount(); ++i)
        m_panes[i].size = IsStacked() ? sizes[i].y : sizes[i].x;
    if (m_editingCount == 0)
        BalanceChildren(false);
    return true;
}

int UIPaneView::GetChildIndexAtPoint(const Vector2i& point) const
{
    if (!GetBox().Contains(point))
        return -1;
    // Pane boxes are relative to the view's content, so the view's position comes off and its
    // origin goes on; GetBoundsForChildIndex does the reverse.
    Vector2i local(point.x - m_x + m_origin.x, point.y - m_y + m_origin.y);
    for (unsigned long i = 0; i < m_panes.GetCount(); ++i) {
        if (m_panes[i].child->GetBox().Contains(local))
            return static_cast<int>(i);
    }
    return -1;
}

Box2i UIPaneView::GetBoundsForChildIndex(unsigned long index) const
{
    Box2i box = m_panes[index].child->GetBox();
    box.Offset(m_x - m_origin.x, m_y - m_origin.y);
    return box;
}

Box2i UIPaneView::GetFullyRevealedSize(const Flags<unsigned int>& flags) const
{
    if (m_panes.IsEmpty())
        return Box2i(0, 0, 0, 0);
    int32_t width = 0;
    int32_t height = 0;
    for (unsigned long i = 0; i < m_panes.GetCount(); ++i) {
        Box2i revealed = m_panes[i].child->GetFullyRevealedSize(flags);
        int32_t gap = i > 0 ? kDividerThickness : 0;
        if (IsStacked()) {
            width = std::max(width, revealed.Width());
            height += revealed.Height() + gap;
        } else {
            width += revealed.Width() + gap;
            height = std::max(height, revealed.Height());
        }
    }
    return Box2i(0, 0, width, height);
}

// Edits only the recorded sizes: the first loop cuts oversized panes to their content and totals
// surplus and deficit, the second hands the freed length to the short panes, and the forced
// balance at the end applies it all.
void UIPaneView::OptimiseLayout(const Flags<unsigned int>& flags)
{
    const long n = static_cast<long>(m_panes.GetCount());
    std::vector<int64_t> wanted(static_cast<size_t>(n));
    int64_t surplus = 0;
    int64_t deficit = 0;
    bool changed = false;
    for (long i = 0; i < n; ++i) {
        ChildRec& record = m_panes[i];
        Box2i revealed = record.child->GetFullyRevealedSize(flags);
        wanted[i] = IsStacked() ? revealed.bottom : revealed.right;
        if (record.size > wanted[i]) {
            surplus += record.size - wanted[i];
            record.size = static_cast<int32_t>(wanted[i]);
            changed = true;
        } else if (record.size < wanted[i]) {
            deficit += wanted[i] - record.size;
        }
    }
    if (surplus > 0 && deficit > 0) {
        int64_t extra = std::max<int64_t>(0, surplus - deficit);
        int64_t give = std::min(surplus, deficit);
        for (long i = 0; i < n && deficit > 0; ++i) {
            ChildRec& record = m_panes[i];
            if (record.size >= wanted[i])
                continue;
            int64_t need = wanted[i] - record.size;
            // The share follows the need, measured against running totals. With 30 freed for needs
            // of 20 and 40 there is no extra: the first gets 20 x 30 / 60 = 10 and the second 40 x
            // 20 / 40 = 20.
            int64_t grant = need * give / deficit + extra / (n - i);
            record.size = static_cast<int32_t>(std::clamp<int64_t>(record.size + grant, INT32_MIN, INT32_MAX));
            give -= grant;
            deficit -= need;
            changed = changed || grant != 0;
        }
    }
    if (changed)
        BalanceChildren(true);
}

// --- Dividers and the new-pane button ------------------------------------------------------------

int32_t UIPaneView::FarEdgeOf(unsigned long index) const
{
    Box2i box = m_panes[index].child->GetBox();
    return IsStacked() ? box.bottom : box.right;
}

bool UIPaneView::Track(Vector2i point, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind)
{
    int32_t coordinate = IsStacked() ? point.y : point.x;
    switch (kind) {
    case kTrackPress:
    case kTrackMove:
        // Reset before the search, so a press off the dividers forgets an earlier hit. Moves
        // update it too but still go on to the panes; of the two, only a press on a divider is
        // claimed.
        m_trackedDivider = -1;
        for (unsigned long i = 0; i + 1 < m_panes.GetCount(); ++i) {
            int32_t edge = FarEdgeOf(i);
            if (edge <= coordinate && coordinate < edge + kDividerThickness) {
                m_trackedDivider = static_cast<int32_t>(i);
                // Where in the divider the pointer took hold. A press at 102 on an edge at 100
                // stores 2, so a drag to 122 moves the edge to 120 without a jump.
                m_grabOffset = coordinate - edge;
                break;
            }
        }
        break;
    case kTrackDrag:
        if (m_trackedDivider >= 0 && static_cast<unsigned long>(m_trackedDivider) + 1 < m_panes.GetCount()) {
            int32_t delta = coordinate - m_grabOffset - FarEdgeOf(m_trackedDivider);
            if (delta != 0) {
                // The neighbours trade the same amount, which keeps the total and so leaves the
                // other panes in place while no minimum is hit. A size may drop below its minimum
                // or zero here; ResizeToFit raises it.
                m_panes[m_trackedDivider].size += delta;
                m_panes[m_trackedDivider + 1].size -= delta;
                BalanceChildren(true);
            }
            return true;
        }
        break;
    case kTrackRelease:
        if (m_trackedDivider >= 0) {
            m_trackedDivider = -1;
            return true;
        }
        break;
    default:
        break;
    }
    if (m_trackedDivider >= 0 && kind == kTrackPress)
        return true;
    // Presses elsewhere belong to the panes.
    return TrackChildren(point, modifiers, kind);
}

void UIPaneView::ShowNewPaneButton(bool show)
{
    if (!show) {
        if (m_newPaneButton) {
            m_newPaneButton->Kill();
            m_newPaneButton = nullptr;
        }
        return;
    }
    if (m_newPaneButton)
        return;
    m_newPaneButton = new UIIconControl();
    m_newPaneButton->Init();
    m_newPaneButton->SetBounds(-kNewPaneButtonSide, 0, 0, kNewPaneButtonSide, kAlignFar, kAlignNear);
    m_newPaneButton->SetIdentifier("UIPaneView.NewPane");
    AddChild(m_newPaneButton);
}
