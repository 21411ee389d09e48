/*
 * Tests the timer service through its public calls, mostly with a real manager thread running.
 * Ordering and list contents are checked on a hand-moved clock, so that events share exact due
 * times or stay pending while they are counted; firing itself is awaited through a recording timer
 * with a long bound. The later tests cover lifetime: timers deleted by the service or by their own
 * handler, removal during a running handler, and managers that are missing, stopped or gone first.
 * Timers are locals of each test, so they are destroyed before the fixture stops the manager.
 */
#include "concurrency/CXTimer.h"

#include "concurrency/CXTimerManager.h"
#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A clock the test moves by hand, anchored at the wall clock when a test starts so that the
// manager's real sleeps stay sensible.
std::atomic<long long> g_fakeMilliseconds{0};
// The manager takes a plain function pointer, which can carry no state, so the time lives in a
// global. It is atomic because the test thread writes it while the manager's thread reads it.
void FakeClock(CXTimeVal* out) { *out = CXTimeVal::FromMilliseconds(static_cast<unsigned long long>(g_fakeMilliseconds.load())); }
long long WallMilliseconds()
{
    CXTimeVal now;
    CXTime::GetCurrentTime(&now);
    return now.GetMilliseconds();
}

// Records the ids it fires; tests wait for a count with a generous bound (a hang fails, a slow
// machine does not).
class RecordingTimer : public CXTimer {
public:
    explicit RecordingTimer(const char* name = "recording") : CXTimer(name) {}
    ~RecordingTimer() override
    {
        // This must come first: it waits for a handler running on the manager's thread, which may
        // still be using the members destroyed after this body.
        RemoveAllTimers();
        if (m_onDestroy)
            m_onDestroy();
    }

    void OnTimer(unsigned int id, void*) override
    {
        // The handler runs before the id is recorded, and outside m_mutex, so WaitForCount(n)
        // returns only when the handlers of those n events have finished.
        if (m_handler)
            m_handler(id);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fired.push_back(id);
        m_changed.notify_all();
    }

    bool WaitForCount(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is tested before sleeping, so events that fired before the call count as
        // well.
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_fired.size() >= count; });
    }
    std::vector<unsigned int> Fired()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_fired;
    }

    std::function<void(unsigned int)> m_handler;
    std::function<void()> m_onDestroy;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<unsigned int> m_fired;
};

class CXTimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The thread library is initialised before the manager's thread starts; the tests without
        // this fixture do the same for themselves.
        CXThread::CXInit();
        m_manager.Start();
    }
    void TearDown() override { m_manager.Stop(); }

    // Freezes the service's clock at the current wall time; answers it.
    long long Freeze()
    {
        long long now = WallMilliseconds();
        // The time is set before the clock is installed, so the manager's thread cannot read a
        // value left over from an earlier test.
        g_fakeMilliseconds = now;
        m_manager.SetClockForTesting(&FakeClock);
        return now;
    }
    // Restoring the wall clock also wakes the manager's thread, which then compares the pending
    // due times with real time again.
    void Thaw() { m_manager.SetClockForTesting(nullptr); }

    CXTimerManager m_manager;
};

TEST_F(CXTimerTest, EarlierDelayFiresFirst)
{
    RecordingTimer timer;
    timer.SetHost(&m_manager);
    timer.AddTimer(1, nullptr, 60, CXTimer::kAddAlways);
    timer.AddTimer(2, nullptr, 20, CXTimer::kAddAlways);
    ASSERT_TRUE(timer.WaitForCount(2));
    EXPECT_EQ(timer.Fired(), (std::vector<unsigned int>{2, 1}));
    // This may be read while the last OnTimer is still returning, so it also expects an event to
    // leave the pending list before its handler runs.
    EXPECT_EQ(timer.DebugCountTimers(), 0u);
}

TEST_F(CXTimerTest, EqualDueTimesFireNewestFirst)
{
    RecordingTimer timer;
    timer.SetHost(&m_manager);
    // On a running clock the three calls could fall in different milliseconds; frozen at t, all of
    // them are due at exactly t + 5. Each new event goes ahead of those with an equal due time,
    // which gives 3, 2, 1.
    Freeze();
    timer.AddTimer(1, nullptr, 5, CXTimer::kAddAlways);
    timer.AddTimer(2, nullptr, 5, CXTimer::kAddAlways);
    timer.AddTimer(3, nullptr, 5, CXTimer::kAddAlways);
    Thaw();
    ASSERT_TRUE(timer.WaitForCount(3));
    EXPECT_EQ(timer.Fired(), (std::vector<unsigned int>{3, 2, 1}));
}

TEST_F(CXTimerTest, TimersShareTheThreadInDueOrder)
{
    RecordingTimer a("a"), b("b");
    a.SetHost(&m_manager);
    b.SetHost(&m_manager);
    std::vector<unsigned int> order;
    std::mutex mutex;
    auto note = [&](unsigned int id) {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(id);
    };
    a.m_handler = note;
    b.m_handler = note;
    long long t = Freeze();
    a.AddTimer(1, nullptr, 30, CXTimer::kAddAlways);
    b.AddTimer(2, nullptr, 10, CXTimer::kAddAlways);
    // Timer a was scheduled by its event at t + 30; this one moves it forward to t + 20. The
    // thread must therefore serve b at t + 10, then a at t + 20, and put a back for t + 30, giving
    // 2, 3, 1.
    a.AddTimer(3, nullptr, 20, CXTimer::kAddAlways);
    g_fakeMilliseconds = t + 1000; // everything is due
    Thaw();
    ASSERT_TRUE(a.WaitForCount(2));
    ASSERT_TRUE(b.WaitForCount(1));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(order, (std::vector<unsigned int>{2, 3, 1}));
}

// One case of AddTimer's mode table: what matches before the call, the call's delay, and what is
// left after it. The expected counts concern the events of the tested id and data only; the
// bystander event is added in by the test body.
struct ModeRow {
    const char* name;
    unsigned int mode;
    bool pending;     // a matching event due at +200 s before the call
    bool suspended;   // a matching suspended event due at +300 s
    long long delay;  // of the call, in seconds
    unsigned int expectedPending;
    unsigned int expectedSuspended;
    long long expectedFirst; // seconds after the start, 0 for none
};

class CXTimerModeTest : public CXTimerTest, public ::testing::WithParamInterface<ModeRow> {};

// Delays of minutes on a frozen clock: nothing fires while the lists are inspected.
TEST_P(CXTimerModeTest, AddsResumesOrReplaces)
{
    const ModeRow& row = GetParam();
    RecordingTimer timer;
    timer.SetHost(&m_manager);
    int data = 0, other = 0;
    long long t = Freeze();
    // The suspended event is set up before the pending one because SuspendTimer moves every
    // pending match aside; in the other order both would end up suspended.
    if (row.suspended) {
        timer.AddTimer(7, &data, 300000, CXTimer::kAddAlways);
        timer.SuspendTimer(7, &data);
    }
    if (row.pending)
        timer.AddTimer(7, &data, 200000, CXTimer::kAddAlways);
    // An event of the same id with other data is never touched.
    timer.AddTimer(7, &other, 900000, CXTimer::kAddAlways);

    timer.AddTimer(7, &data, static_cast<unsigned int>(row.delay * 1000), row.mode);

    // The extra one is the bystander with other data, due at +900 s.
    EXPECT_EQ(timer.DebugCountTimers(), row.expectedPending + 1);
    EXPECT_EQ(timer.DebugCountSuspendedTimers(), row.expectedSuspended);
    CXTimeVal first;
    timer.GetClosestTime(&first);
    // With no matching event left pending, the bystander is first. For IfNoneWithSuspended, the
    // suspended match blocks the add, so the closest time is t + 900 s.
    long long expected = row.expectedFirst ? row.expectedFirst : 900;
    EXPECT_EQ(first.GetMilliseconds(), t + expected * 1000);
    timer.RemoveAllTimers();
    // Nothing is pending any more, so this exercises a removal that finds no match.
    timer.RemoveTimer(0, nullptr);
    // Suspended events are not removed by RemoveAllTimers; the destructor returns them.
    Thaw();
}

// Delays lie on either side of the existing events at 200 s and 300 s, so the first due time tells
// which event survived. In ResumeBringsBackSuspended the 300 s event joins the 200 s one and the
// new 100 s event is not added: two pending, first at 200. In ReplaceFreesBoth both old events go
// and only the new one at 250 remains.
const ModeRow kModeRows[] = {
    {"AlwaysAdds", 0, true, false, 100, 2, 0, 100},
    {"SevenAddsToo", 7, true, true, 100, 2, 1, 100},
    {"IfNoneWithPending", 1, true, false, 100, 1, 0, 200},
    {"IfNoneWithSuspended", 1, false, true, 100, 0, 1, 0},
    {"IfNoneWithNothing", 1, false, false, 100, 1, 0, 100},
    {"ResumeBringsBackSuspended", 2, true, true, 100, 2, 0, 200},
    {"ResumeWithOnlyPending", 2, true, false, 100, 1, 0, 200},
    {"ResumeWithNothingAdds", 2, false, false, 100, 1, 0, 100},
    {"ReplaceFreesBoth", 3, true, true, 250, 1, 0, 250},
    {"ResumeOnly", 4, false, true, 100, 1, 0, 300},
    {"ResumeOnlyWithNothing", 4, false, false, 100, 0, 0, 0},
    {"KeepEarliestNewWins", 5, true, false, 100, 1, 0, 100},
    {"KeepEarliestOldWins", 5, true, false, 250, 1, 0, 200},
    {"KeepLatestOldWins", 6, true, false, 100, 1, 0, 200},
    {"KeepLatestNewWins", 6, true, false, 250, 1, 0, 250},
    {"KeepEarliestLeavesSuspended", 5, false, true, 100, 1, 1, 100},
};

// The row's name becomes part of the test's name, so names must be unique and hold only letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Rows, CXTimerModeTest, ::testing::ValuesIn(kModeRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CXTimerTest, SuspendedEventKeepsItsDueTime)
{
    RecordingTimer timer;
    timer.SetHost(&m_manager);
    long long t = Freeze();
    timer.AddTimer(1, nullptr, 100000, CXTimer::kAddAlways);
    timer.AddTimer(2, nullptr, 150000, CXTimer::kAddAlways);
    timer.SuspendTimer(1, nullptr);
    EXPECT_EQ(timer.DebugCountTimers(), 1u);
    g_fakeMilliseconds = t + 120000; // past the suspended event's time, before event 2
    // The delay of 0 plays no part in this mode. The event returns with its old due time, t + 100
    // s, which the clock at t + 120 s has already passed, so it fires at once while event 2 at t +
    // 150 s stays.
    timer.AddTimer(1, nullptr, 0, CXTimer::kResumeOnly);
    ASSERT_TRUE(timer.WaitForCount(1));
    EXPECT_EQ(timer.Fired(), (std::vector<unsigned int>{1}));
    EXPECT_EQ(timer.DebugCountTimers(), 1u);
    timer.RemoveAllTimers();
    Thaw();
}

TEST_F(CXTimerTest, RemovingTheFirstEventDoesNotFireTheNextEarly)
{
    RecordingTimer timer;
    timer.SetHost(&m_manager);
    long long t = Freeze();
    timer.AddTimer(1, nullptr, 1000, CXTimer::kAddAlways);
    timer.AddTimer(2, nullptr, 500000, CXTimer::kAddAlways);
    // Replacing event 1 by a later one moves the timer's place in the schedule.
    timer.AddTimer(1, nullptr, 600000, CXTimer::kAddReplacing);
    g_fakeMilliseconds = t + 2000; // event 1's old time has passed
    m_manager.SetClockForTesting(&FakeClock); // wakes the thread
    // A real pause, so that the woken thread has time to fire an event wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(timer.Fired().empty());
    CXTimeVal first;
    timer.GetClosestTime(&first);
    EXPECT_EQ(first.GetMilliseconds(), t + 500000);
    timer.RemoveAllTimers();
    Thaw();
}

TEST_F(CXTimerTest, RemoveTimerLeavesOthers)
{
    RecordingTimer timer;
    timer.SetHost(&m_manager);
    Freeze();
    int a = 0, b = 0;
    timer.AddTimer(1, &a, 100000, CXTimer::kAddAlways);
    timer.AddTimer(1, &a, 200000, CXTimer::kAddAlways);
    timer.AddTimer(1, &b, 300000, CXTimer::kAddAlways);
    // Both events of id 1 and &a go in one call; the one with &b differs only in its data pointer
    // and stays.
    timer.RemoveTimer(1, &a);
    EXPECT_EQ(timer.DebugCountTimers(), 1u);
    timer.RemoveAllTimers();
    EXPECT_EQ(timer.DebugCountTimers(), 0u);
    Thaw();
}

TEST_F(CXTimerTest, DeletedOnceTheLastEventHasFired)
{
    // On the heap, because the service deletes it; the test must not touch the pointer after
    // asking for the deletion.
    auto* timer = new RecordingTimer;
    timer->SetHost(&m_manager);
    std::atomic<int> firedAtDeletion{-1};
    std::atomic<int> fired{0};
    std::mutex mutex;
    std::condition_variable deleted;
    bool isDeleted = false;
    timer->m_handler = [&](unsigned int) { fired++; };
    // Runs in the timer's destructor and notes how many handlers had run by then. A count of 1
    // would mean the timer went after the event at 10 ms without waiting for the one at 30 ms. The
    // notification is made under the mutex, so the test cannot return and destroy the condition
    // variable while it is in use.
    timer->m_onDestroy = [&] {
        firedAtDeletion = fired.load();
        std::lock_guard<std::mutex> lock(mutex);
        isDeleted = true;
        deleted.notify_all();
    };
    timer->AddTimer(1, nullptr, 10, CXTimer::kAddAlways);
    timer->AddTimer(2, nullptr, 30, CXTimer::kAddAlways);
    timer->DeleteTimerWhenAllEventsHaveCompleted();
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(deleted.wait_for(lock, std::chrono::seconds(20), [&] { return isDeleted; }));
    EXPECT_EQ(firedAtDeletion.load(), 2);
}

TEST_F(CXTimerTest, DeletedAtOnceWithoutEvents)
{
    // A plain bool is enough: with nothing pending, the deletion happens inside the call, on this
    // thread.
    bool destroyed = false;
    auto* timer = new RecordingTimer;
    timer->SetHost(&m_manager);
    timer->m_onDestroy = [&] { destroyed = true; };
    timer->DeleteTimerWhenAllEventsHaveCompleted();
    EXPECT_TRUE(destroyed);
}

// Destroys itself from its own handler and touches nothing of itself afterwards.
class SelfDestroyingTimer : public CXTimer {
public:
    explicit SelfDestroyingTimer(std::atomic<bool>* destroyed) : CXTimer("self"), m_destroyed(destroyed) {}
    ~SelfDestroyingTimer() override
    {
        // Here this is called from the timer's own handler, so it must free the pending events
        // without waiting for that handler, which could not finish until this returns.
        RemoveAllTimers();
        *m_destroyed = true;
    }
    void OnTimer(unsigned int, void*) override { delete this; }

private:
    std::atomic<bool>* m_destroyed;
};

TEST_F(CXTimerTest, HandlerMayDestroyItsOwnTimer)
{
    std::atomic<bool> destroyed{false};
    auto* timer = new SelfDestroyingTimer(&destroyed);
    timer->SetHost(&m_manager);
    timer->AddTimer(2, nullptr, 100000, CXTimer::kAddAlways); // still pending when it goes
    timer->AddTimer(1, nullptr, 0, CXTimer::kAddAlways);      // the timer may be gone after this
    // Polls for at most 2000 steps of 5 ms, about 10 s, so a hang ends in a failure.
    for (int i = 0; i < 2000 && !destroyed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(destroyed);
    // The thread goes on serving other timers.
    RecordingTimer other;
    other.SetHost(&m_manager);
    other.AddTimer(1, nullptr, 0, CXTimer::kAddAlways);
    EXPECT_TRUE(other.WaitForCount(1));
}

TEST_F(CXTimerTest, LateAndSlowEventsAreReported)
{
    CXDebugCapture capture;
    RecordingTimer slow("slow-one"), late("late-one");
    slow.SetHost(&m_manager);
    late.SetHost(&m_manager);
    // The handler holds the manager's only thread for 120 ms, beyond the 50 ms limit, so it is
    // reported as slow. The event it adds for the other timer falls due at the start of that time
    // and can fire only after it, so that one is reported as late.
    slow.m_handler = [&](unsigned int) {
        // Due now, but the thread is busy here for a while.
        late.AddTimer(1, nullptr, 0, CXTimer::kAddAlways);
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
    };
    slow.AddTimer(1, nullptr, 0, CXTimer::kAddAlways);
    // Both reports are printed before the late event's handler runs, so waiting for that one event
    // is enough for the two checks below.
    ASSERT_TRUE(late.WaitForCount(1));
    EXPECT_TRUE(capture.HasPrint("Timer slow-one took "));
    EXPECT_TRUE(capture.HasPrint("Timer late-one missed scheduled time by "));
}

TEST_F(CXTimerTest, RemoveAllTimersWaitsForARunningHandler)
{
    RecordingTimer timer;
    timer.SetHost(&m_manager);
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, release = false;
    std::atomic<bool> finished{false};
    // Event 1 signals that it has started and then blocks until the test releases it, which keeps
    // a handler running while another thread calls RemoveAllTimers. Event 2 returns at once,
    // should it get to fire.
    timer.m_handler = [&](unsigned int id) {
        if (id != 1)
            return;
        {
            std::unique_lock<std::mutex> lock(mutex);
            started = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        }
        // Added while the removal waits (or before it began): either way it must not survive.
        timer.AddTimer(2, nullptr, 0, CXTimer::kAddAlways);
        finished = true;
    };
    timer.AddTimer(1, nullptr, 0, CXTimer::kAddAlways);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return started; }));
    }
    std::thread remover([&] { timer.RemoveAllTimers(); });
    // Gives the remover time to reach its wait inside RemoveAllTimers before the handler is let
    // go.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        changed.notify_all();
    }
    remover.join();
    // The removal has returned, so the handler it waited for must have run to its end.
    EXPECT_TRUE(finished);
    EXPECT_EQ(timer.DebugCountTimers(), 0u);
}

TEST_F(CXTimerTest, EventRecordsAreRecycled)
{
    RecordingTimer timer;
    timer.SetHost(&m_manager);
    Freeze();
    for (unsigned int i = 0; i < 5; ++i)
        timer.AddTimer(i, nullptr, 100000, CXTimer::kAddAlways);
    timer.RemoveAllTimers();
    // The fixture's manager is new and started with an empty free list, so the five records are
    // exactly those just freed. The next AddTimer takes one of them instead of allocating, which
    // leaves four.
    EXPECT_EQ(m_manager.CountFreeEventsForTesting(), 5u);
    timer.AddTimer(9, nullptr, 100000, CXTimer::kAddAlways);
    EXPECT_EQ(m_manager.CountFreeEventsForTesting(), 4u);
    timer.RemoveAllTimers();
    Thaw();
}

TEST(CXTimerMisuseTest, ReportsMissingOrStoppedHost)
{
    CXThread::CXInit();
    CXDebugCapture capture;
    RecordingTimer timer;
    // No host has been set, so the call must report it and add nothing.
    timer.AddTimer(1, nullptr, 10, CXTimer::kAddAlways);
    EXPECT_TRUE(capture.HasBreak("CXTimer::AddTimer> host is not set"));
    timer.RemoveTimer(1, nullptr);
    EXPECT_TRUE(capture.HasBreak("CXTimer::RemoveTimer> host is not set"));
    // Never started: SetHost accepts it, but AddTimer and SuspendTimer report it and leave the
    // lists empty. Declared after the timer, it is destroyed first and detaches the timer on its
    // way out.
    CXTimerManager stopped;
    timer.SetHost(&stopped);
    timer.AddTimer(1, nullptr, 10, CXTimer::kAddAlways);
    EXPECT_TRUE(capture.HasBreak("CXTimer::AddTimer> host is not running"));
    timer.SuspendTimer(1, nullptr);
    EXPECT_TRUE(capture.HasBreak("CXTimer::SuspendTimer> host is not running"));
    EXPECT_EQ(timer.DebugCountTimers(), 0u);
}

TEST(CXTimerMisuseTest, ManagerDestroyedBeforeItsTimer)
{
    CXThread::CXInit();
    CXDebugCapture capture;
    RecordingTimer timer("orphan");
    {
        // The inner scope makes the manager go before its timer, the reverse of the usual order.
        // Its destructor reports the timer by name, frees the pending event and clears the host.
        CXTimerManager manager;
        manager.Start();
        timer.SetHost(&manager);
        timer.AddTimer(1, nullptr, 100000, CXTimer::kAddAlways);
    }
    EXPECT_TRUE(capture.HasPrint("~CXTimerManager> 'orphan' still attached"));
    EXPECT_EQ(timer.GetHost(), nullptr);
    // The timer's own destructor no longer reaches for the manager.
}

TEST(CXTimerSingletonTest, MadeOnceAndRemadeAfterAReport)
{
    CXThread::CXInit();
    CXDebugCapture capture;
    CXTimerManager* first = CXTimerManager::GetSingleton();
    EXPECT_EQ(CXTimerManager::GetSingleton(), first);
    EXPECT_TRUE(first->IsRunning());
    RecordingTimer timer;
    timer.SetHost(first);
    timer.AddTimer(1, nullptr, 0, CXTimer::kAddAlways);
    ASSERT_TRUE(timer.WaitForCount(1));
    // Detached once its only event has fired, so the timer holds no pointer to the manager about
    // to be deleted.
    timer.SetHost(nullptr);
    CXTimerManager::KillSingleton();
    // Asking again after the shutdown is reported, yet still makes and starts a new manager. The
    // addresses are not compared, since the new one may reuse the old one's memory.
    CXTimerManager* second = CXTimerManager::GetSingleton();
    EXPECT_TRUE(capture.HasBreak("CXTimerManager::GetSingleton> manager was previously shut down"));
    EXPECT_TRUE(second->IsRunning());
    // The shutdown mark stays set for the rest of the process, so a later test that makes the
    // singleton again would get the report too.
    CXTimerManager::KillSingleton();
}

} // namespace
