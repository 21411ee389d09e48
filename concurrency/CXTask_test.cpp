/*
 * Drives task hosts pass by pass and compares which tasks were idled, in what order and with what
 * reports. LogTask writes its name to a shared log and then runs an action, through which a test
 * adds, removes or deletes tasks in the middle of a pass. Order checks need tasks with known
 * relative addresses, because pending tasks join the list by address. Most hosts are declared
 * after their tasks and so die first, which is why tests take their tasks out before the end: a
 * host that still has tasks reports them. The last tests cover several threads, the per-thread
 * table and TaskHostThread.
 */
#include "concurrency/CXTask.h"

#include "foundation/CXDebugCapture.h"
#include "foundation/CXTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records every Idle() in a shared log and runs an optional action.
class LogTask : public CXTask {
public:
    LogTask(const char* name, std::vector<std::string>* log) : CXTask(name), m_log(log) {}
    // Counting and logging come before the action because the action may delete this task; no
    // member may be touched after it.
    void Idle() override
    {
        ++idles;
        if (m_log)
            m_log->push_back(GetTaskName());
        if (action)
            action();
    }
    std::function<void()> action;
    // Atomic because the TaskHostThread test polls it while another thread runs Idle().
    std::atomic<int> idles{0};

private:
    std::vector<std::string>* m_log;
};

// Tasks in one array, so that their address order is their index order.
struct Tasks {
    // Tasks cannot be copied; each element is constructed in place from its initializer.
    explicit Tasks(std::vector<std::string>* log)
        : all{LogTask("t0", log), LogTask("t1", log), LogTask("t2", log), LogTask("t3", log), LogTask("t4", log)}
    {
    }
    LogTask& operator[](int i) { return all[i]; }
    LogTask all[5];
};

// Clears the log first, so the result holds the names of this one pass.
std::vector<std::string> Pass(CXTaskHost& host, std::vector<std::string>& log)
{
    log.clear();
    host.IdleTasks();
    return log;
}

using Names = std::vector<std::string>;

TEST(CXTaskHostTest, TasksAddedBetweenPassesJoinInAddressOrder)
{
    std::vector<std::string> log;
    Tasks t(&log);
    CXTaskHost host;
    host.AddTask(&t[3]);
    host.AddTask(&t[0]);
    host.AddTask(&t[2]);
    EXPECT_EQ(Pass(host, log), (Names{"t0", "t2", "t3"}));
    // Later additions go to the end of the list, again in address order among themselves.
    host.AddTask(&t[4]);
    // The pending set now holds t1 and t4 in address order, and the next pass appends them behind
    // t0, t2, t3 without sorting the whole list again.
    host.AddTask(&t[1]);
    EXPECT_EQ(Pass(host, log), (Names{"t0", "t2", "t3", "t1", "t4"}));
    for (auto& task : t.all)
        host.RemoveTask(&task);
}

TEST(CXTaskHostTest, TaskAddedDuringAPassWaitsForTheNextOne)
{
    std::vector<std::string> log;
    Tasks t(&log);
    CXTaskHost host;
    host.AddTask(&t[1]);
    host.AddTask(&t[2]);
    t[1].action = [&] {
        // The action runs in the second pass too; without this check it would add t0 again and
        // draw a report.
        if (!t[0].GetTaskHost())
            host.AddTask(&t[0]);
    };
    EXPECT_EQ(Pass(host, log), (Names{"t1", "t2"}));
    // t0 waits in the pending set, which ContainsTask searches as well as the list.
    EXPECT_TRUE(host.ContainsTask(&t[0]));
    EXPECT_EQ(Pass(host, log), (Names{"t1", "t2", "t0"}));
    for (auto& task : t.all)
        host.RemoveTask(&task);
}

// Checks the position correction in RemoveFromActive. In the "earlier" row t2 runs at index 2, so
// m_running is 3; removing index 0 steps it back to 2, where t3 now stands, and t3 keeps its turn.
// In the "later" row index 3 is not below the running value 2, so the position stays and the list
// simply ends sooner.
TEST(CXTaskHostTest, RemovalsDuringAPassSkipNobody)
{
    struct Row {
        const char* name;
        int remover;  // whose Idle removes
        int removed;  // which task
        Names first;  // this pass
        Names second; // the next
    };
    const Row rows[] = {
        {"self", 1, 1, {"t0", "t1", "t2", "t3"}, {"t0", "t2", "t3"}},
        {"earlier", 2, 0, {"t0", "t1", "t2", "t3"}, {"t1", "t2", "t3"}},
        {"later", 1, 3, {"t0", "t1", "t2"}, {"t0", "t1", "t2"}},
        {"first removes itself", 0, 0, {"t0", "t1", "t2", "t3"}, {"t1", "t2", "t3"}},
        {"last removes itself", 3, 3, {"t0", "t1", "t2", "t3"}, {"t0", "t1", "t2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> log;
        Tasks t(&log);
        CXTaskHost host;
        for (int i = 0; i < 4; ++i)
            host.AddTask(&t[i]);
        LogTask* removed = &t[row.removed];
        // The remover runs again in the second pass unless it removed itself, and by then the task
        // has no host.
        t[row.remover].action = [&host, removed] {
            if (removed->GetTaskHost())
                host.RemoveTask(removed);
        };
        EXPECT_EQ(Pass(host, log), row.first);
        EXPECT_EQ(Pass(host, log), row.second);
        for (auto& task : t.all)
            host.RemoveTask(&task);
    }
}

TEST(CXTaskHostTest, TaskDestroyingItselfInIdleLeavesTheHost)
{
    std::vector<std::string> log;
    LogTask before("before", &log), after("after", &log);
    CXTaskHost host;
    auto* dying = new LogTask("dying", &log);
    // The destructor calls RemoveTask from inside the pass. The list mutex is recursive, so the
    // thread running the pass gets through, and IdleTasks has already read the name it may need
    // for its log line.
    dying->action = [dying] { delete dying; };
    // Order the three by address: the list order is what the test reads.
    std::vector<CXTask*> order{&before, &after, dying};
    std::sort(order.begin(), order.end());
    for (CXTask* task : order)
        host.AddTask(task);
    log.clear();
    host.IdleTasks();
    // Holds wherever the heap task sorts among the others: it logs before it dies, and any task
    // behind it still gets its turn.
    EXPECT_EQ(log.size(), 3u);
    EXPECT_EQ(host.GetActiveTaskCount(), 2u);
    host.RemoveTask(&before);
    host.RemoveTask(&after);
}

TEST(CXTaskHostTest, ReentranceIsRefusedWithALine)
{
    CXTaskHost host;
    LogTask t("reenter", nullptr);
    int inner = 0;
    t.action = [&] {
        ++inner;
        EXPECT_TRUE(host.IsInIdleTasks());
        // Refused by the m_running check, which comes before the lock; the recursive mutex alone
        // would let this thread in again.
        host.IdleTasks();
    };
    host.AddTask(&t);
    CXDebugCapture capture;
    host.IdleTasks();
    EXPECT_EQ(inner, 1);
    EXPECT_TRUE(capture.HasPrint("CXTaskHost::IdleTasks> reentrance attempted"));
    EXPECT_FALSE(host.IsInIdleTasks());
    host.RemoveTask(&t);
}

// The clock seam takes a plain function pointer, so the time it returns has to be a global.
uint32_t s_fakeClock = 0;
uint32_t FakeClock() { return s_fakeClock; }

TEST(CXTaskHostTest, SlowIdleIsLoggedAboveFiveHundredMilliseconds)
{
    struct Row {
        uint32_t took;
        bool logged;
    };
    // The limit itself is not logged: the comparison is strictly greater than 500.
    const Row rows[] = {{500, false}, {501, true}, {0, false}};
    CXTaskHost::SetIdleClockForTesting(&FakeClock);
    for (const Row& row : rows) {
        CXTaskHost host;
        LogTask t("slow-one", nullptr);
        t.action = [&] { s_fakeClock += row.took; };
        host.AddTask(&t);
        // For the 501 row the clock wraps after 256 steps and ends at 245; the unsigned difference
        // from 0xFFFFFF00 is still 501.
        s_fakeClock = 0xFFFFFF00u; // the difference is taken modulo 2^32
        CXDebugCapture capture;
        host.IdleTasks();
        std::string line = "CXTask::Idle took " + std::to_string(row.took) + "ms on 'slow-one'";
        EXPECT_EQ(capture.HasPrint(line), row.logged) << row.took;
        // The prefix alone also catches a line that carries a wrong number.
        EXPECT_EQ(capture.HasPrint("CXTask::Idle took"), row.logged) << row.took;
        host.RemoveTask(&t);
    }
    CXTaskHost::SetIdleClockForTesting(nullptr);
}

TEST(CXTaskHostTest, SubtasksFollowTheirParent)
{
    std::vector<std::string> log;
    LogTask parent("parent", &log), child("child", &log), late("late", &log);
    parent.AddSubtask(&child);
    EXPECT_EQ(child.GetParentTask(), &parent);
    CXTaskHost host;
    host.AddTask(&parent);
    EXPECT_EQ(child.GetTaskHost(), &host);
    EXPECT_TRUE(host.ContainsTask(&child));
    // A subtask added while the parent is in a host joins the host.
    parent.AddSubtask(&late);
    EXPECT_EQ(late.GetTaskHost(), &host);
    host.IdleTasks();
    // Only the count is compared, since the address order of three separate locals is not fixed.
    EXPECT_EQ(log.size(), 3u);
    // Takes the subtasks out of the host as well but leaves the parent links, so RemoveSubtask is
    // a separate step below.
    host.RemoveTask(&parent);
    EXPECT_FALSE(host.ContainsTask(&child));
    EXPECT_FALSE(host.ContainsTask(&late));
    EXPECT_EQ(child.GetTaskHost(), nullptr);
    parent.RemoveSubtask(&child);
    parent.RemoveSubtask(&late);
    EXPECT_EQ(child.GetParentTask(), nullptr);
    EXPECT_TRUE(parent.GetSubtasks().empty());
}

TEST(CXTaskHostTest, SubtaskMisuseIsReportedAndCarriedOut)
{
    LogTask a("a", nullptr), b("b", nullptr), c("c", nullptr);
    CXDebugCapture capture;
    a.AddSubtask(&c);
    // The report does not stop the call: c now stands in the subtask lists of both a and b, and
    // its parent link names b.
    b.AddSubtask(&c);
    EXPECT_TRUE(capture.HasBreak("CXTask::AddSubtask> subtask already has parent"));
    EXPECT_EQ(c.GetParentTask(), &b);
    // Erases c from a's list and clears the parent link even though that link named b. The call on
    // b below then cleans up b's own list.
    a.RemoveSubtask(&c);
    EXPECT_TRUE(capture.HasBreak("CXTask::RemoveSubtask> subtask not child of this task"));
    b.RemoveSubtask(&c);
    {
        LogTask holder("holder", nullptr);
        holder.AddSubtask(&c);
        // Cleared before the scope ends, so the break found afterwards comes from holder's
        // destructor.
        capture.Clear();
    }
    EXPECT_TRUE(capture.HasBreak("~CXTask> subtasks are still attached"));
    EXPECT_EQ(c.GetParentTask(), nullptr) << "a dead parent must not stay linked";
}

TEST(CXTaskHostTest, AddingATaskTwiceIsRefused)
{
    CXTaskHost host, other;
    LogTask t("twice", nullptr);
    host.AddTask(&t);
    CXDebugCapture capture;
    host.AddTask(&t);
    other.AddTask(&t);
    // Both calls fail at the same point: the task's host field is no longer null, whichever host
    // is asking.
    EXPECT_EQ(capture.Breaks().size(), 2u);
    EXPECT_TRUE(capture.HasBreak("CXTaskHost::AddTask> task 'twice' already added to a host"));
    EXPECT_EQ(t.GetTaskHost(), &host);
    EXPECT_FALSE(other.ContainsTask(&t));
    host.RemoveTask(&t);
    // Removing from a host it is not in changes nothing.
    other.AddTask(&t);
    // The host field is cleared only when it names the host doing the removing; here it names
    // other.
    host.RemoveTask(&t);
    EXPECT_EQ(t.GetTaskHost(), &other);
    other.RemoveTask(&t);
}

TEST(CXTaskHostTest, DestroyedTaskLeavesItsHost)
{
    CXTaskHost host;
    {
        LogTask t("short-lived", nullptr);
        host.AddTask(&t);
        host.IdleTasks();
        EXPECT_EQ(host.GetActiveTaskCount(), 1u);
    }
    // The task's destructor removed it, with no RemoveTask call from the test.
    EXPECT_EQ(host.GetActiveTaskCount(), 0u);
    host.IdleTasks();
}

TEST(CXTaskHostTest, DestroyedHostReportsAndDetachesItsTasks)
{
    LogTask active("active-one", nullptr), pending("pending-one", nullptr);
    CXDebugCapture capture;
    {
        CXTaskHost host;
        host.AddTask(&active);
        host.IdleTasks();
        // Added after the pass, so it is still pending when the host dies. The host's destructor
        // moves pending tasks into the list first, which is why both names are printed.
        host.AddTask(&pending);
    }
    EXPECT_TRUE(capture.HasBreak("~CXTaskHost> some tasks are still active on this host"));
    EXPECT_TRUE(capture.HasPrint("  > active-one"));
    EXPECT_TRUE(capture.HasPrint("  > pending-one"));
    EXPECT_EQ(active.GetTaskHost(), nullptr);
    EXPECT_EQ(pending.GetTaskHost(), nullptr);
}

// A timed run passes, sleeps 10 ms, and passes again while its time lasts. It is judged by the passes it
// made and when: how many fit into the time depends on the machine's load, the order of passes, sleeps
// and the reading of the clock does not.
TEST(CXTaskHostTest, TimedIdleRunsPassesForAWhile)
{
    CXTaskHost host;
    LogTask t("timed", nullptr);
    std::vector<unsigned long long> passes; // when each pass reached the task
    t.action = [&] {
        unsigned long long now = 0;
        CXTime::GetNanoseconds(&now);
        passes.push_back(now);
    };
    host.AddTask(&t);
    // A negative time returns before the first pass.
    host.IdleTasks(-1.0f);
    EXPECT_EQ(t.idles, 0);
    host.IdleTasks(0.0f);
    EXPECT_EQ(t.idles, 1) << "one pass, then the 10 ms sleep ends the time";
    passes.clear();
    constexpr unsigned long long kTime = 500000000ull, kSleep = 10000000ull;
    unsigned long long before = 0, after = 0;
    CXTime::GetNanoseconds(&before);
    host.IdleTasks(0.5f);
    CXTime::GetNanoseconds(&after);
    host.RemoveTask(&t);
    std::string seen;
    for (unsigned long long at : passes)
        seen += " " + std::to_string((at - before) / 1000000ull) + " ms";
    SCOPED_TRACE("passes at" + seen + ", back after " + std::to_string((after - before) / 1000000ull) + " ms");
    // Half a second holds many 10 ms sleeps: a second pass is missing only if a sleep took all of it.
    ASSERT_GE(passes.size(), 2u);
    // The loop ends only once the clock is past its start plus half a second, and before was read
    // ahead of that start.
    EXPECT_GT(after - before, kTime) << "it came back before its time was over";
    for (size_t i = 1; i < passes.size(); ++i) {
        EXPECT_GE(passes[i] - passes[i - 1], kSleep) << "no sleep before pass " << i;
        // The pass was made because time was left after the sleep before it; the time began before
        // the first pass.
        EXPECT_LE(passes[i - 1] + kSleep, passes[0] + kTime) << "pass " << i << " came after the time was over";
    }
}

// The source list is t0, t2, t4 after its pass, and migration appends the pending t1. Removing t0
// takes its subtask t4 along, so t0, t2, t1 are collected, and adding t0 brings t4 back.
TEST(CXTaskHostTest, MigrateMovesEveryTaskInListOrder)
{
    std::vector<std::string> log;
    Tasks t(&log);
    CXTaskHost from, to;
    t[0].AddSubtask(&t[4]);
    from.AddTask(&t[2]);
    from.AddTask(&t[0]);
    from.IdleTasks();
    from.AddTask(&t[1]);
    CXDebugCapture capture;
    to.MigrateTasksFrom(&from);
    to.MigrateTasksFrom(nullptr);
    to.MigrateTasksFrom(&to);
    // A subtask added once with its parent and once by itself would show up here as a refused
    // AddTask.
    EXPECT_TRUE(capture.Breaks().empty());
    EXPECT_EQ(from.GetActiveTaskCount(), 0u);
    for (int i : {0, 1, 2, 4})
        EXPECT_EQ(t[i].GetTaskHost(), &to) << i;
    EXPECT_EQ(Pass(from, log), Names{});
    EXPECT_EQ(Pass(to, log).size(), 4u);
    // Takes t4 out too, as its subtask.
    to.RemoveTask(&t[0]);
    to.RemoveTask(&t[1]);
    to.RemoveTask(&t[2]);
    t[0].RemoveSubtask(&t[4]);
}

// IdleTasks holds the list mutex for the whole pass, and RemoveTask needs that mutex to reach the
// list. The two flags make sure the removal starts while Idle() is still running.
TEST(CXTaskHostTest, RemoveFromAnotherThreadWaitsForThePass)
{
    CXTaskHost host;
    LogTask t("busy", nullptr);
    std::atomic<bool> inIdle{false}, removing{false}, idleDone{false};
    t.action = [&] {
        inIdle = true;
        while (!removing)
            std::this_thread::yield();
        // Gives the remover time to reach the mutex; a RemoveTask that did not wait would then
        // return before idleDone is set.
        CXThread::Sleep(5);
        idleDone = true;
    };
    host.AddTask(&t);
    bool doneWhenRemoved = false;
    std::thread remover([&] {
        while (!inIdle)
            std::this_thread::yield();
        removing = true;
        host.RemoveTask(&t);
        // A plain bool is enough for the result, because it is read only after join.
        doneWhenRemoved = idleDone;
    });
    host.IdleTasks();
    remover.join();
    EXPECT_TRUE(doneWhenRemoved);
    EXPECT_FALSE(host.ContainsTask(&t));
}

// AddTask inserts under the pending mutex, and a pass moves and clears the set under the same
// mutex, so an add lands either in this pass or in a later one.
TEST(CXTaskHostTest, AddsFromOtherThreadsDuringPassesAreNeverLost)
{
    CXTaskHost host;
    constexpr int kTasks = 64;
    std::vector<std::unique_ptr<LogTask>> tasks;
    for (int i = 0; i < kTasks; ++i)
        tasks.push_back(std::make_unique<LogTask>("many", nullptr));
    std::thread adder([&] {
        for (auto& task : tasks)
            host.AddTask(task.get());
    });
    for (int i = 0; i < 200; ++i)
        host.IdleTasks();
    adder.join();
    // Picks up tasks that were added after the last pass of the loop.
    host.IdleTasks();
    for (auto& task : tasks) {
        EXPECT_GE(task->idles, 1);
        host.RemoveTask(task.get());
    }
}

TEST(CXTaskHostTest, PerThreadTable)
{
    // The table is keyed by thread id, so a fresh thread tests it without disturbing the host of
    // the thread running the tests.
    std::thread other([] {
        EXPECT_FALSE(CXTaskHost::HasCurrentThreadTaskHost());
        CXDebugCapture capture;
        // The lookup reports the missing host but also makes one, so later lookups return the same
        // pointer without a report.
        CXTaskHost* first = CXTaskHost::GetCurrentThreadTaskHost();
        EXPECT_TRUE(capture.HasBreak("CXTaskHost::GetThreadTaskHost> don't have task host on this thread"));
        capture.Clear();
        EXPECT_EQ(CXTaskHost::GetCurrentThreadTaskHost(), first);
        EXPECT_EQ(CXTaskHost::GetThreadTaskHost(CXThread::GetCurrentThreadID()), first);
        // A filled slot is reported and kept; tasks already on that host stay where they are.
        CXTaskHost::InitCurrentThreadTaskHost();
        EXPECT_TRUE(capture.HasBreak("CXTaskHost::InitCurrentThreadTaskHost> already have task host on this thread"));
        EXPECT_EQ(CXTaskHost::GetCurrentThreadTaskHost(), first);
        capture.Clear();
        CXTaskHost::KillCurrentThreadTaskHost();
        EXPECT_TRUE(capture.Breaks().empty());
        EXPECT_FALSE(CXTaskHost::HasCurrentThreadTaskHost());
        CXTaskHost::KillCurrentThreadTaskHost();
        EXPECT_TRUE(capture.HasBreak("CXTaskHost::KillCurrentThreadTaskHost>"));
        CXTaskHost::InitCurrentThreadTaskHost();
        EXPECT_TRUE(CXTaskHost::HasCurrentThreadTaskHost());
        // Deletes the last host made here, so the table keeps none for this thread when it ends.
        CXTaskHost::KillCurrentThreadTaskHost();
    });
    other.join();
}

TEST(TaskHostThreadTest, IdlesItsTasksOnItsOwnThreadUntilStopped)
{
    struct Row {
        const char* name;
        unsigned int model;
    };
    // The free-running loop sleeps between passes; a model without a case of its own in Proc loops
    // without sleeping.
    const Row rows[] = {{"free-running", CXThread::kModelFreeRunning}, {"other model", 7}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TaskHostThread thread;
        thread.SetThreadModel(row.model);
        LogTask t("on-thread", nullptr);
        std::atomic<unsigned long> idleThread{0};
        t.action = [&] { idleThread = CXThread::GetCurrentThreadID(); };
        // Added before Start, so the task is already pending when the thread makes its first pass.
        thread.AddTask(&t);
        thread.Start();
        // Waiting for three calls shows that the thread repeats its passes rather than making just
        // one.
        while (t.idles < 3)
            CXThread::Sleep(1);
        thread.Stop();
        EXPECT_EQ(idleThread.load(), thread.GetThreadID());
        EXPECT_NE(idleThread.load(), CXThread::GetCurrentThreadID());
        thread.RemoveTask(&t);
    }
}

} // namespace
