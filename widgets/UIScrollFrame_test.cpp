// Scroll frames: bars only when needed, legacy and overlay widths, the settling passes, the border
// bands, the change triggers and a primary view, with a style whose answers the test chooses.
#include "widgets/UIScrollFrame.h"
#include "widgets/NativeWidgetTestFixture.h"

#include "platform/qt/NSScrollerCage.h"
#include "ui/CageGraf.h"
#include "widgets/CXMessageTreeViewUpdated.h"
#include "widgets/UIColumnView.h"
#include "widgets/UIScrollBar.h"
#include "widgets/UITreeView.h"

#include <algorithm>
#include <string>

namespace {

// A view whose content has a fixed size: its axes need what does not fit.
class ScrolledView : public UICustomControl, public Scrollable {
public:
    ScrolledView(int contentWidth, int contentHeight)
        : m_horizontalAxis(this), m_verticalAxis(this), m_contentWidth(contentWidth), m_contentHeight(contentHeight)
    {
    }
    bool SuggestScrollRange(const ScrollAxisRef& axis, double& minimum, double& maximum, double& page) override
    {
        const bool horizontal = &axis == &m_horizontalAxis;
        const int visible = horizontal ? GetWidth() : GetHeight();
        const int content = horizontal ? m_contentWidth : m_contentHeight;
        minimum = 0;
        maximum = std::max(0, content - visible);
        page = visible;
        return true;
    }
    void VirtualSizeChanged() override
    {
        UIElement::VirtualSizeChanged();
        m_horizontalAxis.RecalcScrollRange();
        m_verticalAxis.RecalcScrollRange();
    }
    ScrollAxisRef m_horizontalAxis;
    ScrollAxisRef m_verticalAxis;
    int m_contentWidth;
    int m_contentHeight;
};

class RecordingGraf : public CageGraf {
public:
    void PaintBox(const Box2i& box, const CXColor& color) override
    {
        m_painted.push_back(box);
        m_colors.push_back(color);
    }
    std::vector<Box2i> m_painted;
    std::vector<CXColor> m_colors;
};

class ScrollFrameTest : public NativeWidgetTest {
protected:
    void TearDown() override
    {
        NSScrollerCage::SetApplicationStyleForTesting(-1, -1);
        NativeWidgetTest::TearDown();
    }
    // A 200 x 100 frame with a view of the content size and both bars.
    void Build(int contentWidth, int contentHeight, int overlay)
    {
        NSScrollerCage::SetApplicationStyleForTesting(overlay, 15);
        m_frame = AddFrame();
        m_vertical = new UIScrollBar(UIScrollBar::kStyleVertical);
        m_vertical->Init();
        m_frame->AddChild(m_vertical);
        m_horizontal = new UIScrollBar(UIScrollBar::kStyleHorizontal);
        m_horizontal->Init();
        m_frame->AddChild(m_horizontal);
        m_view = new ScrolledView(contentWidth, contentHeight);
        m_view->Init();
        m_frame->AddChild(m_view, nullptr);
        m_vertical->GetAxis().AddClient(m_view->m_verticalAxis);
        m_horizontal->GetAxis().AddClient(m_view->m_horizontalAxis);
        m_frame->SetView(m_view, m_horizontal, m_vertical);
    }
    // Initialised before it joins its native parent, as windows build it: a native frame with views.
    UIScrollFrame* AddFrame()
    {
        auto* frame = new UIScrollFrame();
        frame->SetBounds(0, 0, 200, 100, UIElement::kAlignNear, UIElement::kAlignNear);
        frame->Init();
        m_parent->AddChild(frame);
        return frame;
    }
    static std::string Edges(const UIElement* e)
    {
        const Box2i b = e->GetBox();
        return std::to_string(b.left) + "," + std::to_string(b.top) + "," + std::to_string(b.right) + "," +
               std::to_string(b.bottom);
    }
    static std::string Shown(const UIElement* bar) { return bar->GetVisibility() ? Edges(bar) : "hidden"; }

    UIScrollFrame* m_frame = nullptr;
    UIScrollBar* m_vertical = nullptr;
    UIScrollBar* m_horizontal = nullptr;
    ScrolledView* m_view = nullptr;
};

struct LayoutRow {
    const char* name;
    int contentWidth, contentHeight;
    int overlay;
    const char* view;
    const char* vertical;
    const char* horizontal;
};

class ScrollFrameLayoutTest : public ScrollFrameTest, public ::testing::WithParamInterface<LayoutRow> {};

TEST_P(ScrollFrameLayoutTest, BarsOnlyWhenNeeded)
{
    const LayoutRow& row = GetParam();
    Build(row.contentWidth, row.contentHeight, row.overlay);
    EXPECT_EQ(Edges(m_view), row.view);
    EXPECT_EQ(Shown(m_vertical), row.vertical);
    EXPECT_EQ(Shown(m_horizontal), row.horizontal);
    EXPECT_LE(m_frame->GetLastLayoutPassCountForTesting(), 3);
    EXPECT_NE(m_view->GetCustomView(), nullptr);
    EXPECT_EQ(m_vertical->GetNativeScroller()->IsStandardRenderingOnly(), row.overlay == 0);
}

const LayoutRow kLayoutRows[] = {
    {"ContentFits", 150, 80, 0, "0,0,200,100", "hidden", "hidden"},
    {"LegacyTallNarrowsTheView", 150, 300, 0, "0,0,185,100", "185,0,200,100", "hidden"},
    {"OverlayTallKeepsTheView", 150, 300, 1, "0,0,200,100", "185,0,200,100", "hidden"},
    // The vertical bar narrows the view below its content's width: the horizontal bar follows.
    {"LegacySettlesWithBothBars", 190, 300, 0, "0,0,185,85", "185,0,200,85", "0,85,185,100"},
    {"OverlayNeedsOnlyOne", 190, 300, 1, "0,0,200,100", "185,0,200,100", "hidden"},
    {"LegacyWideOnly", 400, 80, 0, "0,0,200,85", "hidden", "0,85,200,100"},
};

INSTANTIATE_TEST_SUITE_P(Rows, ScrollFrameLayoutTest, ::testing::ValuesIn(kLayoutRows),
                         [](const ::testing::TestParamInfo<LayoutRow>& info) { return std::string(info.param.name); });

TEST_F(ScrollFrameTest, TriggersLayTheFrameOutAgain)
{
    Build(150, 80, 0);
    EXPECT_EQ(Shown(m_vertical), "hidden");
    // The content grows: the range change shows the bar.
    m_view->m_contentHeight = 300;
    m_view->m_verticalAxis.RecalcScrollRange();
    EXPECT_EQ(Shown(m_vertical), "185,0,200,100");
    EXPECT_EQ(Edges(m_view), "0,0,185,100");

    // A style change alone lays every frame out: overlay bars give the view its width back.
    NSScrollerCage::SetApplicationStyleForTesting(1, 10);
    EXPECT_EQ(Edges(m_view), "0,0,200,100");
    EXPECT_EQ(Shown(m_vertical), "190,0,200,100");

    // The frame's size.
    m_frame->SetBounds(0, 0, 300, 150, UIElement::kAlignNear, UIElement::kAlignNear);
    EXPECT_EQ(Shown(m_vertical), "290,0,300,150");

    // An explicit width wins over the bars' own; the same width again lays nothing out.
    m_frame->SetScrollBarWidth(20);
    EXPECT_EQ(Shown(m_vertical), "280,0,300,150");
    const int layouts = m_frame->GetLayoutCountForTesting();
    m_frame->SetScrollBarWidth(20);
    m_frame->SetFrameWidth(Box2i(0, 0, 0, 0));
    m_frame->SetScrollBarInset(Box2i(0, 0, 0, 0));
    m_frame->SetHideScrollbars(false);
    EXPECT_EQ(m_frame->GetLayoutCountForTesting(), layouts);
    m_frame->SetScrollBarWidth(-1);
    EXPECT_EQ(Shown(m_vertical), "290,0,300,150");

    m_frame->SetHideScrollbars(true);
    EXPECT_EQ(Shown(m_vertical), "hidden");
    EXPECT_EQ(Edges(m_view), "0,0,300,150");
}

TEST_F(ScrollFrameTest, BorderBandsAndInsets)
{
    Build(150, 300, 0);
    m_frame->SetFrameWidth(Box2i(0, 0, 0, 1));
    EXPECT_EQ(Edges(m_view), "0,0,185,99");
    EXPECT_EQ(Shown(m_vertical), "185,0,200,99");
    RecordingGraf graf;
    m_frame->Draw(&graf);
    ASSERT_EQ(graf.m_painted.size(), 1u);
    EXPECT_EQ(graf.m_painted[0], Box2i(0, 99, 200, 100));
    EXPECT_EQ(graf.m_colors[0], CXColor(0.5f, 0.5f, 0.5f));

    // Every band, top, bottom, left, right, in that order; the bars inside the border, inset.
    m_frame->SetFrameWidth(Box2i(2, 3, 4, 5));
    m_frame->SetScrollBarInset(Box2i(0, 6, 0, 7));
    RecordingGraf all;
    m_frame->Draw(&all);
    ASSERT_EQ(all.m_painted.size(), 4u);
    EXPECT_EQ(all.m_painted[0], Box2i(0, 0, 200, 3));
    EXPECT_EQ(all.m_painted[1], Box2i(0, 95, 200, 100));
    EXPECT_EQ(all.m_painted[2], Box2i(0, 3, 2, 95));
    EXPECT_EQ(all.m_painted[3], Box2i(196, 3, 200, 95));
    EXPECT_EQ(Edges(m_view), "2,3,181,95");
    EXPECT_EQ(Shown(m_vertical), "181,9,196,88");
}

TEST_F(ScrollFrameTest, PrimaryViewCoversTheScrolledArea)
{
    NSScrollerCage::SetApplicationStyleForTesting(0, 15);
    m_frame = AddFrame();
    auto* primary = new ScrolledView(0, 0);
    primary->Init();
    m_frame->AddChild(primary);
    primary->SetBounds(0, 0, 50, 40, UIElement::kAlignNear, UIElement::kAlignNear);
    m_frame->SetPrimaryView(primary);
    EXPECT_EQ(Edges(primary), "0,0,200,100");
}

// A flat list of rows 20 points high.
class ListTree : public UITreeView {
public:
    int GetRowHeight(int) const override { return 20; }
    void AddRows(int count)
    {
        for (int i = 0; i < count; ++i)
            InsertRow(CountRows(), 0, "row", nullptr, false);
    }
};

TEST_F(ScrollFrameTest, AListIsSizedToItsColumnsAndRows)
{
    NSScrollerCage::SetApplicationStyleForTesting(0, 15);
    m_frame = AddFrame();
    auto* header = new UIColumnView();
    header->Init();
    m_frame->AddChild(header);
    for (int id : {1, 2}) {
        UIColumnView::Column column;
        column.id = id;
        column.title = "c";
        column.width = id == 1 ? 150 : 100;
        header->AddColumn(column);
    }
    auto* list = new ListTree();
    list->Init();
    m_frame->AddChild(list);
    list->AddRows(2);
    m_frame->SetView(list, nullptr, nullptr);
    m_frame->SetList(list, header);
    // Wider than the frame by its columns; the final pass stretches the short list to the visible
    // height under the header.
    EXPECT_EQ(list->GetWidth(), 250);
    EXPECT_EQ(list->GetHeight(), 100 - header->GetRecommendedHeight());

    // More rows: the tree's update notice lays the frame out, and the list takes its rows' height.
    list->AddRows(10);
    (void)m_frame->Message(CXMessageTreeViewUpdated(list, Flags<unsigned>(CXMessageTreeViewUpdated::kRowsChanged))); // answered by the element chain
    EXPECT_EQ(list->GetHeight(), static_cast<int>(list->MeasureHeight(true)));
    EXPECT_GE(list->GetHeight(), 240);
    EXPECT_EQ(m_frame->GetFullyRevealedSize(Flags<unsigned>()).bottom,
              list->GetFullyRevealedSize(Flags<unsigned>()).bottom + header->GetRecommendedHeight());
}

} // namespace
