/*
 * Exercises the allocator through its public calls and reads the per-class counts back after each
 * step to check reuse, trimming, leak and over-free reports, and thread caches. Blocks travel from
 * allocation to a free list and back, so pointer equality shows reuse and the in-use, free and
 * peak counts show where the rest went. The threaded cases depend on order: counts are read only
 * after the workers have been joined or the calling thread has flushed its cache.
 */
#include "foundation/CXCachedAlloc.h"

#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Returns a snapshot, so a later allocator call doesn't alter it. A missing class fails the test
// but still yields zero counts, since the expectation doesn't stop the caller.
CXCachedAlloc::BlocksOfSizeInfo Info(const CXCachedAlloc& a, unsigned long size)
{
    CXCachedAlloc::BlocksOfSizeInfo info;
    EXPECT_TRUE(a.GetSizeInfoForTesting(size, &info)) << "no class for " << size;
    return info;
}

TEST(CXCachedAllocTest, SizeClasses)
{
    EXPECT_EQ(CXCachedAlloc::SizeClass(0), 8u);
    EXPECT_EQ(CXCachedAlloc::SizeClass(1), 8u);
    EXPECT_EQ(CXCachedAlloc::SizeClass(8), 8u);
    EXPECT_EQ(CXCachedAlloc::SizeClass(9), 16u);
    EXPECT_EQ(CXCachedAlloc::SizeClass(4096), 4096u);
}

TEST(CXCachedAllocTest, HeaderedBlockReturnsToItsClassAndIsReused)
{
    CXCachedAlloc a;
    // The 8-byte header counts towards the class: 5 + 8 = 13 rounds up to 16, hence the lookup of
    // 16 below.
    void* p = a.Alloc(5);
    ASSERT_NE(p, nullptr);
    memset(p, 0xab, 5);
    a.Free(p);
    auto info = Info(a, 16);
    EXPECT_EQ(info.inUse, 0u);
    EXPECT_EQ(info.free, 1u);
    EXPECT_EQ(a.Alloc(5), p);
    a.Free(p);
}

TEST(CXCachedAllocTest, FixedSizeBlocksAreReusedNewestFirst)
{
    CXCachedAlloc a;
    void* p = a.AllocFixedSize(24);
    // 20 and, further down, 17 both round up to 24, so all these calls work on one free list.
    void* q = a.AllocFixedSize(20);
    EXPECT_NE(p, q);
    a.FreeFixedSize(24, p);
    a.FreeFixedSize(24, q);
    EXPECT_EQ(a.AllocFixedSize(17), q);
    EXPECT_EQ(a.AllocFixedSize(24), p);
    a.FreeFixedSize(24, p);
    a.FreeFixedSize(24, q);
}

TEST(CXCachedAllocTest, TrimKeepsTheRecentPeak)
{
    CXCachedAlloc a;
    std::vector<void*> blocks;
    for (int i = 0; i < 8; ++i)
        blocks.push_back(a.AllocFixedSize(32));
    for (int i = 0; i < 8; ++i)
        a.FreeFixedSize(32, blocks[i]);
    a.PurgeToRecentUsageLevels(); // peak 8 held: nothing freed, peak falls to 0 in use
    EXPECT_EQ(Info(a, 32).free, 8u);
    EXPECT_EQ(Info(a, 32).recentPeak, 0u);

    // Build 3 in use, 5 free, peak 6: the trim frees two and measures from 3 next time.
    blocks.clear();
    // All six come from the eight free blocks, leaving two free and lifting the peak from 0 to 6.
    // After three are freed, 3 + 5 = 8 blocks are held, 2 above the peak.
    for (int i = 0; i < 6; ++i)
        blocks.push_back(a.AllocFixedSize(32));
    for (int i = 3; i < 6; ++i)
        a.FreeFixedSize(32, blocks[i]);
    auto before = Info(a, 32);
    EXPECT_EQ(before.inUse, 3u);
    EXPECT_EQ(before.free, 5u);
    EXPECT_EQ(before.recentPeak, 6u);
    a.PurgeToRecentUsageLevels();
    auto after = Info(a, 32);
    EXPECT_EQ(after.inUse, 3u);
    EXPECT_EQ(after.free, 3u);
    EXPECT_EQ(after.recentPeak, 3u);

    // A class with nothing in use disappears after two quiet trims.
    for (int i = 0; i < 3; ++i)
        a.FreeFixedSize(32, blocks[i]);
    // With 0 in use and 6 free against a peak of 3, the first trim frees three and sets the peak
    // to 0. The second frees the other three and erases the empty record.
    a.PurgeToRecentUsageLevels();
    a.PurgeToRecentUsageLevels();
    CXCachedAlloc::BlocksOfSizeInfo info;
    EXPECT_FALSE(a.GetSizeInfoForTesting(32, &info));
}

TEST(CXCachedAllocTest, DestructorReportsBlocksStillInUse)
{
    void* kept = nullptr;
    CXDebugCapture capture;
    {
        CXCachedAlloc a;
        kept = a.AllocFixedSize(40);
        // This class is fully free, so the destructor purges it before picking the smallest
        // remaining class to report. Otherwise the message would name 16 instead of 40.
        a.FreeFixedSize(16, a.AllocFixedSize(16));
    }
    EXPECT_TRUE(capture.HasPrint("~CXCachedAlloc> allocations of size 40 remain at shutdown"));
    // The allocator leaves the block to its holder; it came from new char[], so it goes back the
    // same way.
    delete[] static_cast<char*>(kept);
}

TEST(CXCachedAllocTest, OverFreeIsReportedAndCountsStaySane)
{
    CXCachedAlloc a;
    CXDebugCapture capture;
    // Taken with new char[] because the allocator adopts the block and later releases it with
    // delete[].
    void* p = new char[8];
    a.FreeFixedSize(8, p);
    EXPECT_TRUE(capture.HasBreak("more blocks of size 8 freed than allocated"));
    EXPECT_EQ(Info(a, 8).inUse, 0u);
    EXPECT_EQ(a.AllocFixedSize(8), p);
    a.FreeFixedSize(8, p);
}

// Threads share classes; every block a thread holds stays its own (no block handed out twice).
class CXCachedAllocThreadsTest : public ::testing::TestWithParam<bool> {};

TEST_P(CXCachedAllocThreadsTest, ThreadsShareTheCache)
{
    CXCachedAlloc a(GetParam());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&a, t] {
            std::vector<unsigned char*> held;
            for (int round = 0; round < 4000; ++round) {
                // Sizes cycle through 8, 16, 24 and 32; with the header they land in classes 16 to
                // 40, the ones checked at the end.
                unsigned long size = 8 + 8 * static_cast<unsigned long>(round % 4);
                auto* p = static_cast<unsigned char*>(a.Alloc(size));
                memset(p, t, size);
                held.push_back(p);
                if (held.size() > 40) {
                    for (unsigned char* h : held) {
                        // A block handed to two threads would carry the other thread's number
                        // here.
                        ASSERT_EQ(h[0], t);
                        a.Free(h);
                    }
                    held.clear();
                }
            }
            for (unsigned char* h : held)
                a.Free(h);
        });
    }
    // Joining waits for each worker's thread-local cache to be destroyed, which is what returns
    // its blocks before the counts are read.
    for (auto& thread : threads)
        thread.join();
    // Ended threads gave their cached blocks back.
    for (unsigned long size : {16ul, 24ul, 32ul, 40ul})
        EXPECT_EQ(Info(a, size).inUse, 0u) << size;
}

INSTANTIATE_TEST_SUITE_P(Modes, CXCachedAllocThreadsTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "ThreadCaches" : "Shared"); });

TEST(CXCachedAllocTest, ThreadCacheReusesAndFlushes)
{
    CXCachedAlloc a(true);
    void* p = a.AllocFixedSize(64);
    a.FreeFixedSize(64, p);
    EXPECT_EQ(a.AllocFixedSize(64), p);
    std::vector<void*> blocks{p};
    for (int i = 0; i < 99; ++i)
        blocks.push_back(a.AllocFixedSize(64));
    // The bin starts empty and gives back 16 blocks whenever it reaches 33: at frees 33, 49, 65,
    // 81 and 97. That leaves 80 on the shared list and 20 in the bin, still counted as in use.
    for (void* block : blocks)
        a.FreeFixedSize(64, block);
    // Full bins handed batches back; the rest is the thread's until it flushes.
    auto info = Info(a, 64);
    EXPECT_EQ(info.inUse + info.free, 100u);
    EXPECT_GT(info.free, 0u);
    a.FlushThreadCache();
    info = Info(a, 64);
    EXPECT_EQ(info.inUse, 0u);
    EXPECT_EQ(info.free, 100u);
    // Classes above the cached sizes take the shared path at once.
    a.FreeFixedSize(4096, a.AllocFixedSize(4096));
    EXPECT_EQ(Info(a, 4096).free, 1u);
}

TEST(CXCachedAllocTest, ThreadCacheOutlivingItsAllocator)
{
    std::mutex mutex;
    std::condition_variable changed;
    int stage = 0;
    auto* a = new CXCachedAlloc(true);
    std::thread user([&] {
        a->FreeFixedSize(32, a->AllocFixedSize(32)); // one block stays in this thread's cache
        {
            std::unique_lock<std::mutex> lock(mutex);
            stage = 1;
            changed.notify_all();
            // The predicate covers spurious wakeups and keeps this thread, and so its cache, alive
            // until the allocator has been deleted.
            changed.wait(lock, [&] { return stage == 2; });
        }
        // The owner is gone: the cache frees its block and serves the next allocator.
        CXCachedAlloc b(true);
        // The first allocation, not the constructor, claims the cache: it sees that the death
        // count has changed, finds the old owner unregistered and releases the old block to the
        // heap.
        void* p = b.AllocFixedSize(32);
        b.FreeFixedSize(32, p);
        b.FlushThreadCache();
        CXCachedAlloc::BlocksOfSizeInfo info;
        EXPECT_TRUE(b.GetSizeInfoForTesting(32, &info));
        // Just the one block made for this allocator; the old one didn't migrate into it.
        EXPECT_EQ(info.free, 1u);
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stage == 1; });
    }
    {
        CXDebugCapture capture;
        // The destructor flushes only the calling thread's cache, so the worker's block still
        // counts as in use.
        delete a; // the other thread's cached block is reported as remaining
        EXPECT_TRUE(capture.HasPrint("allocations of size 32 remain"));
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stage = 2;
        changed.notify_all();
    }
    user.join();
}

} // namespace
