/*
 * Checks the event's sticky flag, its blocking and timed waits, its view through a generic
 * reference, and the marker report after destruction. Threads are used where a wait must really
 * block or race with a set. The expectations are chosen to hold however slowly those threads are
 * scheduled.
 */
#include "concurrency/CXEvent.h"

#include "concurrency/CXTestSupport.h"
#include "foundation/CXDebugCapture.h"
#include "foundation/CXSanitizers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

namespace {

// Gives a deadline that has already passed, in the wall-clock form the timed wait expects.
CXTimeVal SecondsAgo(unsigned int seconds)
{
    CXTimeVal now;
    CXTime::GetCurrentTime(&now);
    return now - CXTimeVal(seconds, 0);
}

} // namespace

TEST(CXEventTest, SetEventStaysSetForEveryWaiter)
{
    CXEvent event;
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.IsSignalled());
    event.SetEvent();
    event.WaitOnEvent();
    // A second wait on the same thread would hang here if the first had consumed the signal.
    event.WaitOnEvent();
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(event.IsSignalled());
}

TEST(CXEventTest, ClearedEventHoldsWaitersUntilTheNextSetReleasesAllOfThem)
{
    CXEvent event;
    event.SetEvent();
    event.ClearEvent();
    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            event.WaitOnEvent();
            ++passed;
        });
    // Gives the waiters a chance to reach the wait. One that starts late still passes after the
    // set below, because the event stays set, so slow scheduling cannot fail the test.
    LetOthersRun();
    EXPECT_EQ(passed.load(), 0);
    event.SetEvent();
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(passed.load(), 3);
    EXPECT_TRUE(event.IsSet());
}

TEST(CXEventTest, TimedWaitWithAPastDeadlineAnswersAtOnce)
{
    CXEvent event;
    EXPECT_FALSE(event.WaitOnEvent(SecondsAgo(5)));
    EXPECT_FALSE(event.WaitOnEvent(CXTimeVal()));
    event.SetEvent();
    // The flag is tested before the deadline, so a set event answers true even when the time is
    // long past.
    EXPECT_TRUE(event.WaitOnEvent(SecondsAgo(5)));
}

TEST(CXEventTest, TimedWaitSeesASetFromAnotherThread)
{
    CXEvent event;
    std::thread setter([&] { event.SetEvent(); });
    // Loops the way the worker pool does, so a slow setter does not fail the test.
    bool set = false;
    // At most 600 waits of 100 ms, about a minute, before the test gives up.
    for (int i = 0; i < 600 && !set; ++i)
        set = event.WaitOnEvent(CXTimeVal::FromNow(100));
    setter.join();
    EXPECT_TRUE(set);
}

TEST(CXEventTest, ReferenceReadsSignalledAfterTheEventDies)
{
    CXGenericEventRef ref;
    {
        CXEvent event;
        ref = CXGenericEventRef(event);
        EXPECT_FALSE(ref.IsSignalled());
        EXPECT_FALSE(ref.HasSignalledSince(CXGenericEventTimestamp::GetCurrentTimestamp()));
        event.SetEvent();
        EXPECT_TRUE(ref.IsSignalled());
        event.ClearEvent();
        EXPECT_FALSE(ref.IsSignalled());
    }
    // The event was destroyed at the end of the block, and its destructor detached the reference,
    // which now reads as signalled although the event was clear when it died.
    EXPECT_TRUE(ref.IsEmpty());
    EXPECT_TRUE(ref.IsSignalled());
    EXPECT_TRUE(ref.HasSignalledSince(CXGenericEventTimestamp::GetCurrentTimestamp()));
}

TEST(CXEventTest, UseAfterDestructionIsReportedWithTheMarkerFound)
{
#if KOLM_UNDEFINED_SANITIZER
    // The undefined-behaviour sanitizer checks dynamic types and stops at the stale call itself.
    GTEST_SKIP() << "calls into a destroyed object on purpose";
#endif
    CXDebugCapture capture;
    // The storage outlives the object, so the marker can still be read after the explicit
    // destructor call.
    alignas(CXEvent) unsigned char storage[sizeof(CXEvent)];
    CXEvent* event = new (storage) CXEvent;
    event->SetEvent();
    event->~CXEvent();
    // Destroying a valid event reports nothing, so the break found below comes from the stale
    // wait.
    EXPECT_TRUE(capture.Breaks().empty());
    // Set: the fast path answers without touching the destroyed platform objects.
    event->WaitOnEvent();
    // The report starts with "~CXEvent>" although WaitOnEvent was called, because every operation
    // shares the text in CheckMarker.
    EXPECT_TRUE(capture.HasBreak("~CXEvent> not a valid CXEvent: 0xdeadbeef"));
}
