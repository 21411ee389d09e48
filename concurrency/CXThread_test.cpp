/*
 * Runs real threads through their life cycle and checks what the main thread and the bodies see:
 * start, stop, restart, names, scheduling, the cooperative lock and the reports given on misuse.
 * The fixture makes the test's thread the main thread, which holds the cooperative lock while a
 * test sets up its workers. Bodies are lambdas that write into locals of the test; plain locals
 * are read only after Stop() or WaitForThreadCompletion(), and values read earlier are atomic. To
 * look at a live thread, a test holds its body with an event, a polling loop or the cooperative
 * lock. Process-wide settings (hook, niceness, thread system) are put back before the test ends.
 */
#include "concurrency/CXThread.h"

#include "concurrency/CXEvent.h"
#include "concurrency/CXTestSupport.h"
#include "foundation/CXDebugCapture.h"
#include "foundation/CXStackTrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Runs a function object as the thread body and hands it the thread itself, so that a body can
// poll its own cancel flag or call Stop() on itself.
class FunctionThread : public CXThread {
public:
    FunctionThread(const char* name, std::function<void(FunctionThread&)> body) : CXThread(CXString(name)), m_body(std::move(body)) {}
    // The wait has to happen here and not in the base destructor: by then m_body would be
    // destroyed and Proc() would no longer resolve to this class while the body might still use
    // both. It also lets a test leave early through a failed ASSERT with the worker still running,
    // provided the body can end.
    ~FunctionThread() override { Stop(); }

    void Proc() override { m_body(*this); }

private:
    std::function<void(FunctionThread&)> m_body;
};

// A body that runs until it is asked to stop.
void PollUntilStopped(FunctionThread& self)
{
    // Only for free-running threads: CXThread::Sleep reports a cooperative thread that calls it.
    // The one-millisecond sleep bounds how long a Stop() has to wait for the flag to be noticed.
    while (!self.IsStopRequested())
        CXThread::Sleep(1);
}

class CXThreadTest : public ::testing::Test {
protected:
    // Runs before each test, so tests in one process call it repeatedly. Several tests expect
    // cxCooperativeState to be exactly 1 afterwards, so a repeated call must not add a nesting
    // level.
    void SetUp() override { CXThread::CXInit(); }
};

// Counts matching lines, not matches: a line that holds the text twice adds one.
size_t CountLines(const std::vector<std::string>& lines, const std::string& text)
{
    size_t n = 0;
    for (const auto& line : lines)
        if (line.find(text) != std::string::npos)
            ++n;
    return n;
}

// Guards s_hookCalls, which the hook fills on the worker's thread while the test clears and reads
// it on the main thread.
std::mutex s_hookMutex;
std::vector<std::pair<int, std::string>> s_hookCalls;

// A plain function because SetThreadEventHook takes a bare function pointer, which a capturing
// lambda cannot become; the record therefore lives at file level. The name is copied into a
// std::string, so an entry does not depend on the thread object that supplied it.
void RecordHook(int phase, const char* name)
{
    std::lock_guard<std::mutex> lock(s_hookMutex);
    s_hookCalls.emplace_back(phase, name);
}

} // namespace

TEST_F(CXThreadTest, MainThreadHoldsTheCooperativeLock)
{
    EXPECT_TRUE(CXThread::CXIsInitialised());
    EXPECT_TRUE(CXThread::IsCurrentThreadMainThread());
    EXPECT_EQ(CXThread::GetMainThreadID(), CXThread::GetCurrentThreadID());
    EXPECT_TRUE(CXThread::Debug_IsInCooperativeModel());
    EXPECT_EQ(CXThread::GetCurrentThreadModel(), CXThread::kModelCooperative);
    EXPECT_STREQ(CXThread::GetThreadDebugName(CXThread::GetCurrentThreadID()), "<main>");

    CXDebugCapture capture;
    // Null is the regular answer on the main thread and must come without a report, unlike the
    // same call on a foreign thread.
    EXPECT_EQ(CXThread::GetCurrentThread(), nullptr);
    EXPECT_TRUE(capture.Breaks().empty());
}

TEST_F(CXThreadTest, StopOnAThreadThatNeverRanOrHasEndedReturnsAtOnce)
{
    FunctionThread idle("idle", [](FunctionThread&) {});
    idle.Stop();
    EXPECT_FALSE(idle.IsRunning());
    EXPECT_EQ(idle.GetThreadID(), 0u);
    EXPECT_TRUE(idle.GetGenericEvent(CXThread::kEventNotRunning).IsSignalled());

    std::atomic<int> runs{0};
    FunctionThread quick("quick", [&](FunctionThread&) { ++runs; });
    CXGenericEventRef stopRequested = quick.GetGenericEvent(CXThread::kEventStopRequested);
    CXGenericEventRef notRunning = quick.GetGenericEvent(CXThread::kEventNotRunning);
    CXGenericEventRef running = quick.GetGenericEvent(CXThread::kEventRunning);
    quick.Start();
    // Waiting before Stop() matters: the body ends by itself first, so the Stop() that follows
    // finds nothing running and leaves the cancel flag alone. With Stop() first, the flag could be
    // raised while the thread was still running and the stopRequested check below would fail.
    quick.WaitForThreadCompletion();
    quick.Stop();
    EXPECT_EQ(runs.load(), 1);
    // Ended by itself: finished, not running, and nobody asked it to stop.
    EXPECT_TRUE(notRunning.IsSignalled());
    EXPECT_FALSE(running.IsSignalled());
    EXPECT_FALSE(stopRequested.IsSignalled());

    // A finished thread can be started again.
    quick.Start();
    quick.WaitForThreadCompletion();
    EXPECT_EQ(runs.load(), 2);
}

TEST_F(CXThreadTest, StopAsksAPollingBodyToEndAndWaitsForIt)
{
    std::atomic<bool> bodyEnded{false};
    FunctionThread worker("poller", [&](FunctionThread& self) {
        PollUntilStopped(self);
        bodyEnded = true;
    });
    CXGenericEventRef stopRequested = worker.GetGenericEvent(CXThread::kEventStopRequested);
    CXGenericEventRef notRunning = worker.GetGenericEvent(CXThread::kEventNotRunning);
    CXGenericEventRef running = worker.GetGenericEvent(CXThread::kEventRunning);
    // Kind 7 is none of the three defined kinds. Such an event is expected to be signalled even
    // while the thread is idle, so waiting on it does not block.
    CXGenericEventRef other = worker.GetGenericEvent(7);
    EXPECT_TRUE(notRunning.IsSignalled());
    EXPECT_FALSE(running.IsSignalled());
    EXPECT_TRUE(other.IsSignalled());

    worker.Start();
    // Checked straight after Start() with no polling: the running state holds from Start() itself,
    // not from the moment the body gets the processor.
    EXPECT_TRUE(running.IsSignalled());
    EXPECT_FALSE(notRunning.IsSignalled());
    EXPECT_FALSE(stopRequested.IsSignalled());
    worker.Stop();
    // The flag is set after the polling loop, so finding it true shows that Stop() waited for the
    // body's end and did not merely ask for it.
    EXPECT_TRUE(bodyEnded.load());
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_TRUE(stopRequested.IsSignalled());
    EXPECT_TRUE(notRunning.IsSignalled());
    EXPECT_FALSE(running.IsSignalled());
    // The main thread got its cooperative lock back after waiting without it.
    EXPECT_TRUE(CXThread::Debug_IsInCooperativeModel());
}

TEST_F(CXThreadTest, RunningThreadIsRegisteredAndNamed)
{
    // Keeps the body, and with it the table entry, alive while the main thread looks the name up.
    // Without it the worker could finish first and the lookup would answer "<NOT CX THREAD>".
    CXEvent release;
    CXThread* seenCurrent = nullptr;
    std::string seenName;
    unsigned int seenModel = 0;
    FunctionThread worker("registered", [&](FunctionThread&) {
        seenCurrent = CXThread::GetCurrentThread();
        seenName = CXThread::GetThreadDebugName(CXThread::GetCurrentThreadID());
        seenModel = CXThread::GetCurrentThreadModel();
        release.WaitOnEvent();
    });
    worker.Start();
    // The ID stays 0 until the body's thread has started, and the table entry is a separate step,
    // so both are awaited in turn.
    ASSERT_TRUE(WaitUntil([&] { return worker.GetThreadID() != 0; }));
    ASSERT_TRUE(WaitUntil([&] { return std::string(CXThread::GetThreadDebugName(worker.GetThreadID())) == "registered"; }));
    // Saved while the thread runs, to show below that the same ID no longer finds a name once
    // Stop() has returned.
    unsigned long id = worker.GetThreadID();
    release.SetEvent();
    worker.Stop();
    EXPECT_EQ(seenCurrent, &worker);
    EXPECT_EQ(seenName, "registered");
    EXPECT_EQ(seenModel, CXThread::kModelFreeRunning);
    EXPECT_STREQ(CXThread::GetThreadDebugName(id), "<NOT CX THREAD>");
}

TEST_F(CXThreadTest, ExternalThreadNames)
{
    // No thread needs to stand behind the ID, since names are looked up by number alone. The test
    // removes its entry at the end, so no later test finds it.
    const unsigned long id = 0x5eed;
    EXPECT_STREQ(CXThread::GetThreadDebugName(id), "<NOT CX THREAD>");
    CXThread::RegisterExternalThreadDebugName(id, CXString("resolver"));
    EXPECT_STREQ(CXThread::GetThreadDebugName(id), "resolver");
    CXThread::RegisterExternalThreadDebugName(id, CXString("renamed"));
    EXPECT_STREQ(CXThread::GetThreadDebugName(id), "renamed");
    CXThread::UnregisterExternalThreadDebugName(id);
    EXPECT_STREQ(CXThread::GetThreadDebugName(id), "<NOT CX THREAD>");
}

TEST_F(CXThreadTest, ForeignThreadAskingForItsCXThreadIsReportedOnceAndListsTheRegistered)
{
    CXDebugCapture capture;
    CXEvent release;
    FunctionThread worker("listed", [&](FunctionThread&) { release.WaitOnEvent(); });
    worker.Start();
    ASSERT_TRUE(WaitUntil([&] { return std::string(CXThread::GetThreadDebugName(worker.GetThreadID())) == "listed"; }));
    // Both start out non-null, so a null afterwards can only have come from the calls.
    CXThread* first = &worker;
    CXThread* second = &worker;
    std::thread([&] {
        first = CXThread::GetCurrentThread();
        second = CXThread::GetCurrentThread();
    }).join();
    // Released only after the foreign thread has been joined, so the worker is still registered
    // during both lookups and appears in both listings.
    release.SetEvent();
    worker.Stop();
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
    // Once per process: an earlier test in this process may already have used the report.
    EXPECT_LE(CountLines(capture.Breaks(), "CXThread::GetCurrentThread> unable to find current thread (pthread="), 1u);
    char listed[64];
    snprintf(listed, sizeof(listed), " : thread=%p pthread=", static_cast<void*>(&worker));
    // The break is limited to once per process, but the listing is expected with each call: two
    // calls, two lines with this worker's address.
    EXPECT_EQ(CountLines(capture.Prints(), listed), 2u);
}

TEST_F(CXThreadTest, EventHookBracketsTheBody)
{
    {
        // The inner scope gives the mutex back before the worker starts. The hook and the body
        // both lock it, so holding it across Stop() would leave the two threads waiting for each
        // other.
        std::lock_guard<std::mutex> lock(s_hookMutex);
        s_hookCalls.clear();
    }
    CXThread::SetThreadEventHook(&RecordHook);
    std::vector<std::pair<int, std::string>> duringBody;
    FunctionThread worker("hooked", [&](FunctionThread&) {
        std::lock_guard<std::mutex> lock(s_hookMutex);
        // Copies the log from inside the body, when only the (1, name) call can have been made.
        // The closing (0, name) call shows up in s_hookCalls after Stop(), which makes two
        // entries.
        duringBody = s_hookCalls;
    });
    worker.Start();
    worker.Stop();
    CXThread::SetThreadEventHook(nullptr);
    std::lock_guard<std::mutex> lock(s_hookMutex);
    ASSERT_EQ(duringBody.size(), 1u);
    EXPECT_EQ(duringBody[0], std::make_pair(1, std::string("hooked")));
    ASSERT_EQ(s_hookCalls.size(), 2u);
    EXPECT_EQ(s_hookCalls[1], std::make_pair(0, std::string("hooked")));
}

TEST_F(CXThreadTest, ChangingARunningThreadOrStartingItTwiceIsReported)
{
    CXDebugCapture capture;
    FunctionThread worker("busy", PollUntilStopped);
    // On an idle thread the change is accepted silently, and 0 is stored as 1, the free-running
    // model.
    worker.SetThreadModel(0);
    EXPECT_EQ(worker.GetThreadModel(), CXThread::kModelFreeRunning);
    EXPECT_TRUE(capture.Breaks().empty());
    worker.Start();
    worker.Start();
    EXPECT_TRUE(capture.HasBreak("CXThread::Start> Already running."));
    // Setting the value the thread already has is reported too: what counts is that it runs, not
    // whether the model differs.
    worker.SetThreadModel(CXThread::kModelFreeRunning);
    EXPECT_TRUE(capture.HasBreak("CXThread::SetThreadModel> already started"));
    worker.SetThreadPriority(0);
    worker.SetThreadMinimumStackSize(0);
    // The stack-size setter reports with the same text as the priority setter, so the two calls
    // above add up to 2.
    EXPECT_EQ(CountLines(capture.Breaks(), "CXThread::SetThreadPriority> already started"), 2u);
    worker.Stop();
}

TEST_F(CXThreadTest, MinimumStackSizeIsHonoured)
{
    // 24 << 20 is 25165824 bytes (24 MiB), well above the usual 8 MiB default on Linux, so a
    // thread that ignored the setting would normally fail the check.
    const size_t minimum = 24u << 20;
    size_t seen = 0;
    FunctionThread worker("deep", [&](FunctionThread&) {
        pthread_attr_t attributes;
        // Reads the attributes of the running thread, not those it was asked for. If the call
        // fails, seen stays 0 and the test fails. The attribute object holds memory of its own and
        // has to be destroyed.
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &seen);
            pthread_attr_destroy(&attributes);
        }
    });
    worker.SetThreadMinimumStackSize(minimum);
    worker.Start();
    worker.Stop();
    EXPECT_GE(seen, minimum);
}

TEST_F(CXThreadTest, PriorityIsBroughtIntoTheTimeSharingRange)
{
    CXDebugCapture capture;
    std::atomic<bool> ran{false};
    FunctionThread worker("prioritised", [&](FunctionThread&) { ran = true; });
    // Above anything SCHED_OTHER takes here (Linux allows only 0): clamped, not refused.
    worker.SetThreadPriority(40);
    worker.Start();
    worker.Stop();
    EXPECT_TRUE(ran.load());
    EXPECT_FALSE(capture.HasPrint("CXThread::Start> failed to set priority"));
    EXPECT_TRUE(capture.Breaks().empty());
}

// A background thread must really stand below the main thread (the interface's ticks depend on it),
// and so must the threads it starts; the main thread itself stays as it was.
TEST_F(CXThreadTest, BackgroundThreadsGiveWayToTheMainThread)
{
    auto niceness = [] {
        errno = 0;
        // Linux keeps niceness per thread, and getpriority given a thread ID reads that one
        // thread, so the lambda answers for whichever thread calls it.
        return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    };
    const int mainBefore = niceness();
    // The starting values lie outside the real ranges (niceness runs from -20 to 19), so a body
    // that never ran cannot pass for one that did.
    int policy = -1, ownNiceness = -100, childPolicy = -1, childNiceness = -100;
    FunctionThread worker("background", [&](FunctionThread&) {
        sched_param parameters{};
        pthread_getschedparam(pthread_self(), &policy, &parameters);
        ownNiceness = niceness();
        // The child is not marked as background itself; what it shows must be inherited from the
        // worker. It is stopped inside the body, so its results are complete before the worker
        // ends.
        FunctionThread child("background child", [&](FunctionThread&) {
            sched_param childParameters{};
            pthread_getschedparam(pthread_self(), &childPolicy, &childParameters);
            childNiceness = niceness();
        });
        child.Start();
        child.Stop();
    });
    EXPECT_FALSE(worker.IsThreadBackground());
    worker.SetThreadBackground(true);
    EXPECT_TRUE(worker.IsThreadBackground());
    // Without a niceness step (a process without an interface): batch scheduling, full weight.
    ASSERT_EQ(CXThread::GetBackgroundNiceness(), 0);
    worker.Start();
    worker.Stop();
    EXPECT_EQ(policy, SCHED_BATCH);
    EXPECT_EQ(ownNiceness, mainBefore);
    EXPECT_EQ(childPolicy, SCHED_BATCH);
    // With the interface's step: below the main thread, and so are the threads it starts.
    CXThread::SetBackgroundNiceness(CXThread::kInterfaceBackgroundNiceness);
    // Restarts the same object: the background mark survives the first run, and the new step
    // applies because it is read for threads started from now on.
    worker.Start();
    worker.Stop();
    CXThread::SetBackgroundNiceness(0);
    EXPECT_EQ(policy, SCHED_BATCH);
    // Niceness ends at 19, hence the cap: a main thread at 0 gives 2, one at 18 gives 19 and not
    // 20.
    EXPECT_EQ(ownNiceness, std::min(mainBefore + CXThread::kInterfaceBackgroundNiceness, 19));
    EXPECT_EQ(childPolicy, SCHED_BATCH);
    EXPECT_EQ(childNiceness, ownNiceness);
    EXPECT_EQ(niceness(), mainBefore);
}

TEST_F(CXThreadTest, YieldHandsTheCooperativeLockToAWaitingThread)
{
    std::atomic<bool> ran{false};
    std::atomic<unsigned int> modelInside{0};
    std::atomic<bool> mainHeldMeanwhile{true};
    FunctionThread cooperative("cooperative", [&](FunctionThread&) {
        modelInside = CXThread::GetCurrentThreadModel();
        mainHeldMeanwhile = false;
        ran = true;
    });
    cooperative.SetThreadModel(CXThread::kModelCooperative);
    cooperative.Start();
    // The body cannot begin while the main thread holds the lock.
    ASSERT_TRUE(WaitUntil([] { return CXThread::GetCooperativeLockWaitersForTesting() == 1; }));
    EXPECT_FALSE(ran.load());
    // Yield(0) does not sleep, yet the body must have run when it returns. That holds only if the
    // lock really passes to the queued thread and is not simply retaken by the main thread.
    CXThread::Yield(0);
    // The waiting thread had its turn before the main thread got the lock back.
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(modelInside.load(), CXThread::kModelCooperative);
    EXPECT_TRUE(CXThread::Debug_IsInCooperativeModel());
    EXPECT_EQ(cxCooperativeState, 1u);
    cooperative.Stop();
}

TEST_F(CXThreadTest, StopLetsACooperativeThreadRunToItsEnd)
{
    std::atomic<bool> sawStop{false};
    FunctionThread cooperative("coop-stop", [&](FunctionThread& self) { sawStop = self.IsStopRequested(); });
    cooperative.SetThreadModel(CXThread::kModelCooperative);
    cooperative.Start();
    ASSERT_TRUE(WaitUntil([] { return CXThread::GetCooperativeLockWaitersForTesting() == 1; }));
    // The cancel flag is raised while the thread is still queued for the lock. Stop() then lets go
    // of the lock, so the body does run once and already sees the request; a stop before the body
    // begins does not skip Proc().
    cooperative.Stop();
    EXPECT_TRUE(sawStop.load());
    EXPECT_TRUE(CXThread::Debug_IsInCooperativeModel());
}

TEST_F(CXThreadTest, SleepingCooperativeThreadIsReported)
{
    CXDebugCapture capture;
    // Even Sleep(0), which only yields the processor, counts as sleeping for a cooperative thread.
    FunctionThread cooperative("coop-sleeper", [](FunctionThread&) { CXThread::Sleep(0); });
    cooperative.SetThreadModel(CXThread::kModelCooperative);
    cooperative.Start();
    ASSERT_TRUE(WaitUntil([] { return CXThread::GetCooperativeLockWaitersForTesting() == 1; }));
    CXThread::Yield(0);
    cooperative.Stop();
    EXPECT_TRUE(capture.HasPrint("CXThread::Sleep> thread='coop-sleeper'"));
    EXPECT_TRUE(capture.HasBreak("CXThread::Sleep> this is a cooperative thread!"));
    // The main thread sleeps holding the lock without a report.
    capture.Clear();
    CXThread::Sleep(0);
    CXThread::NanoSleep(1000);
    CXThread::SleepCoop(0);
    EXPECT_TRUE(capture.Breaks().empty());
}

TEST_F(CXThreadTest, CooperativeNestingSurvivesAYield)
{
    CXDebugCapture capture;
    CXThread::EnterCooperativeModel();
    EXPECT_EQ(cxCooperativeState, 2u);
    // 50 lies in the range 1 to 100, so no sleep takes place. The lock is let go in spite of the
    // nesting and the count of 2 is restored afterwards; the single exit below then brings it to
    // 1, which still holds the lock.
    CXThread::Yield(50);
    EXPECT_EQ(cxCooperativeState, 2u);
    EXPECT_TRUE(CXThread::Debug_IsInCooperativeModel());
    CXThread::ExitCooperativeModel();
    EXPECT_EQ(cxCooperativeState, 1u);
    EXPECT_TRUE(CXThread::Debug_IsInCooperativeModel());
    EXPECT_TRUE(capture.Breaks().empty());
}

TEST_F(CXThreadTest, ReleasingALockOneDoesNotHoldIsReportedAndChangesNothing)
{
    CXDebugCapture capture;
    // A thread that never took the lock tries both ways of releasing it while the main thread
    // holds it. Neither call may touch the holder's count, which is why 1 is expected below.
    std::thread([] {
        CXThread::ExitCooperativeModel();
        CXThread::Yield(0);
        EXPECT_EQ(CXThread::GetCurrentThreadModel(), CXThread::kModelFreeRunning);
    }).join();
    EXPECT_TRUE(capture.HasBreak("CXThread::ExitCooperativeModel> not in cooperative state"));
    // The report from Yield() carries the name SuspendCooperativeState.
    EXPECT_TRUE(capture.HasBreak("CXThread::SuspendCooperativeState> not in cooperative state"));
    EXPECT_TRUE(CXThread::Debug_IsInCooperativeModel());
    EXPECT_EQ(cxCooperativeState, 1u);
    EXPECT_EQ(CXThread::GetCooperativeLockWaitersForTesting(), 0u);
}

TEST_F(CXThreadTest, StopFromTheBodyItselfIsReportedInsteadOfWaitingForever)
{
    CXDebugCapture capture;
    // Waiting here would never end, because the body would be waiting for its own return.
    FunctionThread worker("self-stopper", [](FunctionThread& self) { self.Stop(); });
    worker.Start();
    worker.WaitForThreadCompletion();
    EXPECT_TRUE(capture.HasBreak("CXThread::Stop> called on the thread it stops ('self-stopper')"));
}

TEST_F(CXThreadTest, CallFunctionInNewThreadReleasesTheFunctionOnTheThread)
{
    auto token = std::make_shared<int>(7);
    std::atomic<int> seen{0};
    CXThreadDelegate* thread = CXThread::CallFunctionInNewThread([token, &seen] { seen = *token; }, CXString("delegate"), false);
    EXPECT_FALSE(thread->IsRunning());
    // One reference is the test's, the other the copy captured by the stored function. Passing
    // false for start keeps the thread idle, so the count can be read without a race.
    EXPECT_EQ(token.use_count(), 2);
    thread->Start();
    thread->WaitForThreadCompletion();
    EXPECT_EQ(seen.load(), 7);
    // Back to 1 while the thread object still exists: the function and its captures went away when
    // the body finished, not with the delete below.
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_STREQ(thread->GetName().GetCString(), "delegate");
    delete thread;

    CXThreadDelegate* started = CXThread::CallFunctionInNewThread([&seen] { seen = 8; }, CXString("started"), true);
    delete started; // stops (waits) first
    EXPECT_EQ(seen.load(), 8);
}

TEST_F(CXThreadTest, KillListsThreadsStillAllocatedAndAsksThemToStop)
{
    CXDebugCapture capture;
    FunctionThread first("kill-first", PollUntilStopped);
    FunctionThread second("kill-second", PollUntilStopped);
    first.Start();
    second.Start();
    ASSERT_TRUE(WaitUntil([&] { return first.GetThreadID() != 0 && second.GetThreadID() != 0; }));
    // The IDs can be set before the names are in the table, and CXKill() is expected to list both
    // threads, so the test waits until both are found by name.
    ASSERT_TRUE(WaitUntil([&] {
        return std::string(CXThread::GetThreadDebugName(first.GetThreadID())) == "kill-first"
            && std::string(CXThread::GetThreadDebugName(second.GetThreadID())) == "kill-second";
    }));

    CXThread::CXKill();
    EXPECT_FALSE(CXThread::CXIsInitialised());
    EXPECT_FALSE(CXThread::Debug_IsInCooperativeModel());
    EXPECT_EQ(CountLines(capture.Prints(), "! Program Termination. Threads still allocated:"), 1u);
    EXPECT_EQ(CountLines(capture.Prints(), "running ('kill-first')"), 1u);
    EXPECT_EQ(CountLines(capture.Prints(), "running ('kill-second')"), 1u);
    // CXKill() only raises the flags; the waiting is done by the Stop() calls at the end of the
    // test.
    EXPECT_TRUE(first.IsStopRequested());
    EXPECT_TRUE(second.IsStopRequested());

    // Starting now is reported, and the thread still runs.
    std::atomic<bool> ran{false};
    FunctionThread late("late", [&](FunctionThread&) { ran = true; });
    late.Start();
    EXPECT_TRUE(capture.HasBreak("CXThread::Start> Thread system not initialised."));
    late.Stop();
    EXPECT_TRUE(ran.load());

    // Brings the thread system back and gives the main thread its cooperative lock again, so that
    // tests after this one in the same process start from the usual state.
    CXThread::CXInit();
    EXPECT_TRUE(CXThread::Debug_IsInCooperativeModel());
    first.Stop();
    second.Stop();
}

TEST_F(CXThreadTest, ThreadChecksOfTheFoundationNameThreadsByTheirThreadNames)
{
    CXDebugCapture capture;
    int object = 0;
    // Stays open until the end of the test, so the worker's scope on the same object is certain to
    // overlap it. The report names the thread that came second first: "scoped", then "<main>".
    CXDebugThreadSafetyScope mine(&object, true);
    FunctionThread worker("scoped", [&](FunctionThread&) { CXDebugThreadSafetyScope theirs(&object, true); });
    worker.Start();
    worker.Stop();
    EXPECT_TRUE(capture.HasBreak("CXDebugThreadSafetyScope> thread safety check failed: scoped vs <main>"));
}
