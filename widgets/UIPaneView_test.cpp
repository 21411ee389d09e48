/*
 * Exercises the pane layout by comparing exact sizes and boxes after insertions, removals,
 * resizes, drags and restores. The fixture builds a view with a message handler that counts its
 * layout notices; most tests insert their panes inside an editing bracket, so that the sizes given
 * enter a single layout unchanged. Divider drags are simulated by calling Track directly. TearDown
 * kills the view, which kills the panes still in it.
 */
#include "widgets/UIPaneView.h"

#include "platform/qt/CageTestApplication.h"
#include "widgets/UIDivider.h"
#include "widgets/UIIconControl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A pane that reports a fixed fully revealed size.
class SizedPane : public UIElement {
public:
    SizedPane(int width, int height) : m_revealed(0, 0, width, height) {}
    Box2i GetFullyRevealedSize(const Flags<unsigned int>&) const override { return m_revealed; }
    Box2i m_revealed;
};

class UIPaneViewTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CageEnsureGuiApplicationForTesting()); }
    void TearDown() override
    {
        if (m_view)
            m_view->Kill();
    }

    // A view of the given length along its axis and 100 across.
    void MakeView(uint32_t style, int length)
    {
        m_view = new UIPaneView(style);
        if (style == UIPaneView::kStyleStacked)
            m_view->SetBounds(0, 0, 100, length, UIElement::kAlignNear, UIElement::kAlignNear);
        else
            m_view->SetBounds(0, 0, length, 100, UIElement::kAlignNear, UIElement::kAlignNear);
        m_view->Init();
        // Counts only the view's own notices and answers NotImplemented, so the message is not
        // taken for handled.
        m_view->AddMessageHandler([this](const CXMessage& message) {
            if (message.GetMessage() == CXString("UIPaneView::resized-children") && message.GetSource() == m_view)
                ++m_resized;
            return CXResultCode(CXResultCode::NotImplemented);
        });
    }

    UIElement* Pane(int width = 0, int height = 0)
    {
        auto* pane = new SizedPane(width, height);
        pane->Init();
        return pane;
    }

    void Resize(int length)
    {
        if (m_view->GetStyle() == UIPaneView::kStyleStacked)
            m_view->SetBounds(0, 0, 100, length, UIElement::kAlignNear, UIElement::kAlignNear);
        else
            m_view->SetBounds(0, 0, length, 100, UIElement::kAlignNear, UIElement::kAlignNear);
    }

    std::vector<int> Sizes() const
    {
        std::vector<int> sizes;
        for (unsigned long i = 0; i < m_view->CountPanes(); ++i)
            sizes.push_back(m_view->GetPaneRecord(i).size);
        return sizes;
    }

    UIPaneView* m_view = nullptr;
    int m_resized = 0;
};

TEST_F(UIPaneViewTest, TwoStretchablePanesShareAndFollowTheViewsLength)
{
    MakeView(UIPaneView::kStyleStacked, 206);
    m_view->BeginEditing();
    UIElement* top = Pane();
    UIElement* bottom = Pane();
    m_view->InsertChildLast(top, 100, 0, true);
    m_view->InsertChildLast(bottom, 100, 0, true);
    m_view->EndEditing();
    // 206 less one divider leaves 200, so each weight of 100 gets 100; the second pane starts at
    // 106.
    EXPECT_EQ(Sizes(), (std::vector<int>{100, 100}));
    EXPECT_EQ(top->GetBox(), Box2i(0, 0, 100, 100));
    EXPECT_EQ(bottom->GetBox(), Box2i(0, 106, 100, 206));
    UIDivider* divider = m_view->GetPaneRecord(0).divider;
    ASSERT_NE(divider, nullptr);
    EXPECT_EQ(divider->GetBox(), Box2i(0, 100, 100, 106));
    EXPECT_EQ(divider->GetStyle(), UIDivider::kStyleSeparator);
    EXPECT_EQ(m_view->GetPaneRecord(1).divider, nullptr);

    m_resized = 0;
    Resize(306);
    // There is 300 to share now: 100 x 300 / 200 = 150 for the first, and 306 - 156 for the last.
    EXPECT_EQ(Sizes(), (std::vector<int>{150, 150}));
    EXPECT_EQ(bottom->GetBox(), Box2i(0, 156, 100, 306));
    EXPECT_EQ(m_resized, 1);
}

TEST_F(UIPaneViewTest, FixedPanesKeepTheirSizeUnlessLast)
{
    MakeView(0, 300);
    UIElement* fixed = Pane();
    UIElement* flexible = Pane();
    m_view->BeginEditing();
    m_view->InsertChildLast(fixed, 50, 0, false);
    m_view->InsertChildLast(flexible, 100, 0, true);
    m_view->EndEditing();
    // The fixed pane and the divider take 56, so the last pane gets 244 of the 300, and 444 of the
    // 500 below.
    EXPECT_EQ(Sizes(), (std::vector<int>{50, 244}));
    EXPECT_EQ(flexible->GetBox(), Box2i(56, 0, 300, 100));
    Resize(500);
    EXPECT_EQ(Sizes(), (std::vector<int>{50, 444}));

    // Last, the fixed pane takes what is left.
    m_view->RemoveChild(fixed);
    // Alone after the removal, the flexible pane fills 500. The insertion first cuts it to 450,
    // then the balance leaves it the 444 beyond the fixed 50 and the divider, so the last pane
    // gets 50.
    m_view->InsertChildLast(fixed, 50, 0, false);
    EXPECT_EQ(m_view->GetIndexedChild(1), fixed);
    EXPECT_EQ(m_view->GetPaneRecord(1).size, 500 - 6 - m_view->GetPaneRecord(0).size);
}

TEST_F(UIPaneViewTest, NoRoomAndNoMinimumsGiveTheStretchablePanesZero)
{
    MakeView(UIPaneView::kStyleStacked, 100);
    m_view->BeginEditing();
    m_view->InsertChildLast(Pane(), 40, 0, true);
    m_view->InsertChildLast(Pane(), 120, 0, false);
    m_view->InsertChildLast(Pane(), 40, 0, true);
    // The last pane would start at 0 + 6 + 120 + 6 = 132, beyond the view's 100, so its rest is
    // -32 before the clamp.
    m_view->EndEditing();
    // available 88, spare 88 - 120 < 0 and no minimums: the stretchable pane gets 0; the last one's
    // negative rest becomes 0 too.
    EXPECT_EQ(Sizes(), (std::vector<int>{0, 120, 0}));
    EXPECT_EQ(m_view->GetIndexedChild(0)->GetHeight(), 0);
    EXPECT_EQ(m_view->GetIndexedChild(2)->GetHeight(), 0);
}

TEST_F(UIPaneViewTest, NoRoomSharesTheLengthByTheMinimums)
{
    MakeView(UIPaneView::kStyleStacked, 100);
    m_view->BeginEditing();
    m_view->InsertChildLast(Pane(), 40, 20, true);
    m_view->InsertChildLast(Pane(), 40, 60, true);
    m_view->InsertChildLast(Pane(), 120, 0, false);
    m_view->InsertChildLast(Pane(), 10, 0, true);
    // The last pane has no minimum, so the minimums add up to 80; it starts at 219, past the end,
    // and gets 0. Integer division turns 20.5 into 20 and 61.5 into 61.
    m_view->EndEditing();
    // available 82, spare 82 - 120 < 0: 20 x 82 / 80 and 60 x 82 / 80.
    EXPECT_EQ(Sizes(), (std::vector<int>{20, 61, 120, 0}));
}

TEST_F(UIPaneViewTest, DraggingADividerTradesRoomAndRespectsMinimums)
{
    MakeView(UIPaneView::kStyleStacked, 312);
    m_view->BeginEditing();
    m_view->InsertChildLast(Pane(), 100, 30, true);
    m_view->InsertChildLast(Pane(), 100, 30, true);
    m_view->InsertChildLast(Pane(), 100, 30, true);
    m_view->EndEditing();
    ASSERT_EQ(Sizes(), (std::vector<int>{100, 100, 100}));

    KeyboardModifiers none;
    // The first divider covers 100 to 105, so 102 grabs it 2 points in.
    m_view->Track(Vector2i(50, 102), none, kTrackPress);
    EXPECT_EQ(m_view->GetTrackedDivider(), 0);
    m_resized = 0;
    // The edge goes to 122 - 2 = 120: 20 points pass from the second pane to the first, and the
    // total stays 300.
    m_view->Track(Vector2i(50, 122), none, kTrackDrag);
    EXPECT_EQ(Sizes(), (std::vector<int>{120, 80, 100}));
    EXPECT_EQ(m_resized, 1);
    // The edge is asked to go to -202. The first pane is raised from there to its minimum of 30,
    // and as its share of 30 x 300 / 532 = 16 is less than that, the minimum wins.
    m_view->Track(Vector2i(50, -200), none, kTrackDrag);
    EXPECT_EQ(m_view->GetPaneRecord(0).size, 30);
    m_view->Track(Vector2i(50, 0), none, kTrackRelease);
    EXPECT_EQ(m_view->GetTrackedDivider(), -1);

    // A press on a pane tracks no divider.
    m_view->Track(Vector2i(50, 10), none, kTrackPress);
    EXPECT_EQ(m_view->GetTrackedDivider(), -1);
}

TEST_F(UIPaneViewTest, OneLayoutAtTheOutermostEndEditing)
{
    MakeView(UIPaneView::kStyleStacked, 400);
    m_view->BeginEditing();
    m_view->BeginEditing();
    m_view->InsertChildLast(Pane(), 50, 0, true);
    m_view->InsertChildLast(Pane(), 50, 0, true);
    m_view->InsertChildLast(Pane(), 50, 0, true);
    m_view->EndEditing();
    EXPECT_EQ(m_resized, 0);
    // Inserted panes have no bounds until a layout runs, hence height 0 after the inner
    // EndEditing.
    EXPECT_EQ(m_view->GetIndexedChild(0)->GetHeight(), 0);
    m_view->EndEditing();
    EXPECT_EQ(m_resized, 1);
    EXPECT_EQ(m_view->GetIndexedChild(2)->GetBox().bottom, 400);

    // An unmatched EndEditing is reported and lays nothing out.
    m_view->EndEditing();
    EXPECT_EQ(m_view->GetEditingCount(), -1);
    EXPECT_EQ(m_resized, 1);
    m_view->BeginEditing();
}

TEST_F(UIPaneViewTest, RemovingTheLastPaneMovesTheDividerAway)
{
    MakeView(UIPaneView::kStyleStacked, 300);
    UIElement* a = Pane();
    UIElement* b = Pane();
    m_view->InsertChildLast(a, 100, 0, true);
    m_view->InsertChildLast(b, 100, 0, true);
    ASSERT_NE(m_view->GetPaneRecord(0).divider, nullptr);
    m_view->RemoveChild(b);
    EXPECT_EQ(m_view->CountPanes(), 1u);
    EXPECT_EQ(m_view->GetPaneRecord(0).divider, nullptr);
    EXPECT_EQ(b->GetParent(), nullptr);
    // The one child left is pane a, which shows that the divider has gone too.
    EXPECT_EQ(m_view->CountChildren(), 1u);
    EXPECT_EQ(a->GetHeight(), 300);
    // RemoveChild handed b back to the test, and TearDown's Kill no longer reaches it.
    b->Kill();

    // A new first pane owns the divider before the old one.
    UIElement* first = Pane();
    m_view->InsertChildFirst(first, 100, 0, true);
    EXPECT_EQ(m_view->GetIndexedChild(0), first);
    EXPECT_NE(m_view->GetPaneRecord(0).divider, nullptr);
    EXPECT_EQ(m_view->GetPaneRecord(1).divider, nullptr);
}

struct SaveRestoreCase {
    const char* name;
    uint32_t style;
};

class UIPaneViewSaveRestoreTest : public UIPaneViewTest, public ::testing::WithParamInterface<SaveRestoreCase> {};

TEST_P(UIPaneViewSaveRestoreTest, SavedSizesRestoreOnTheSameAxis)
{
    MakeView(GetParam().style, 406);
    m_view->BeginEditing();
    m_view->InsertChildLast(Pane(), 200, 0, true);
    m_view->InsertChildLast(Pane(), 200, 0, true);
    m_view->EndEditing();
    // Equal x and y let the same points work on both axes: the edge is at 200, so 203 grabs it 3
    // points in and 263 moves it to 260.
    m_view->Track(Vector2i(203, 203), KeyboardModifiers(), kTrackPress);
    m_view->Track(Vector2i(263, 263), KeyboardModifiers(), kTrackDrag);
    ASSERT_EQ(Sizes(), (std::vector<int>{260, 140}));
    std::vector<Vector2i> saved;
    m_view->GetChildSizes(saved);

    m_view->SetChildSizes({Vector2i(200, 200), Vector2i(200, 200)});
    ASSERT_EQ(Sizes(), (std::vector<int>{200, 200}));
    EXPECT_TRUE(m_view->SetChildSizes(saved));
    EXPECT_EQ(Sizes(), (std::vector<int>{260, 140}));

    // One size for two panes is refused before anything is written.
    EXPECT_FALSE(m_view->SetChildSizes({Vector2i(1, 1)}));
    EXPECT_EQ(Sizes(), (std::vector<int>{260, 140}));
}

// The case names become part of the test names, which may hold only letters, digits and
// underscores, hence SideBySide without hyphens.
INSTANTIATE_TEST_SUITE_P(Orientations, UIPaneViewSaveRestoreTest,
                         ::testing::Values(SaveRestoreCase{"Stacked", UIPaneView::kStyleStacked},
                                           SaveRestoreCase{"SideBySide", 0}),
                         [](const ::testing::TestParamInfo<SaveRestoreCase>& info) { return info.param.name; });

TEST_F(UIPaneViewTest, RevealedSizeAndFittingToContents)
{
    MakeView(0, 400);
    m_view->BeginEditing();
    m_view->InsertChildLast(Pane(60, 30), 200, 0, false);
    m_view->InsertChildLast(Pane(150, 80), 100, 0, false);
    m_view->InsertChildLast(Pane(50, 20), 88, 0, true);
    m_view->EndEditing();
    EXPECT_EQ(m_view->GetFullyRevealedSize(0), Box2i(0, 0, 60 + 6 + 150 + 6 + 50, 80));

    // Surplus 140 + 38, deficit 50: the second pane gets its 50 and half of the 128 extra.
    m_resized = 0;
    // The contents want 60, 150 and 50. At index 1 two panes are still to come, itself included,
    // so it gets 128 / 2 = 64 on top of its need: 100 + 50 + 64 = 214. The third is cut to 50 but,
    // being last, takes the remaining 114.
    m_view->OptimiseLayout(0);
    EXPECT_EQ(Sizes(), (std::vector<int>{60, 214, 400 - 60 - 6 - 214 - 6}));
    EXPECT_EQ(m_view->GetIndexedChild(2)->GetBox().right, 400);
    EXPECT_EQ(m_resized, 1);
}

TEST_F(UIPaneViewTest, NewPaneButtonSitsTopRightAndOnTop)
{
    MakeView(UIPaneView::kStyleStacked, 200);
    m_view->ShowNewPaneButton(true);
    UIIconControl* button = m_view->GetNewPaneButton();
    ASSERT_NE(button, nullptr);
    // Anchored to the right edge of a view 100 wide, the 15-point button spans 85 to 100.
    EXPECT_EQ(button->GetBox(), Box2i(85, 0, 100, 15));
    EXPECT_EQ(button->GetMessageTargetID(), CXString("UIPaneView.NewPane"));
    m_view->InsertChildLast(Pane(), 100, 0, true);
    // The insertion's layout adds the button again, which puts it back in front of the pane and
    // first among the children.
    EXPECT_EQ(m_view->GetFirstChild(), button);
    EXPECT_EQ(m_view->GetChildIndexAtPoint(Vector2i(50, 50)), 0);
    EXPECT_EQ(m_view->GetChildIndexAtPoint(Vector2i(50, 250)), -1);
    m_view->ShowNewPaneButton(false);
    EXPECT_EQ(m_view->GetNewPaneButton(), nullptr);
}

} // namespace
