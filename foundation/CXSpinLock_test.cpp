/*
 * Exercises the spin lock alone and under contention, then the atomic integer's return values, its
 * behaviour across threads and its static helpers. The threaded tests join their workers before
 * reading the results, so the checks themselves need no lock.
 */
#include "foundation/CXAtomicInt.h"
#include "foundation/CXSpinLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(CXSpinLock, TryAndLockNeverWaits)
{
    CXSpinLock lock;
    EXPECT_TRUE(lock.TryAndLock());
    // Starts as true, so a false afterwards can only have come from the other thread's attempt.
    std::atomic<bool> gotIt{true};
    std::thread other([&] { gotIt = lock.TryAndLock(); });
    other.join();
    EXPECT_FALSE(gotIt.load());
    lock.UnlockMutex();
    EXPECT_TRUE(lock.TryAndLock());
    lock.UnlockMutex();
}

TEST(CXSpinLock, GuardsAPlainCounter)
{
    CXSpinLock lock;
    // Deliberately not atomic: if the lock let two threads in at once, increments could be lost
    // and the sum would miss 160000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                CXScopeLock<CXSpinLock> guard(lock);
                ++counter;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 8 * 20000);
}

TEST(CXAtomicInt, AddsAnswerExactValues)
{
    // The value runs 10, 15, 12, 13, 14, 13, 12; each line expects either the value before its
    // step or the one after.
    CXAtomicInt value(10);
    EXPECT_EQ(value.GetValueThenAdd(5), 10);
    EXPECT_EQ(value.GetValue(), 15);
    EXPECT_EQ(value.AddThenGetValue(-3), 12);
    EXPECT_EQ(value.GetValueThenIncrement(), 12);
    EXPECT_EQ(value.IncrementThenGetValue(), 14);
    EXPECT_EQ(value.GetValueThenDecrement(), 14);
    EXPECT_EQ(value.DecrementThenGetValue(), 12);
}

TEST(CXAtomicInt, ConcurrentIncrementsNeverRepeat)
{
    CXAtomicInt value(1);
    std::vector<long long> seen(8 * 1000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Each thread writes only its own 1000 slots, and the vector never grows, so the
            // writes need no lock.
            for (int i = 0; i < 1000; ++i)
                seen[t * 1000 + i] = value.IncrementThenGetValue();
        });
    }
    for (auto& t : threads)
        t.join();
    std::sort(seen.begin(), seen.end());
    // From a start of 1, the 8000 increments must give 2 to 8001 once each; a repeated or skipped
    // value breaks the sorted sequence.
    for (size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i], static_cast<long long>(i) + 2);
}

TEST(CXAtomicInt, TestAndSetAndCompareExchange)
{
    bool flag = false;
    EXPECT_FALSE(CXAtomicInt::TestAndSet(flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(CXAtomicInt::TestAndSet(flag));

    int a = 0, b = 0, c = 0;
    void* slot = &a;
    // The slot holds &a, not the expected &b, so the exchange must fail and leave it alone.
    EXPECT_FALSE(CXAtomicInt::AtomicCompareExchange(&slot, &b, &c));
    EXPECT_EQ(slot, &a);
    EXPECT_TRUE(CXAtomicInt::AtomicCompareExchange(&slot, &a, &c));
    EXPECT_EQ(slot, &c);
}

} // namespace
