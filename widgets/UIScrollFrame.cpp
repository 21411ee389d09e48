/*
 * Lays out a scrolled view, an optional list header and two scroll bars inside a border, and
 * decides which bars are shown. Setters, size changes, range changes and the style message lead to
 * UpdateScrollFrame, which works in passes because a shown bar takes room and the room left can
 * decide whether the other bar is needed. The frame has its own member in the axis ring of each
 * bar, and that is how it hears of changes. Layout itself can set off such calls, so m_updating
 * turns nested ones away.
 */
#include "widgets/UIScrollFrame.h"

#include "foundation/CXDebug.h"
#include "ui/CageGraf.h"
#include "widgets/CXMessageTreeViewUpdated.h"
#include "widgets/UIColumnView.h"
#include "widgets/UIScrollBar.h"
#include "widgets/UITreeView.h"

#include <algorithm>

namespace {

bool SameEdges(const Box2i& box, int left, int top, int right, int bottom)
{
    return box.left == left && box.top == top && box.right == right && box.bottom == bottom;
}

// Only a UIScrollBar has the overlay switch; another kind of bar, or null, fails the cast and is
// left alone.
void SetBarOverlay(UIScrollBase* bar)
{
    if (auto* native = dynamic_cast<UIScrollBar*>(bar))
        native->SetScrollBarOverlaysContent(native->ShouldScrollBarOverlayContent());
}

} // namespace

UIScrollFrame::UIScrollFrame() : m_horizontalAxis(this), m_verticalAxis(this)
{
    SetCompositingHint(kCompositingHintTransparent);
    // The frame is both the host that makes the action object and the target that gets the
    // message.
    UIScrollBar::AddCocoaStyleChangeNotification(this, this);
}

UIScrollFrame::~UIScrollFrame()
{
    // The registry holds a plain pointer to this frame, so a style change after destruction would
    // reach a dead target.
    UIScrollBar::RemoveCocoaStyleChangeNotification(this);
    m_horizontalAxis.RemoveFromAxis();
    m_verticalAxis.RemoveFromAxis();
}

void UIScrollFrame::SetView(UIElement* view, UIScrollBase* horizontalBar, UIScrollBase* verticalBar)
{
    // The new pointers are stored before the axes join, because joining can call
    // ScrollRangeChanged and so run a layout that reads them.
    m_view = view;
    m_horizontalBar = horizontalBar;
    m_verticalBar = verticalBar;
    m_horizontalAxis.RemoveFromAxis();
    m_verticalAxis.RemoveFromAxis();
    // Joining recalculates the ring, which lays the frame out when the range changed.
    if (horizontalBar)
        horizontalBar->m_axis.AddClient(m_horizontalAxis);
    if (verticalBar)
        verticalBar->m_axis.AddClient(m_verticalAxis);
}

void UIScrollFrame::SetList(UITreeView* list, UIColumnView* header)
{
    m_list = list;
    m_listHeader = header;
    UpdateScrollFrame();
}

void UIScrollFrame::SetPrimaryView(UIElement* view)
{
    m_primaryView = view;
    UpdateScrollFrame();
}

void UIScrollFrame::SetScrollBarWidth(int width)
{
    if (width == m_scrollBarWidth)
        return;
    m_scrollBarWidth = width;
    UpdateScrollFrame();
}

void UIScrollFrame::SetFrameWidth(const Box2i& frameWidth)
{
    if (frameWidth == m_frameWidth)
        return;
    m_frameWidth = frameWidth;
    UpdateScrollFrame();
}

void UIScrollFrame::SetScrollBarInset(const Box2i& inset)
{
    if (inset == m_scrollBarInset)
        return;
    m_scrollBarInset = inset;
    UpdateScrollFrame();
}

void UIScrollFrame::SetHideScrollbars(bool hide)
{
    // Each layout pass reads the flag, so a change halfway could make the passes disagree.
    if (m_updating)
        CXDebugBreak("UIScrollFrame::SetHideScrollbars> called while updating scroll frame");
    if (hide == m_hideScrollBars)
        return;
    m_hideScrollBars = hide;
    UpdateScrollFrame();
}

int UIScrollFrame::GetScrollBarWidth(UIScrollBase* bar) const
{
    // Zero is a real width here; only a negative value falls back to the bar's default.
    if (m_scrollBarWidth >= 0)
        return m_scrollBarWidth;
    return bar ? bar->GetSystemDefaultWidth() : 0;
}

void UIScrollFrame::UpdateScrollFrame()
{
    // SetBounds and SetVisibility below can lead back here through the axes. A nested call is
    // dropped, not queued.
    if (m_updating)
        return;
    m_updating = true;
    ++m_layoutCount;
    const Box2i& f = m_frameWidth;
    const int innerRight = m_width - f.right;
    const int innerBottom = m_height - f.bottom;
    const int hw = GetScrollBarWidth(m_horizontalBar);
    const int vw = GetScrollBarWidth(m_verticalBar);
    const int headerHeight = m_listHeader && m_listHeader->GetVisibility() ? m_listHeader->GetRecommendedHeight() : 0;
    const int top = f.top + headerHeight;

    bool showH = false;
    bool showV = false;
    int r = innerRight;
    int b = innerBottom;
    int passes = 0;
    // Both bars start hidden. Say the inner width is 200 and the view too tall: pass one finds a
    // vertical range, pass two takes a 15 wide bar off and leaves 185, and if that makes a
    // horizontal range, pass three also gives up the height of that bar. The limit ends a layout
    // whose answers keep changing.
    for (int pass = 0; pass < 3; ++pass) {
        ++passes;
        r = innerRight;
        b = innerBottom;
        // An overlay bar takes no room. showV can be true only when there is a vertical bar, so
        // the pointer needs no check.
        if (showV && !m_verticalBar->ShouldScrollBarOverlayContent())
            r -= vw;
        if (showH && !m_horizontalBar->ShouldScrollBarOverlayContent())
            b -= hw;
        // The list and the primary view are placed by AdjustList instead.
        if (m_view && m_view != static_cast<UIElement*>(m_list) && m_view != m_primaryView &&
            !SameEdges(m_view->GetBox(), f.left, top, r, b)) {
            if (m_listHeader)
                m_listHeader->SetBounds(f.left, f.top, innerRight, f.top + headerHeight, kAlignNear, kAlignNear);
            m_view->SetBounds(f.left, top, r, b, kAlignNear, kAlignNear);
        }
        AdjustList(r - f.left, b - top, false);

        bool answerH = showH;
        bool answerV = showV;
        if (m_horizontalBar) {
            answerH = m_horizontalBar->m_axis.m_maximum > m_horizontalBar->m_axis.m_minimum && !m_hideScrollBars;
            m_horizontalBar->GetUIElement()->SetVisibility(answerH);
        }
        if (m_verticalBar) {
            answerV = m_verticalBar->m_axis.m_maximum > m_verticalBar->m_axis.m_minimum && !m_hideScrollBars;
            m_verticalBar->GetUIElement()->SetVisibility(answerV);
        }
        // The answers match what this pass assumed, so r and b are right for them.
        if (answerH == showH && answerV == showV)
            break;
        showH = answerH;
        showV = answerV;
    }
    m_lastPassCount = passes;
    // Only this last call stretches a list to fill the view; the passes use its measured height.
    AdjustList(r - f.left, b - top, true);

    if (showH && m_horizontalBar) {
        // r already stops short of a vertical bar that takes room, which keeps the two bars from
        // crossing in the corner.
        m_horizontalBar->GetUIElement()->SetBounds(f.left + m_scrollBarInset.left, innerBottom - hw,
                                                   r - m_scrollBarInset.right, innerBottom, kAlignNear, kAlignNear);
        SetBarOverlay(m_horizontalBar);
    }
    if (showV && m_verticalBar) {
        m_verticalBar->GetUIElement()->SetBounds(innerRight - vw, top + m_scrollBarInset.top, innerRight,
                                                 b - m_scrollBarInset.bottom, kAlignNear, kAlignNear);
        SetBarOverlay(m_verticalBar);
    }
    m_updating = false;
}

void UIScrollFrame::AdjustList(int width, int height, bool final)
{
    const int hp = static_cast<int>(m_horizontalAxis.m_position);
    const int vp = static_cast<int>(m_verticalAxis.m_position);
    if (m_view && m_list) {
        // The tree view scrolls itself within these bounds.
        const int listWidth = std::max(m_listHeader ? m_listHeader->GetTotalColumnWidth() : 0, width + hp);
        int listHeight = static_cast<int>(m_list->MeasureHeight(true));
        if (final)
            listHeight = std::max(listHeight, height + vp);
        if (m_list->GetWidth() != listWidth || m_list->GetHeight() != listHeight)
            m_list->SetBounds(0, 0, listWidth, listHeight, kAlignNear, kAlignNear);
        return;
    }
    if (!m_primaryView)
        return;
    const Box2i revealed = m_primaryView->GetFullyRevealedSize(Flags<unsigned int>());
    auto* custom = dynamic_cast<UICustomControlBase*>(m_primaryView);
    // The box covers the content, the origin and the part now in view. With content from 0 to 500,
    // a width of 200 and a position of -30, it runs from -30 to 500.
    int left = std::min({revealed.left, 0, hp});
    int top = std::min({revealed.top, 0, vp});
    const int right = std::max(revealed.right, width + hp);
    const int bottom = std::max(revealed.bottom, height + vp);
    // Only a custom control can be given an origin, so other views start at 0.
    if (!custom) {
        left = 0;
        top = 0;
    }
    const UIElement* view = m_primaryView;
    if (view->GetX() == left && view->GetY() == top && view->GetWidth() == right - left &&
        view->GetHeight() == bottom - top)
        return;
    m_primaryView->SetBounds(left, top, right, bottom, kAlignNear, kAlignNear);
    if (custom)
        custom->SetOrigin(Vector2i(left, top));
}

bool UIScrollFrame::SuggestScrollRange(const ScrollAxisRef& axis, double& minimum, double& maximum, double& page)
{
    // The frame adds no range of its own, just its size as the page; the range has to come from
    // other members of the ring.
    minimum = 0;
    maximum = 0;
    if (&axis == &m_horizontalAxis)
        page = m_width;
    else if (&axis == &m_verticalAxis)
        page = m_height;
    else
        page = 0;
    return true;
}

void UIScrollFrame::ScrollRangeChanged(const ScrollAxisRef&) { UpdateScrollFrame(); }

void UIScrollFrame::ScrollChanged(const ScrollAxisRef& axis)
{
    // The primary view's box depends on the position, so an endless axis needs a new layout at
    // each move to keep the view covered.
    if (axis.m_infiniteScroll && m_primaryView)
        UpdateScrollFrame();
}

void UIScrollFrame::VirtualSizeChanged()
{
    UIElement::VirtualSizeChanged();
    UpdateScrollFrame();
}

CXResultCode UIScrollFrame::Message(const CXMessage& message)
{
    if (message.GetMessage() == "tree-view-updated") {
        // The cast gives null for a message with this name but another type, which is then just
        // passed on.
        const auto* update = dynamic_cast<const CXMessageTreeViewUpdated*>(&message);
        if (update && update->GetFlags().IsSet(CXMessageTreeViewUpdated::kRowsChanged))
            VirtualSizeChanged();
        return UIElement::Message(message);
    }
    if (message.GetMessage() == "UIScrollBarCocoa::SystemMetricsChanged") {
        // Bar width and overlay preference may both have changed, and both decide how much room
        // the view gets.
        VirtualSizeChanged();
        return CXResultCode::OK;
    }
    return UIElement::Message(message);
}

Box2i UIScrollFrame::GetFullyRevealedSize(const Flags<unsigned int>& flags) const
{
    if (m_view) {
        Box2i box = m_view->GetFullyRevealedSize(flags);
        if (m_listHeader)
            box.bottom += m_listHeader->GetRecommendedHeight();
        return box;
    }
    return UIElement::GetFullyRevealedSize(flags);
}

void UIScrollFrame::Draw(CageGraf* graf)
{
    UICustomControl::Draw(graf);
    const Box2i& f = m_frameWidth;
    const int w = m_width;
    const int h = m_height;
    const CXColor grey(0.5f, 0.5f, 0.5f);
    if (f.top > 0)
        graf->PaintBox(Box2i(0, 0, w, f.top), grey);
    if (f.bottom > 0)
        graf->PaintBox(Box2i(0, h - f.bottom, w, h), grey);
    // The side strips run between the top and bottom ones, so no corner is painted twice.
    if (f.left > 0)
        graf->PaintBox(Box2i(0, f.top, f.left, h - f.bottom), grey);
    if (f.right > 0)
        graf->PaintBox(Box2i(w - f.right, f.top, w, h - f.bottom), grey);
}

void UIScrollFrame::Kill()
{
    // The list and header go first so that the layout below no longer uses them in those roles.
    // The view and bars are still set and must be alive for it.
    m_list = nullptr;
    m_listHeader = nullptr;
    UpdateScrollFrame();
    // Cleared before the axes leave their rings, so a layout set off by leaving has nothing to
    // place.
    m_view = nullptr;
    m_horizontalBar = nullptr;
    m_verticalBar = nullptr;
    m_primaryView = nullptr;
    m_horizontalAxis.RemoveFromAxis();
    m_verticalAxis.RemoveFromAxis();
    UIElement::Kill();
}
