// UIPaneView: a custom-drawn container that stacks its children, the panes, top to bottom (style 1) or
// side by side (any other style), with a draggable divider 6 points thick between neighbours. Each pane
// has a size along the stacking axis, a minimum, and is either fixed or stretchable: fixed panes keep
// their size, stretchable ones share what is left in proportion to their sizes, and the last pane
// always takes whatever remains, so it absorbs rounding and overflow. Every pane but the last owns the
// divider that follows it.
//
// Layout runs after every insertion, removal, style or size change unless an editing bracket is open
// (BeginEditing / EndEditing nest; the outermost EndEditing lays out once), and with force on every
// change of the view's own size. A layout that changed a size, or a forced one, sends
// "UIPaneView::resized-children" (the view as source) to the view itself, which passes it to its
// parent. A view of length 0 or less lays nothing out.
//
// When fixed panes leave no room and no stretchable pane has a minimum, the stretchable panes get 0.
// GetChildSizes stores each pane's size on the axis SetChildSizes reads it back from (y for stacked
// views, x for side-by-side ones), with the view's extent on the other axis, so saved sizes restore in
// both orientations.
//
// The panes are the caller's elements: RemoveChild detaches a pane without killing it; Kill kills them
// all. Main thread only.
#pragma once

#include "foundation/CXArray.h"
#include "ui/UICustomControl.h"

#include <cstdint>
#include <vector>

class UIDivider;
class UIIconControl;

class UIPaneView : public UICustomControl {
public:
    static constexpr uint32_t kStyleStacked = 1;
    static constexpr int32_t kDividerThickness = 6;

    struct ChildRec {
        UIElement* child;
        int32_t size;
        int32_t minimumSize;
        bool stretchable;
        // The divider after this pane; null for the last pane.
        UIDivider* divider;
    };

    explicit UIPaneView(uint32_t style);
    ~UIPaneView() override;

    // --- Element and custom-control operations ---
    void Kill() override;
    void VirtualSizeChanged() override;
    Box2i GetFullyRevealedSize(const Flags<unsigned int>& flags) const override;
    bool Track(Vector2i point, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind) override;

    // --- Panes ---
    void InsertChildLast(UIElement* child, int32_t size, int32_t minimumSize, bool stretchable);
    void InsertChildFirst(UIElement* child, int32_t size, int32_t minimumSize, bool stretchable);
    // Detaches the child (a pane or not) without killing it.
    void RemoveChild(UIElement* child);
    UIElement* GetIndexedChild(unsigned long index) const;
    unsigned long CountPanes() const { return m_panes.GetCount(); }
    const ChildRec& GetPaneRecord(unsigned long index) const { return m_panes[index]; }

    void SetStyle(uint32_t style);
    uint32_t GetStyle() const { return m_style; }
    void BeginEditing();
    void EndEditing();
    int32_t GetEditingCount() const { return m_editingCount; }

    // --- Layout ---
    void BalanceChildren(bool force);
    // Lays the panes out along a length; answers whether any pane's size changed.
    bool ResizeToFit(int32_t length);
    void GetChildSizes(std::vector<Vector2i>& sizes) const;
    // False, changing nothing, when the vector's length is not the number of panes.
    bool SetChildSizes(const std::vector<Vector2i>& sizes);
    // A point in the coordinates of the view's parent; -1 outside the view or any pane.
    int GetChildIndexAtPoint(const Vector2i& point) const;
    Box2i GetBoundsForChildIndex(unsigned long index) const;
    // Fits the panes' sizes to what their contents need, trading surplus for deficit.
    void OptimiseLayout(const Flags<unsigned int>& flags);
    void ShowNewPaneButton(bool show);
    UIIconControl* GetNewPaneButton() const { return m_newPaneButton; }
    void RefreshPanes() {}

    int32_t GetTrackedDivider() const { return m_trackedDivider; }

private:
    bool IsStacked() const { return m_style == kStyleStacked; }
    int32_t GetLength() const { return IsStacked() ? m_height : m_width; }
    void InsertChild(UIElement* child, int32_t size, int32_t minimumSize, bool stretchable, bool first);
    // The far edge of pane i along the axis: its bottom when stacked, else its right.
    int32_t FarEdgeOf(unsigned long index) const;

    FastArray<ChildRec> m_panes;
    uint32_t m_style;
    UIIconControl* m_newPaneButton = nullptr;
    int32_t m_trackedDivider = -1;
    int32_t m_grabOffset = 0;
    int32_t m_editingCount = 0;
};
