// UIPanorama: a custom-drawn container that shows a larger virtual area through its own box. Its
// children are laid out in content coordinates; the panorama scrolls that content on a horizontal and a
// vertical ScrollAxisRef, so scroll bars or other clients joined to those axes move with it.
//
// The virtual size follows the children: the largest territory of a visible child, never smaller than
// the area shown now (own size plus scroll position) while that area counts (m_includeVisibleArea and
// the panorama is hierarchy-visible), so the range never shrinks under the view. With a fixed virtual
// size it is the own size (nothing to scroll); an axis whose scrolling is off has size 0.
//
// Recalculations are batched: LockUpdates / UnlockUpdates nest, and changes made meanwhile only mark the
// range as pending; the UnlockUpdates that brings the count back to 0 recalculates once. A recalculation
// that itself moves children does not start another one.
//
// Scrolling: wheel events move both axes and pass on to the parent only what could not be absorbed;
// ScrollToBox brings a box's near edge into view (a box larger than the view does not move that axis)
// and then asks the parent to do the same; dragging or holding the mouse beyond an edge scrolls 5 points
// per event. Main thread only.
#pragma once

#include "foundation/CXColor.h"
#include "ui/UICustomControl.h"
#include "widgets/ScrollAxisRef.h"

#include <cstdint>

class UIPanorama : public UICustomControl, public Scrollable {
public:
    // The only update flag: the scroll range must be recalculated.
    static constexpr unsigned int kUpdateScrollRange = 0x1;

    UIPanorama();
    ~UIPanorama() override;

    // --- Element and custom-control operations ---
    int GetVirtualWidth() const override;
    int GetVirtualHeight() const override;
    void VirtualSizeChanged() override;
    void Scroll(const UICustomControlScrollEvent& event) override;
    void ScrollToBox(const Box2i& box) override;
    void NotifyChildListChanged() override;
    void NotifyChildBoundsChanged() override;
    void Draw(CageGraf* graf) override;
    bool Track(Vector2i point, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind) override;

    // --- Scrollable ---
    void ScrollChanged(const ScrollAxisRef& axis) override;
    bool SuggestScrollRange(const ScrollAxisRef& axis, double& minimum, double& maximum, double& page) override;

    // --- Own operations ---
    // Computes the virtual size and republishes both axes' ranges; with mayKeepBottom a view at the
    // bottom stays there when m_keepScrolledToBottom is set.
    void RecalculateScrollRange(bool mayKeepBottom);
    // The size the children and (with includeView) the shown area need, ignoring the fixed-size and
    // visibility settings; changes nothing.
    Vector2i InternalCalculateScrollRange(bool includeView) const;
    void NotifyUpdate(Flags<unsigned int> flags);
    void SetDoesSupportScrolling(bool horizontal, bool vertical);
    void LockUpdates();
    void UnlockUpdates();

    void SetBackgroundColor(const CXColor& color);
    void SetIncludeVisibleArea(bool include) { m_includeVisibleArea = include; }
    void SetFixedVirtualSize(bool fixed) { m_fixedVirtualSize = fixed; }
    void SetKeepScrolledToBottom(bool keep) { m_keepScrolledToBottom = keep; }

    ScrollAxisRef& GetHorizontalAxis() { return m_horizontalAxis; }
    ScrollAxisRef& GetVerticalAxis() { return m_verticalAxis; }
    const CXColor& GetBackgroundColor() const { return m_backgroundColor; }
    bool SupportsHorizontalScrolling() const { return m_supportsHorizontalScrolling; }
    bool SupportsVerticalScrolling() const { return m_supportsVerticalScrolling; }
    bool HasFixedVirtualSize() const { return m_fixedVirtualSize; }
    int32_t GetUpdateLockCount() const { return m_updateLockCount; }

private:
    // Acts on the pending flags (the lock count is 0).
    void ProcessPendingUpdates();

    ScrollAxisRef m_horizontalAxis;
    ScrollAxisRef m_verticalAxis;
    CXColor m_backgroundColor;
    bool m_includeVisibleArea = true;
    bool m_fixedVirtualSize = false;
    bool m_supportsHorizontalScrolling = true;
    bool m_supportsVerticalScrolling = true;
    int32_t m_virtualWidth = 0;
    int32_t m_virtualHeight = 0;
    bool m_keepScrolledToBottom = false;
    int32_t m_updateLockCount = 0;
    unsigned int m_pendingUpdateFlags = 0;
    unsigned int m_updatesInProgress = 0;
};
