/*
 * Feeds press, move and release events with chosen times and points to a recogniser and compares
 * the callbacks that fire with an expected list. Time comes from a fixture variable that stands in
 * for the input clock, so no test waits. Each callback appends its name and the current fake time
 * as text, which lets one comparison check kind, order, count and moment together. Held-back
 * clicks need the thread's task host, so the fixture finds or makes one and the tests run its idle
 * pass by hand.
 */
#include "ui/CXGestureRecognizer.h"

#include "platform/qt/CageClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class CXGestureRecognizerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CXTaskHost::HasCurrentThreadTaskHost()) {
            CXTaskHost::InitCurrentThreadTaskHost();
            m_madeHost = true;
        }
        m_host = CXTaskHost::GetCurrentThreadTaskHost();
        CageClock::SetClockForTesting([this] { return m_now; });
        m_recognizer.m_clickCallback = [this] { m_events.push_back("click@" + std::to_string(m_now)); };
    }
    void TearDown() override
    {
        // The recogniser member outlives this function, so it leaves the host here, before the
        // host may be killed. The clock is then put back because the installed lambda reads this
        // fixture's time.
        m_recognizer.RecognizerCancel();
        CageClock::SetClockForTesting(nullptr);
        // A host that existed before the test is left for whoever made it.
        if (m_madeHost)
            CXTaskHost::KillCurrentThreadTaskHost();
    }

    // Setting this callback is what makes the recogniser hold a click back; without it the release
    // itself delivers the click.
    void WantDoubleClicks()
    {
        m_recognizer.m_doubleClickCallback = [this] { m_events.push_back("double@" + std::to_string(m_now)); };
    }
    void Track(int64_t at, int x, int y, UICCTrackingEventKind kind)
    {
        m_now = at;
        m_recognizer.RecognizerTrack(Vector2i(x, y), KeyboardModifiers(), kind);
    }
    void IdleAt(int64_t at)
    {
        m_now = at;
        m_host->IdleTasks();
    }

    int64_t m_now = 0;  // a monotonic clock may well read 0
    CXTaskHost* m_host = nullptr;
    bool m_madeHost = false;
    CXGestureRecognizer m_recognizer;
    std::vector<std::string> m_events;
};

using Events = std::vector<std::string>;

// The press is at the origin at time 0, so the release fields are also the offset and the elapsed
// time.
struct ReleaseCase {
    const char* name;
    int releaseX;
    int releaseY;
    int64_t releaseAt;
    bool click;
};

class CXGestureReleaseTest : public CXGestureRecognizerTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(CXGestureReleaseTest, ClickByDistanceAndTime)
{
    const ReleaseCase& c = GetParam();
    Track(0, 0, 0, kTrackPress);
    Track(c.releaseAt, c.releaseX, c.releaseY, kTrackRelease);
    EXPECT_EQ(m_events, c.click ? Events{"click@" + std::to_string(c.releaseAt)} : Events{});
    EXPECT_FALSE(m_recognizer.IsClickPending());
}

// The two limits differ at their edges: an estimate of exactly 9 is already too far, while exactly
// 500 ms still clicks and 501 does not.
INSTANTIATE_TEST_SUITE_P(
    Releases, CXGestureReleaseTest,
    ::testing::Values(ReleaseCase{"SamePointAtOnce", 0, 0, 0, true},
                      ReleaseCase{"Estimate8SmallSide", 8, 2, 100, true},  // 8 + ((2 * 6310) >> 15) = 8
                      ReleaseCase{"Estimate7", 8, 3, 100, true},           // second formula gives 7
                      ReleaseCase{"Estimate9IsTooFar", 9, 0, 100, false},
                      ReleaseCase{"DiagonalEstimate8", 7, 7, 100, true},
                      ReleaseCase{"NegativeOffsets", -8, -2, 100, true},
                      ReleaseCase{"Exactly500ms", 0, 0, 500, true}, ReleaseCase{"After501ms", 0, 0, 501, false},
                      ReleaseCase{"After600ms", 0, 0, 600, false}),
    [](const ::testing::TestParamInfo<ReleaseCase>& info) { return std::string(info.param.name); });

// Delivering at the release also clears the pending time, so neither the later far move nor the
// idle pass finds a click to repeat.
TEST_F(CXGestureRecognizerTest, ClickAtOnceWithoutDoubleClickCallbackAndNoSecondClick)
{
    Track(1000, 10, 10, kTrackPress);
    Track(1200, 14, 14, kTrackRelease);  // estimate 5
    Track(1300, 34, 14, kTrackMove);
    IdleAt(2000);
    EXPECT_EQ(m_events, (Events{"click@1200"}));
    EXPECT_FALSE(m_recognizer.IsClickPending());
}

TEST_F(CXGestureRecognizerTest, ReleaseWithoutPressMakesNoClick)
{
    Track(100, 0, 0, kTrackRelease);
    Track(200, 0, 0, kTrackDrag);
    Track(300, 0, 0, kTrackHeld);
    EXPECT_TRUE(m_events.empty());
}

// The repeated press leaves the host and clears the press time. Had it kept 400 as the press time,
// the release at 450 would become pending and the pass at 1000 would add a click.
TEST_F(CXGestureRecognizerTest, RepeatedPressGivesTheDoubleClickAndDropsTheClick)
{
    WantDoubleClicks();
    Track(0, 5, 5, kTrackPress);
    Track(100, 5, 5, kTrackRelease);
    EXPECT_TRUE(m_recognizer.IsClickPending());
    Track(400, 5, 5, kTrackPressRepeated);
    Track(450, 5, 5, kTrackRelease);  // the repeated press's release is no click
    IdleAt(1000);
    IdleAt(2000);
    EXPECT_EQ(m_events, (Events{"double@400"}));
}

// The wait ends strictly after 100 + 500 = 600, so the pass at 600 delivers nothing and the one at
// 601 does.
TEST_F(CXGestureRecognizerTest, PendingClickArrivesOnTheFirstIdlePassAfterTheWait)
{
    WantDoubleClicks();
    Track(0, 5, 5, kTrackPress);
    Track(100, 5, 5, kTrackRelease);
    IdleAt(300);
    IdleAt(600);  // 500 ms after the release: not yet later
    EXPECT_TRUE(m_events.empty());
    IdleAt(601);
    IdleAt(700);
    EXPECT_EQ(m_events, (Events{"click@601"}));
    EXPECT_FALSE(m_recognizer.IsClickPending());
}

TEST_F(CXGestureRecognizerTest, MovingAwayDeliversThePendingClickEarly)
{
    WantDoubleClicks();
    Track(0, 5, 5, kTrackPress);
    Track(100, 5, 5, kTrackRelease);
    Track(150, 10, 5, kTrackMove);  // 5 away: still pending
    EXPECT_TRUE(m_events.empty());
    // Distance is measured from the press at x = 5, so this move is 20 away and ends the wait.
    Track(200, 25, 5, kTrackMove);
    IdleAt(1000);
    EXPECT_EQ(m_events, (Events{"click@200"}));
}

TEST_F(CXGestureRecognizerTest, CancelsForgetThePendingClick)
{
    WantDoubleClicks();
    Track(0, 0, 0, kTrackPress);
    Track(10, 0, 0, kTrackRelease);
    m_recognizer.RecognizerCancelDelayed();
    IdleAt(1000);

    Track(2000, 0, 0, kTrackPress);
    m_recognizer.RecognizerCancelDelayed();  // nothing pending: the press stays
    Track(2010, 0, 0, kTrackRelease);
    Track(2020, 0, 0, kTrackCancel);
    IdleAt(3000);

    Track(4000, 0, 0, kTrackPress);
    Track(4010, 0, 0, kTrackRelease);
    m_recognizer.RecognizerCancel();
    IdleAt(5000);
    EXPECT_TRUE(m_events.empty());
}

TEST_F(CXGestureRecognizerTest, SecondReleaseWhilePendingNeitherReportsNorClicksTwice)
{
    WantDoubleClicks();
    Track(0, 0, 0, kTrackPress);
    Track(10, 0, 0, kTrackRelease);
    // The press time is still 0, so this release counts too and moves the pending time from 10 to
    // 20; delivery is then due after 520, not 510.
    Track(20, 1, 0, kTrackRelease);  // near: the wait starts again, no second host entry
    IdleAt(521);
    EXPECT_EQ(m_events, (Events{"click@521"}));

    m_events.clear();
    Track(1000, 0, 0, kTrackPress);
    Track(1010, 0, 0, kTrackRelease);
    Track(1020, 50, 0, kTrackRelease);  // far: the click is forgotten
    // This pass finds no pending time and only takes the recogniser out of the host.
    IdleAt(1100);
    IdleAt(2000);
    EXPECT_TRUE(m_events.empty());
}

// The click callback deletes its own recogniser during the idle pass. That works because the
// recogniser has already left the host and runs a copy of the callback, so nothing of the deleted
// object is used afterwards.
TEST_F(CXGestureRecognizerTest, CallbackMayDestroyTheRecognizer)
{
    auto owned = std::make_unique<CXGestureRecognizer>();
    int clicks = 0;
    owned->m_doubleClickCallback = [] {};
    owned->m_clickCallback = [&] {
        ++clicks;
        owned.reset();
    };
    m_now = 0;
    owned->RecognizerTrack(Vector2i(0, 0), KeyboardModifiers(), kTrackPress);
    owned->RecognizerTrack(Vector2i(0, 0), KeyboardModifiers(), kTrackRelease);
    IdleAt(600);
    IdleAt(700);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(owned, nullptr);
}

}  // namespace
