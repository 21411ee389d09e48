// UIScrollFrame: a custom-drawn container that frames one scrolled view with an optional horizontal
// and an optional vertical scroll bar: a plain view, a list (a tree view, optionally with a column
// header above it), or a primary view sized to cover the scrolled area.
//
// The owner adds the view and the bars as children of the frame and joins the view's axes with the
// bars' axes; SetView then joins the frame's own two axes with the bars', so the frame hears of every
// range change and lays itself out: the view fills the area inside the border, each bar shows only
// while its axis has something to scroll (and bars are not hidden) along the right and bottom inner
// edges, and takes its thickness out of the view's area unless the style prefers overlay bars, which
// then lie over the content. The layout settles within three passes (showing one bar may make the
// other necessary) and is guarded against re-entry: a trigger raised by the layout itself returns at
// once. A list is sized to the larger of the header's columns and the visible width, and to its rows'
// height (at least the visible height in the final pass); the header keeps its recommended height at
// the top. The frame suggests its own width and height as the page of its horizontal and vertical axis.
//
// The border is painted in grey, band by band, where its thickness is above 0. The frame is
// transparent (compositing hint 4): it paints no background and takes the mouse only where its
// children are. It is registered for style changes, which lay it out again.
//
// Main thread only. The frame does not own the view or the bars (they are its children, killed with
// it, or the owner's).
#pragma once

#include "ui/UICustomControl.h"
#include "widgets/ScrollAxisRef.h"

class UIColumnView;
class UIScrollBase;
class UITreeView;

class UIScrollFrame : public UICustomControl, public Scrollable {
public:
    UIScrollFrame();
    ~UIScrollFrame() override;

    CXResultCode Message(const CXMessage& message) override;
    void Kill() override;
    void VirtualSizeChanged() override;
    Box2i GetFullyRevealedSize(const Flags<unsigned int>& flags) const override;
    void Draw(CageGraf* graf) override;

    bool SuggestScrollRange(const ScrollAxisRef& axis, double& minimum, double& maximum, double& page) override;
    void ScrollRangeChanged(const ScrollAxisRef& axis) override;
    void ScrollChanged(const ScrollAxisRef& axis) override;

    // The view and the two bars (either may be null); joins the frame's axes with the bars'.
    void SetView(UIElement* view, UIScrollBase* horizontalBar, UIScrollBase* verticalBar);
    // A list to size (see AdjustList) and the column header shown above it (either may be null).
    void SetList(UITreeView* list, UIColumnView* header);
    // A view sized to cover the scrolled area (see AdjustList).
    void SetPrimaryView(UIElement* view);
    // The bars' thickness; negative: each bar's own default.
    void SetScrollBarWidth(int width);
    void SetFrameWidth(const Box2i& frameWidth);
    void SetScrollBarInset(const Box2i& inset);
    void SetHideScrollbars(bool hide);
    int GetScrollBarWidth(UIScrollBase* bar) const;

    void UpdateScrollFrame();
    void AdjustList(int width, int height, bool final);

    UIElement* GetView() const { return m_view; }
    UIElement* GetPrimaryView() const { return m_primaryView; }
    UITreeView* GetList() const { return m_list; }
    UIColumnView* GetListHeader() const { return m_listHeader; }
    UIScrollBase* GetHorizontalBar() const { return m_horizontalBar; }
    UIScrollBase* GetVerticalBar() const { return m_verticalBar; }
    ScrollAxisRef& GetHorizontalAxis() { return m_horizontalAxis; }
    ScrollAxisRef& GetVerticalAxis() { return m_verticalAxis; }
    const Box2i& GetFrameWidth() const { return m_frameWidth; }
    bool GetHideScrollbars() const { return m_hideScrollBars; }
    // Layout passes run by the last layout, and the layouts run so far (for tests).
    int GetLastLayoutPassCountForTesting() const { return m_lastPassCount; }
    int GetLayoutCountForTesting() const { return m_layoutCount; }

private:
    UIElement* m_view = nullptr;
    UIScrollBase* m_horizontalBar = nullptr;
    UIScrollBase* m_verticalBar = nullptr;
    UIElement* m_primaryView = nullptr;
    UITreeView* m_list = nullptr;
    UIColumnView* m_listHeader = nullptr;
    ScrollAxisRef m_horizontalAxis;
    ScrollAxisRef m_verticalAxis;
    int32_t m_scrollBarWidth = -1;
    bool m_updating = false;
    bool m_hideScrollBars = false;
    Box2i m_frameWidth{0, 0, 0, 0};
    Box2i m_scrollBarInset{0, 0, 0, 0};
    int m_lastPassCount = 0;
    int m_layoutCount = 0;
};
