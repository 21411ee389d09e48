// The animation, driven by a hand-set clock and a task host of its own: the immediate and the timed
// settings, the easing curves, retargeting mid-way and leaving the host at rest.
#include "widgets/UIAnimation.h"

#include "concurrency/CXMainTickForTesting.h"
#include "platform/qt/CageClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Time moves only through Pass, so each step the animation sees is exactly the milliseconds given
// there.
class AnimationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CXMainTickForTesting::EnsureStarted();
        // The clock reads a member of this fixture, so TearDown has to unhook it before the
        // fixture goes away.
        CageClock::SetClockForTesting([this] { return m_now; });
        m_animation = std::make_unique<UIAnimation>();
        m_animation->SetTaskHost(&m_host);
        // Records x at each call, whichever name changed, so m_calls shows both how often the
        // function ran and what Get answered inside it.
        m_animation->SetApplicationFunction([this] { m_calls.push_back(m_animation->Get("x")); });
    }
    void TearDown() override
    {
        m_animation.reset();
        CageClock::SetClockForTesting(nullptr);
    }
    // Moves the clock on and runs one pass of the host.
    void Pass(int64_t milliseconds)
    {
        m_now += milliseconds;
        m_host.IdleTasks();
    }
    bool Running() const { return m_host.ContainsTask(m_animation.get()); }

    int64_t m_now = 100000;
    // Declared before the animation, so it is destroyed after it and the animation never outlives
    // its host.
    CXTaskHost m_host;
    std::unique_ptr<UIAnimation> m_animation;
    std::vector<double> m_calls;
};

TEST_F(AnimationTest, ImmediateSetCallsOnlyOnAChangeAndZeroRemovesTheName)
{
    m_animation->Set("x", 10.0);
    EXPECT_EQ(m_calls, std::vector<double>{10.0});
    // Old and new value are equal, so the count stays at one.
    m_animation->Set("x", 10.0);
    EXPECT_EQ(m_calls.size(), 1u);
    m_animation->Set("x", 0.0);
    EXPECT_EQ(m_calls, (std::vector<double>{10.0, 0.0}));
    EXPECT_FALSE(m_animation->HasValue("x"));
    EXPECT_EQ(m_animation->Get("never"), 0.0);
    EXPECT_FALSE(Running()) << "the immediate Set does not start the task";
    m_animation->Set("x", 3.0, UIAnimation::kTransitionLinear, 0.0);
    EXPECT_EQ(m_animation->Get("x"), 3.0) << "a duration of 0 is the immediate Set";
    EXPECT_FALSE(Running());
}

TEST_F(AnimationTest, LinearStepsReachTheTargetOnTheStepThatEndsTheDurationThenLeaveTheHost)
{
    m_animation->Set("x", 10.0, UIAnimation::kTransitionLinear, 1.0);
    EXPECT_TRUE(m_calls.empty()) << "the first advance calls, not the Set";
    for (int i = 0; i < 4; ++i)
        Pass(250);
    // Steps of 0.25 s over 1 s give a quarter of 10 each. The fourth brings the elapsed time to
    // the full duration and puts the constant 10 in place, but still reports unsettled.
    EXPECT_EQ(m_calls, (std::vector<double>{2.5, 5.0, 7.5, 10.0}));
    EXPECT_TRUE(Running());
    Pass(250);
    EXPECT_FALSE(Running()) << "everything settled on the fifth pass";
    EXPECT_EQ(m_calls.size(), 4u) << "the settling pass calls nothing";
    EXPECT_EQ(m_animation->Get("x"), 10.0);
}

TEST_F(AnimationTest, APassInTheSameMillisecondDoesNothing)
{
    m_animation->Set("x", 10.0, UIAnimation::kTransitionLinear, 1.0);
    // The clock has not moved since the Set stored its time, so Idle returns before it touches the
    // values.
    Pass(0);
    EXPECT_TRUE(m_calls.empty());
    EXPECT_EQ(m_animation->Get("x"), 0.0);
}

TEST_F(AnimationTest, TheCurveIsAHalfAtHalfTimeAndAboutASeventhAtAQuarter)
{
    EXPECT_EQ(UIAnimation::CurvedInterpolationFunction(0.5), 0.5);
    EXPECT_NEAR(UIAnimation::CurvedInterpolationFunction(0.25), 0.1464, 1e-4);
    m_animation->Set("x", 10.0, UIAnimation::kTransitionCurved, 1.0);
    Pass(250);
    Pass(250);
    ASSERT_EQ(m_calls.size(), 2u);
    EXPECT_NEAR(m_calls[0], 1.464, 1e-3);
    EXPECT_NEAR(m_calls[1], 5.0, 1e-6);
}

// Follows a nested transition: the first one is the "from" side of the second and keeps its own
// elapsed time.
TEST_F(AnimationTest, ARetargetStartsFromWhereTheRunningTransitionIs)
{
    m_animation->Set("x", 10.0, UIAnimation::kTransitionLinear, 1.0);
    Pass(500);
    m_animation->Set("x", 20.0, UIAnimation::kTransitionLinear, 1.0);
    EXPECT_EQ(m_animation->Get("x"), 5.0) << "not back at 0";
    Pass(250);
    // The first transition moved on to 7.5 underneath; a quarter of the way from there to 20.
    EXPECT_DOUBLE_EQ(m_calls.back(), 7.5 + 0.25 * 12.5);
    // The inner transition ends here and becomes a constant 10 inside the outer one, so x is 10 +
    // 0.5 * 10 = 15. The next passes give 17.5 and then 20.
    Pass(250);
    Pass(250);
    Pass(250);
    EXPECT_EQ(m_calls.back(), 20.0);
    Pass(250);
    EXPECT_FALSE(Running());
}

// Both transitions end on the 500 ms pass, leaving constants 0 and 1. The next pass settles both,
// but only a settled 0 is erased, so y stays in the map although the task has left.
TEST_F(AnimationTest, ATransitionToZeroRemovesTheNameOnThePassAfterItEnds)
{
    m_animation->Set("x", 4.0);
    m_animation->Set("y", 1.0, UIAnimation::kTransitionLinear, 0.5);
    m_animation->Set("x", 0.0, UIAnimation::kTransitionLinear, 0.5);
    Pass(500);
    EXPECT_TRUE(m_animation->HasValue("x"));
    EXPECT_EQ(m_animation->Get("x"), 0.0);
    Pass(10);
    EXPECT_FALSE(m_animation->HasValue("x"));
    EXPECT_TRUE(m_animation->HasValue("y"));
    EXPECT_FALSE(Running());
}

TEST_F(AnimationTest, AnEmptiedAnimationLeavesTheHostAndDestructionLeavesItToo)
{
    m_animation->Set("x", 10.0, UIAnimation::kTransitionLinear, 1.0);
    Pass(100);
    // The immediate Set empties the map but leaves the task in its host; the next pass finds no
    // values and removes it.
    m_animation->Set("x", 0.0);
    Pass(100);
    EXPECT_FALSE(Running());
    m_animation->Set("x", 10.0, UIAnimation::kTransitionLinear, 1.0);
    Pass(100);
    EXPECT_TRUE(Running());
    m_animation.reset();
    EXPECT_EQ(m_host.GetActiveTaskCount(), 0u);
    // One more pass after the destruction: the host must no longer reach the destroyed animation.
    m_host.IdleTasks();
}

} // namespace
