// The tree view's drawing, hit testing, mouse, keys, type-ahead, drag and drop, context menu and
// messages. The row store and batching are in UITreeView.cpp.
#include "widgets/UITreeView.h"

#include "foundation/CXDebug.h"
#include "foundation/CXNumeric.h"
#include "foundation/CXStringUtils.h"
#include "platform/qt/CageClock.h"
#include "ui/CXMenu.h"
#include "ui/CXUIWindow.h"
#include "ui/CageGraf.h"
#include "ui/KolmSoupDrag.h"
#include "ui/UICCDragMessage.h"
#include "ui/UICustomControlScrollEvent.h"
#include "widgets/CXMessageContextualMenu.h"

#include <algorithm>

namespace {

constexpr int kIndentPerLevel = 16;
// The distance in points that separates a click from a drag, shared by drag scrolling and row
// drags in Track.
constexpr int kDragDistance = 9;
constexpr uint32_t kBlindTypingWindowMilliseconds = 1000;
// Compared with a strict greater-than, so a row control goes once 5000 ms have passed since it was
// last placed.
constexpr long long kRowControlLifeMilliseconds = 4999;
constexpr uint32_t kPageModifier = 0x200;
constexpr unsigned kF5KeyCode = 0x60;

}  // namespace

// --- Geometry and hit testing ---

int UITreeView::MeasureNameWidth(unsigned long row)
{
    // Without a drawing context the width is 0, and the name box built from it shrinks to its 4
    // points of margin. A fractional width is cut, not rounded.
    CXAutoReference<CageGraf> graf = GetCageGraf();
    if (!graf)
        return 0;
    const Box2f box = graf->GetTextDimensions(GetRowName(row), 0, 0, GetWidth(), 1, m_textStyle);
    return static_cast<int>(box.right - box.left);
}

// The name box is the measured text widened by 2 points on each side and kept 1 point clear of the
// rows above and below. A row at level 2 whose top is 32, with height 16 and a name 50 wide, gives
// (30, 33, 84, 47).
Box2i UITreeView::GetPartBox(int row, int part) const
{
    if (part != 1 || !HasRow(row))
        return Box2i::Empty();
    const int indent = kIndentPerLevel * static_cast<int>(m_rows[static_cast<unsigned long>(row)].level);
    const int top = GetRowTop(row);
    const int width = const_cast<UITreeView*>(this)->MeasureNameWidth(static_cast<unsigned long>(row));
    return Box2i(indent - 2, top + 1, indent + 2 + width, top + GetRowHeight(row) - 1);
}

// Probes part boxes in rising order, so where boxes overlap the lowest part number wins. Parts 0
// to 3 are tried even when their boxes are empty; from 4 on, the first empty box that HasRowPart
// does not vouch for ends the search. A subclass with higher parts must therefore answer
// HasRowPart for a part whose box is empty for the moment, or the parts after it are not reached.
int UITreeView::GetPointPart(const Vector2i& point, int row)
{
    if (!HasRow(row))
        return -1;
    for (int part = 0;; ++part) {
        const Box2i box = GetPartBox(row, part);
        if (!box.IsEmpty()) {
            if (box.Contains(point))
                return part;
            continue;
        }
        if (part >= 4 && !HasRowPart(part))
            break;
    }
    // With full-row highlight a point outside the part boxes counts as the name, which makes the
    // whole width of the row clickable.
    return m_fullRowHighlight ? 1 : -1;
}

Box2i UITreeView::GetVisibleBox() const
{
    const Vector2i origin = GetOrigin();
    Box2i visible;
    (void)GetBestVisibleBox(Box2i(origin.x, origin.y, origin.x + GetWidth(), origin.y + GetHeight()), visible);
    return visible;
}

void UITreeView::ScrollToRow(unsigned long row, int margin)
{
    const int r = static_cast<int>(row);
    const int top = GetRowTop(r);
    ScrollToBox(Box2i(0, top - margin, GetWidth(), top + GetRowHeight(r) + margin));
}

// Builds the outline that DragRow hands to the drag. Only rows between the view's top and its
// height are visited, and top is carried along so that GetRowTop does not sum the list again for
// each row.
CageRegion UITreeView::GetSelectionRegion()
{
    CageRegion region;
    const int count = static_cast<int>(m_rows.GetCount());
    if (count == 0)
        return region;
    const int first = std::max(FindRowContainingHeight(0), 0);
    const int last = std::min(FindRowContainingHeight(GetHeight()), count - 1);
    int top = GetRowTop(first);
    for (int row = first; row <= last; ++row) {
        const int bottom = top + GetRowHeight(row);
        const UITreeViewNode& node = m_rows[static_cast<unsigned long>(row)];
        if (node.selected) {
            const int indent = kIndentPerLevel * static_cast<int>(node.level);
            // Without full-row highlight this matches the box DrawCel highlights: Draw passes x as
            // indent + 2, and DrawCel starts 2 points left of that and ends 2 past the text.
            const Box2i box = m_fullRowHighlight
                                  ? Box2i(1, top, GetWidth() - 1, bottom)
                                  : Box2i(indent, top + 1,
                                          indent + MeasureNameWidth(static_cast<unsigned long>(row)) + 4, bottom - 1);
            region = region.Union(CageRegion(box));
        }
        top = bottom;
    }
    return region;
}

// --- Drawing ---

bool UITreeView::IsTreeViewAppearingActive() const
{
    // Focus inside the edit control counts as the tree view's own, so the selection keeps its
    // active colour while a name is being edited.
    return IsAppearingActive() && (HasKeyboardFocus() || (m_editControl && m_editControl->HasKeyboardFocus()));
}

// Draws the rows the clip touches, making and attaching their controls on the way, then the empty
// stripes, and lets the attached controls draw themselves last, over the row backgrounds. Row
// controls outside the visible box are collected before that, so they take no part in
// DrawChildren.
void UITreeView::Draw(CageGraf* graf)
{
    if (!IsInUIElementThread())
        CXDebugBreak("UITreeView::Draw> not in cooperative thread");
    const Box2i clip = graf->GetClip(Box2i(0, 0, GetWidth(), GetHeight()));
    const bool plain = graf->GetFlags().IsAnySet(CageGraf::kFlagNoDecoration);
    if (m_backgroundColor.alpha > 0)
        graf->PaintBox(clip, m_backgroundColor);
    // Collection goes by the visible box and not by the clip: a redraw of one row has a small
    // clip, and rows still in view outside it must keep their controls.
    const Box2i visible = GetVisibleBox();
    const int firstVisible = FindRowContainingHeight(visible.top);
    const int lastVisible = FindRowContainingHeight(visible.bottom);
    const int count = static_cast<int>(m_rows.GetCount());
    const int first = std::max(FindRowContainingHeight(clip.top), 0);
    const int lastClip = FindRowContainingHeight(clip.bottom);
    // lastClip may lie beyond the last row when the list is shorter than the view; it is kept as
    // it is for the stripes, and only this copy is limited to real rows.
    const int last = std::min(lastClip, count - 1);
    int y = GetRowTop(first);
    const CXTimestamp now = CXTime::GetTimestamp();
    int next = first;
    if (first <= last) {
        PrepareToDrawCels(graf, static_cast<unsigned>(first), static_cast<unsigned>(last + 1), static_cast<unsigned>(y));
        for (int row = first; row <= last && HasRow(row); ++row) {
            const int height = GetRowHeight(row);
            // Advanced before the height test, so a row of height 0 at the end is not visited
            // again by the stripe loop.
            next = row + 1;
            if (height <= 0)
                continue;
            const unsigned long r = static_cast<unsigned long>(row);
            if (!m_rows[r].control) {
                UIElement* control = CreateRowControl(row);
                // CreateRowControl is virtual and may change the rows. The row is looked up again
                // by index afterwards instead of through a reference held across the call.
                if (!HasRow(row))
                    break;
                m_rows[r].control = control;
            }
            const bool selected = m_rows[r].selected && !plain;
            if (UIElement* control = m_rows[r].control) {
                m_hasRowControls = true;
                const Box2i box(0, y, GetWidth(), y + height);
                if (!(control->GetBox() == box))
                    control->SetBounds(0, y, GetWidth(), y + height, kAlignNear, kAlignNear);
                // A control that GarbageCollectRows detached less than 5 s ago still belongs to
                // its row and is attached again here instead of being made anew.
                if (!control->GetParent())
                    AddChild(control);
                m_rows[r].lastUsed = now;
                DrawRowBackground(graf, static_cast<unsigned>(row), static_cast<unsigned>(y),
                                  static_cast<unsigned>(y + height), selected);
            } else {
                // The text starts 2 points inside the indent: a row at level 3 is drawn at x = 16
                // * 3 + 2 = 50.
                DrawCel(graf, static_cast<unsigned>(row), static_cast<unsigned>(kIndentPerLevel * m_rows[r].level + 2),
                        static_cast<unsigned>(y), static_cast<unsigned>(y + height), selected);
            }
            y += height;
        }
    }
    // The stripes go on below the last row.
    for (int row = next; row <= lastClip; ++row) {
        // These indices are at or beyond the count; GetRowHeight answers for them too, and the
        // parity of the index carries the colour pattern on without a break.
        const int height = GetRowHeight(row);
        if (height <= 0)
            continue;
        DrawRowBackground(graf, static_cast<unsigned>(row), static_cast<unsigned>(y), static_cast<unsigned>(y + height),
                          false);
        y += height;
    }
    GarbageCollectRows(now, 0, firstVisible);
    GarbageCollectRows(now, lastVisible + 1, static_cast<int>(m_rows.GetCount()));
    UpdateChildElementBounds();
    DrawChildren(graf);
}

// Only full-row highlight paints the selection here; otherwise a selected row gets its ordinary
// stripe and DrawCel highlights just the name.
void UITreeView::DrawRowBackground(CageGraf* graf, unsigned row, unsigned top, unsigned bottom, bool selected)
{
    const int t = static_cast<int>(top);
    const int b = static_cast<int>(bottom);
    if (selected && !graf->GetFlags().IsAnySet(CageGraf::kFlagNoDecoration) && m_fullRowHighlight) {
        const bool active = IsTreeViewAppearingActive();
        graf->PaintBox(Box2i(0, t, GetWidth(), b - 1),
                       graf->GetColor(active ? CageGraf::kColorSelectionActive : CageGraf::kColorSelectionInactive));
        // A white line in the row's last point keeps neighbouring selected rows apart.
        graf->PaintBox(Box2i(0, b - 1, GetWidth(), b), CXColor(1, 1, 1));
        return;
    }
    graf->PaintBox(Box2i(0, t, GetWidth(), b),
                   graf->GetColor((row & 1) ? CageGraf::kColorAlternateRow0 : CageGraf::kColorAlternateRow1));
}

void UITreeView::DrawCel(CageGraf* graf, unsigned row, unsigned x, unsigned top, unsigned bottom, bool selected)
{
    DrawRowBackground(graf, row, top, bottom, selected);
    if (!HasRow(static_cast<long>(row)))
        return;
    const UITreeViewNode& node = m_rows[row];
    // The text style is shared by the rows, so the colour is set again for each one. This also
    // undoes the white that a selected row before it left behind.
    if (!(m_textStyle.m_color == node.color))
        m_textStyle.m_color = node.color;
    const int left = static_cast<int>(x);
    if (node.selected) {
        if (m_fullRowHighlight) {
            m_textStyle.m_color = graf->GetColor(CageGraf::kColorWhite);
        } else {
            const Box2f box = graf->GetTextDimensions(node.name, 0, 0, GetWidth(), 1, m_textStyle);
            const int width = static_cast<int>(box.right - box.left);
            graf->HiliteBox(Box2i(left - 2, static_cast<int>(top) + 1, left + width + 2, static_cast<int>(bottom) - 1));
        }
    }
    // The text is placed 3 points above the bottom of the row, so a row ending at 48 draws its
    // name at y = 45.
    graf->DrawText(left, static_cast<int>(bottom) - 3, node.name, m_textStyle);
}

// Works in two stages: a row out of view first loses only its parent, which stops it drawing but
// keeps its state for a quick scroll back, and a later call kills it once its time is up. A
// control last placed at 1000 ms is still only detached at 5999 and is killed at 6000. Draw makes
// the calls, so a control can outlive its time until the next redraw.
void UITreeView::GarbageCollectRows(long long now, int first, int end)
{
    if (!m_hasRowControls)
        return;
    first = std::max(first, 0);
    end = std::min(end, static_cast<int>(m_rows.GetCount()));
    // The row control that holds the keyboard focus (or holds the element that does) stays.
    const UIElement* focused = nullptr;
    for (const UIElement* element = this; element; element = element->GetParent()) {
        if (auto* window = dynamic_cast<const CXUIWindow*>(element)) {
            focused = const_cast<CXUIWindow*>(window)->GetKeyboardFocus();
            break;
        }
    }
    // Climbs from the focused element to the direct child of this tree view that holds it, since
    // row controls are direct children. The result is null when the focus lies elsewhere or on the
    // tree view itself.
    while (focused && focused->GetParent() != this)
        focused = focused->GetParent();
    for (int row = first; row < end; ++row) {
        UITreeViewNode& node = m_rows[static_cast<unsigned long>(row)];
        if (!node.control || node.control == focused)
            continue;
        if (now - node.lastUsed > kRowControlLifeMilliseconds) {
            UIElement* control = node.control;
            // The row lets go of the control before the kill, so nothing that runs during it can
            // reach the dying control through the row.
            node.control = nullptr;
            control->Kill();
        } else if (node.control->GetParent()) {
            node.control->RemoveFromParent();
        }
    }
}

// --- Mouse ---

void UITreeView::SelectOnly(int row)
{
    // The lock joins the deselecting and selecting into one redraw and one announcement. A
    // negative row leaves nothing selected.
    LockUpdates();
    SetAllSelected(false);
    if (row >= 0)
        SetRowSelected(static_cast<unsigned long>(row), true);
    UnlockUpdates();
}

// An event passes through child elements, the gesture recogniser, drag scrolling and the pressed
// row part, in that order, and each stage may end it. What remains changes the selection or starts
// a row drag. The press stores its row, part and former selection state, which the later drag,
// release or cancel relies on.
bool UITreeView::Track(Vector2i point, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind)
{
    if (TrackChildren(point, modifiers, kind))
        return true;
    if (kind == kTrackPress && m_editControl)
        CloseEditControl(false);
    // Distances are measured in global coordinates because scrolling moves the rows under the
    // pointer, which would distort a difference of local points.
    const Vector2i global = LocalToGlobalPoint(point, nullptr);
    const bool press = kind == kTrackPress || kind == kTrackPressRepeated;
    if (press) {
        m_clickConsumed = false;
        m_lastTrackPoint = global;
    }
    {
        // An action of the recogniser may end this tree view.
        CXSafePointer<UIElement> self(this);
        m_gestureRecognizer.RecognizerTrack(global, modifiers, kind);
        if (!self.Get())
            return true;
    }
    if (m_scrollByDragging) {
        if (press)
            m_isDragScrolling = false;
        if (kind == kTrackDrag) {
            const int dy = global.y - m_lastTrackPoint.y;
            // The threshold applies only until scrolling starts. With a press at y = 200, a drag
            // to 208 does nothing here, 209 starts and scrolls by 9, and a following 212 scrolls
            // by 3, since the reference point moves along with each scroll.
            if (m_isDragScrolling || std::abs(dy) >= kDragDistance) {
                const bool started = !m_isDragScrolling;
                m_isDragScrolling = true;
                UICustomControlScrollEvent event;
                event.point = point;
                event.SetScrollPoints(Vector2f(0, static_cast<float>(dy)));
                Scroll(event);
                m_lastTrackPoint = global;
                if (!started)
                    return true;
                // The press turns into a cancel: whatever it selected is undone below.
                kind = kTrackCancel;
            }
        } else if ((kind == kTrackRelease || kind == kTrackCancel) && m_isDragScrolling) {
            // The end of a scroll is swallowed, otherwise the release would select the row that
            // happens to be under the pointer.
            return true;
        }
    }
    int row = FindRowContainingHeight(point.y);
    int part = -1;
    if (HasRow(row)) {
        part = GetPointPart(point, row);
        if (part == -1)
            row = -1;
    } else {
        row = -1;
    }
    if (press) {
        m_clickRow = row;
        m_clickPart = part;
        // The index is raised to 0 for the call because -1 would turn into a huge unsigned value;
        // the second test then rules out a press beside the rows.
        m_clickRowWasSelected = IsRowSelected(static_cast<unsigned long>(std::max(row, 0))) && row >= 0;
        if (part >= 3) {
            m_trackingRow = row;
            if (row >= 0 && TrackRow(row, point, modifiers, kind))
                return true;
        } else {
            m_trackingRow = -1;
        }
    } else if (m_trackingRow >= 0 && TrackRow(m_trackingRow, point, modifiers, kind)) {
        // Later events go to the row where the press began, even when the pointer has left it, so
        // a part such as a button can follow its own release.
        return true;
    }
    switch (kind) {
    case kTrackCancel:
        // Puts the pressed row back to the state it had before the press, so starting to scroll by
        // dragging does not select it.
        if (part == 1 && m_scrollByDragging && m_clickRow != -1)
            SetRowSelected(static_cast<unsigned long>(m_clickRow), m_clickRowWasSelected);
        break;
    case kTrackRelease:
        // Narrows the selection only now, not on the press. With rows 2, 3 and 4 selected,
        // pressing row 3 keeps all three so that they can be dragged together; a plain release
        // leaves only row 3. A release beside the rows has row -1 and clears the selection. A
        // press used up by disclosure or a drag skips this.
        if (!m_clickConsumed && m_allowsMultipleSelection &&
            !modifiers.IsSet(KeyboardModifiers::kCommand) && !modifiers.IsSet(KeyboardModifiers::kShift))
            SelectOnly(row);
        break;
    case kTrackDrag:
        if (HasRow(m_clickRow) && IsRowSelected(static_cast<unsigned long>(m_clickRow)) && !m_clickConsumed) {
            const Vector2i delta(global.x - m_lastTrackPoint.x, global.y - m_lastTrackPoint.y);
            // While GetDragData supplies nothing, the press is not used up, so each further drag
            // event past the threshold asks again.
            if (intMagnitudeEstimate(-delta.x, -delta.y) >= static_cast<unsigned>(kDragDistance))
                DragRow(delta, nullptr);
        }
        break;
    case kTrackPress:
    case kTrackPressRepeated:
        if (part == 2) {
            SetRowOpen(static_cast<unsigned long>(row), !GetRowOpen(static_cast<unsigned long>(row)));
            // Marks the press as used, so that the release does not select the row whose
            // disclosure control was clicked.
            m_clickConsumed = true;
        } else if (kind == kTrackPress && CanSelectRow(row)) {
            TrackRowSelection(row, modifiers);
        }
        break;
    default:
        break;
    }
    return true;
}

void UITreeView::TrackRowSelection(int row, const KeyboardModifiers& modifiers)
{
    const bool shift = m_allowsMultipleSelection && modifiers.IsSet(KeyboardModifiers::kShift);
    const bool command = m_allowsMultipleSelection && modifiers.IsSet(KeyboardModifiers::kCommand);
    if (row < 0) {
        if (!shift && !command) {
            SetAllSelected(false);
            m_anchorRow = -1;
        }
        return;
    }
    const unsigned long r = static_cast<unsigned long>(row);
    if (shift) {
        // The range starts at the stored anchor if that row is still selected, else at the nearest
        // selected row below, else the nearest above, else at row 0. The upward search may stop at
        // row 1 because row 0 is the fallback anyway.
        int anchor = -1;
        if (HasRow(m_anchorRow) && IsRowSelected(static_cast<unsigned long>(m_anchorRow)))
            anchor = m_anchorRow;
        if (anchor < 0)
            for (unsigned long below = r + 1; below < m_rows.GetCount() && anchor < 0; ++below)
                if (m_rows[below].selected)
                    anchor = static_cast<int>(below);
        for (int above = row - 1; above >= 1 && anchor < 0; --above)
            if (m_rows[static_cast<unsigned long>(above)].selected)
                anchor = above;
        if (anchor < 0)
            anchor = 0;
        m_anchorRow = anchor;
        LockUpdates();
        // The selected run around the anchor is removed before the new range is set, so a range
        // can shrink or flip. With anchor 3 and rows 3 to 6 selected, a shift press on row 1
        // deselects 3 to 6 and selects 1 to 3. Selected rows apart from the run stay selected
        // unless the new range covers them.
        int runFirst = anchor;
        int runLast = anchor;
        while (runFirst > 0 && IsRowSelected(static_cast<unsigned long>(runFirst - 1)))
            --runFirst;
        while (IsRowSelected(static_cast<unsigned long>(runLast + 1)))
            ++runLast;
        if (IsRowSelected(static_cast<unsigned long>(anchor)))
            SetRowsSelected(static_cast<unsigned long>(runFirst), static_cast<unsigned long>(runLast), false);
        SetRowsSelected(static_cast<unsigned long>(anchor), r, true);
        UnlockUpdates();
        return;
    }
    if (command) {
        if (m_rows[r].selected) {
            // Deselecting leaves the anchor where it is; the shift branch checks that the anchor
            // row is still selected before using it.
            SetRowSelected(r, false);
        } else {
            SetRowSelected(r, true);
            m_anchorRow = row;
        }
        return;
    }
    // A press on a selected row leaves the others selected, since it may begin a drag of the
    // group; the release in Track narrows the selection.
    if (!m_rows[r].selected)
        SelectOnly(row);
    m_anchorRow = row;
}

void UITreeView::InternalCreateEditControl()
{
    // Conditions are checked again because the recogniser may act after the press, when the row
    // may have been removed or deselected or another edit opened.
    if (HasRow(m_clickRow) && IsRowSelected(static_cast<unsigned long>(m_clickRow)) && !m_editControl)
        CreateEditControl(m_clickRow, m_clickPart);
}

void UITreeView::InternalHandleDoubleClick()
{
    // A double click on the disclosure control is left out: its presses have already toggled the
    // row in Track.
    if (m_clickPart != 2 && HasRow(m_clickRow))
        DoubleClickRow(m_clickRow);
}

void UITreeView::SetDoubleClickHandlerEnabled(bool enabled)
{
    if (enabled)
        m_gestureRecognizer.m_doubleClickCallback = [this] { InternalHandleDoubleClick(); };
    else
        m_gestureRecognizer.m_doubleClickCallback = nullptr;
}

void UITreeView::DragRow(const Vector2i& delta, CXMessageNativeEvent* event)
{
    KolmSoupDrag drag;
    if (!GetDragData(drag))
        return;
    // Set before the drag runs, so that neither a further drag event nor the release treats the
    // same press as unused.
    m_clickConsumed = true;
    const KolmSoupDrag::ActionEnum action = drag.TrackDrag(
        this, GetSelectionRegion(),
        Flags<unsigned>(KolmSoupDrag::kActionCopy | KolmSoupDrag::kActionMove | KolmSoupDrag::kActionDelete), delta,
        event);
    // For a move the receiver has taken the data, so the source rows are to be deleted as well.
    // The drag data is released only after that request.
    if (action == KolmSoupDrag::kActionMove || action == KolmSoupDrag::kActionDelete) {
        CXMessage message(CXString("delete-selected"), this);
        (void)Message(message);  // the parents decide what deleting means
    }
    ReleaseDragData(drag);
}

void UITreeView::Scroll(const UICustomControlScrollEvent& event)
{
    if (event.precise) {
        UICustomControl::Scroll(event);
        return;
    }
    UICustomControlScrollEvent points = event;
    // Uses the default row height, not GetRowHeight: 3 lines at height 16 become 48 points. The
    // horizontal value stays in points.
    points.SetScrollPoints(Vector2f(event.points.x, static_cast<float>(m_rowHeight * event.lines.y)));
    UICustomControl::Scroll(points);
}

bool UITreeView::ContextualMenuClick(Vector2i point, Vector2i screenPoint)
{
    SetKeyboardFocus();
    // Drops a click still waiting for confirmation, which could otherwise open an edit control
    // while the menu is up.
    m_gestureRecognizer.RecognizerCancel();
    const int row = FindRowContainingHeight(point.y);
    if (HasRow(row) && GetPointPart(point, row) != -1) {
        // A click on a selected row keeps the whole selection, so the menu can apply to several
        // rows; an unselected row becomes the only selected one first.
        if (!IsRowSelected(static_cast<unsigned long>(row))) {
            SelectOnly(row);
            m_anchorRow = row;
        }
        DoRightClick(row, screenPoint);
        return true;
    }
    SetAllSelected(false);
    DoRightClick(screenPoint);
    return false;
}

// The row is passed for subclasses that override this; here the menu is the same for each row, and
// the selection tells the parents what it applies to.
void UITreeView::DoRightClick(int, Vector2i screenPoint) { DoRightClick(screenPoint); }

void UITreeView::DoRightClick(Vector2i screenPoint)
{
    CXMenu menu(this);
    CXMessageContextualMenu prepare(this, &menu, 0);
    (void)Message(prepare);  // the parents add their items; nobody answering is no error
    // With no items added, no menu is shown.
    if (menu.CountMenuItems() == 0)
        return;
    menu.SetHierarchical();
    // Returns once the menu has closed; a choice has reached this tree view by then.
    (void)menu.TrackAsContextualMenu(screenPoint, nullptr);
}

// --- Keys ---

bool UITreeView::RawInput(unsigned int keyCode, const KeyboardModifiers& modifiers)
{
    if (keyCode == kF5KeyCode && modifiers.IsSet(KeyboardModifiers::kRawKeyDown)) {
        RefreshTreeView();
        return true;
    }
    return false;
}

bool UITreeView::Text(unsigned short* text, unsigned int byteLength, const KeyboardModifiers& modifiers)
{
    m_gestureRecognizer.RecognizerCancelDelayed();
    // Only a single 16-bit character is acted on; longer input is reported as handled and dropped.
    if (byteLength != 2 || !text)
        return true;
    // Held over the whole key, so the changes made while handling it are drawn and announced once,
    // at the unlock.
    LockUpdates();
    const unsigned c = text[0];
    bool answer = true;
    switch (c) {
    case 8:
    case 127: {
        CXMessage message(CXString("delete-selected"), this);
        (void)Message(message);  // deleting is the parents' business
        break;
    }
    case 28:
        ExpandSelectedRows();
        break;
    case 29:
        ContractSelectedRows();
        break;
    case 30:
        MoveSelectionUp(modifiers);
        break;
    case 31:
        MoveSelectionDown(modifiers);
        break;
    default:
        // Control characters without a case above are reported as unhandled; from 32 on the key
        // counts as handled, since it may feed the type-ahead.
        answer = c >= 32;
        break;
    }
    // Navigation, deletion and shortcut keys end the type-ahead text. Shift is not among the
    // tested modifiers, so capitals still extend it.
    if (c < 32 || c == 127 ||
        (modifiers.value & (KeyboardModifiers::kCommand | KeyboardModifiers::kOption | KeyboardModifiers::kControl)))
        m_blindTypingText.Clear();
    else
        BlindTyping(c);
    UnlockUpdates();
    return answer;
}

// Scans from the bottom up, so closing a row removes only rows already visited. For a selected row
// that is not open, the first unselected row above it with a smaller level is its parent: with
// levels 0, 1, 2, 2 and row 3 selected, the candidate is row 1. The selection moves there only if
// no row was closed and no further selected row turned up above the candidate.
void UITreeView::ExpandSelectedRows()
{
    bool closed = false;
    bool ambiguous = false;
    int pending = -1;
    int candidate = -1;
    for (int row = static_cast<int>(m_rows.GetCount()) - 1; row >= 0; --row) {
        if (!HasRow(row))
            continue;
        const UITreeViewNode& node = m_rows[static_cast<unsigned long>(row)];
        if (node.selected) {
            if (node.open && node.container) {
                SetRowOpen(static_cast<unsigned long>(row), false);
                closed = true;
            } else if (candidate < 0) {
                pending = row;
            } else {
                ambiguous = true;
            }
        } else if (pending >= 0 && node.level < m_rows[static_cast<unsigned long>(pending)].level) {
            candidate = row;
            pending = -1;
        }
    }
    if (closed || ambiguous || candidate < 0)
        return;
    SelectOnly(candidate);
    m_anchorRow = candidate;
    ScrollToRow(static_cast<unsigned long>(candidate), 0);
}

void UITreeView::ContractSelectedRows()
{
    // Goes from the bottom up because opening a row inserts its children after it, which would
    // shift the rows still to be visited if the scan went down.
    for (int row = static_cast<int>(m_rows.GetCount()) - 1; row >= 0; --row)
        if (HasRow(row) && m_rows[static_cast<unsigned long>(row)].selected && !m_rows[static_cast<unsigned long>(row)].open)
            SetRowOpen(static_cast<unsigned long>(row), true);
}

void UITreeView::MoveSelectionUp(const KeyboardModifiers& modifiers)
{
    const int count = static_cast<int>(m_rows.GetCount());
    int first = GetFirstSelectedRow();
    // With nothing selected, the move starts from just past the end, so the up arrow picks the
    // last selectable row.
    if (first < 0)
        first = count;
    if (first <= 0)
        return;
    const bool extend = m_allowsMultipleSelection && modifiers.IsSet(KeyboardModifiers::kShift);
    LockUpdates();
    if (modifiers.IsSet(KeyboardModifiers::kCommand)) {
        if (extend)
            SetRowsSelected(0, static_cast<unsigned long>(first - 1), true);
        else
            SelectOnly(0);
        m_anchorRow = 0;
    } else if (modifiers.IsSet(kPageModifier)) {
        // A page move first goes to the first fully visible row, and from there up by the number
        // of fully visible rows. With 16-point rows and 200 to 360 visible, rows 13 to 21 are
        // whole: from row 18 the target is 13, and from row 13 it is 13 - 1 - 22 + 13 + 1 = 4,
        // nine rows up.
        const Box2i visible = GetVisibleBox();
        const int topRow = FindRowContainingHeight(visible.top);
        const int bottomRow = FindRowContainingHeight(visible.bottom);
        const int firstFull = GetRowTop(topRow) < visible.top ? topRow + 1 : topRow;
        const int bottomPartial = GetRowTop(bottomRow) + GetRowHeight(bottomRow) > visible.bottom ? 1 : 0;
        int target = first > firstFull ? firstFull : first - 1 - bottomRow + firstFull + bottomPartial;
        target = std::max(target, 0);
        if (extend) {
            if (target < first)
                SetRowsSelected(static_cast<unsigned long>(target), static_cast<unsigned long>(first - 1), true);
        } else {
            SelectOnly(target);
        }
        m_anchorRow = target;
    } else {
        if (!extend)
            SetAllSelected(false);
        // Passes over rows that CanSelectRow refuses, such as those of height 0.
        for (int row = first - 1; row >= 0; --row) {
            if (CanSelectRow(row)) {
                SetRowSelected(static_cast<unsigned long>(row), true);
                m_anchorRow = row;
                break;
            }
        }
    }
    UnlockUpdates();
    ScrollToRow(static_cast<unsigned long>(std::max(m_anchorRow, 0)), 0);
}

void UITreeView::MoveSelectionDown(const KeyboardModifiers& modifiers)
{
    const int count = static_cast<int>(m_rows.GetCount());
    int last = -1;
    for (int row = count - 1; row >= 0 && last < 0; --row)
        if (m_rows[static_cast<unsigned long>(row)].selected)
            last = row;
    // With nothing selected, last is -1 and the move starts at row 0.
    const int next = last + 1;
    if (next >= count)
        return;
    const bool extend = m_allowsMultipleSelection && modifiers.IsSet(KeyboardModifiers::kShift);
    if (modifiers.IsSet(KeyboardModifiers::kCommand)) {
        if (extend)
            SetRowsSelected(static_cast<unsigned long>(next), static_cast<unsigned long>(count - 1), true);
        else
            SelectOnly(count - 1);
        m_anchorRow = count - 1;
    } else if (modifiers.IsSet(kPageModifier)) {
        // Mirrors the page move upwards. With 16-point rows and 200 to 360 visible, the last whole
        // row is 21: from row 15 the target is 21, and from row 21 it is 22 - 12 + 21 - 1 = 30,
        // nine rows down, limited to the last row.
        const Box2i visible = GetVisibleBox();
        const int topRow = FindRowContainingHeight(visible.top);
        const int bottomRow = FindRowContainingHeight(visible.bottom);
        const int lastFull = GetRowTop(bottomRow) + GetRowHeight(bottomRow) > visible.bottom ? bottomRow - 1 : bottomRow;
        const int topPartial = GetRowTop(topRow) < visible.top ? 1 : 0;
        int target = last < lastFull ? lastFull : next - topRow + lastFull - topPartial;
        target = std::max(std::min(target, count - 1), 0);
        if (extend) {
            if (target > last)
                SetRowsSelected(static_cast<unsigned long>(last + 1), static_cast<unsigned long>(target), true);
        } else {
            SelectOnly(target);
        }
        m_anchorRow = target;
    } else {
        if (!extend)
            SetAllSelected(false);
        int row = next;
        while (row < count && !CanSelectRow(row))
            ++row;
        if (row < count)
            SetRowSelected(static_cast<unsigned long>(row), true);
        m_anchorRow = row;
    }
    // The search for a selectable row may have run to the count, which names no row to scroll to.
    if (HasRow(m_anchorRow))
        ScrollToRow(static_cast<unsigned long>(m_anchorRow), 0);
}

void UITreeView::BlindTyping(unsigned ch)
{
    const uint32_t now = static_cast<uint32_t>(CageClock::GetMilliseconds());
    // Unsigned subtraction stays right when the 32-bit clock wraps: a key at 100 after one at
    // 4294967000 is 396 ms later. The time runs from the previous key, not the first, so keys at
    // 0, 900 and 1800 ms form one text.
    if (now - m_blindTypingTime > kBlindTypingWindowMilliseconds)
        m_blindTypingText.Clear();
    m_blindTypingTime = now;
    // The key's character in UTF-8, so that names with letters beyond ASCII can match.
    if (!m_blindTypingText.AddGlyph(ch))
        return;
    // Filtering works on a copy and the stored text keeps its spaces; a space typed after a word
    // is trimmed for this match but still separates the next letter.
    CXString text(m_blindTypingText);
    FilterBlindTyping(text);
    HandleBlindTyping(text);
}

void UITreeView::FilterBlindTyping(CXString& text)
{
    CXStringEdit edit(text);
    RemoveLeadingWhitespace(edit);
    RemoveTrailingWhitespace(edit);
    edit.ToLower();
    text = edit;
}

void UITreeView::HandleBlindTyping(const CXString& text)
{
    int best = -1;
    int bestScore = 0;
    for (int row = 0; row < static_cast<int>(m_rows.GetCount()); ++row) {
        const int score = EvaluateBlindTypingMatch(row, text);
        // The strict comparison lets the topmost of equally scored rows win and leaves out scores
        // of 0 or less. Without a match the selection stays as it was.
        if (score > bestScore) {
            best = row;
            bestScore = score;
        }
    }
    if (best < 0)
        return;
    LockUpdates();
    SetAllSelected(false);
    SetRowSelected(static_cast<unsigned long>(best), true);
    ScrollToRow(static_cast<unsigned long>(best), 0);
    UnlockUpdates();
}

// --- Focus and messages ---

void UITreeView::GainedFocus()
{
    UICustomControl::GainedFocus();
    // The selection colour depends on the focus, so a redraw is needed only when a row is
    // selected.
    if (GetFirstSelectedRow() >= 0)
        Invalidate();
}

void UITreeView::LostFocus()
{
    UICustomControl::LostFocus();
    if (GetFirstSelectedRow() >= 0) {
        // A click still waiting for confirmation must not open an edit control once the focus has
        // gone.
        m_gestureRecognizer.RecognizerCancel();
        Invalidate();
    }
}

void UITreeView::Activated(bool active)
{
    UICustomControl::Activated(active);
    if (GetFirstSelectedRow() < 0)
        return;
    if (HasKeyboardFocus() || (m_editControl && m_editControl->HasKeyboardFocus()))
        Invalidate();
    if (!active) {
        m_gestureRecognizer.RecognizerCancel();
        CloseEditControl(false);
    }
}

CXResultCode UITreeView::Message(const CXMessage& message)
{
    const CXString& name = message.GetMessage();
    if (name == "Drag-Enter") {
        const CXResultCode result = UICustomControl::Message(message);
        // Only an accepted drag clears the selection, because from here on the selected row marks
        // the drop target.
        if (result == CXResultCode::OK) {
            SetDrawDragHighlight(true);
            SetAllSelected(false);
        }
        return result;
    }
    if (name == "Drag-Within") {
        auto* drag = dynamic_cast<const UICCDragMessage*>(&message);
        if (!drag)
            return UICustomControl::Message(message);
        const Vector2i point = drag->GetPoint();
        int row = FindRowContainingHeight(point.y);
        if (!HasRow(row) || GetPointPart(point, row) == -1)
            row = -1;
        // A row that is already the target is left alone, so moving the pointer within it causes
        // no further selection changes. Elsewhere the selection is rebuilt, and stays empty if the
        // row does not accept the data.
        if (row < 0 || !IsRowSelected(static_cast<unsigned long>(row))) {
            LockUpdates();
            SetAllSelected(false);
            if (row >= 0 && drag->GetSoup() && GetRowAcceptsDrag(row, *drag->GetSoup()))
                SetRowSelected(static_cast<unsigned long>(row), true);
            UnlockUpdates();
        }
        // Either the row or the whole list is marked: the list's highlight shows when no row under
        // the pointer is selected as the target.
        SetDrawDragHighlight(row < 0 || !IsRowSelected(static_cast<unsigned long>(row)));
        return CXResultCode::OK;
    }
    if (name == "Drag-Leave") {
        SetDrawDragHighlight(false);
        SetAllSelected(false);
        return CXResultCode::OK;
    }
    if (name == "Drag-Receive") {
        // Only the list's highlight is removed; the selection stays, so whoever handles the drop
        // can still see which row it was meant for.
        SetDrawDragHighlight(false);
        return UICustomControl::Message(message);
    }
    if (name == "edit-select-all" && m_allowsMultipleSelection) {
        SetAllSelected(true);
        return CXResultCode::OK;
    }
    if (name == "update-command-status") {
        auto* status = dynamic_cast<const CXMessageStringParam*>(&message);
        // Select-all is reported as available only when there are rows; a status request for
        // another command goes on to the base class.
        if (status && status->GetStringParam(0) == "edit-select-all")
            return m_rows.GetCount() > 0 ? CXResultCode::OK : CXResultCode::WrongState;
    }
    if (name == "prepare-hotkey" && HasKeyboardFocus())
        return CXResultCode::OK;
    return UICustomControl::Message(message);
}
