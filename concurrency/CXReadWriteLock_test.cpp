#include "concurrency/CXReadWriteLock.h"

#include "concurrency/CXTestSupport.h"
#include "foundation/CXDebug.h"
#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A thread that runs steps handed to it one at a time, so a test can make one thread hold a lock
// while others ask for it.
class Actor {
public:
    Actor() : m_thread([this] { Run(); }) {}
    ~Actor()
    {
        Do([this] { m_quit = true; });
        m_thread.join();
    }

    // Hands over a step and returns at once; Done() tells whether it has finished.
    void Post(std::function<void()> step)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return !m_step; });
        m_step = std::move(step);
        m_finished = false;
        m_cv.notify_all();
    }
    bool Done()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_finished && !m_step;
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_finished && !m_step; });
    }
    void Do(std::function<void()> step)
    {
        Post(std::move(step));
        Wait();
    }

private:
    void Run()
    {
        while (!m_quit) {
            std::function<void()> step;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cv.wait(lock, [&] { return static_cast<bool>(m_step); });
                step = m_step;
            }
            step();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_step = nullptr;
            m_finished = true;
            m_cv.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::function<void()> m_step;
    bool m_finished = true;
    bool m_quit = false;
    std::thread m_thread;
};

using RW = CXReadWriteLock;

} // namespace

TEST(CXReadWriteLockTest, WaitingWriterHoldsBackNewReadersButNotReentrantOnes)
{
    CXDebugCapture capture;
    RW lock;
    Actor reader1, reader2, writer, reader3;
    reader1.Do([&] { lock.LockMutex(RW::kShareRead); });
    reader2.Do([&] { lock.LockMutex(RW::kShareRead); });
    EXPECT_EQ(lock.GetReadersForTesting(), 2);

    writer.Post([&] { lock.LockMutex(RW::kShareWrite); });
    ASSERT_TRUE(WaitUntil([&] { return lock.GetWritersForTesting() == 1; }));
    reader3.Post([&] { lock.LockMutex(RW::kShareRead); });
    LetOthersRun();
    EXPECT_FALSE(writer.Done());
    EXPECT_FALSE(reader3.Done());

    // A reader that already holds a read lock is let through past the waiting writer.
    reader1.Do([&] { lock.LockMutex(RW::kShareRead); });
    EXPECT_EQ(lock.GetReadersForTesting(), 3);

    reader1.Do([&] {
        lock.UnlockMutex(RW::kShareRead);
        lock.UnlockMutex(RW::kShareRead);
    });
    LetOthersRun();
    EXPECT_FALSE(writer.Done()) << "one reader is still in";
    reader2.Do([&] { lock.UnlockMutex(RW::kShareRead); });
    writer.Wait();
    EXPECT_FALSE(reader3.Done()) << "the writer holds the lock now";

    // The writer may read and nest its write lock.
    writer.Do([&] {
        lock.LockMutex(RW::kShareRead);
        lock.LockMutex(RW::kShareWrite);
        lock.DebugCheckLocked(true);
        lock.UnlockMutex(RW::kShareWrite);
        lock.UnlockMutex(RW::kShareRead);
        lock.UnlockMutex(RW::kShareWrite);
    });
    reader3.Wait();
    EXPECT_EQ(lock.GetReadersForTesting(), 1);
    EXPECT_EQ(lock.GetWritersForTesting(), 0);
    reader3.Do([&] { lock.UnlockMutex(RW::kShareRead); });
    EXPECT_TRUE(capture.Breaks().empty());
}

TEST(CXReadWriteLockTest, ShareTypeTwoJoinsSharedReadersPastAWaitingWriter)
{
    RW lock;
    Actor shared, writer, joiner, other;
    shared.Do([&] { lock.LockMutex(RW::kShareRead); });
    writer.Post([&] { lock.LockMutex(RW::kShareWrite); });
    ASSERT_TRUE(WaitUntil([&] { return lock.GetWritersForTesting() == 1; }));

    joiner.Do([&] { EXPECT_TRUE(lock.TryAndLockMutex(RW::kShareReadJoin)); });
    joiner.Do([&] { lock.LockMutex(RW::kShareReadJoin); });
    // A read of another type (1) waits like a share-type-3 read.
    other.Do([&] { EXPECT_FALSE(lock.TryAndLockMutex(1)); });
    EXPECT_EQ(lock.GetReadersForTesting(), 3);

    shared.Do([&] { lock.UnlockMutex(RW::kShareRead); });
    // Only share-type-2 readers are left: a new one waits for the writer now.
    Actor late;
    late.Do([&] { EXPECT_FALSE(lock.TryAndLockMutex(RW::kShareReadJoin)); });
    joiner.Do([&] {
        lock.UnlockMutex(RW::kShareReadJoin);
        lock.UnlockMutex(RW::kShareReadJoin);
    });
    writer.Wait();
    writer.Do([&] { lock.UnlockMutex(RW::kShareWrite); });
    EXPECT_EQ(lock.GetReadersForTesting(), 0);
}

TEST(CXReadWriteLockTest, WriteUnlockReleasesEveryWaitingReaderTogether)
{
    RW lock;
    lock.LockMutex(RW::kShareWrite);
    std::atomic<int> reading{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            lock.LockMutex(RW::kShareRead);
            ++reading;
            // All four hold their read locks at the same time before any lets go.
            while (!release)
                std::this_thread::yield();
            lock.UnlockMutex(RW::kShareRead);
        });
    LetOthersRun();
    EXPECT_EQ(reading.load(), 0);
    lock.UnlockMutex(RW::kShareWrite);
    EXPECT_TRUE(WaitUntil([&] { return reading.load() == 4; }));
    release = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(lock.GetReadersForTesting(), 0);
}

TEST(CXReadWriteLockTest, TryAndLockNeverWaits)
{
    RW lock;
    Actor reader, writer;
    reader.Do([&] { EXPECT_TRUE(lock.TryAndLockMutex(RW::kShareRead)); });
    writer.Do([&] { EXPECT_FALSE(lock.TryAndLockMutex(RW::kShareWrite)); });
    // The failed try left no writer behind to hold readers back.
    EXPECT_EQ(lock.GetWritersForTesting(), 0);
    Actor second;
    second.Do([&] { EXPECT_TRUE(lock.TryAndLockMutex(RW::kShareRead)); });
    second.Do([&] { lock.UnlockMutex(RW::kShareRead); });
    reader.Do([&] { lock.UnlockMutex(RW::kShareRead); });

    writer.Do([&] {
        EXPECT_TRUE(lock.TryAndLockMutex(RW::kShareWrite));
        EXPECT_TRUE(lock.TryAndLockMutex(RW::kShareWrite));
    });
    reader.Do([&] {
        EXPECT_FALSE(lock.TryAndLockMutex(RW::kShareRead));
        EXPECT_FALSE(lock.TryAndLockMutex(RW::kShareWrite));
    });
    writer.Do([&] {
        lock.UnlockMutex(RW::kShareWrite);
        lock.UnlockMutex(RW::kShareWrite);
    });
    reader.Do([&] {
        EXPECT_TRUE(lock.TryAndLockMutex(RW::kShareWrite));
        lock.UnlockMutex(RW::kShareWrite);
    });
    EXPECT_EQ(lock.GetWritersForTesting(), 0);
}

TEST(CXReadWriteLockTest, MisuseIsReportedWithoutBreakingOtherHolders)
{
    CXDebugCapture capture;
    RW lock;
    Actor holder;
    holder.Do([&] { lock.LockMutex(RW::kShareRead); });

    lock.UnlockMutex(RW::kShareRead);
    EXPECT_TRUE(capture.HasBreak("CXReadWriteLock::UnlockForRead> current thread does not hold read lock"));
    EXPECT_EQ(lock.GetReadersForTesting(), 1) << "the holder's lock must survive a foreign unlock";
    lock.UnlockMutex(RW::kShareWrite);
    EXPECT_TRUE(capture.HasBreak("CXReadWriteLock::UnlockForWrite> current thread does not hold write lock"));

    lock.DebugCheckLocked(false);
    EXPECT_TRUE(capture.HasBreak("CXReadWriteLock::DebugCheckLocked> not locked by this thread"));
    holder.Do([&] {
        lock.DebugCheckNotLockedByThisThread();
        lock.DebugCheckLocked(true);
    });
    EXPECT_TRUE(capture.HasBreak("CXReadWriteLock::DebugCheckLocked> locked by this thread"));
    EXPECT_TRUE(capture.HasBreak("CXReadWriteLock::DebugCheckLocked> not exclusively locked by this thread"));
    capture.Clear();

    holder.Do([&] { lock.UnlockMutex(RW::kShareRead); });
    EXPECT_EQ(lock.GetReadersForTesting(), 0);
    capture.Clear();
    {
        RW doomed;
        doomed.LockMutex(RW::kShareRead);
        EXPECT_TRUE(capture.Breaks().empty());
        doomed.DebugCheckNotLockedByThisThread();
        EXPECT_TRUE(capture.HasBreak("CXReadWriteLock::DebugCheckLocked> locked by this thread"));
    }
    EXPECT_TRUE(capture.HasBreak("~CXReadWriteLock> locks held during destruction"));
}

namespace {

// The report hook of the upgrade test: says the line on stderr and ends the process, which is the
// only way out of the wait that follows the report.
bool EndAtReport(const char* line)
{
    fprintf(stderr, "%s\n", line);
    fflush(stderr);
    _exit(3);
}

} // namespace

// Asking for the write lock while holding a read lock can never be granted (the caller's own read
// lock keeps it waiting): the request is reported before the wait starts.
TEST(CXReadWriteLockDeathTest, UpgradeFromAReadLockIsReportedBeforeItWaits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Without the report the child would wait for ever; the alarm ends it as a failure.
            alarm(10);
            g_CXDebugAssertCallback = &EndAtReport;
            RW lock;
            lock.LockMutex(RW::kShareRead);
            lock.LockMutex(RW::kShareWrite);
        },
        testing::ExitedWithCode(3), "potential deadlock: current thread attempting upgrade from read lock");
}
