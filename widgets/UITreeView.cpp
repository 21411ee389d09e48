/*
 * Holds a tree as a flat list of rows in display order, where the descendants of a row are the
 * rows after it with a greater level. On that list it builds selection, opening and closing, row
 * controls, in-place editing and redrawing. Behaviour comes from virtual hooks that may themselves
 * change the rows, so row indices are checked again after several of the calls. Changes mark rows
 * for redrawing and gather update flags; while updates are locked both wait, and the last unlock
 * redraws and sends one message. Edit controls are closed by tasks queued on the main thread,
 * which the destructor waits for.
 */
#include "widgets/UITreeView.h"

#include "concurrency/CXWorkerHost.h"
#include "foundation/CXDebug.h"
#include "widgets/CXMessageTreeViewUpdated.h"

#include <algorithm>
#include <cstddef>

namespace {

// The process-wide empty name of absent rows.
const CXString& EmptyName()
{
    // Static, so that GetRowName can return a reference that stays valid when there is no row
    // behind it.
    static const CXString s_empty;
    return s_empty;
}

}  // namespace

// --- Row store ---

UITreeViewNode& UITreeViewRowArray::operator[](unsigned long index)
{
    if (index < m_nodes.size())
        return *m_nodes[index];
    // A bad index is reported and then answered with a scratch row, so the caller still gets a
    // usable reference. It is reset on each bad access: writes to it are lost, and an earlier
    // reference to it sees the reset.
    CXDebugBreak("Array::operator[]> index '%lu' out of range.", index);
    static UITreeViewNode s_scratch;
    s_scratch = UITreeViewNode();
    return s_scratch;
}

const UITreeViewNode& UITreeViewRowArray::operator[](unsigned long index) const
{
    return const_cast<UITreeViewRowArray*>(this)->operator[](index);
}

// Grows in whole steps and does not shrink. With a step of 4096, asking for 100 gives 4096, and
// asking for 4096 gives 8192, since one step is added to the quotient.
void UITreeViewRowArray::Reserve(size_t n)
{
    if (n > m_nodes.capacity())
        m_nodes.reserve((n / m_step + 1) * m_step);
}

void UITreeViewRowArray::InsertBefore(unsigned long index, const UITreeViewNode& node)
{
    Reserve(m_nodes.size() + 1);
    // An index past the end appends.
    const size_t at = std::min<size_t>(index, m_nodes.size());
    // Rows sit behind their own pointers, so inserting or growing moves pointers and a reference
    // to another row stays valid until that row is removed.
    m_nodes.insert(m_nodes.begin() + static_cast<std::ptrdiff_t>(at), std::make_unique<UITreeViewNode>(node));
}

// Frees the row record only. Callers kill the row's control first, and an index out of range is
// ignored.
void UITreeViewRowArray::Remove(unsigned long index)
{
    if (index < m_nodes.size())
        m_nodes.erase(m_nodes.begin() + static_cast<std::ptrdiff_t>(index));
}

void UITreeViewRowArray::RemoveRange(unsigned long first, unsigned long count)
{
    if (first >= m_nodes.size())
        return;
    // Limited by subtraction, so first + count cannot run past the end. With 10 rows, first 7 and
    // count 5, three rows go.
    count = std::min<unsigned long>(count, static_cast<unsigned long>(m_nodes.size()) - first);
    m_nodes.erase(m_nodes.begin() + static_cast<std::ptrdiff_t>(first),
                  m_nodes.begin() + static_cast<std::ptrdiff_t>(first + count));
}

void UITreeViewRowArray::SetCount(unsigned long n)
{
    if (n <= m_nodes.size()) {
        m_nodes.resize(n);
        return;
    }
    Reserve(n);
    // New rows are default ones, to be filled in by the caller.
    while (m_nodes.size() < n)
        m_nodes.push_back(std::make_unique<UITreeViewNode>());
}

UITreeView::UITreeView()
{
    m_rows.SetBlockSize(4096);
    m_textStyle.m_fontName = CXString("Times New Roman");
    m_textStyle.m_size = 12;
    // The recogniser calls back into this object through the captured pointer: a click leads to
    // editing, a double click to its own handler.
    m_gestureRecognizer.m_clickCallback = [this] { InternalCreateEditControl(); };
    m_gestureRecognizer.m_doubleClickCallback = [this] { InternalHandleDoubleClick(); };
    SetDoesTrackMouseMovements(true);
    SetDoesWantActivatedMessage(true);
}

UITreeView::~UITreeView()
{
    // Closing an edit control is queued under this tree view; none may run once it is gone.
    if (CXWorkerHost::HasSingleton())
        CXWorkerHost::GetSingleton()->WaitOnTasks(this);
    // A tree view deleted without Kill still owns its row controls.
    for (unsigned long row = 0; row < m_rows.GetCount(); ++row)
        KillRowControl(m_rows[row]);
}

// Reports a call from the wrong thread but does not stop it; the operation carries on.
void UITreeView::CheckThread(const char* operation) const
{
    if (!IsInUIElementThread())
        CXDebugBreak("UITreeView::%s> not in cooperative thread", operation);
}

void UITreeView::AdjustGrowStep(unsigned long n)
{
    // Takes half the row count, rounded down to a multiple of 4096, but at least 128. For 20000
    // rows that is 10000, rounded to 8192; below 8192 rows it is 128.
    m_rows.SetBlockSize(std::max<unsigned long>(128, (n / 2) / 4096 * 4096));
}

void UITreeView::KillRowControl(UITreeViewNode& node)
{
    if (UIElement* control = node.control) {
        // Cleared before the kill, so code that runs during it no longer finds the control in the
        // row.
        node.control = nullptr;
        control->Kill();
    }
}

// --- Element operations ---

void UITreeView::Kill()
{
    LockUpdates();
    // Not a cancel, so pending edits are still submitted, and this happens while the rows exist.
    if (m_editControl)
        InternalCloseEditControl(CXSafePointer<UIElement>(m_editControl), false, false);
    Clear();
    // The unlock inside Clear was nested in the lock above, so its redraw range and flags are
    // still waiting. They are dropped here.
    m_invalidFirstRow = 0x7FFFFFFF;
    m_invalidEndRow = 0;
    m_pendingUpdateFlags = 0;
    // Released without the announcing steps: nothing is told about a tree view that goes.
    --m_updateLockCount;
    UICustomControl::Kill();
}

void UITreeView::VirtualSizeChanged()
{
    UICustomControl::VirtualSizeChanged();
    // The footer and the row controls both span the full width, so each is laid out again after a
    // size change.
    NotifyTreeViewSizeChanged();
    UpdateChildElementBounds();
}

Box2i UITreeView::GetFullyRevealedSize(const Flags<unsigned int>& flags) const
{
    // Bit 0x1 in the flags leaves the footer out of the height.
    const bool withFooter = m_listFooterElement && !flags.IsAnySet(0x1);
    return Box2i(0, 0, GetWidth(), static_cast<int>(MeasureHeight(withFooter)));
}

// --- Hooks ---

void UITreeView::DiscloseRow(int) {}
// Called while the row is still in the list, so an override can read its data by index and release
// it. It may also change the rows; the callers allow for that.
void UITreeView::DestructRow(int) {}
// A row of no height is treated as hidden and cannot be selected.
bool UITreeView::CanSelectRow(int row) { return GetRowHeight(row) > 0; }
// An override must also accept the index just past the last row, because that is how the footer's
// height is asked for.
int UITreeView::GetRowHeight(int) const { return m_rowHeight; }
// Null means that the part has no editor, and CreateEditControl then calls ClickRow instead.
UIElement* UITreeView::GetPartEditControl(int, int) { return nullptr; }
void UITreeView::SubmitPartEdits(int, int, UIElement*) {}
void UITreeView::ClickRow(int) {}
UIElement* UITreeView::CreateRowControl(int) { return nullptr; }
bool UITreeView::HasRowPart(int) const { return false; }
bool UITreeView::GetDragData(KolmSoupDrag&) { return false; }
bool UITreeView::GetRowAcceptsDrag(int, const KolmSoup&) { return false; }
void UITreeView::ReleaseDragData(const KolmSoupDrag&) {}
void UITreeView::PrepareToDrawCels(unsigned, unsigned) {}
// The longer form falls back to the shorter one, so a subclass may override whichever it needs.
void UITreeView::PrepareToDrawCels(CageGraf*, unsigned first, unsigned end, unsigned) { PrepareToDrawCels(first, end); }
void UITreeView::DoubleClickRow(int) {}
int UITreeView::EvaluateBlindTypingMatch(int, const CXString&) { return 0; }
bool UITreeView::TrackRow(int, Vector2i, const KeyboardModifiers&, UICCTrackingEventKind) { return false; }

void UITreeView::RefreshTreeView() { Invalidate(); }

void UITreeView::NotifyTreeViewSizeChanged()
{
    if (!m_listFooterElement)
        return;
    // The footer is laid out as if it were one more row. With three rows of height 20 and the same
    // height for index 3, it spans 60 to 80.
    const int count = static_cast<int>(m_rows.GetCount());
    const int top = GetRowTop(count);
    m_listFooterElement->SetBounds(0, top, GetWidth(), top + GetRowHeight(count), kAlignNear, kAlignNear);
}

// --- Rows ---

void UITreeView::InsertRow(unsigned long index, unsigned level, const CXString& name, void* data, bool isContainer)
{
    CheckThread("InsertRow");
    const unsigned long previousCount = m_rows.GetCount();
    // An index past the end appends, so the row count can be passed to add a last row.
    if (index > previousCount)
        index = previousCount;
    AdjustGrowStep(previousCount);
    UITreeViewNode node;
    node.level = level;
    node.name = name;
    node.data = data;
    node.container = isContainer;
    m_rows.InsertBefore(index, node);
    // Indices at or below the new row now name the row one further down.
    if (index < previousCount) {
        const int at = static_cast<int>(index);
        // A value of -1, meaning no row, is below any index and stays as it is.
        for (int* tracked : {&m_anchorRow, &m_clickRow, &m_trackingRow, &m_editRow})
            if (*tracked >= at)
                ++*tracked;
    }
    InvalidateRowsBelow(static_cast<int>(index));
    // An appended row moves no other row, so the row controls need no new layout in that case.
    NotifyUpdate(index < previousCount ? kUpdateRows | kUpdateRowControls : kUpdateRows);
}

// Prepares the tracked indices for the removal of rows first up to, but not including, end. It
// must run while those rows still exist, because closing the edit submits its values by row index.
void UITreeView::ForgetRemovedRows(int first, int end)
{
    if (first >= end)
        return;
    if (m_editControl && m_editRow >= first && m_editRow < end)
        InternalCloseEditControl(CXSafePointer<UIElement>(m_editControl), true, false);
    const int removed = end - first;
    for (int* tracked : {&m_anchorRow, &m_clickRow, &m_trackingRow, &m_editRow}) {
        // Taking out rows 3 to 5 means first 3 and end 6: an index of 8 becomes 5, an index of 4
        // becomes -1, and an index of 1 stays.
        if (*tracked >= end)
            *tracked -= removed;
        else if (*tracked >= first)
            *tracked = -1;
    }
    // A part number has no meaning without its row, so the two are given up together.
    if (m_editRow < 0)
        m_editPart = -1;
    if (m_clickRow < 0)
        m_clickPart = -1;
}

void UITreeView::RemoveRow(unsigned long index)
{
    CheckThread("RemoveRow");
    if (!HasRow(static_cast<long>(index)))
        return;
    const int row = static_cast<int>(index);
    ForgetRemovedRows(row, row + 1);
    // Closing the edit may have let a subclass change the rows.
    if (!HasRow(row))
        return;
    // Done while the row still counts, so the place of the old last row, which falls empty, is
    // redrawn too.
    InvalidateRowsBelow(row);
    KillRowControl(m_rows[index]);
    DestructRow(row);
    // DestructRow is a hook and may have shortened the list, so the index is checked once more.
    if (HasRow(row))
        m_rows.Remove(index);
    NotifyUpdate(kUpdateRows | kUpdateRowControls);
}

void UITreeView::Clear()
{
    CheckThread("Clear");
    if (m_editControl)
        InternalCloseEditControl(CXSafePointer<UIElement>(m_editControl), false, false);
    LockUpdates();
    // Works from the end, so no remaining row has to move, and reads the count anew each time
    // because the hooks may change it.
    while (m_rows.GetCount() > 0)
        RemoveRow(m_rows.GetCount() - 1);
    // Raised even if the list was already empty. The lock joins it with the notices of the single
    // removals into one message.
    NotifyUpdate(kUpdateRows);
    UnlockUpdates();
}

void UITreeView::FastSetRowCount(unsigned long count)
{
    CheckThread("FastSetRowCount");
    AdjustGrowStep(count);
    const unsigned long previousCount = m_rows.GetCount();
    if (count < previousCount) {
        ForgetRemovedRows(static_cast<int>(count), static_cast<int>(m_rows.GetCount()));
        // Dropped rows go like removed ones, so their data is freed and no control stays behind at a
        // position that no longer exists.
        for (unsigned long row = m_rows.GetCount(); row > count;) {
            --row;
            // DestructRow may have removed further rows, so an index that no longer exists is
            // skipped.
            if (row >= m_rows.GetCount())
                continue;
            KillRowControl(m_rows[row]);
            DestructRow(static_cast<int>(row));
        }
    }
    // When the count grows, blank rows are added at the end without any hook being called.
    m_rows.SetCount(count);
    // The rows that stay keep their tops, so no layout of row controls is asked for.
    NotifyUpdate(kUpdateRows);
    Invalidate();
}

const CXString& UITreeView::GetRowName(unsigned long row) const
{
    // The reference points into the row, so it must not be kept beyond the row's removal.
    return HasRow(static_cast<long>(row)) ? m_rows[row].name : EmptyName();
}

void UITreeView::SetRowName(unsigned long row, const CXString& name)
{
    if (!HasRow(static_cast<long>(row)))
        return;
    m_rows[row].name = name;
    InvalidateRow(static_cast<int>(row));
}

void* UITreeView::GetRowData(unsigned long row)
{
    CheckThread("GetRowData");
    // Null can mean a missing row or a row whose data is null.
    return HasRow(static_cast<long>(row)) ? m_rows[row].data : nullptr;
}

// Searches from the top and returns the first match, so a shared pointer finds its uppermost row
// and null finds the first row without data.
int UITreeView::FindRowByData(void* data) const
{
    const unsigned long count = m_rows.GetCount();
    for (unsigned long row = 0; row < count; ++row)
        if (m_rows[row].data == data)
            return static_cast<int>(row);
    return -1;
}

unsigned UITreeView::GetRowLevel(unsigned long row) const
{
    return HasRow(static_cast<long>(row)) ? m_rows[row].level : 0;
}

bool UITreeView::GetRowOpen(unsigned long row) const { return HasRow(static_cast<long>(row)) && m_rows[row].open; }

bool UITreeView::IsRowContainer(unsigned long row) const
{
    return HasRow(static_cast<long>(row)) && m_rows[row].container;
}

void UITreeView::SetRowOpen(unsigned long row, bool open)
{
    CheckThread("SetRowOpen");
    // Rows that are no containers, and rows already in the wanted state, cause no hook call and no
    // notice.
    if (!HasRow(static_cast<long>(row)) || !m_rows[row].container || m_rows[row].open == open)
        return;
    LockUpdates();
    // Set before the hook, so DiscloseRow already sees the row as open. Opening adds no rows by
    // itself; the subclass inserts them there, and the lock gathers those inserts into one update.
    m_rows[row].open = open;
    InvalidateRow(static_cast<int>(row));
    if (open)
        DiscloseRow(static_cast<int>(row));
    else
        DoCloseRow(static_cast<int>(row));
    UnlockUpdates();
}

void UITreeView::DoCloseRow(int row)
{
    if (!HasRow(row))
        return;
    const unsigned long first = static_cast<unsigned long>(row) + 1;
    // With levels 0, 1, 2, 1, 0, closing row 0 takes out the three rows below it, and the last row
    // moves from index 4 to 1.
    const unsigned long removed = CountRowsNestedUnderRow(static_cast<unsigned long>(row));
    if (removed == 0)
        return;
    LockUpdates();
    ForgetRemovedRows(static_cast<int>(first), static_cast<int>(first + removed));
    InvalidateRowsBelow(static_cast<int>(first));
    // The descendants leave as one block: removing them one by one would shift the rows below once
    // per descendant. Each is destructed in its place first.
    const unsigned long count = m_rows.GetCount();
    for (unsigned long index = first; index < first + removed && index < m_rows.GetCount(); ++index) {
        KillRowControl(m_rows[index]);
        DestructRow(static_cast<int>(index));
    }
    // Both tests are needed: a hook that removed one row and inserted another leaves the count
    // equal, but may have changed which rows are nested here.
    if (m_rows.GetCount() == count && CountRowsNestedUnderRow(static_cast<unsigned long>(row)) == removed) {
        m_rows.RemoveRange(first, removed);
    } else {
        // A subclass changed the rows while destructing them: take out what now follows the row with
        // a greater level, row by row (those rows were destructed above, so not again).
        const unsigned level = HasRow(row) ? m_rows[static_cast<unsigned long>(row)].level : 0;
        while (HasRow(row) && first < m_rows.GetCount() && m_rows[first].level > level) {
            KillRowControl(m_rows[first]);
            m_rows.Remove(first);
        }
    }
    NotifyUpdate(kUpdateRows | kUpdateRowControls);
    UnlockUpdates();
}

int UITreeView::GetRowParent(unsigned long row) const
{
    if (!HasRow(static_cast<long>(row)))
        return -1;
    const unsigned level = m_rows[row].level;
    // Looks upwards for the nearest smaller level, so gaps in the levels do no harm. With levels
    // 0, 2, 2 the parent of row 2 is row 0. A row with no smaller level above it has no parent and
    // gives -1.
    for (unsigned long above = row; above > 0;) {
        --above;
        if (m_rows[above].level < level)
            return static_cast<int>(above);
    }
    return -1;
}

unsigned long UITreeView::CountRowsNestedUnderRow(unsigned long row) const
{
    if (!HasRow(static_cast<long>(row)))
        return 0;
    const unsigned level = m_rows[row].level;
    unsigned long next = row + 1;
    // The first row of the same or a smaller level ends the subtree, whatever follows it.
    while (next < m_rows.GetCount() && m_rows[next].level > level)
        ++next;
    return next - row - 1;
}

void UITreeView::SetRowColor(unsigned long row, const CXColor& color)
{
    if (!HasRow(static_cast<long>(row)))
        return;
    m_rows[row].color = color;
    InvalidateRow(static_cast<int>(row));
}

UIElement* UITreeView::GetRowUIElement(unsigned long row, bool create)
{
    if (!HasRow(static_cast<long>(row)))
        return nullptr;
    // Without create this is a plain lookup. Otherwise the control is made on first demand and
    // reused from then on.
    if (m_rows[row].control || !create)
        return m_rows[row].control;
    UIElement* control = CreateRowControl(static_cast<int>(row));
    // The hook may have changed the rows.
    if (!HasRow(static_cast<long>(row)))
        return control;
    // The row is looked up by index again, because a reference taken before the hook could belong
    // to a row that has since been removed.
    m_rows[row].control = control;
    if (control) {
        const int top = GetRowTop(static_cast<int>(row));
        control->SetBounds(0, top, GetWidth(), top + GetRowHeight(static_cast<int>(row)), kAlignNear, kAlignNear);
        // The hook may already have given the control a parent, and then it is left where it is.
        if (!control->GetParent())
            AddChild(control);
        m_rows[row].lastUsed = CXTime::GetTimestamp();
        // Switches on the layout pass in UpdateChildElementBounds, which returns at once for a
        // tree view without row controls.
        m_hasRowControls = true;
    }
    return control;
}

void UITreeView::SetListFooterElement(UIElement* footer)
{
    // The old footer is detached but not killed.
    if (m_listFooterElement && m_listFooterElement->GetParent())
        m_listFooterElement->RemoveFromParent();
    m_listFooterElement = footer;
    if (footer) {
        AddChild(footer);
        // Placed straight away, since the notice below may be held back by a lock.
        NotifyTreeViewSizeChanged();
    }
    NotifyUpdate(kUpdateRows);
}

void UITreeView::RecursivelyBuildTestTree(int depth, int maxDepth, CXString prefix)
{
    const bool container = depth < maxDepth;
    InsertRow(m_rows.GetCount(), static_cast<unsigned>(depth), prefix, nullptr, container);
    // Sets the state directly, so DiscloseRow is not called for these rows.
    m_rows[m_rows.GetCount() - 1].open = true;
    if (!container)
        return;
    // Three children per container: from depth 0 to a maximum of 2 this makes 1 + 3 + 9 = 13 rows.
    // The prefix "a/" gives "a/0/", "a/1/" and "a/2/".
    for (int child = 0; child < 3; ++child)
        RecursivelyBuildTestTree(depth + 1, maxDepth, CXString::Fromf("%s%d/", prefix.GetCString(), child));
}

// --- Selection ---

int UITreeView::GetFirstSelectedRow() const
{
    const unsigned long count = m_rows.GetCount();
    for (unsigned long row = 0; row < count; ++row)
        if (m_rows[row].selected)
            return static_cast<int>(row);
    return -1;
}

int UITreeView::GetNextSelectedRow(int after) const
{
    // A negative start gives -1, so a loop fed with the previous result ends by itself once there
    // is no further selected row.
    if (after < 0)
        return -1;
    const unsigned long count = m_rows.GetCount();
    for (unsigned long row = static_cast<unsigned long>(after) + 1; row < count; ++row)
        if (m_rows[row].selected)
            return static_cast<int>(row);
    return -1;
}

unsigned long UITreeView::CountSelectedRows() const
{
    unsigned long selected = 0;
    for (unsigned long row = 0; row < m_rows.GetCount(); ++row)
        selected += m_rows[row].selected ? 1 : 0;
    return selected;
}

bool UITreeView::IsRowSelected(unsigned long row) const
{
    return HasRow(static_cast<long>(row)) && m_rows[row].selected;
}

void UITreeView::SetRowSelected(unsigned long row, bool selected)
{
    // CanSelectRow is also asked when deselecting, so a row that it refuses keeps its present
    // state.
    if (!HasRow(static_cast<long>(row)) || m_rows[row].selected == selected || !CanSelectRow(static_cast<int>(row)))
        return;
    LockUpdates();
    // In single selection the others are cleared first. That calls back into this method with
    // false, which does not enter this branch, so the recursion ends there.
    if (!m_allowsMultipleSelection && selected)
        SetAllSelected(false);
    if (HasRow(static_cast<long>(row))) {
        m_rows[row].selected = selected;
        InvalidateRow(static_cast<int>(row));
        NotifyUpdate(kUpdateSelection);
    }
    UnlockUpdates();
}

void UITreeView::SetRowsSelected(unsigned long a, unsigned long b, bool selected)
{
    LockUpdates();
    const unsigned long first = std::min(a, b);
    // The range includes both ends and may be given in either order. In single selection only its
    // upper row is used: 5 and 2 give row 2.
    const unsigned long last = m_allowsMultipleSelection ? std::max(a, b) : first;
    for (unsigned long row = first; row <= last && row < m_rows.GetCount(); ++row)
        SetRowSelected(row, selected);
    UnlockUpdates();
}

void UITreeView::SetAllSelected(bool selected)
{
    LockUpdates();
    // With multiple selection off, a request to select everything clears the selection instead.
    const bool select = selected && m_allowsMultipleSelection;
    for (unsigned long row = 0; row < m_rows.GetCount(); ++row)
        SetRowSelected(row, select);
    UnlockUpdates();
}

// --- Batching and geometry ---

void UITreeView::LockUpdates() { ++m_updateLockCount; }

void UITreeView::UnlockUpdates()
{
    // An unlock without a lock is reported and ignored, so the count does not go below zero.
    if (m_updateLockCount <= 0) {
        CXDebugBreak("UITreeView::UnlockUpdates> not locked");
        return;
    }
    if (--m_updateLockCount > 0)
        return;
    // The idle values, a first row of 0x7FFFFFFF and an end of 0, make this test fail when nothing
    // was marked. They are restored before redrawing, so the next batch starts empty.
    if (m_invalidFirstRow < m_invalidEndRow) {
        const int first = m_invalidFirstRow;
        const int end = m_invalidEndRow;
        m_invalidFirstRow = 0x7FFFFFFF;
        m_invalidEndRow = 0;
        InvalidateVisibleRows(first, end);
    }
    // Flags gathered in a batch that redrew nothing (a footer set while locked) are announced too.
    NotifyUpdate(0);
}

void UITreeView::InvalidateRow(int row) { InvalidateRows(row, row); }

void UITreeView::InvalidateRows(int a, int b)
{
    const int first = std::min(a, b);
    const int last = std::max(a, b);
    if (m_updateLockCount > 0) {
        // A batch keeps one range, not a list: marking rows 3 and 10 redraws everything from 3 up
        // to 10. Both arguments are inclusive, while the stored end is one past the last row.
        m_invalidFirstRow = std::min(m_invalidFirstRow, first);
        m_invalidEndRow = std::max(m_invalidEndRow, last + 1);
        return;
    }
    InvalidateVisibleRows(first, last + 1);
    UpdateChildElementBounds();
}

void UITreeView::InvalidateVisibleRows(int first, int end)
{
    // Only the part that can be seen needs redrawing, and the sums stop there: a change deep in a long
    // list costs the rows on screen, not every row above it.
    Box2i visible;
    if (!GetBestVisibleBox(Box2i(GetOrigin().x, GetOrigin().y, GetOrigin().x + GetWidth(), GetOrigin().y + GetHeight()),
                           visible))
        return;
    int top = 0;
    for (int row = 0; row < first; ++row) {
        // With rows of height 20 and a visible bottom of 200, a change at row 50 is given up after
        // ten heights have been added.
        if (top >= visible.bottom)
            return;
        top += GetRowHeight(row);
    }
    if (top >= visible.bottom)
        return;
    int bottom = top;
    for (int row = first; row < end && bottom < visible.bottom; ++row)
        bottom += GetRowHeight(row);
    // Rows that add up to no height leave nothing to redraw.
    if (bottom > top)
        Invalidate(Box2i(0, top, GetWidth(), bottom));
}

// The count itself is the last index passed, so the strip just below the rows, where the footer or
// a removed row was, is included.
void UITreeView::InvalidateRowsBelow(int row) { InvalidateRows(row, static_cast<int>(m_rows.GetCount())); }

void UITreeView::NotifyUpdate(Flags<unsigned> flags)
{
    m_pendingUpdateFlags |= flags.GetValue();
    if (m_pendingUpdateFlags & kUpdateRowControls) {
        // The flag is taken out before the layout call, because UpdateChildElementBounds returns
        // early while it is set. Under a lock that method sets it again, so the layout is done at
        // the unlock.
        m_pendingUpdateFlags &= ~kUpdateRowControls;
        UpdateChildElementBounds();
    }
    // A change that concerned row controls alone has nothing left at this point and sends no
    // message.
    if (m_pendingUpdateFlags == 0 || m_updateLockCount > 0)
        return;
    const unsigned announced = m_pendingUpdateFlags;
    // Cleared before the message goes out, so an update raised by whoever receives it is gathered
    // afresh and not lost.
    m_pendingUpdateFlags = 0;
    if (announced & kUpdateRows)
        NotifyTreeViewSizeChanged();
    CXMessageTreeViewUpdated message(this, Flags<unsigned>(announced));
    (void)Message(message);  // handled or not, the notice has been given
}

// Heights may differ by row, so the top is a sum over the rows above. Passing the row count gives
// the height of the whole list.
int UITreeView::GetRowTop(int row) const
{
    int top = 0;
    for (int above = 0; above < row; ++above)
        top += GetRowHeight(above);
    return top;
}

Box2i UITreeView::GetRowsBox(int first, int end) const
{
    const int top = GetRowTop(first);
    int bottom = top;
    for (int row = first; row < end; ++row)
        bottom += GetRowHeight(row);
    return Box2i(0, top, GetWidth(), bottom);
}

int UITreeView::FindRowContainingHeight(int y) const
{
    if (y < 0)
        return -1;
    const int count = static_cast<int>(m_rows.GetCount());
    int bottom = 0;
    for (int row = 0; row < count; ++row) {
        bottom += GetRowHeight(row);
        // The bottom edge belongs to the next row: with three rows of 20, a y of 20 gives row 1.
        // Rows of no height are never returned. A y of 95 lies 35 below the list and gives 3 + 35
        // / 20 = 4.
        if (bottom > y)
            return row;
    }
    // Imaginary rows of the default height continue below the list.
    return m_rowHeight > 0 ? count + (y - bottom) / m_rowHeight : count;
}

double UITreeView::MeasureHeight(bool withFooter) const
{
    const int count = static_cast<int>(m_rows.GetCount());
    // Summed as a double, so a very long list does not overflow here.
    double height = 0;
    for (int row = 0; row < count; ++row)
        height += GetRowHeight(row);
    if (withFooter && m_listFooterElement)
        height += GetRowHeight(count);
    return height;
}

void UITreeView::UpdateChildElementBounds()
{
    if (!m_hasRowControls)
        return;
    if (m_updateLockCount > 0) {
        // Remembered as a flag, and the unlock carries the layout out through NotifyUpdate.
        m_pendingUpdateFlags |= kUpdateRowControls;
        return;
    }
    // A layout is still due from NotifyUpdate, so doing it here as well would be work done twice.
    if (m_pendingUpdateFlags & kUpdateRowControls)
        return;
    const int width = GetWidth();
    int top = 0;
    for (unsigned long row = 0; row < m_rows.GetCount(); ++row) {
        const int bottom = top + GetRowHeight(static_cast<int>(row));
        UIElement* control = m_rows[row].control;
        // Bounds are set only where they differ, and a control without a parent is left alone.
        if (control && control->GetParent() && !(control->GetBox() == Box2i(0, top, width, bottom)))
            control->SetBounds(0, top, width, bottom, kAlignNear, kAlignNear);
        top = bottom;
    }
}

// --- In-place editing ---

void UITreeView::CreateEditControl(int row, int part)
{
    // One edit at a time: while a control is open, further requests are ignored.
    if (!HasRow(row) || part == -1 || m_editControl)
        return;
    // Set before the hook runs and kept even if it returns null, so a row number here does not by
    // itself mean that an edit is open.
    m_editRow = row;
    m_editPart = part;
    UIElement* control = GetPartEditControl(row, part);
    if (!control) {
        ClickRow(row);
        return;
    }
    m_editControl = control;
    AddChild(control);
    control->SetKeyboardFocus();
    // Nothing here gives the control its bounds, so GetPartEditControl has to set them for the
    // scroll to reach the right place.
    ScrollToBox(control->GetBox());
}

void UITreeView::CloseEditControl(bool forget)
{
    if (!m_editControl)
        return;
    CXSafePointer<UIElement> control(m_editControl);
    // Closing kills the control, so it is left to a task instead of being done within the current
    // call. The safe pointer lets the task notice that the control has gone, and queuing under
    // this object lets the destructor wait for it.
    CXWorkerHost::GetSingleton()->EnqueueTaskOnMainThread(
        this, [this, control, forget] { InternalCloseEditControl(control, forget, false); });
}

void UITreeView::CancelEditControl()
{
    if (!m_editControl)
        return;
    CXSafePointer<UIElement> control(m_editControl);
    CXWorkerHost::GetSingleton()->EnqueueTaskOnMainThread(
        this, [this, control] { InternalCloseEditControl(control, false, true); });
}

bool UITreeView::IsEditingRowPart(unsigned long row, int part) const
{
    // The control is tested first, because row and part can outlive a closed edit.
    return m_editControl && m_editRow >= 0 && static_cast<unsigned long>(m_editRow) == row && m_editPart == part;
}

void UITreeView::InternalCloseEditControl(const CXSafePointer<UIElement>& safeControl, bool forget, bool cancel)
{
    UIElement* control = safeControl.Get();
    // A task that was queued twice, or for an earlier control, ends here without touching the
    // present edit.
    if (!control || control != m_editControl)
        return;
    if (!cancel) {
        // Runs while the control is still registered, so the subclass can read its values and
        // IsEditingRowPart still answers true.
        SubmitPartEdits(m_editRow, m_editPart, control);
        if (m_editControl != control)
            CXDebugBreak("UITreeView::InternalCloseEditControl> edit control was changed inside SubmitPartEdits()");
    }
    // Asked before the kill, since the control cannot be asked afterwards. The focus then returns
    // to the tree view, so that keys keep working.
    const bool hadFocus = control->HasKeyboardFocus();
    // Cleared before the kill, so a close request made during it finds no open edit and returns.
    m_editControl = nullptr;
    control->Kill();
    if (hadFocus)
        SetKeyboardFocus();
    Invalidate();
    // Without forget, the row and part of the last edit stay known after the control is gone.
    if (forget) {
        m_editRow = -1;
        m_editPart = -1;
    }
}
