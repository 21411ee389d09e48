/*
 * Exercises address-keyed scope locks from two threads at a time: null addresses, nesting,
 * exclusion and early release. A debug capture records reported misuse, so tests can demand either
 * silence or one particular message.
 */
#include "concurrency/CXScopeLockPointer.h"

#include "concurrency/CXTestSupport.h"
#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(CXScopeLockPointerTest, NullAddressLocksNothing)
{
    CXDebugCapture capture;
    {
        CXScopeLockPointer nothing(nullptr);
        EXPECT_EQ(nothing.GetAddress(), nullptr);
        // Another thread is not held back by it either.
        std::thread([] { CXScopeLockPointer other(nullptr); }).join();
    }
    EXPECT_TRUE(capture.Breaks().empty());
}

TEST(CXScopeLockPointerTest, NestsWithinOneThreadAndExcludesOthers)
{
    CXDebugCapture capture;
    int object = 0;
    int unrelated = 0;
    std::atomic<bool> entered{false};
    std::thread other;
    {
        CXScopeLockPointer outer(&object);
        {
            CXScopeLockPointer inner(&object);
        }
        // The inner scope's release left the outer one holding the address.
        other = std::thread([&] {
            // A different address is independent.
            { CXScopeLockPointer separate(&unrelated); }
            CXScopeLockPointer waiting(&object);
            // Set only once the constructor above has returned, so it stays false for as long as
            // outer holds the address.
            entered = true;
        });
        LetOthersRun();
        EXPECT_FALSE(entered.load());
    }
    // Joining has to come after outer's scope ends; inside it, the two threads would wait for each
    // other.
    other.join();
    EXPECT_TRUE(entered.load());
    EXPECT_TRUE(capture.Breaks().empty());
}

TEST(CXScopeLockPointerTest, EarlyUnlockReleasesAndOnlyTheMakerMayUnlock)
{
    CXDebugCapture capture;
    int object = 0;
    CXScopeLockPointer lock(&object);
    std::thread([&] { lock.Unlock(); }).join();
    EXPECT_TRUE(capture.HasBreak("CXScopeLockPointer::Unlock> called on wrong thread!"));
    EXPECT_EQ(lock.GetAddress(), &object) << "the lock stays held";

    lock.Unlock();
    EXPECT_EQ(lock.GetAddress(), nullptr);
    bool entered = false;
    // A new thread is needed here, since the making thread would get in by re-entrancy even if the
    // lock were still held.
    std::thread([&] {
        CXScopeLockPointer again(&object);
        entered = true;
    }).join();
    EXPECT_TRUE(entered);
}
