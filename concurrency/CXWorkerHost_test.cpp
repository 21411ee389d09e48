#include "concurrency/CXWorkerHost.h"

#include "concurrency/CXMainTickForTesting.h"
#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

class CXWorkerHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CXMainTickForTesting::EnsureStarted();
        pool = CXWorkerHost::GetSingleton();
        // Stopping the thread system (another test's business) asks every thread to stop, the
        // pool's dispatcher among them: such a pool hands out nothing more, so it is replaced.
        if (pool->IsStopRequested()) {
            CXDebugCapture capture;
            CXWorkerHost::KillSingleton();
            pool = CXWorkerHost::GetSingleton();
        }
    }

    // Waits (ticking the main thread meanwhile) until done() holds.
    static bool TickUntil(const std::function<bool()>& done) { return CXMainTickForTesting::TickUntil(done); }

    CXWorkerHost* pool = nullptr;
};

// A gate that jobs wait at until the test opens it.
class Gate {
public:
    void Open() { m_event.SetEvent(); }
    void Pass() const { m_event.WaitOnEvent(); }

private:
    CXEvent m_event;
};

TEST_F(CXWorkerHostTest, PoolStartsOneNamedWorkerAndADispatcherOnTheMainHost)
{
    // A pool of its own in a fresh process: worker numbering is process-wide.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CXMainTickForTesting::EnsureStarted();
            CXWorkerHost* fresh = CXWorkerHost::GetSingleton();
            std::vector<CXString> names = fresh->GetWorkerNamesForTesting();
            bool ok = names.size() == 1 && names[0] == "CXWorkerHost::WorkerThread:1" &&
                      fresh->GetName() == "CXWorkerHost" && std::string(fresh->GetTaskName()) == "CXWorkerHost" &&
                      fresh->GetTaskHost() == CXTaskHost::GetCurrentThreadTaskHost() && fresh->IsRunning();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CXWorkerHostTest, GrowsOneWorkerAtATimeUpToEight)
{
    // A fresh pool: one worker to begin with.
    {
        CXDebugCapture capture;
        CXWorkerHost::KillSingleton();
        pool = CXWorkerHost::GetSingleton();
        EXPECT_TRUE(capture.HasBreak("CXWorkerHost::GetSingleton> host was previously shut down"));
    }
    ASSERT_EQ(pool->GetWorkerCountForTesting(), 1u);

    // One long job: although nothing else is queued, a second worker comes after one full idle wait.
    Gate gate;
    int cookie = 0;
    std::atomic<unsigned long> firstThread{0}, secondThread{0};
    std::atomic<bool> secondWorkerSeen{false};
    pool->EnqueueTask(&cookie, [&] {
        firstThread = CXThread::GetCurrentThreadID();
        while (pool->GetWorkerCountForTesting() < 2)
            CXThread::Sleep(1);
        secondWorkerSeen = true;
        gate.Pass();
    });
    ASSERT_TRUE(TickUntil([&] { return secondWorkerSeen.load(); }));
    EXPECT_GE(pool->GetIdleWaitCountForTesting(), 1);
    // A job queued while the first still runs goes to the new worker.
    pool->EnqueueTask(&cookie, [&] { secondThread = CXThread::GetCurrentThreadID(); });
    ASSERT_TRUE(TickUntil([&] { return secondThread.load() != 0; }));
    EXPECT_NE(secondThread.load(), firstThread.load());

    // Nine jobs that hold their workers: eight run, the ninth waits; no ninth worker comes.
    std::atomic<int> started{0};
    int heldCookie = 0;
    for (int i = 0; i < 9; ++i)
        pool->EnqueueTask(&heldCookie, [&] {
            ++started;
            gate.Pass();
        });
    ASSERT_TRUE(TickUntil([&] { return started.load() == 7 && pool->GetWorkerCountForTesting() == 8; }));
    long long waits = pool->GetIdleWaitCountForTesting();
    ASSERT_TRUE(TickUntil([&] { return pool->GetIdleWaitCountForTesting() >= waits + 3; }));
    EXPECT_EQ(pool->GetWorkerCountForTesting(), 8u);
    EXPECT_EQ(started.load(), 7) << "seven held jobs beside the first long one";

    // Queued jobs of another cookie wait too; cancelling drops them unrun.
    int dropCookie = 0;
    std::atomic<int> dropped{0};
    pool->EnqueueTask(&dropCookie, [&] { ++dropped; });
    pool->EnqueueTaskOnMainThread(&dropCookie, [&] { ++dropped; });
    EXPECT_EQ(pool->GetCookieCountForTesting(&dropCookie), 2);
    pool->CancelOutstandingTasks(&dropCookie, false);
    EXPECT_EQ(pool->GetCookieCountForTesting(&dropCookie), 0);

    // A thread waiting for a cookie runs that cookie's queued job itself.
    int ownCookie = 0;
    std::atomic<unsigned long> ranOn{0};
    pool->EnqueueTask(&ownCookie, [&] { ranOn = CXThread::GetCurrentThreadID(); });
    unsigned long waiterID = 0;
    std::thread waiter([&] {
        waiterID = CXThread::GetCurrentThreadID();
        pool->WaitOnTasks(&ownCookie);
    });
    waiter.join();
    EXPECT_EQ(ranOn.load(), waiterID);

    gate.Open();
    pool->WaitOnTasks(&heldCookie);
    pool->WaitOnTasks(&cookie);
    EXPECT_EQ(started.load(), 9);
    CXMainTickForTesting::Tick();
    EXPECT_EQ(dropped.load(), 0);
}

TEST_F(CXWorkerHostTest, JobRepliesRunOnTheMainThreadAtTheNextTick)
{
    int cookie = 0;
    std::atomic<bool> jobDone{false};
    unsigned long replyThread = 0;
    int replies = 0, chained = 0;
    pool->EnqueueTask(&cookie, [&] {
        pool->EnqueueTaskOnMainThread(&cookie, [&] {
            replyThread = CXThread::GetCurrentThreadID();
            ++replies;
            // Queued by a main-thread job: runs in the same tick.
            pool->EnqueueTaskOnMainThread(&cookie, [&] { ++chained; });
        });
        jobDone = true;
    });
    while (!jobDone)
        CXThread::Sleep(1);
    EXPECT_EQ(replies, 0) << "nothing runs on the main thread before its tick";
    CXMainTickForTesting::Tick();
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(chained, 1);
    EXPECT_EQ(replyThread, CXThread::GetCurrentThreadID());
    pool->WaitOnTasks(&cookie);
}

TEST_F(CXWorkerHostTest, WaitOnTheMainThreadRunsTheRepliesInsideTheWait)
{
    int page = 0;
    Gate gate;
    bool replyRan = false;
    bool replyInsideWait = false;
    bool waiting = false;
    pool->EnqueueTask(&page, [&] {
        gate.Pass();
        pool->EnqueueTaskOnMainThread(&page, [&] {
            replyRan = true;
            replyInsideWait = waiting;
        });
    });
    gate.Open();
    waiting = true;
    pool->WaitOnTasks(&page);
    waiting = false;
    EXPECT_TRUE(replyRan);
    EXPECT_TRUE(replyInsideWait);
    EXPECT_EQ(pool->GetCookieCountForTesting(&page), 0);
}

TEST_F(CXWorkerHostTest, WaitReturnsAtOnceWithoutJobsAndAfterOneTurnWhenToldTo)
{
    int idle = 0;
    pool->WaitOnTasks(&idle);
    int cookie = 0;
    Gate gate;
    pool->EnqueueTask(&cookie, [&] { gate.Pass(); });
    int turns = 0;
    pool->WaitOnTasks(&cookie, [&] {
        ++turns;
        return false;
    });
    EXPECT_EQ(turns, 1);
    EXPECT_EQ(pool->GetCookieCountForTesting(&cookie), 1);
    gate.Open();
    pool->WaitOnTasks(&cookie);
}

TEST_F(CXWorkerHostTest, CapturedObjectsDieBeforeTheWaitReturns)
{
    struct Sentinel {
        explicit Sentinel(std::atomic<bool>* flag) : destroyed(flag) {}
        ~Sentinel()
        {
            // Slow to die: a wait that returned on the job's end alone would see it alive.
            CXThread::Sleep(20);
            *destroyed = true;
        }
        std::atomic<bool>* destroyed;
    };
    for (bool onMain : {false, true}) {
        SCOPED_TRACE(onMain ? "main-thread job" : "worker job");
        std::atomic<bool> destroyed{false};
        int cookie = 0;
        auto sentinel = std::make_shared<Sentinel>(&destroyed);
        std::function<void()> job = [sentinel] { (void)sentinel; };
        if (onMain)
            pool->EnqueueTaskOnMainThread(&cookie, job);
        else
            pool->EnqueueTask(&cookie, job);
        job = nullptr;
        sentinel.reset();
        std::thread waiter([&] {
            if (!onMain) {
                pool->WaitOnTasks(&cookie);
                EXPECT_TRUE(destroyed.load());
            }
        });
        if (onMain)
            pool->WaitOnTasks(&cookie);
        waiter.join();
        EXPECT_TRUE(destroyed.load());
    }
}

TEST_F(CXWorkerHostTest, ChainRunsItsJobsInOrderOneAtATime)
{
    std::mutex mutex;
    std::vector<std::string> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlap{false};
    auto step = [&](const char* name) {
        return [&, name] {
            if (running.fetch_add(1) != 0)
                overlap = true;
            CXThread::Sleep(2);
            {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(name);
            }
            running.fetch_sub(1);
        };
    };
    {
        CXWorkerChain chain;
        chain.EnqueueTask(step("A"));
        chain.EnqueueTask(step("B"));
        chain.EnqueueTask(step("C"));
        chain.WaitOnTasks();
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C"}));
    }
    EXPECT_FALSE(overlap.load());
    // The destructor waits for what is still queued.
    {
        CXWorkerChain chain;
        for (int i = 0; i < 5; ++i)
            chain.EnqueueTask(step("D"));
    }
    EXPECT_EQ(order.size(), 8u);
}

TEST_F(CXWorkerHostTest, JobForAThreadThatIsNoWorkerIsReportedAndStillQueued)
{
    int cookie = 0;
    bool ran = false;
    CXDebugCapture capture;
    pool->EnqueueTaskOnThread(CXThread::GetCurrentThreadID(), &cookie, [&] { ran = true; });
    EXPECT_TRUE(capture.HasBreak("CXWorkerHost::EnqueueTaskOnThread> thread <main> is not a registered worker"));
    EXPECT_EQ(pool->GetCookieCountForTesting(&cookie), 1);
    // The main thread acts as a worker during its tick, and runs its own queue when it stops.
    CXMainTickForTesting::Tick();
    EXPECT_TRUE(ran);
    EXPECT_EQ(pool->GetCookieCountForTesting(&cookie), 0);
}

TEST_F(CXWorkerHostTest, JobForAWorkerThreadRunsOnThatWorker)
{
    int cookie = 0;
    std::atomic<unsigned long> workerID{0}, ranOn{0};
    pool->EnqueueTask(&cookie, [&] { workerID = CXThread::GetCurrentThreadID(); });
    pool->WaitOnTasks(&cookie);
    ASSERT_TRUE(pool->IsRegisteredWorkerThread(workerID));
    CXDebugCapture capture;
    pool->EnqueueTaskOnThread(workerID, &cookie, [&] { ranOn = CXThread::GetCurrentThreadID(); });
    pool->WaitOnTasks(&cookie);
    EXPECT_EQ(ranOn.load(), workerID.load());
    EXPECT_TRUE(capture.Breaks().empty());
}

TEST_F(CXWorkerHostTest, MainThreadAndWaitAnswersTheMainThreadResult)
{
    int cookie = 0;
    unsigned long mainID = CXThread::GetCurrentThreadID();
    EXPECT_EQ(pool->EnqueueTaskOnMainThreadAndWait<CXResultCode>(&cookie, [] { return CXResultCode(CXResultCode::Eof); }),
              CXResultCode::Eof);
    std::atomic<int> answer{0};
    std::atomic<unsigned long> ranOn{0};
    pool->EnqueueTask(&cookie, [&] {
        CXResultCode r = pool->EnqueueTaskOnMainThreadAndWait<CXResultCode>(&cookie, [&] {
            ranOn = CXThread::GetCurrentThreadID();
            return CXResultCode(CXResultCode::TimeOut);
        });
        answer = r.GetCode();
    });
    pool->WaitOnTasks(&cookie);
    EXPECT_EQ(answer.load(), CXResultCode::TimeOut);
    EXPECT_EQ(ranOn.load(), mainID);
}

TEST_F(CXWorkerHostTest, RunOneTaskAndDebugChecks)
{
    int cookie = 0;
    EXPECT_FALSE(pool->RunOneTask(&cookie));
    int ran = 0;
    pool->EnqueueTaskOnMainThread(&cookie, [&] { ++ran; });
    CXDebugCapture capture;
    pool->DebugCheckNoTasks(&cookie);
    EXPECT_TRUE(capture.HasBreak("CXWorkerHost::DebugCheckNoTasks> tasks still queued"));
    EXPECT_TRUE(pool->RunOneTask(&cookie));
    EXPECT_EQ(ran, 1);
    capture.Clear();
    pool->DebugCheckNoTasks(&cookie);
    EXPECT_TRUE(capture.Breaks().empty());
}

TEST_F(CXWorkerHostTest, EmptyJobsAreRefusedAndNeverCounted)
{
    int cookie = 0;
    CXDebugCapture capture;
    pool->EnqueueTask(&cookie, {});
    pool->EnqueueTaskOnMainThread(&cookie, {});
    EXPECT_TRUE(capture.HasBreak("CXWorkerHost::WorkerTask::Init> null function?"));
    EXPECT_EQ(pool->GetCookieCountForTesting(&cookie), 0);
    pool->WaitOnTasks(&cookie);
}

TEST_F(CXWorkerHostTest, WaitInsideAFiberOnTheMainThread)
{
    int cookie = 0;
    std::atomic<bool> jobRan{false};
    bool replyRan = false;
    Gate gate;
    pool->EnqueueTask(&cookie, [&] {
        gate.Pass();
        jobRan = true;
        pool->EnqueueTaskOnMainThread(&cookie, [&] { replyRan = true; });
    });
    bool waited = false;
    CXFiber fiber([&] {
        pool->WaitOnTasks(&cookie);
        waited = true;
    });
    EXPECT_FALSE(waited) << "the wait hands control back to the fiber's owner";
    gate.Open();
    while (fiber.IsRunning()) {
        fiber.Update();
        CXThread::Sleep(1);
    }
    EXPECT_TRUE(waited);
    EXPECT_TRUE(replyRan);
}

TEST_F(CXWorkerHostTest, WorkerThreadObjectRunsItsBodyAsAPoolJob)
{
    class Body : public CXWorkerThread {
    public:
        Body() : CXWorkerThread("body") {}
        ~Body() override { Stop(); }
        void Proc() override
        {
            CXThread::Sleep(5);
            done = true;
        }
        std::atomic<bool> done{false};
    };
    Body body;
    body.Start();
    body.Stop();
    EXPECT_TRUE(body.done.load());
}

TEST_F(CXWorkerHostTest, ManyThreadsQueueAndWaitAtOnce)
{
    constexpr int kThreads = 4;
    constexpr int kJobs = 50;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            int cookie = 0;
            for (int i = 0; i < kJobs; ++i)
                pool->EnqueueTask(&cookie, [&] { ++done; });
            pool->WaitOnTasks(&cookie);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(done.load(), kThreads * kJobs);
}

// What a worker's thread does after its last job, on its way out: a thread-local object's destructor
// that takes its time (as a library's per-thread clean-up may, at the wrong moment on a loaded
// machine), then says it is done.
std::atomic<bool> s_workerExitDone{false};
struct SlowThreadExit {
    bool armed = false;
    ~SlowThreadExit()
    {
        if (!armed)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        s_workerExitDone.store(true);
    }
};
thread_local SlowThreadExit t_slowThreadExit;

TEST_F(CXWorkerHostTest, KilledPoolHasNoThreadLeftInItsExit)
{
    // The program ends right after the pool: when KillSingleton returns, every worker's thread has
    // ended, its thread's exit included, so nothing of it runs beside the process's static
    // destruction and the libraries' clean-up at exit.
    int cookie = 0;
    pool->EnqueueTask(&cookie, [] { t_slowThreadExit.armed = true; });
    pool->WaitOnTasks(&cookie);
    s_workerExitDone.store(false);
    {
        CXDebugCapture capture;
        CXWorkerHost::KillSingleton();
        EXPECT_TRUE(s_workerExitDone.load());
        pool = CXWorkerHost::GetSingleton(); // the next test's
    }
}

// The threads of the process, as the system lists them.
int ThreadsOfTheProcess()
{
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)task;
        ++count;
    }
    return count;
}

TEST_F(CXWorkerHostTest, AJobThatAsksForThePoolWhileItIsKilledStartsNoNewPool)
{
    // The program ends while a job still runs; on its way out the job asks for the pool, to hand its
    // result back and to queue what follows. It gets the pool being killed: no second pool, with
    // threads nobody stops, is started as the program ends, and what it queued is dropped unrun.
    Gate started;
    Gate finish;
    std::atomic<bool> followUpRan{false};
    std::atomic<bool> replyRan{false};
    std::atomic<bool> askedWasKilled{false};
    CXWorkerHost* killed = pool;
    // The pool's own: its dispatcher and its workers.
    const int poolsThreads = 1 + static_cast<int>(pool->GetWorkerCountForTesting());
    const int before = ThreadsOfTheProcess();
    int cookie = 0;
    pool->EnqueueTask(&cookie, [&] {
        started.Open();
        finish.Pass();
        CXWorkerHost* asked = CXWorkerHost::GetSingleton();
        askedWasKilled.store(asked == killed);
        asked->EnqueueTask(&cookie, [&] { followUpRan.store(true); });
        asked->EnqueueTaskOnMainThread(&cookie, [&] { replyRan.store(true); });
    });
    started.Pass();
    // The job goes on once the kill is under way.
    std::thread opener([&] {
        while (!killed->IsStopRequested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        finish.Open();
    });
    {
        CXDebugCapture capture;
        CXWorkerHost::KillSingleton();
        opener.join();
        EXPECT_FALSE(capture.HasBreak("CXWorkerHost::GetSingleton> host was previously shut down"));
        EXPECT_TRUE(askedWasKilled.load());
        EXPECT_FALSE(CXWorkerHost::HasSingleton());
        EXPECT_EQ(ThreadsOfTheProcess(), before - poolsThreads);
        EXPECT_FALSE(followUpRan.load());
        EXPECT_FALSE(replyRan.load());
        if (CXWorkerHost::HasSingleton())
            CXWorkerHost::KillSingleton(); // the one made before the mend; the next test makes its own
        pool = CXWorkerHost::GetSingleton();
    }
}

} // namespace
