/*
 * Drives CXFiber from both sides: each test body plays the owner and its lambda plays the fiber's
 * code, sharing local variables captured by reference. Because one side runs at a time, plain
 * variables are enough, and the checks after the constructor, Update() or Stop() see what the
 * fiber did up to its last hand-over. The variables the lambdas write are declared before the
 * fiber, since its destructor may still run the function to its end. Misuse is looked up by
 * message text in a CXDebugCapture made before the calls that report.
 */
#include "concurrency/CXFiber.h"

#include "concurrency/CXThread.h"
#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(CXFiberTest, SlicesPassBackAndForthUntilTheFunctionReturns)
{
    std::vector<std::string> log;
    CXFiber fiber([&] {
        log.push_back("a");
        EXPECT_TRUE(CXFiber::Sleep());
        log.push_back("b");
        EXPECT_TRUE(CXFiber::Sleep());
        log.push_back("c");
    });
    // The constructor ran the first slice.
    EXPECT_EQ(log, std::vector<std::string>{"a"});
    EXPECT_TRUE(fiber.IsRunning());
    fiber.Update();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
    fiber.Update();
    // The second Update() resumes after the last Sleep() and runs off the end of the lambda, so
    // IsRunning() turns false in the same slice that logs "c".
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(fiber.IsRunning());
    // Slices given after the function has returned must do nothing; the log stays at three
    // entries.
    fiber.Update();
    fiber.Update();
    EXPECT_EQ(log.size(), 3u);
}

TEST(CXFiberTest, StopCancelsNewestFirstAndRunsTheFunctionToItsEnd)
{
    std::vector<std::string> log;
    // Starts as true, so the check below passes only if Sleep() really answered false.
    bool sleptDuringStop = true;
    auto fiber = std::make_unique<CXFiber>([&] {
        CXFiber::PushCancellationFunction([&] { log.push_back("cancel-1"); });
        CXFiber::PushCancellationFunction([&] { log.push_back("cancel-2"); });
        while (!CXFiber::GetCurrentFiber()->WantToExit())
            CXFiber::Sleep();
        // Asked to stop: a sleep returns at once instead of handing over.
        sleptDuringStop = CXFiber::Sleep();
        log.push_back("end");
    });
    fiber->Update();
    EXPECT_TRUE(fiber->IsRunning());
    EXPECT_FALSE(fiber->WantToExit());
    // The cancellation functions run before the fiber resumes, which puts "end" last. The resumed
    // loop then sees WantToExit() and leaves.
    fiber->Stop();
    EXPECT_EQ(log, (std::vector<std::string>{"cancel-2", "cancel-1", "end"}));
    EXPECT_FALSE(sleptDuringStop);
    EXPECT_FALSE(fiber->IsRunning());
    EXPECT_TRUE(fiber->WantToExit());
    // Neither a second Stop() nor the destructor may call the cancellation functions again.
    fiber->Stop();
    fiber.reset();
    EXPECT_EQ(log.size(), 3u);
}

TEST(CXFiberTest, StaticsOutsideAFiberBehaveAsOnAnOrdinaryThread)
{
    EXPECT_EQ(CXFiber::GetCurrentFiber(), nullptr);
    EXPECT_EQ(CXFiber::GetEffectiveThreadID(), CXThread::GetCurrentThreadID());
    EXPECT_FALSE(CXFiber::ShouldCurrentFiberSleep());
    CXDebugCapture capture;
    EXPECT_FALSE(CXFiber::Sleep());
    EXPECT_TRUE(capture.HasBreak("CXFiber::Sleep> called from non-fiber"));
    CXFiber::SetShouldCurrentFiberSuppressSleep(true);
    CXFiber::SetShouldCurrentFiberSuppressSleep(false);
    CXFiber::PushCancellationFunction([] {});
    EXPECT_TRUE(capture.HasBreak("CXFiber::PushCancellationFunction> current thread is not a CXFiber"));
    CXFiber::PopCancellationFunction();
    EXPECT_TRUE(capture.HasBreak("CXFiber::PopCancellationFunction> current thread is not a CXFiber"));
    // Set before the wait: outside a fiber WaitOnEvent blocks the thread, and nobody else here
    // would set the event.
    CXEvent set;
    set.SetEvent();
    CXFiber::WaitOnEvent(set);
}

TEST(CXFiberTest, StaticsInsideAFiber)
{
    CXFiber* seen = nullptr;
    unsigned long effective = 0;
    bool shouldSleep = false, suppressed = true, afterBalance = false;
    CXDebugCapture capture;
    CXFiber fiber([&] {
        seen = CXFiber::GetCurrentFiber();
        effective = CXFiber::GetEffectiveThreadID();
        shouldSleep = CXFiber::ShouldCurrentFiberSleep();
        // The suppression count goes 1, 2, 1, so sleeping is still suppressed when it is queried;
        // the next release brings it to 0.
        CXFiber::SetShouldCurrentFiberSuppressSleep(true);
        CXFiber::SetShouldCurrentFiberSuppressSleep(true);
        CXFiber::SetShouldCurrentFiberSuppressSleep(false);
        suppressed = !CXFiber::ShouldCurrentFiberSleep();
        CXFiber::SetShouldCurrentFiberSuppressSleep(false);
        afterBalance = CXFiber::ShouldCurrentFiberSleep();
        // One release too many: the count is already 0, so this is reported as an underflow.
        CXFiber::SetShouldCurrentFiberSuppressSleep(false);
        CXFiber::PopCancellationFunction();
        // A set event is passed at once, without handing control back.
        CXEvent set;
        set.SetEvent();
        CXFiber::WaitOnEvent(set);
    });
    // Nothing in the lambda hands control back, so the constructor has already run it to its end.
    EXPECT_EQ(seen, &fiber);
    EXPECT_EQ(effective, CXThread::GetCurrentThreadID());
    EXPECT_TRUE(shouldSleep);
    EXPECT_TRUE(suppressed);
    EXPECT_TRUE(afterBalance);
    EXPECT_TRUE(capture.HasBreak("CXFiber::SetShouldCurrentFiberSuppressSleep> underflow"));
    EXPECT_TRUE(capture.HasBreak("CXFiber::PopCancellationFunction> cancellation stack is empty"));
    EXPECT_FALSE(fiber.IsRunning());
    EXPECT_EQ(CXFiber::GetCurrentFiber(), nullptr);
}

TEST(CXFiberTest, WaitOnEventLetsTheOwnerRunUntilTheEventIsSet)
{
    CXEvent event;
    int slices = 0;
    CXFiber fiber([&] {
        ++slices;
        CXFiber::WaitOnEvent(event);
        ++slices;
    });
    EXPECT_EQ(slices, 1);
    fiber.Update();
    fiber.Update();
    EXPECT_EQ(slices, 1) << "no slice while the event is clear";
    EXPECT_TRUE(fiber.IsRunning());
    // Joining before the next Update() makes certain that the event is set when the owner offers
    // the slice.
    std::thread setter([&] { event.SetEvent(); });
    setter.join();
    fiber.Update();
    EXPECT_EQ(slices, 2);
    EXPECT_FALSE(fiber.IsRunning());
}

TEST(CXFiberTest, StopWaitsForAnEventThatTheCancellationSets)
{
    CXEvent event;
    bool finished = false;
    CXFiber fiber([&] {
        // Nothing else sets this event, so the wait can end only through the cancellation
        // function.
        CXFiber::PushCancellationFunction([&] { event.SetEvent(); });
        CXFiber::WaitOnEvent(event);
        CXFiber::PopCancellationFunction();
        finished = true;
    });
    // Stop() must call the cancellation function before it waits for the fiber to finish; in the
    // other order it would not return.
    fiber.Stop();
    EXPECT_TRUE(finished);
}

TEST(CXFiberTest, PushingACancellationWhileStoppingCallsItAtOnce)
{
    int called = 0;
    CXFiber fiber([&] {
        // The first slice ends here with nothing pushed, so Stop() finds no function to call and
        // the push below comes after the request.
        CXFiber::Sleep();
        CXFiber::PushCancellationFunction([&] { ++called; });
        EXPECT_EQ(called, 1);
    });
    fiber.Stop();
    EXPECT_EQ(called, 1) << "Stop calls the functions that were on the stack when it began";
}

TEST(CXFiberTest, CallsFromAnotherThreadAreReportedAndRefused)
{
    int slices = 0;
    CXFiber fiber([&] {
        for (;;) {
            ++slices;
            if (!CXFiber::Sleep())
                return;
        }
    });
    CXDebugCapture capture;
    std::thread other([&] {
        fiber.Update();
        (void)fiber.IsRunning();
        fiber.Stopping();
        (void)fiber.WantToExit();
        fiber.Stop();
    });
    // The join makes the other thread's work complete and visible before the results are read.
    other.join();
    // The one slice is the constructor's; the refused Update() added none.
    EXPECT_EQ(slices, 1);
    EXPECT_TRUE(capture.HasBreak("CXFiber::Update> called on thread other than owner"));
    EXPECT_TRUE(capture.HasBreak("CXFiber::IsRunning> called on thread other than owner or fiber"));
    EXPECT_TRUE(capture.HasBreak("CXFiber::Stopping> called on thread other than owner or fiber"));
    EXPECT_TRUE(capture.HasBreak("CXFiber::WantToExit> called on thread other than owner or fiber"));
    EXPECT_TRUE(capture.HasBreak("CXFiber::Stop> called on thread other than owner"));
    // The refused Stopping() and Stop() must leave no stop request behind, or the owner's own
    // Stop() below would prove nothing.
    EXPECT_FALSE(fiber.WantToExit());
    fiber.Stop();
    EXPECT_FALSE(fiber.IsRunning());
}

TEST(CXFiberTest, StoppingAsksWithoutWaiting)
{
    int slices = 0;
    CXFiber fiber([&] {
        while (!CXFiber::GetCurrentFiber()->WantToExit()) {
            ++slices;
            CXFiber::Sleep();
        }
    });
    // Sets the request while the fiber is still parked in Sleep(), so it counts as running until
    // the next slice lets the loop see WantToExit() and end.
    fiber.Stopping();
    EXPECT_TRUE(fiber.WantToExit());
    EXPECT_TRUE(fiber.IsRunning());
    fiber.Update();
    EXPECT_FALSE(fiber.IsRunning());
    EXPECT_EQ(slices, 1);
}

TEST(CXFiberTest, UnbalancedSuppressionIsReportedAtDestruction)
{
    CXDebugCapture capture;
    {
        // The function returns with the count still at 1. The report comes from the destructor, so
        // the inner block ends the fiber while the capture still lives.
        CXFiber fiber([] { CXFiber::SetShouldCurrentFiberSuppressSleep(true); });
    }
    EXPECT_TRUE(capture.HasBreak("~CXFiber> SetShouldCurrentFiberSuppressSleep() calls unbalanced"));
}

TEST(CXFiberTest, CapturesAreReleasedWhenTheFunctionReturns)
{
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> watch = token;
    // The move leaves the fiber's function as the sole owner of the integer, so the weak pointer
    // shows when that function object is destroyed.
    CXFiber fiber([token = std::move(token)] { CXFiber::Sleep(); });
    EXPECT_FALSE(watch.expired());
    // The fiber object itself is still alive afterwards, so the expiry is tied to the function's
    // return and not to the destructor.
    fiber.Update();
    EXPECT_TRUE(watch.expired());
}

TEST(CXFiberTest, FibersOnOtherThreadsAndNestedFibers)
{
    std::thread owner([] {
        // Updating and destroying a fiber from inside another fiber is reported and goes on.
        CXDebugCapture capture;
        std::vector<std::string> log;
        unsigned long self = CXThread::GetCurrentThreadID();
        CXFiber outer([&] {
            // The inner fiber's first slice runs inside this constructor, which is why "inner-1"
            // is logged before "outer-1".
            CXFiber inner([&] {
                log.push_back("inner-1");
                EXPECT_EQ(CXFiber::GetEffectiveThreadID(), self);
                CXFiber::Sleep();
                log.push_back("inner-2");
            });
            log.push_back("outer-1");
            CXFiber::Sleep();
            // Reported, yet the slice is still given: "inner-2" comes before "outer-2", and the
            // current fiber is then the outer one again, not null.
            inner.Update();
            EXPECT_TRUE(capture.HasBreak("CXFiber::Update> called on a fiber"));
            EXPECT_EQ(CXFiber::GetCurrentFiber(), &outer);
            log.push_back("outer-2");
        });
        outer.Update();
        EXPECT_EQ(log, (std::vector<std::string>{"inner-1", "outer-1", "inner-2", "outer-2"}));
        EXPECT_FALSE(outer.IsRunning());
    });
    owner.join();
}

TEST(CXFiberTest, DeepStackUseInsideTheFiber)
{
    // A few hundred kilobytes of stack, well inside the fiber's stack size.
    int result = 0;
    CXFiber fiber([&] {
        // Takes 256 KiB of the 1 MiB stack; volatile keeps the compiler from dropping the writes,
        // which land 4096 bytes apart, 64 in all.
        volatile char buffer[256 * 1024];
        for (size_t i = 0; i < sizeof(buffer); i += 4096)
            buffer[i] = static_cast<char>(i);
        result = buffer[4096];
    });
    EXPECT_FALSE(fiber.IsRunning());
    (void)result;
}

} // namespace
