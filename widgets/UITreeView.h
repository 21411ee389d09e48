// UITreeView: a custom-drawn list of rows that can nest (an outline with open and closed containers)
// and also serves as a flat list. It keeps the rows, their selection, one optional element per row
// (its row control, owned), an optional footer element below the last row and one in-place edit
// control, and tells its parents of changes with "tree-view-updated" (CXMessageTreeViewUpdated).
//
// Rows are one flat array in display order; nesting is by level only: the descendants of a row are the
// rows right after it with a greater level, its parent the nearest row above with a smaller level. A
// closed container has no descendants in the array: opening calls DiscloseRow, where a subclass
// inserts the children; closing removes them (DoCloseRow).
//
// Batching: LockUpdates nests; changes made meanwhile only widen the range of rows to redraw and add
// pending flags; the UnlockUpdates that brings the count back to 0 redraws that range once and
// announces the flags once.
//
// Indices that outlive a call (the range anchor, the pressed row, the tracked row, the edited row)
// follow removals: a removed row's index is cleared, those below shift up, and an edit open on a row
// that goes is closed with its edits submitted first, so an edit never lands on another row.
//
// Drawing and input (UITreeView_interaction.cpp): rows drawn in the platform's alternating row colours
// with the name at 16 points per level, a row part under each point (1 the name, 2 disclosure, 3 and
// above for TrackRow), plain, shift-range and command-toggle selection with the press on a selected row
// narrowing the selection on release, row drags when GetDragData supplies data, arrow and page keys,
// type-ahead within 1000 ms on the input clock, drop targets, "edit-select-all" and a context menu
// filled by the parents ("prepare-contextual-menu"). Row controls exist for rows drawn recently: those
// scrolled out of view are detached and killed after 5 s.
//
// Row geometry is never cached: tops, heights and hit tests sum GetRowHeight from row 0, so that hook
// must be cheap. Absent rows are ignored by every operation. Main thread only; calls that change rows
// from another thread are reported and carried out.
#pragma once

#include "foundation/CXColor.h"
#include "foundation/CXStringEdit.h"
#include "foundation/CXTime.h"
#include "ui/CXGestureRecognizer.h"
#include "ui/CXTextStyle.h"
#include "ui/UICustomControl.h"

#include <cstdint>
#include <memory>
#include <vector>

class CXMessageNativeEvent;
class KolmSoup;
class KolmSoupDrag;

// One row. Held by value in the tree view's array.
struct UITreeViewNode {
    uint32_t level = 0;
    CXString name;
    bool selected = false;
    bool open = false;
    bool container = false;
    // The caller's, never dereferenced here.
    void* data = nullptr;
    CXColor color = CXColor(0, 0, 0, 1);
    // The row control, owned by the tree view.
    UIElement* control = nullptr;
    // When the row control was last placed (milliseconds).
    CXTimestamp lastUsed = 0;
};

// The row store: the rows in display order, each node on the heap so that inserting or removing in
// the middle of a long list moves pointers, not rows (a row's name is a counted string, and moving
// one costs a lock). It grows in steps like the framework's arrays. An index out of range is reported
// ("Array::operator[]> index '%lu' out of range.") and answers a scratch row.
class UITreeViewRowArray {
public:
    unsigned long GetCount() const { return static_cast<unsigned long>(m_nodes.size()); }
    void SetBlockSize(unsigned long step) { m_step = step ? step : 1; }
    UITreeViewNode& operator[](unsigned long index);
    const UITreeViewNode& operator[](unsigned long index) const;
    // Appends when index is at or beyond the count.
    void InsertBefore(unsigned long index, const UITreeViewNode& node);
    void Remove(unsigned long index);
    // Removes count rows from first on.
    void RemoveRange(unsigned long first, unsigned long count);
    // Drops rows beyond n, or appends default rows up to n.
    void SetCount(unsigned long n);

private:
    void Reserve(size_t n);

    std::vector<std::unique_ptr<UITreeViewNode>> m_nodes;
    unsigned long m_step = 128;
};

class UITreeView : public UICustomControl {
public:
    // Update flags: 0x1 and 0x2 are announced (CXMessageTreeViewUpdated); 0x4 (row controls need new
    // bounds) stays inside.
    static constexpr unsigned kUpdateSelection = 0x1;
    static constexpr unsigned kUpdateRows = 0x2;
    static constexpr unsigned kUpdateRowControls = 0x4;

    UITreeView();
    ~UITreeView() override;

    // --- Element operations ---
    void Kill() override;
    void VirtualSizeChanged() override;
    // Handles the drag messages, "edit-select-all", its "update-command-status" and "prepare-hotkey".
    CXResultCode Message(const CXMessage& message) override;
    // Lines become rows of the default height; point deltas pass on unchanged.
    void Scroll(const UICustomControlScrollEvent& event) override;
    void GainedFocus() override;
    void LostFocus() override;
    void Draw(CageGraf* graf) override;
    // F5 (a raw key-down) refreshes the whole list.
    bool RawInput(unsigned int keyCode, const KeyboardModifiers& modifiers) override;
    bool ContextualMenuClick(Vector2i point, Vector2i screenPoint) override;
    // Arrow keys, delete and type-ahead.
    bool Text(unsigned short* text, unsigned int byteLength, const KeyboardModifiers& modifiers) override;
    // Selection, disclosure, row drags, drag scrolling and the click gestures.
    bool Track(Vector2i point, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind) override;
    void Activated(bool active) override;
    // {0, 0, width, total row height, plus one row for a footer unless flag 0x1 is set}.
    Box2i GetFullyRevealedSize(const Flags<unsigned int>& flags) const override;

    // --- Own virtual operations ---
    // Closes an open edit (submitting it) and removes every row.
    virtual void Clear();
    virtual void RefreshTreeView();
    // A container row was opened: a subclass inserts its children after it.
    virtual void DiscloseRow(int row);
    // Just before a row leaves the array: a subclass frees what the row's data refers to.
    virtual void DestructRow(int row);
    // Places the footer below the last row.
    virtual void NotifyTreeViewSizeChanged();
    // Removes the rows after `row` with a greater level.
    virtual void DoCloseRow(int row);
    // Asked before any row is selected or deselected: rows of height 0 cannot be.
    virtual bool CanSelectRow(int row);
    // Every geometry computation asks this, also for rows at or beyond the count.
    virtual int GetRowHeight(int row) const;
    // The element that edits a part of a row in place, or null (then ClickRow runs).
    virtual UIElement* GetPartEditControl(int row, int part);
    // An edit control closes without cancelling.
    virtual void SubmitPartEdits(int row, int part, UIElement* control);
    // A confirmed click on a selected row for which no edit control is offered.
    virtual void ClickRow(int row);
    // A row without a control is asked for its element.
    virtual UIElement* CreateRowControl(int row);
    // The part of a row under a point: 1 the name, 2 a disclosure control, 3 and above tracked by
    // TrackRow; -1 none. A subclass adds parts through GetPartBox and HasRowPart.
    virtual int GetPointPart(const Vector2i& point, int row);
    // Empty (flagged) for every part but the name in the base class.
    virtual Box2i GetPartBox(int row, int part) const;
    virtual bool HasRowPart(int part) const;
    // Fills the drag data of a row drag; false: nothing to drag.
    virtual bool GetDragData(KolmSoupDrag& drag);
    virtual bool GetRowAcceptsDrag(int row, const KolmSoup& data);
    virtual void ReleaseDragData(const KolmSoupDrag& drag);
    virtual void DoRightClick(int row, Vector2i screenPoint);
    // Asks the parents for the items of the context menu ("prepare-contextual-menu") and pops it up.
    virtual void DoRightClick(Vector2i screenPoint);
    virtual void PrepareToDrawCels(unsigned first, unsigned end);
    virtual void PrepareToDrawCels(CageGraf* graf, unsigned first, unsigned end, unsigned top);
    virtual void DrawCel(CageGraf* graf, unsigned row, unsigned x, unsigned top, unsigned bottom, bool selected);
    virtual void DrawRowBackground(CageGraf* graf, unsigned row, unsigned top, unsigned bottom, bool selected);
    virtual void DoubleClickRow(int row);
    // Selects the best-scoring row for the type-ahead text.
    virtual void HandleBlindTyping(const CXString& text);
    // Trims white space and lower-cases.
    virtual void FilterBlindTyping(CXString& text);
    // A positive score makes a row a candidate.
    virtual int EvaluateBlindTypingMatch(int row, const CXString& text);
    // Mouse tracking on a part numbered 3 or more; true: handled.
    virtual bool TrackRow(int row, Vector2i point, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind);
    // The selection change of a press: plain, shift range, command toggle.
    virtual void TrackRowSelection(int row, const KeyboardModifiers& modifiers);

    // --- Rows ---
    void InsertRow(unsigned long index, unsigned level, const CXString& name, void* data, bool isContainer);
    void RemoveRow(unsigned long index);
    // New rows are default rows; dropped rows are destructed and their row controls killed.
    void FastSetRowCount(unsigned long count);
    unsigned long CountRows() const { return m_rows.GetCount(); }
    const CXString& GetRowName(unsigned long row) const;
    void SetRowName(unsigned long row, const CXString& name);
    void* GetRowData(unsigned long row);
    int FindRowByData(void* data) const;
    unsigned GetRowLevel(unsigned long row) const;
    bool GetRowOpen(unsigned long row) const;
    bool IsRowContainer(unsigned long row) const;
    void SetRowOpen(unsigned long row, bool open);
    int GetRowParent(unsigned long row) const;
    unsigned long CountRowsNestedUnderRow(unsigned long row) const;
    void SetRowColor(unsigned long row, const CXColor& color);
    UIElement* GetRowUIElement(unsigned long row, bool create);
    void SetListFooterElement(UIElement* footer);
    UIElement* GetListFooterElement() const { return m_listFooterElement; }
    // Appends a sample tree: three children per container down to maxDepth, named by their path.
    void RecursivelyBuildTestTree(int depth, int maxDepth, CXString prefix);

    // --- Selection ---
    int GetFirstSelectedRow() const;
    int GetNextSelectedRow(int after) const;
    unsigned long CountSelectedRows() const;
    bool IsRowSelected(unsigned long row) const;
    void SetRowSelected(unsigned long row, bool selected);
    void SetRowsSelected(unsigned long a, unsigned long b, bool selected);
    void SetAllSelected(bool selected);
    void SetAllowsMultipleSelection(bool allows) { m_allowsMultipleSelection = allows; }
    bool AllowsMultipleSelection() const { return m_allowsMultipleSelection; }

    // --- Batching and geometry ---
    void LockUpdates();
    void UnlockUpdates();
    bool IsUpdateLocked() const { return m_updateLockCount > 0; }
    void InvalidateRow(int row);
    void InvalidateRows(int a, int b);
    void InvalidateRowsBelow(int row);
    void NotifyUpdate(Flags<unsigned> flags);
    int GetRowTop(int row) const;
    Box2i GetRowsBox(int first, int end) const;
    int FindRowContainingHeight(int y) const;
    double MeasureHeight(bool withFooter) const;
    // Gives every attached row control the box of its row.
    void UpdateChildElementBounds();
    // Row controls of rows [first, end) are detached, and killed after 5 s without being drawn (all
    // but the one holding the keyboard focus).
    void GarbageCollectRows(long long now, int first, int end);
    CageRegion GetSelectionRegion();
    void ScrollToRow(unsigned long row, int margin);

    // --- Keys and mouse ---
    void MoveSelectionUp(const KeyboardModifiers& modifiers);
    void MoveSelectionDown(const KeyboardModifiers& modifiers);
    // The left-arrow action: closes selected open rows, or selects the parent of a closed one.
    void ExpandSelectedRows();
    // The right-arrow action: opens selected closed rows.
    void ContractSelectedRows();
    // One type-ahead key: keys within 1000 ms of the previous one extend the text.
    void BlindTyping(unsigned ch);
    void DragRow(const Vector2i& delta, CXMessageNativeEvent* event);
    bool IsTreeViewAppearingActive() const;
    void SetDoubleClickHandlerEnabled(bool enabled);
    void SetFullRowHighlight(bool full) { m_fullRowHighlight = full; }
    void SetScrollByDragging(bool scroll) { m_scrollByDragging = scroll; }
    void SetBackgroundColor(const CXColor& color) { m_backgroundColor = color; }
    CXTextStyle& GetTextStyle() { return m_textStyle; }

    // --- In-place editing ---
    // Opens the edit control of a part of a row (or calls ClickRow when none is offered).
    void CreateEditControl(int row, int part);
    // Both close later, from the main thread's queue, so a control is never destroyed inside its own
    // event handling. Forget also clears the edited row and part.
    void CloseEditControl(bool forget);
    void CancelEditControl();
    bool IsEditingRowPart(unsigned long row, int part) const;
    UIElement* GetEditControl() const { return m_editControl; }
    int GetEditRow() const { return m_editRow; }
    int GetEditPart() const { return m_editPart; }
    int GetAnchorRow() const { return m_anchorRow; }

protected:
    bool HasRow(long row) const { return row >= 0 && static_cast<unsigned long>(row) < m_rows.GetCount(); }
    // The gesture recogniser's actions.
    void InternalCreateEditControl();
    void InternalHandleDoubleClick();
    // The closing steps of an edit control, at once.
    void InternalCloseEditControl(const CXSafePointer<UIElement>& control, bool forget, bool cancel);
    // Called before rows [first, end) leave the array: clears or shifts the indices that point at or
    // below them, closing an edit open on one of them.
    void ForgetRemovedRows(int first, int end);

    CXColor m_backgroundColor = CXColor(0, 0, 0, 0);
    int m_rowHeight = 16;
    UITreeViewRowArray m_rows;
    int m_anchorRow = -1;
    unsigned m_pendingUpdateFlags = 0;
    int m_updateLockCount = 0;
    int m_invalidFirstRow = 0x7FFFFFFF;
    int m_invalidEndRow = 0;
    bool m_fullRowHighlight = false;
    bool m_allowsMultipleSelection = true;
    bool m_scrollByDragging = false;
    UIElement* m_listFooterElement = nullptr;
    uint32_t m_blindTypingTime = 0;
    CXStringEdit m_blindTypingText;
    Vector2i m_lastTrackPoint;
    int m_clickRow = -1;
    int m_clickPart = -1;
    bool m_clickRowWasSelected = false;
    bool m_isDragScrolling = false;
    int m_trackingRow = -1;
    UIElement* m_editControl = nullptr;
    int m_editRow = -1;
    int m_editPart = -1;
    bool m_clickConsumed = false;
    CXTextStyle m_textStyle;
    bool m_hasRowControls = false;
    CXGestureRecognizer m_gestureRecognizer;

private:
    // The grow step for a list of n rows: half of it in multiples of 4096, at least 128.
    void AdjustGrowStep(unsigned long n);
    // Kills a row's control and forgets it.
    void KillRowControl(UITreeViewNode& node);
    void CheckThread(const char* operation) const;
    // Invalidates the part of rows [first, end) that lies in the visible part of the control.
    void InvalidateVisibleRows(int first, int end);
    // The width of a row's name in the row text style.
    int MeasureNameWidth(unsigned long row);
    // The box of the rows, each row's visible box for page moves.
    Box2i GetVisibleBox() const;
    // Makes a row the only selected one, in one batch.
    void SelectOnly(int row);
};
