// Tasks and task hosts: cooperative work that must happen again and again on one thread.
//
// A CXTask is a named object whose Idle() does a little work and returns. A thread's CXTaskHost
// keeps a list of tasks and calls every task's Idle() once per pass of IdleTasks(), in list order.
// Tasks added since the previous pass (from any thread, or by an Idle() of this pass) join the end of
// the list at the next pass, in ascending order of their addresses. A task removed during a pass is
// out of the list at once; the tasks behind it still get their turn in that pass. A task leaves its
// host by itself when it is destroyed.
//
// Each thread has at most one host, found through a process-wide table keyed by thread id. The main
// thread's host is made at framework start and is driven by the application's idle tick
// (CXThread::Yield(0), then IdleTasks()); TaskHostThread is a thread that owns a host and idles it
// in a loop of its own.
//
// Guarantees: AddTask and RemoveTask may be called on any thread; once RemoveTask returns (on a
// thread other than the one running the pass), the task's Idle() is not running and will not run
// again. An Idle() may add and remove tasks, itself included, and add subtasks.
// Not guaranteed: a host does not own or delete its tasks; a task must not be destroyed on another
// thread while the host may be calling its Idle() unless its own destructor removes it first.
// Misuse (re-entering IdleTasks, adding a task that has a host, subtask mix-ups) is reported and
// never fatal.
#pragma once

#include "concurrency/CXMutex.h"
#include "concurrency/CXThread.h"
#include "foundation/CXBase.h"

#include <atomic>
#include <cstdint>
#include <set>
#include <vector>

class CXTaskHost;

class CXTask : public CXNonCopyable {
public:
    // The name is kept by pointer: pass a string constant.
    explicit CXTask(const char* name);
    virtual ~CXTask();

    virtual void Idle() = 0;

    // Makes t a subtask of this task; when this task is in a host, t joins that host too.
    void AddSubtask(CXTask* t);
    void RemoveSubtask(CXTask* t);

    const char* GetTaskName() const { return m_name; }
    CXTaskHost* GetTaskHost() const { return m_host.load(std::memory_order_acquire); }
    CXTask* GetParentTask() const { return m_parent; }
    const std::vector<CXTask*>& GetSubtasks() const { return m_subtasks; }

private:
    friend class CXTaskHost;

    // Set and cleared under the pending mutex of the host it names.
    std::atomic<CXTaskHost*> m_host{nullptr};
    CXTask* m_parent = nullptr;
    std::vector<CXTask*> m_subtasks;
    const char* m_name;
};

class CXTaskHost : public CXNonCopyable {
public:
    static constexpr uint32_t kNotRunning = 0xFFFFFFFFu;
    // An Idle() taking longer than this many milliseconds is logged.
    static constexpr uint32_t kSlowIdleMilliseconds = 500;

    CXTaskHost();
    virtual ~CXTaskHost();

    // Puts t and its subtasks into the pending set; they are idled from the next pass on. A task
    // that already has a host is refused with a report.
    void AddTask(CXTask* t);
    // Takes t and its subtasks out of this host; a task that is not here is left unchanged.
    void RemoveTask(CXTask* t);
    // One pass: every task's Idle() once, in list order.
    void IdleTasks();
    bool IsInIdleTasks() const { return m_running.load(std::memory_order_acquire) != kNotRunning; }
    // Passes with 10 ms sleeps between them, for about the given number of seconds (at least one
    // pass unless it is negative).
    void IdleTasks(float seconds);
    // Moves every task of the other host here, in the other's list order.
    void MigrateTasksFrom(CXTaskHost* other);
    // Appends the pending tasks to the list, in address order.
    void ProcessTaskAdds();

    // Whether t is in the list or the pending set (for tests and checks).
    bool ContainsTask(const CXTask* t) const;
    // Number of tasks in the list (pending ones not counted).
    unsigned long GetActiveTaskCount() const;

    // The per-thread table.
    static void InitCurrentThreadTaskHost();
    static void KillCurrentThreadTaskHost();
    // The host of a thread; a thread without one is reported and gets a new one.
    static CXTaskHost* GetThreadTaskHost(uint64_t threadID);
    static CXTaskHost* GetCurrentThreadTaskHost();
    // Whether the calling thread has a host, without making one.
    static bool HasCurrentThreadTaskHost();

    // Test seam: the millisecond clock that times each Idle(); null restores the monotonic clock.
    static void SetIdleClockForTesting(uint32_t (*clock)());

private:
    friend class CXTask;

    void RemoveFromActive(CXTask* t);

    std::vector<CXTask*> m_active;
    std::set<CXTask*> m_pending;
    CXMutex m_pendingMutex;
    // kNotRunning, or one more than the index of the task being idled.
    std::atomic<uint32_t> m_running{kNotRunning};
    CXRecursiveMutex m_listMutex;
};

// A thread that owns a task host and idles it until asked to stop: free-running threads sleep
// between passes, cooperative ones yield the cooperative lock.
class TaskHostThread : public CXThread, public CXTaskHost {
public:
    TaskHostThread();
    ~TaskHostThread() override;

    void SetSleepTime(uint32_t milliseconds) { m_sleepTime = milliseconds; }
    void Proc() override;

private:
    uint32_t m_sleepTime = 5;
};
