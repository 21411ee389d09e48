#include "patch/OrvaneJobThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Jobs run beside the caller, several at once, and are taken back in the order added with what they
// did.
TEST(OrvaneJobThreads, JobsRunBesideTheCallerAndAreTakenBackInOrder)
{
    constexpr int kJobs = 40;
    std::vector<int> results(kJobs, -1);
    std::mutex lock;
    std::set<std::thread::id> threads;
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    {
        OrvaneJobThreads jobs(3);
        std::vector<size_t> numbers;
        for (int i = 0; i < kJobs; ++i)
            numbers.push_back(jobs.Add([&, i](const std::atomic<bool>&) {
                const int now = ++running;
                for (int seen = mostAtOnce.load(); now > seen && !mostAtOnce.compare_exchange_weak(seen, now);) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                {
                    std::lock_guard<std::mutex> guard(lock);
                    threads.insert(std::this_thread::get_id());
                }
                results[static_cast<size_t>(i)] = i * i;
                --running;
            }));
        for (int i = 0; i < kJobs; ++i) {
            EXPECT_EQ(numbers[static_cast<size_t>(i)], static_cast<size_t>(i));
            ASSERT_TRUE(jobs.Wait(numbers[static_cast<size_t>(i)]));
            EXPECT_TRUE(jobs.IsDone(numbers[static_cast<size_t>(i)]));
            EXPECT_EQ(results[static_cast<size_t>(i)], i * i);
        }
    }
    // The three threads, and the caller while it waits.
    EXPECT_LE(threads.size(), 4u);
    EXPECT_LE(mostAtOnce.load(), 4);
}

// A caller that waits for a job runs the jobs not yet started itself: with one thread busy, the next
// job runs on the caller's thread at once (here the busy job waits for it) and not after the busy one.
TEST(OrvaneJobThreads, AWaitingCallerRunsTheQueuedJobsItself)
{
    OrvaneJobThreads jobs(1);
    std::mutex lock;
    std::condition_variable changed;
    bool firstStarted = false;
    bool secondRan = false;
    bool firstSawSecond = false;
    std::thread::id secondThread;
    const size_t first = jobs.Add([&](const std::atomic<bool>&) {
        std::unique_lock<std::mutex> guard(lock);
        firstStarted = true;
        changed.notify_all();
        firstSawSecond = changed.wait_for(guard, std::chrono::seconds(20), [&] { return secondRan; });
    });
    const size_t second = jobs.Add([&](const std::atomic<bool>&) {
        std::lock_guard<std::mutex> guard(lock);
        secondRan = true;
        secondThread = std::this_thread::get_id();
        changed.notify_all();
    });
    {
        // The thread has taken the first job: the second waits in the queue.
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return firstStarted; }));
    }
    ASSERT_TRUE(jobs.Wait(first));
    ASSERT_TRUE(jobs.Wait(second));
    EXPECT_TRUE(firstSawSecond);
    EXPECT_EQ(secondThread, std::this_thread::get_id());
}

// Stop raises the running jobs' flag and waits for them; jobs queued behind them are dropped unrun,
// and so are jobs added afterwards.
TEST(OrvaneJobThreads, StopEndsRunningJobsAndDropsTheQueuedOnes)
{
    OrvaneJobThreads jobs(2);
    std::mutex lock;
    std::condition_variable changed;
    int started = 0;
    std::atomic<int> ran{0};
    auto blocking = [&](const std::atomic<bool>& stop) {
        {
            std::lock_guard<std::mutex> guard(lock);
            ++started;
        }
        changed.notify_all();
        while (!stop.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++ran;
    };
    const size_t first = jobs.Add(blocking);
    const size_t second = jobs.Add(blocking);
    const size_t queued = jobs.Add([&](const std::atomic<bool>&) { ++ran; });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return started == 2; });
    }
    EXPECT_FALSE(jobs.IsDone(first));
    jobs.Stop();
    EXPECT_EQ(ran.load(), 2);
    EXPECT_TRUE(jobs.Wait(first));
    EXPECT_TRUE(jobs.Wait(second));
    EXPECT_FALSE(jobs.Wait(queued));
    const size_t late = jobs.Add([&](const std::atomic<bool>&) { ++ran; });
    EXPECT_FALSE(jobs.Wait(late));
    EXPECT_EQ(ran.load(), 2);
}

// What a job captured is gone before Wait answers for it.
TEST(OrvaneJobThreads, AJobsCaptureIsGoneWhenItIsTakenBack)
{
    OrvaneJobThreads jobs(1);
    auto token = std::make_shared<int>(7);
    std::weak_ptr<int> watch = token;
    const size_t job = jobs.Add([token](const std::atomic<bool>&) { (void)*token; });
    token.reset();
    ASSERT_TRUE(jobs.Wait(job));
    EXPECT_TRUE(watch.expired());
}

} // namespace
