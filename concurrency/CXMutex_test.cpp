/*
 * Exercises the blocking locks and the recursion guard, both in correct use and in deliberate
 * misuse. Misuse is observed through a CXDebugCapture that the test creates first and searches for
 * the expected report text. Tests call Clear between steps so that an earlier report cannot
 * satisfy a later check. Where another thread's view matters, a short-lived std::thread makes the
 * call and is joined before its result is read, so the plain local variables need no lock of their
 * own.
 */
#include "concurrency/CXMutex.h"

#include "concurrency/CXTestSupport.h"
#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>

namespace {

// Storage for a lock that a test destroys by hand, so that it can look at it afterwards the way a
// use after destruction would.
template <typename T>
class ManualLock {
public:
    // Placement new builds the lock inside the array, so no destructor runs when a ManualLock goes
    // out of scope. The lock's destructor runs only through Destroy.
    ManualLock() { new (m_storage) T; }
    // std::launder is needed to get from the address of the byte array to the object that
    // placement new created there.
    T& Get() { return *std::launder(reinterpret_cast<T*>(m_storage)); }
    // Ends the lock's lifetime but frees nothing: the bytes belong to the ManualLock and last as
    // long as it does.
    void Destroy() { Get().~T(); }

private:
    // A plain unsigned char array may start at any address, so alignas(T) is what makes it fit for
    // a T.
    alignas(T) unsigned char m_storage[sizeof(T)];
};

} // namespace

// ---------------------------------------------------------------------------------------------
// CXMutex

TEST(CXMutexTest, ExcludesOtherThreadsUntilUnlocked)
{
    CXMutex mutex;
    mutex.LockMutex();
    EXPECT_EQ(mutex.GetOwnerThreadID(), CXLockCurrentThreadID());
    // Starts as true so that the expected false can only come from the other thread's attempt.
    bool tried = true;
    std::thread([&] { tried = mutex.TryAndLockMutex(); }).join();
    EXPECT_FALSE(tried);
    mutex.UnlockMutex();
    EXPECT_EQ(mutex.GetOwnerThreadID(), kCXNoThreadID);
    std::thread([&] {
        tried = mutex.TryAndLockMutex();
        // The thread that took the mutex must also give it back, because unlocking from the main
        // thread would be a foreign unlock.
        if (tried)
            mutex.UnlockMutex();
    }).join();
    EXPECT_TRUE(tried);
}

TEST(CXMutexTest, ReportsSelfDeadlockAndForeignUnlock)
{
    CXDebugCapture capture;
    CXMutex mutex;
    // The bookkeeping says we hold it while the platform mutex is free: the lock reports the
    // self-deadlock and still goes through.
    mutex.DebugMarkLocked();
    mutex.LockMutex();
    EXPECT_TRUE(capture.HasBreak("CXMutex::LockMutex> deadlock: already locked by this thread (ThreadID:"));
    capture.Clear();

    // The owner is still the main thread, so the check made from a second thread takes the "locked
    // by" branch, not the "not locked" one tested further down.
    std::thread([&] { mutex.DebugCheckLocked(); }).join();
    EXPECT_TRUE(capture.HasBreak("CXMutex::DebugCheckLocked> mutex locked by ThreadID:"));
    capture.Clear();

    mutex.DebugCheckNotLockedToThisThread();
    EXPECT_TRUE(capture.HasBreak("CXMutex::DebugCheckNotLockedToThisThread> mutex locked by this thread"));
    mutex.UnlockMutex();
    capture.Clear();

    mutex.DebugCheckLocked();
    EXPECT_TRUE(capture.HasBreak("CXMutex::DebugCheckLocked> mutex not locked"));
    capture.Clear();

    // Here the bookkeeping is wrong the other way round: the platform mutex is held but the
    // recorded owner is nobody. The number in the expected text is kCXNoThreadID in decimal, 2^64
    // - 1.
    mutex.LockMutex();
    mutex.DebugMarkUnlocked();
    mutex.UnlockMutex();
    EXPECT_TRUE(capture.HasBreak("CXMutex::UnlockMutex> mutex locked by ThreadID:18446744073709551615, not ThreadID:"));
}

TEST(CXMutexTest, ReportsDestructionWhileLockedAndUseAfterDestruction)
{
    CXDebugCapture capture;
    ManualLock<CXMutex> mutex;
    // Only the owner field is set. Really locking would mean destroying a locked pthread mutex,
    // which POSIX leaves undefined.
    mutex.Get().DebugMarkLocked();
    mutex.Destroy();
    EXPECT_TRUE(capture.HasBreak("~CXMutex> mutex still locked by ThreadID:"));
    capture.Clear();
    mutex.Get().DebugCheckNotLockedToThisThread();
    (void)mutex.Get().TryAndLockMutex(); // only the report matters: the mutex is gone
    EXPECT_TRUE(capture.HasBreak("Not a CXMutex."));
}

// ---------------------------------------------------------------------------------------------
// CXRecursiveMutex

TEST(CXRecursiveMutexTest, StaysOwnedUntilTheLastUnlock)
{
    CXDebugCapture capture;
    CXRecursiveMutex mutex;
    mutex.LockMutex();
    mutex.LockMutex();
    EXPECT_TRUE(mutex.TryAndLock());
    // Two LockMutex calls and one successful TryAndLock make a depth of 3, so three unlocks are
    // due.
    EXPECT_EQ(mutex.GetDepth(), 3);
    // Tries the mutex from a fresh thread and gives it back on that same thread, so a successful
    // attempt leaves the mutex as it was.
    auto tryFromOther = [&] {
        bool taken = false;
        std::thread([&] {
            taken = mutex.TryAndLock();
            if (taken)
                mutex.UnlockMutex();
        }).join();
        return taken;
    };
    // The attempts happen at depths 3, 2 and 1 and must all fail. The third unlock brings the
    // depth to 0, and only the attempt after the loop succeeds.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(tryFromOther()) << "after " << i << " unlocks";
        mutex.UnlockMutex();
    }
    EXPECT_EQ(mutex.GetOwnerThreadID(), kCXNoThreadID);
    EXPECT_TRUE(tryFromOther());
    EXPECT_TRUE(capture.Breaks().empty());
}

TEST(CXRecursiveMutexTest, ForeignUnlockIsReportedAndLeavesTheHolderAlone)
{
    CXDebugCapture capture;
    CXRecursiveMutex mutex;
    mutex.LockMutex();
    // Had the foreign unlock been carried out, the depth would fall to 0 while the main thread
    // still relies on the lock. The checks below pin depth and owner to their old values.
    std::thread([&] { mutex.UnlockMutex(); }).join();
    EXPECT_TRUE(capture.HasBreak("CXRecursiveMutex::DebugCheckLocked> mutex not locked by this thread"));
    EXPECT_EQ(mutex.GetDepth(), 1);
    EXPECT_EQ(mutex.GetOwnerThreadID(), CXLockCurrentThreadID());
    mutex.UnlockMutex();
    capture.Clear();

    // With no holder at all the report has a different text, and the depth must stay at 0, not
    // drop to -1.
    mutex.UnlockMutex();
    EXPECT_TRUE(capture.HasBreak("CXRecursiveMutex::Unlock> not locked"));
    EXPECT_EQ(mutex.GetDepth(), 0);
}

TEST(CXRecursiveMutexTest, DebugChecks)
{
    CXDebugCapture capture;
    CXRecursiveMutex first;
    CXRecursiveMutex second;

    first.DebugCheckLockedExactlyOnce();
    EXPECT_TRUE(capture.HasBreak("CXRecursiveMutex::DebugCheckLockedExactlyOnce> mutex not locked by this thread"));
    capture.Clear();

    first.LockMutex();
    first.DebugCheckLockedExactlyOnce();
    first.DebugCheckLocked();
    EXPECT_TRUE(capture.Breaks().empty());
    first.LockMutex();
    first.DebugCheckLockedExactlyOnce();
    EXPECT_TRUE(capture.HasBreak("CXRecursiveMutex::DebugCheckLockedExactlyOnce> mutex locked more than once"));
    first.DebugCheckNotLockedByThisThread();
    EXPECT_TRUE(capture.HasBreak("CXRecursiveMutex::DebugCheckNotLockedByThisThread> mutex is locked by this thread"));
    // Goes from depth 2 to 1, so `first` is still held for the lock order checks that follow.
    first.UnlockMutex();
    capture.Clear();

    // The rule: `second` is always taken before `first`.
    first.DebugCheckNotLockedBefore(second);
    EXPECT_TRUE(capture.HasBreak("CXRecursiveMutex::DebugCheckNotLockedBefore> lock order was incorrect"));
    capture.Clear();
    // The check looks at what is held at the moment of the call, not at the order of acquisition:
    // `second` is taken after `first` here, and the check still passes.
    second.LockMutex();
    first.DebugCheckNotLockedBefore(second);
    EXPECT_TRUE(capture.Breaks().empty());
    second.UnlockMutex();
    first.UnlockMutex();

    first.DebugMarkUnlocked();
    EXPECT_TRUE(capture.HasBreak("CXRecursiveMutex::DebugMarkUnlocked> mutex not locked by this thread"));
}

TEST(CXRecursiveMutexTest, ReportsUseAfterDestruction)
{
    CXDebugCapture capture;
    ManualLock<CXRecursiveMutex> mutex;
    mutex.Destroy();
    // Destroying an unlocked mutex reports nothing, so the report found below must come from the
    // calls made after Destroy.
    EXPECT_TRUE(capture.Breaks().empty());
    mutex.Get().DebugCheckNotLockedByThisThread();
    (void)mutex.Get().TryAndLock(); // only the report matters
    EXPECT_TRUE(capture.HasBreak("~CXRecursiveMutex> not a valid CXRecusiveMutex"));
}

// ---------------------------------------------------------------------------------------------
// CXCondition

TEST(CXConditionTest, WaiterSeesTheSignalledState)
{
    CXDebugCapture capture;
    CXCondition condition;
    bool ready = false;
    bool seen = false;
    // Either thread may get the lock first. If the main thread does, `ready` is already true when
    // the waiter tests it and the wait is skipped, so a signal sent before anyone waits does no
    // harm.
    std::thread waiter([&] {
        condition.LockMutex();
        while (!ready)
            condition.WaitForCondition();
        seen = true;
        // The wait hands the lock back exactly as it was held.
        condition.DebugCheckLockedExactlyOnce();
        condition.UnlockMutex();
    });
    condition.LockMutex();
    ready = true;
    condition.SignalCondition();
    condition.UnlockMutex();
    waiter.join();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(capture.Breaks().empty());
}

TEST(CXConditionTest, BroadcastWakesEveryWaiter)
{
    CXCondition condition;
    bool ready = false;
    int waiting = 0;
    // Atomic because the waiters increment it after giving up the lock, unlike `waiting` and
    // `ready`, which are touched only under it.
    std::atomic<int> woken{0};
    std::thread waiters[3];
    for (auto& waiter : waiters)
        waiter = std::thread([&] {
            condition.LockMutex();
            ++waiting;
            while (!ready)
                condition.WaitForCondition();
            condition.UnlockMutex();
            ++woken;
        });
    // A waiter raises `waiting` under the lock and, while `ready` is false, releases the lock only
    // inside the wait. Reading 3 under the lock therefore proves that all three threads have
    // entered the wait before the broadcast.
    ASSERT_TRUE(WaitUntil([&] {
        condition.LockMutex();
        int n = waiting;
        condition.UnlockMutex();
        return n == 3;
    }));
    condition.LockMutex();
    ready = true;
    condition.BroadcastCondition();
    condition.UnlockMutex();
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(woken.load(), 3);
}

TEST(CXConditionTest, TimedWaitWithAPastDeadlineReturnsAtOnce)
{
    CXDebugCapture capture;
    CXCondition condition;
    CXTimeVal now;
    CXTime::GetCurrentTime(&now);
    condition.LockMutex();
    // Nobody signals this condition, so a wait that ignored its deadline would hang the test.
    condition.WaitForCondition(now - CXTimeVal(5, 0));
    condition.DebugCheckLockedExactlyOnce();
    condition.UnlockMutex();
    EXPECT_TRUE(capture.Breaks().empty());
}

// ---------------------------------------------------------------------------------------------
// CXSemaphore

TEST(CXSemaphoreTest, ThirdTakerWaitsForARelease)
{
    // Units are not tied to threads: the main thread takes two, the third thread takes one and
    // ends without returning it, and the main thread gives back all three. That brings the count
    // back to 2.
    CXSemaphore semaphore(2);
    semaphore.LockMutex();
    semaphore.LockMutex();
    EXPECT_FALSE(semaphore.TryAndLock());
    std::atomic<bool> taken{false};
    std::thread third([&] {
        semaphore.LockMutex();
        taken = true;
    });
    // Gives the third thread time to reach its wait. If it has not run yet, `taken` is false all
    // the same, so slow scheduling cannot make the next check fail.
    LetOthersRun();
    EXPECT_FALSE(taken.load());
    semaphore.UnlockMutex();
    third.join();
    EXPECT_TRUE(taken.load());
    semaphore.UnlockMutex();
    semaphore.UnlockMutex();
    EXPECT_EQ(semaphore.GetAvailableForTesting(), 2u);
}

TEST(CXSemaphoreTest, ReleasingAnUntakenUnitIsReportedAndCounted)
{
    CXDebugCapture capture;
    {
        CXSemaphore semaphore(2);
        semaphore.UnlockMutex();
        EXPECT_TRUE(capture.HasBreak("UnlockMutex> not locked"));
        // The surplus unit is added despite the report: 2 initial units plus 1 make 3.
        EXPECT_EQ(semaphore.GetAvailableForTesting(), 3u);
        capture.Clear();
    }
    // The destructor uses this text for a surplus as well: 3 units are available against 2 initial
    // ones. The inner scope ends the semaphore while the capture still exists.
    EXPECT_TRUE(capture.HasBreak("~CXSemaphore> locks still held at destruction"));
}

// ---------------------------------------------------------------------------------------------
// CXRecursionGuard

TEST(CXRecursionGuardTest, TellsReentryFromFirstEntryPerThread)
{
    CXDebugCapture capture;
    CXRecursionGuard guard;
    {
        CXScopedRecursionGuard outer(guard);
        EXPECT_FALSE(outer.IsReentered());
        {
            CXScopedRecursionGuard inner(guard);
            EXPECT_TRUE(inner.IsReentered());
        }
        // Another thread is on its first entry even while this one is inside.
        bool otherReentered = true;
        std::thread([&] {
            CXScopedRecursionGuard other(guard);
            otherReentered = other.IsReentered();
        }).join();
        EXPECT_FALSE(otherReentered);
    }
    // Both earlier scopes have counted this thread out again, so it is back to a first entry.
    // `again` is declared after `guard` and so leaves it before the guard is destroyed.
    CXScopedRecursionGuard again(guard);
    EXPECT_FALSE(again.IsReentered());
    EXPECT_TRUE(capture.Breaks().empty());
}

TEST(CXRecursionGuardTest, ReportsUnbalancedUseAndActiveThreadsAtDestruction)
{
    CXDebugCapture capture;
    {
        CXRecursionGuard guard;
        guard.UnlockMutex();
        EXPECT_TRUE(capture.HasBreak("CXRecursionGuard::UnlockMutex> not locked"));
        // Returning true shows that the unbalanced unlock left no count behind for this thread.
        // This entry is never counted out, which is what the destructor reports.
        EXPECT_TRUE(guard.LockMutex());
        capture.Clear();
    }
    EXPECT_TRUE(capture.HasBreak("~CXRecursionGuard> shutting down while some threads still active"));
}
