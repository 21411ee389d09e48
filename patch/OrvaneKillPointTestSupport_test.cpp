// The support that kills a child at its file-system calls: the child it forks starts whole.
#include "patch/OrvaneKillPointTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace orvane_test;

// Another thread of the test that works holding a lock as it ends (as a task's thread does after
// its last report): the child is forked only once that thread is gone, so its work takes the lock.
TEST(KillPointSupport, TheChildIsForkedOnlyWhenNoOtherThreadRuns)
{
    std::mutex shared;
    std::atomic<bool> taken{false};
    std::thread ending([&] {
        std::lock_guard<std::mutex> guard(shared);
        taken = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < end) {
        }
    });
    while (!taken)
        std::this_thread::yield();
    const KillPointRun run = RunKilledAtCall(0, [&] {
        std::lock_guard<std::mutex> guard(shared);
        return 7;
    });
    ending.join();
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(run.exitCode, 7) << "the child's work hung on a lock of a thread it does not have";
}
