/*
 * Exercises UIPanorama with real child elements, using a 100 by 100 panorama at the top left of a
 * 400 by 400 parent. The tests add children, drive the axes or the panorama's own methods, and
 * check virtual size, axis ranges and origin without running an event loop. What the panorama
 * hands upwards ends in the recording parent, so its two lists show which wheel events and box
 * requests were passed on.
 */
#include "widgets/UIPanorama.h"

#include "platform/qt/CageTestApplication.h"
#include "ui/UICustomControlScrollEvent.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A parent that writes down the scroll events and box requests that reach it.
class RecordingParent : public UIElement {
public:
    void Scroll(const UICustomControlScrollEvent& event) override { m_scrolls.push_back(event); }
    void ScrollToBox(const Box2i& box) override { m_boxes.push_back(box); }
    std::vector<UICustomControlScrollEvent> m_scrolls;
    std::vector<Box2i> m_boxes;
};

class UIPanoramaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        m_root = new RecordingParent();
        m_root->SetBounds(0, 0, 400, 400, UIElement::kAlignNear, UIElement::kAlignNear);
        m_root->Init();
        m_panorama = new UIPanorama();
        m_panorama->SetBounds(0, 0, 100, 100, UIElement::kAlignNear, UIElement::kAlignNear);
        m_root->AddChild(m_panorama);
        m_panorama->Init();
    }
    void TearDown() override { m_root->Kill(); }

    UIElement* AddChild(int left, int top, int right, int bottom)
    {
        UIElement* child = new UIElement();
        // Bounds are set before the child joins, so the recalculation caused by adding it already
        // sees the final territory.
        child->SetBounds(left, top, right, bottom, UIElement::kAlignNear, UIElement::kAlignNear);
        m_panorama->AddChild(child);
        child->Init();
        return child;
    }

    // Positive deltas scroll towards the start: Wheel(0, 30) lowers the vertical position.
    static UICustomControlScrollEvent Wheel(float dx, float dy)
    {
        UICustomControlScrollEvent event;
        event.SetScrollPoints(Vector2f(dx, dy));
        return event;
    }

    RecordingParent* m_root = nullptr;
    UIPanorama* m_panorama = nullptr;
};

TEST_F(UIPanoramaTest, RangeFollowsTheChildrenAndOnlyTheScrollingAxes)
{
    AddChild(0, 0, 250, 300);
    EXPECT_EQ(m_panorama->GetVirtualWidth(), 250);
    EXPECT_EQ(m_panorama->GetVirtualHeight(), 300);
    EXPECT_EQ(m_panorama->GetHorizontalAxis().m_maximum, 150);
    EXPECT_EQ(m_panorama->GetVerticalAxis().m_maximum, 200);
    EXPECT_EQ(m_panorama->GetVerticalAxis().m_page, 100);

    // A child moved beyond the range enlarges it at once.
    UIElement* far = AddChild(0, 0, 10, 10);
    far->SetBounds(0, 500, 10, 520, UIElement::kAlignNear, UIElement::kAlignNear);
    EXPECT_EQ(m_panorama->GetVirtualHeight(), 520);
    EXPECT_EQ(m_panorama->GetVerticalAxis().m_maximum, 420);

    // A hidden child does not count.
    far->SetVisibility(false);
    // Asked for explicitly, so the check does not depend on a hidden child reporting the change.
    m_panorama->RecalculateScrollRange(false);
    EXPECT_EQ(m_panorama->GetVirtualHeight(), 300);

    m_panorama->SetDoesSupportScrolling(false, false);
    EXPECT_EQ(m_panorama->GetVirtualWidth(), 0);
    EXPECT_EQ(m_panorama->GetVirtualHeight(), 0);
    EXPECT_EQ(m_panorama->GetHorizontalAxis().m_maximum, 0);
    EXPECT_EQ(m_panorama->GetVerticalAxis().m_maximum, 0);

    // The setter only stores the flag, hence the recalculation. The fixed size wins over the
    // switched-off axes, giving 100 rather than 0.
    m_panorama->SetFixedVirtualSize(true);
    m_panorama->RecalculateScrollRange(false);
    EXPECT_EQ(m_panorama->GetVirtualWidth(), 100);
    EXPECT_EQ(m_panorama->GetVirtualHeight(), 100);
}

TEST_F(UIPanoramaTest, ScrollingMovesTheOriginAndJoinedClients)
{
    AddChild(0, 0, 100, 300);
    Scrollable other;
    ScrollAxisRef bar(&other);
    m_panorama->GetVerticalAxis().AddClient(bar);
    bar.SetScroll(60);
    EXPECT_EQ(m_panorama->GetOrigin(), Vector2i(0, 60));
    // The maximum is 300 - 100 = 200, so 500 is cut to 200 and the joined bar follows.
    m_panorama->GetVerticalAxis().SetScroll(500);
    EXPECT_EQ(bar.m_position, 200);
    EXPECT_EQ(m_panorama->GetOrigin(), Vector2i(0, 200));

    // The panorama's death leaves the bar alone with an empty range.
    m_panorama->Kill();
    m_panorama = nullptr;
    EXPECT_TRUE(bar.IsAlone());
    EXPECT_EQ(bar.m_maximum, 0);
}

TEST_F(UIPanoramaTest, WheelStepLargerThanWhatIsLeftPassesTheRestOn)
{
    AddChild(0, 0, 100, 300);
    m_panorama->GetVerticalAxis().SetScroll(10);

    // Towards the top: 30 points asked, 10 left.
    m_panorama->Scroll(Wheel(0, 30));
    EXPECT_EQ(m_panorama->GetVerticalAxis().m_position, 0);
    ASSERT_EQ(m_root->m_scrolls.size(), 1u);
    EXPECT_EQ(m_root->m_scrolls[0].wholePoints, Vector2i(0, 20));
    EXPECT_FLOAT_EQ(m_root->m_scrolls[0].points.y, 20);
    EXPECT_FLOAT_EQ(m_root->m_scrolls[0].points.x, 0);

    // Fully absorbed: nothing goes on.
    m_panorama->GetVerticalAxis().SetScroll(200);
    m_panorama->Scroll(Wheel(0, 50));
    EXPECT_EQ(m_panorama->GetVerticalAxis().m_position, 150);
    EXPECT_EQ(m_root->m_scrolls.size(), 1u);

    // Nothing moved at all: the event goes on unchanged.
    m_panorama->GetVerticalAxis().SetScroll(200);
    // At the bottom a scroll towards the end moves nothing, so the event's deltas are not
    // rewritten and its line count survives.
    UICustomControlScrollEvent lines;
    lines.SetScrollLines(-3);
    m_panorama->Scroll(lines);
    ASSERT_EQ(m_root->m_scrolls.size(), 2u);
    EXPECT_EQ(m_root->m_scrolls[1].lines, lines.lines);
    EXPECT_EQ(m_root->m_scrolls[1].wholePoints, lines.wholePoints);
}

TEST_F(UIPanoramaTest, KeepsScrolledToBottomAsContentGrows)
{
    m_panorama->SetKeepScrolledToBottom(true);
    AddChild(0, 0, 100, 300);
    m_panorama->GetVerticalAxis().SetScroll(200);
    // The content grows from 300 to 400, so the maximum goes from 200 to 300 and the view, which
    // was at the old maximum, follows.
    AddChild(0, 300, 100, 400);
    EXPECT_EQ(m_panorama->GetVerticalAxis().m_maximum, 300);
    EXPECT_EQ(m_panorama->GetVerticalAxis().m_position, 300);

    // Not at the bottom: the position stays.
    m_panorama->GetVerticalAxis().SetScroll(100);
    AddChild(0, 400, 100, 450);
    EXPECT_EQ(m_panorama->GetVerticalAxis().m_position, 100);
}

// A box in content coordinates and the origin expected after a start at (200, 200). The name
// becomes part of the test name, so it must be unique and free of spaces.
struct ScrollToBoxCase {
    const char* name;
    Box2i box;
    Vector2i expected;
};

class UIPanoramaScrollToBoxTest : public UIPanoramaTest, public ::testing::WithParamInterface<ScrollToBoxCase> {};

TEST_P(UIPanoramaScrollToBoxTest, BringsTheNearEdgeIntoView)
{
    // Both maxima are 900, so no case is stopped by the end of the range.
    AddChild(0, 0, 1000, 1000);
    m_panorama->GetHorizontalAxis().SetScroll(200);
    m_panorama->GetVerticalAxis().SetScroll(200);
    m_panorama->ScrollToBox(GetParam().box);
    EXPECT_EQ(m_panorama->GetOrigin(), GetParam().expected);
    // The request reaches the parent once in each case, even when the panorama did not move.
    ASSERT_EQ(m_root->m_boxes.size(), 1u);
}

// The view covers 200 to 300 on both axes. Left edge 150 and top 170 lie 50 and 30 before it,
// hence (150, 170); right edge 330 and bottom 350 lie 30 and 50 past it, hence (230, 250). The
// last box sticks out on both sides and moves nothing.
INSTANTIATE_TEST_SUITE_P(
    Boxes, UIPanoramaScrollToBoxTest,
    ::testing::Values(ScrollToBoxCase{"Visible", Box2i(220, 220, 260, 260), Vector2i(200, 200)},
                      ScrollToBoxCase{"LeftAndAbove", Box2i(150, 170, 190, 190), Vector2i(150, 170)},
                      ScrollToBoxCase{"RightAndBelow", Box2i(290, 280, 330, 350), Vector2i(230, 250)},
                      ScrollToBoxCase{"WiderAndTallerThanTheView", Box2i(100, 100, 500, 500), Vector2i(200, 200)}),
    [](const ::testing::TestParamInfo<ScrollToBoxCase>& info) { return info.param.name; });

TEST_F(UIPanoramaTest, LockedUpdatesRecalculateOnceAtTheOuterUnlock)
{
    m_panorama->LockUpdates();
    m_panorama->LockUpdates();
    // The child only marks the range as pending; the lock count then goes 2, 1, 0 and the height
    // changes at 0.
    AddChild(0, 0, 100, 300);
    EXPECT_EQ(m_panorama->GetVirtualHeight(), 0);
    m_panorama->UnlockUpdates();
    EXPECT_EQ(m_panorama->GetVirtualHeight(), 0);
    m_panorama->UnlockUpdates();
    EXPECT_EQ(m_panorama->GetVirtualHeight(), 300);
    // An unmatched unlock is reported and changes nothing.
    m_panorama->UnlockUpdates();
    EXPECT_EQ(m_panorama->GetUpdateLockCount(), 0);
}

TEST_F(UIPanoramaTest, DraggingBeyondAnEdgeScrollsFivePointsPerEvent)
{
    AddChild(0, 0, 300, 300);
    m_panorama->Track(Vector2i(120, 50), KeyboardModifiers(), kTrackHeld);
    // The origin is 5 by now, so 125 is again 120 in the view, 20 past the edge, and adds another
    // 5.
    m_panorama->Track(Vector2i(125, 50), KeyboardModifiers(), kTrackDrag);
    EXPECT_EQ(m_panorama->GetOrigin(), Vector2i(10, 0));
    m_panorama->Track(Vector2i(50, -4), KeyboardModifiers(), kTrackDrag);
    EXPECT_EQ(m_panorama->GetOrigin(), Vector2i(10, 0));  // already at the top
    // A plain move does not scroll, however far outside the view the point lies.
    m_panorama->Track(Vector2i(500, 500), KeyboardModifiers(), kTrackMove);
    EXPECT_EQ(m_panorama->GetOrigin(), Vector2i(10, 0));
}

} // namespace
