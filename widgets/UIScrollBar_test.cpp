// Scroll bars: the knob from the axis, the axis from the knob, the native frame's orientation, the
// overlay look's fading and widening on a test clock, and the style-change registry.
#include "widgets/UIScrollBar.h"
#include "widgets/NativeWidgetTestFixture.h"

#include "platform/qt/CageAccessible.h"
#include "platform/qt/CageClock.h"
#include "platform/qt/NSScrollerCage.h"

#include <cstdint>

namespace {

// Content that needs a range: suggests minimum 0, the maximum and the page it is given.
class Content : public Scrollable {
public:
    Content() : m_axis(this) {}
    // The members are read anew at each call, so a test changes the range by setting m_maximum and
    // then having the ring recalculated.
    bool SuggestScrollRange(const ScrollAxisRef&, double& minimum, double& maximum, double& page) override
    {
        minimum = 0;
        maximum = m_maximum;
        page = m_page;
        return true;
    }
    void ScrollChanged(const ScrollAxisRef&) override { ++m_scrollChanges; }
    ScrollAxisRef m_axis;
    double m_maximum = 0;
    double m_page = 0;
    int m_scrollChanges = 0;
};

class ScrollBarTest : public NativeWidgetTest {
protected:
    void SetUp() override
    {
        NativeWidgetTest::SetUp();
        // Fading and widening run on m_now, which moves only when a test adds to it.
        CageClock::SetClockForTesting([this]() { return m_now; });
    }
    void TearDown() override
    {
        // The clock function captured this fixture, so it is dropped before the fixture goes; left
        // in place, it would read m_now of a dead object.
        CageClock::SetClockForTesting(nullptr);
        NativeWidgetTest::TearDown();
    }
    UIScrollBar* AddBar(UIScrollBar::StyleEnum style, int left, int top, int right, int bottom)
    {
        return Add(new UIScrollBar(style), left, top, right, bottom);
    }
    void Join(UIScrollBar* bar, Content& content, double maximum, double page)
    {
        // Stored before AddClient, since joining recalculates the ring and asks the content for
        // its range at that point.
        content.m_maximum = maximum;
        content.m_page = page;
        bar->GetAxis().AddClient(content.m_axis);
    }
    int64_t m_now = 100000;
};

TEST_F(ScrollBarTest, KnobFollowsTheAxis)
{
    UIScrollBar* bar = AddBar(UIScrollBar::kStyleVertical, 10, 10, 25, 200);
    Content content;
    Join(bar, content, 300, 100);
    content.m_axis.SetScroll(150);
    NSScrollerCage* scroller = bar->GetNativeScroller();
    ASSERT_NE(scroller, nullptr);
    // 150 in a range of 0 to 300 gives 150 / 300 = 0.5, and a page of 100 gives a knob of 100 /
    // (300 + 100) = 0.25.
    EXPECT_DOUBLE_EQ(scroller->GetDoubleValue(), 0.5);
    EXPECT_DOUBLE_EQ(scroller->GetKnobProportion(), 0.25);

    // An empty range: a full knob, and the value stays where it was.
    content.m_maximum = 0;
    // Setting m_maximum tells nobody, so the ring has to be asked. UpdateKnob then finds a range
    // of 0 and sets the proportion alone, without dividing by it.
    content.m_axis.RecalcScrollRange();
    EXPECT_DOUBLE_EQ(scroller->GetKnobProportion(), 1.0);
    EXPECT_DOUBLE_EQ(scroller->GetDoubleValue(), 0.5);
}

TEST_F(ScrollBarTest, DraggingToTheEndSetsTheMaximumInEveryMember)
{
    UIScrollBar* bar = AddBar(UIScrollBar::kStyleVertical, 10, 10, 25, 200);
    Content content;
    Content other;
    Join(bar, content, 200, 50);
    // This second member suggests 0 to 0 with no page. The drag still reaches 200, so an empty
    // suggestion does not shrink the ring's range.
    bar->GetAxis().AddClient(other.m_axis);
    // ScrollerDidScroll turns the knob's value 1.0 into (200 - 0) * 1.0 + 0 = 200 and sets it on
    // the bar's own axis; the ring carries it to the other two.
    bar->GetNativeScroller()->DragKnobToEndForTesting();
    EXPECT_DOUBLE_EQ(content.m_axis.m_position, 200);
    EXPECT_DOUBLE_EQ(other.m_axis.m_position, 200);
    EXPECT_DOUBLE_EQ(bar->GetAxis().m_position, 200);
    // One change, though ScrollChanged sets the bar's knob again: writing the knob from the axis
    // must not count as another move by the user.
    EXPECT_EQ(content.m_scrollChanges, 1);
    EXPECT_DOUBLE_EQ(bar->GetNativeScroller()->GetDoubleValue(), 1.0);
}

// A screen reader sets the bar's value through its value interface: the axis and every member follow,
// once, as they do a drag.
TEST_F(ScrollBarTest, AReadersValueMovesTheAxisAsADragDoes)
{
    UIScrollBar* bar = AddBar(UIScrollBar::kStyleVertical, 10, 10, 25, 200);
    Content content;
    Join(bar, content, 200, 50);
    // The reader's 50000 lands on 100 of 200, so it stands for half the range.
    ASSERT_TRUE(CageAccessibleSetValueForTesting(bar->GetNativeScroller(), 50000));
    EXPECT_DOUBLE_EQ(content.m_axis.m_position, 100);
    EXPECT_DOUBLE_EQ(bar->GetAxis().m_position, 100);
    EXPECT_EQ(content.m_scrollChanges, 1);
}

struct OrientationRow {
    const char* name;
    UIScrollBar::StyleEnum style;
    int width, height;          // the box given
    // What UpdateBounds makes of the box: the same size, unless its proportions would give the
    // platform the wrong orientation.
    int nativeWidth, nativeHeight;
    bool horizontal;
};

class ScrollBarOrientationTest : public ScrollBarTest, public ::testing::WithParamInterface<OrientationRow> {};

TEST_P(ScrollBarOrientationTest, NativeFrameKeepsTheOrientation)
{
    const OrientationRow& row = GetParam();
    UIScrollBar* bar = AddBar(row.style, 20, 30, 20 + row.width, 30 + row.height);
    const CageFrame frame = bar->GetNativeScroller()->GetFrame();
    EXPECT_EQ(frame.x, 20);
    EXPECT_EQ(frame.width, row.nativeWidth);
    EXPECT_EQ(frame.height, row.nativeHeight);
    // Bottom-left frames: the top edge stays where the box puts it.
    EXPECT_EQ(frame.y + frame.height, 300 - 30);
    EXPECT_EQ(bar->GetNativeScroller()->IsHorizontal(), row.horizontal);
}

// A square is already wrong for both styles, hence 15 by 15 becomes 15 by 16 for a vertical bar
// and 16 by 15 for a horizontal one. The wide vertical box keeps its width of 40 and gets a height
// of 40 + 1 = 41.
const OrientationRow kOrientationRows[] = {
    {"VerticalSquare", UIScrollBar::kStyleVertical, 15, 15, 15, 16, false},
    {"HorizontalSquare", UIScrollBar::kStyleHorizontal, 15, 15, 16, 15, true},
    {"VerticalTall", UIScrollBar::kStyleVertical, 15, 120, 15, 120, false},
    {"HorizontalWide", UIScrollBar::kStyleHorizontal, 120, 15, 120, 15, true},
    {"VerticalWide", UIScrollBar::kStyleVertical, 40, 10, 40, 41, false},
};

// The row's name becomes part of the test's name, so it must be unique and have no spaces.
INSTANTIATE_TEST_SUITE_P(Rows, ScrollBarOrientationTest, ::testing::ValuesIn(kOrientationRows),
                         [](const ::testing::TestParamInfo<OrientationRow>& info) { return std::string(info.param.name); });

// After the scroll and paint the bar waits 1000 on the clock, then fades over ten steps of 25,
// which is half gone after five. At alpha 0 it takes no clicks until a scroll brings it back.
TEST_F(ScrollBarTest, OverlayLookFadesOutAndComesBackOnScrolling)
{
    UIScrollBar* bar = AddBar(UIScrollBar::kStyleVertical, 10, 10, 25, 200);
    Content content;
    Join(bar, content, 300, 100);
    NSScrollerCage* scroller = bar->GetNativeScroller();
    scroller->PaintForTesting();
    EXPECT_FALSE(scroller->IsFadeScheduled()); // the standard look never fades

    bar->SetScrollBarOverlaysContent(true);
    // The range must be above zero here, as ScrollChanged calls UpdateThumbVisibility only then.
    content.m_axis.SetScroll(10);
    scroller->PaintForTesting();
    EXPECT_FLOAT_EQ(scroller->GetAlpha(), 1.0f);
    EXPECT_TRUE(scroller->IsFadeScheduled());
    EXPECT_TRUE(scroller->HasTrackingArea());

    m_now += 999;
    scroller->RunTimersForTesting();
    EXPECT_FALSE(scroller->IsFading());
    m_now += 1;
    scroller->RunTimersForTesting();
    EXPECT_TRUE(scroller->IsFading());
    m_now += 5 * 25;
    scroller->RunTimersForTesting();
    EXPECT_FLOAT_EQ(scroller->GetAlpha(), 0.5f);
    EXPECT_TRUE(scroller->TakesClicks());
    // A draw in the middle of the fade does not stop it.
    scroller->PaintForTesting();
    EXPECT_TRUE(scroller->IsFading());

    m_now += 5 * 25;
    scroller->RunTimersForTesting();
    EXPECT_FLOAT_EQ(scroller->GetAlpha(), 0.0f);
    EXPECT_FALSE(scroller->TakesClicks());
    scroller->PaintForTesting();
    EXPECT_FALSE(scroller->IsFading());
    EXPECT_FALSE(scroller->HasTrackingArea());
    // Nothing moves while nothing changes.
    m_now += 5000;
    scroller->RunTimersForTesting();
    scroller->PaintForTesting();
    EXPECT_FLOAT_EQ(scroller->GetAlpha(), 0.0f);

    // The move reaches the bar through the ring, and the call to UpdateThumbVisibility in its
    // ScrollChanged brings the hidden knob back.
    content.m_axis.SetScroll(40);
    scroller->PaintForTesting();
    EXPECT_FLOAT_EQ(scroller->GetAlpha(), 1.0f);
    EXPECT_TRUE(scroller->TakesClicks());
    EXPECT_TRUE(scroller->HasTrackingArea());
    EXPECT_TRUE(scroller->IsFadeScheduled());
}

TEST_F(ScrollBarTest, MouseOverWidensTheKnobUntilTheBarFades)
{
    UIScrollBar* bar = AddBar(UIScrollBar::kStyleVertical, 10, 10, 25, 200);
    Content content;
    Join(bar, content, 300, 100);
    NSScrollerCage* scroller = bar->GetNativeScroller();
    bar->SetScrollBarOverlaysContent(true);
    scroller->PaintForTesting();
    const CageFrame narrow = scroller->GetKnobRect();

    scroller->MouseEnteredForTesting();
    EXPECT_TRUE(scroller->IsMouseOverAppearance());
    EXPECT_TRUE(scroller->IsWidening());
    // The width grows by 0.2 for each 20 on the clock, so two steps give 0.4. The 100 added next
    // is more than the 60 still needed, which shows that growth stops at 1.0.
    m_now += 2 * 20;
    scroller->RunTimersForTesting();
    EXPECT_FLOAT_EQ(scroller->GetEffectiveWidth(), 0.4f);
    m_now += 100;
    scroller->RunTimersForTesting();
    EXPECT_FLOAT_EQ(scroller->GetEffectiveWidth(), 1.0f);
    EXPECT_FALSE(scroller->IsWidening());
    // 12 points wide at the far edge, grown by 4 toward the near edge.
    const CageFrame wide = scroller->GetKnobRect();
    EXPECT_EQ(wide.width, 16);
    EXPECT_EQ(wide.x + wide.width, narrow.x + narrow.width);
    EXPECT_EQ(wide.y, narrow.y);
    EXPECT_EQ(wide.height, narrow.height);

    // While the mouse is over the bar it never fades; after it leaves, the wide look lasts until the
    // bar is gone.
    m_now += 3000;
    scroller->PaintForTesting();
    scroller->RunTimersForTesting();
    EXPECT_FLOAT_EQ(scroller->GetAlpha(), 1.0f);
    scroller->MouseExitedForTesting();
    EXPECT_TRUE(scroller->IsMouseOverAppearance());
    scroller->PaintForTesting();
    // Run in two parts: the first 1000 ends the delay and starts the fade, then 10 * 25 = 250
    // takes it to its end.
    m_now += 1000;
    scroller->RunTimersForTesting();
    m_now += 10 * 25;
    scroller->RunTimersForTesting();
    scroller->PaintForTesting();
    EXPECT_FLOAT_EQ(scroller->GetAlpha(), 0.0f);
    EXPECT_FALSE(scroller->IsMouseOverAppearance());
    EXPECT_FLOAT_EQ(scroller->GetEffectiveWidth(), 0.0f);
    // Gone, the bar tracks no mouse.
    scroller->MouseEnteredForTesting();
    EXPECT_FALSE(scroller->IsMouseOver());

    // Back to the standard look: no widened look, nothing fades.
    content.m_axis.SetScroll(80);
    bar->SetScrollBarOverlaysContent(false);
    scroller->PaintForTesting();
    EXPECT_FLOAT_EQ(scroller->GetAlpha(), 1.0f);
    EXPECT_FALSE(scroller->IsFadeScheduled());
}

// A target that counts the style-change messages it gets.
class StyleTarget : public UIElement {
public:
    CXResultCode Message(const CXMessage& message) override
    {
        if (message.GetMessage() == "UIScrollBarCocoa::SystemMetricsChanged")
            ++m_changes;
        return CXResultCode::OK;
    }
    int m_changes = 0;
};

TEST_F(ScrollBarTest, StyleChangesReachEachRegisteredTargetOnce)
{
    CXSelectorObjectiveCHost host;
    StyleTarget target;
    StyleTarget never;
    UIScrollBar::RemoveCocoaStyleChangeNotification(&never); // unknown: nothing changes
    UIScrollBar::AddCocoaStyleChangeNotification(&host, &target);
    // The second call first removes the earlier registration, so a change still sends one message
    // and not two.
    UIScrollBar::AddCocoaStyleChangeNotification(&host, &target);
    EXPECT_TRUE(UIScrollBar::IsRegisteredForStyleChangesForTesting(&target));
    EXPECT_FALSE(UIScrollBar::IsRegisteredForStyleChangesForTesting(&never));

    UIScrollBar* bar = AddBar(UIScrollBar::kStyleVertical, 10, 10, 25, 200);
    // Style 1 is the value ShouldScrollBarsOverlayContent looks for, and 9 is the width
    // GetSystemDefaultWidth hands back.
    NSScrollerCage::SetApplicationStyleForTesting(1, 9);
    EXPECT_EQ(target.m_changes, 1);
    EXPECT_TRUE(UIScrollBar::ShouldScrollBarsOverlayContent());
    EXPECT_TRUE(bar->ShouldScrollBarOverlayContent());
    EXPECT_EQ(bar->GetSystemDefaultWidth(), 9);

    NSScrollerCage::SetApplicationStyleForTesting(-1, -1);
    EXPECT_EQ(target.m_changes, 2);
    EXPECT_FALSE(UIScrollBar::ShouldScrollBarsOverlayContent());

    // The registry outlives the test and would otherwise keep a pointer to this local target.
    UIScrollBar::RemoveCocoaStyleChangeNotification(&target);
    EXPECT_FALSE(UIScrollBar::IsRegisteredForStyleChangesForTesting(&target));
    // Two more changes with the target removed leave its count at 2.
    NSScrollerCage::SetApplicationStyleForTesting(0, 20);
    NSScrollerCage::SetApplicationStyleForTesting(-1, -1);
    EXPECT_EQ(target.m_changes, 2);
}

} // namespace
