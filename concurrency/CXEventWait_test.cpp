/*
 * Exercises the polling waits with references that are empty, die, or are signalled from a second
 * thread. The waits have no time-out, so a broken one shows up as a hanging test rather than a
 * failed expectation. The helper threads are joined before the events they touch go out of scope.
 */
#include "concurrency/CXEventWait.h"

#include "concurrency/CXThread.h"
#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(CXEventWait, EmptyOrDeadReferenceReturnsAtOnce)
{
    CXEventWait::WaitOnEvent(CXGenericEventRef());

    auto event = std::make_unique<CXGenericEventFalse>();
    CXGenericEventRef reference(*event);
    event.reset();
    CXEventWait::WaitOnEvent(reference);

    // Index 0 is alive and unsignalled, so the answer 1 shows that the dead reference ended the
    // wait.
    std::vector<CXGenericEventRef> events{CXGenericEventFalse::Get(), reference};
    EXPECT_EQ(1u, CXEventWait::WaitOnAnyEvent(events));
}

TEST(CXEventWait, EventDyingDuringTheWaitEndsIt)
{
    auto* event = new CXGenericEventFalse;
    CXGenericEventRef reference(*event);
    std::atomic<bool> waiting{false};
    std::thread killer([&] {
        // Holds the delete back until the main thread is about to wait. It may still land just
        // before the first poll, and the wait has to end either way.
        while (!waiting.load())
            std::this_thread::yield();
        delete event;
    });
    waiting = true;
    CXEventWait::WaitOnEvent(reference);
    killer.join();
    EXPECT_TRUE(reference.IsEmpty());
}

TEST(CXEventWait, SignalFromAnotherThreadEndsTheWait)
{
    CXGenericEventBool event(false);
    CXGenericEventRef reference(event);
    // The set may come before or during the wait; the event stays true, so both orders pass.
    std::thread setter([&] { event.Set(true); });
    CXEventWait::WaitOnEvent(reference);
    setter.join();
    EXPECT_TRUE(reference.IsSignalled());
}

TEST(CXEventWait, AnyAnswersTheFirstSignalledInOrder)
{
    CXGenericEventBool first(false), second(false), third(false);
    std::vector<CXGenericEventRef> events{CXGenericEventRef(first), CXGenericEventRef(second),
                                          CXGenericEventRef(third)};
    // Both later ones signalled: the lower index wins.
    third.Set(true);
    second.Set(true);
    EXPECT_EQ(1u, CXEventWait::WaitOnAnyEvent(events));

    // Both are cleared again, since index 1 would otherwise win at once; now only the setter
    // thread can produce the answer 2.
    second.Set(false);
    third.Set(false);
    std::thread setter([&] { third.Set(true); });
    EXPECT_EQ(2u, CXEventWait::WaitOnAnyEvent(events));
    setter.join();
}

TEST(CXEventWait, EmptyListIsReported)
{
    CXDebugCapture capture;
    EXPECT_EQ(static_cast<unsigned long>(-1), CXEventWait::WaitOnAnyEvent({}));
    EXPECT_TRUE(capture.HasBreak("CXEventWait::WaitOnAnyEvent>"));
}

} // namespace
