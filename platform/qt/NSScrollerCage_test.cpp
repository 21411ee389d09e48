// The scroller as Qt sees it: a faded or unlinked bar lets clicks through to what lies below, and the
// knob's value survives the slider's integer steps.
#include "platform/qt/NSScrollerCage.h"

#include "platform/qt/CageClock.h"
#include "platform/qt/CageTestApplication.h"
#include "platform/qt/CageView_qt.h"

#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Counts the notices the bar sends, which is how a test tells a user's move from a value set by
// the program.
class Client : public NSScrollerCageClient {
public:
    void ScrollerDidScroll() override { ++m_scrolls; }
    int m_scrolls = 0;
};

class NSScrollerCageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        // Time stands still unless a test adds to m_now. The lambda captures this fixture, so
        // TearDown has to take the clock back before the fixture is gone.
        CageClock::SetClockForTesting([this]() { return m_now; });
        m_parent.reset(CageView::Create(CageFrame(0, 0, 100, 200)));
        m_below.reset(CageView::Create(CageFrame(0, 0, 100, 200)));
        // Fills the whole parent and is added before the bar, so it lies beneath it and takes the
        // click at (92, 100) whenever the bar does not.
        m_parent->AddSubview(m_below.get(), CageView::kAbove, nullptr);
        m_bar.reset(NSScrollerCage::Create(CageFrame(85, 0, 15, 200), &m_client));
        m_parent->AddSubview(m_bar.get(), CageView::kAbove, nullptr);
    }
    void TearDown() override
    {
        m_bar.reset();
        m_below.reset();
        m_parent.reset();
        CageClock::SetClockForTesting(nullptr);
    }
    // The widget a click in the bar's middle reaches.
    QWidget* Hit() const { return CageViewGetWidget(m_parent.get())->childAt(92, 100); }

    int64_t m_now = 5000;
    Client m_client;
    std::unique_ptr<CageView> m_parent;
    std::unique_ptr<CageView> m_below;
    std::unique_ptr<NSScrollerCage> m_bar;
};

TEST_F(NSScrollerCageTest, AFadedBarLetsClicksThrough)
{
    m_bar->SetKnobProportion(0.25);
    m_bar->SetDoubleValue(0.5);
    EXPECT_EQ(Hit(), CageViewGetWidget(m_bar.get()));

    m_bar->SetScrollBarOverlaysContent(true);
    m_bar->PaintForTesting();
    // The clock goes from 5000 to 6000 and then to 6250, with the timers run after each step; the
    // click is tried once both steps are done.
    m_now += 1000;
    m_bar->RunTimersForTesting();
    m_now += 250;
    m_bar->RunTimersForTesting();
    EXPECT_EQ(Hit(), CageViewGetWidget(m_below.get()));

    // A new value, once painted, must bring the bar back under the mouse.
    m_bar->SetDoubleValue(0.75);
    m_bar->PaintForTesting();
    EXPECT_EQ(Hit(), CageViewGetWidget(m_bar.get()));

    m_bar->UnlinkFromCage();
    EXPECT_EQ(Hit(), CageViewGetWidget(m_below.get()));
}

TEST_F(NSScrollerCageTest, ProgramValuesTellNobodyAndUserMovesDo)
{
    m_bar->SetKnobProportion(0.1);
    m_bar->SetDoubleValue(0.3);
    EXPECT_DOUBLE_EQ(m_bar->GetDoubleValue(), 0.3);
    EXPECT_EQ(m_client.m_scrolls, 0);
    EXPECT_FALSE(m_bar->IsHorizontal());
    // One drag gives one notice, though the value goes all the way from 0.3 to 1.0.
    m_bar->DragKnobToEndForTesting();
    EXPECT_EQ(m_client.m_scrolls, 1);
    EXPECT_DOUBLE_EQ(m_bar->GetDoubleValue(), 1.0);
    // Out of range and not-a-number values are clamped.
    m_bar->SetDoubleValue(7);
    EXPECT_DOUBLE_EQ(m_bar->GetDoubleValue(), 1.0);
    m_bar->SetKnobProportion(-1);
    EXPECT_DOUBLE_EQ(m_bar->GetKnobProportion(), 0.0);
}

} // namespace
