// CXWorkerHost: the process-wide worker pool. It runs blocking work away from the main thread and
// hands results back to it.
//
// A caller queues a job under a cookie (the object that owns the job, usually itself; never
// dereferenced) with EnqueueTask; one dispatcher thread ("CXWorkerHost") hands queued jobs, first in
// first out, to idle worker threads ("CXWorkerHost::WorkerThread:%d"). A job hands its result back
// with EnqueueTaskOnMainThread; the pool is also a task of the main thread's task host and drains
// that queue completely at every idle tick. An owner that dies first calls WaitOnTasks with its
// cookie, which returns only when no job of the cookie is queued or running; on the main thread the
// wait keeps running main-thread jobs, so a job's reply cannot block it.
//
// Guarantees: a job's function, and everything it captured, is destroyed before its cookie counts
// it as done, so WaitOnTasks never returns while a capture is alive. The pool starts one worker and
// adds one each time every worker has stayed busy 100 ms after a hand-out, up to eight; workers are
// never retired while the pool lives. No lock of the pool is held while a job runs.
// Not guaranteed: jobs of one cookie may run at the same time on different workers (CXWorkerChain
// runs a series one at a time); the pool does not look at what a job does or returns. Killing the
// pool while jobs still wait on the main thread can block.
#pragma once

#include "foundation/CXAtomicInt.h"
#include "concurrency/CXEvent.h"
#include "concurrency/CXFiber.h"
#include "concurrency/CXMutex.h"
#include "foundation/CXSpinLock.h"
#include "concurrency/CXTask.h"
#include "concurrency/CXThread.h"
#include "foundation/CXResultCode.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class CXWorkerHost : public CXThread, public CXTask {
public:
    using Function = std::function<void()>;
    // The thread id of a job that any worker may run.
    static constexpr uint64_t kAnyThread = ~0ull;
    static constexpr uint32_t kDefaultMaximumThreads = 8;
    // How long every worker must stay busy before the pool adds one.
    static constexpr unsigned int kGrowMilliseconds = 100;

    // One job: the thread that must run it (kAnyThread for any worker), its cookie and its
    // function. Moved, never copied; a move leaves the source without function.
    class WorkerTask {
    public:
        WorkerTask() = default;
        WorkerTask(WorkerTask&& other) noexcept;
        WorkerTask& operator=(WorkerTask&& other) noexcept;
        WorkerTask(const WorkerTask&) = delete;
        WorkerTask& operator=(const WorkerTask&) = delete;
        ~WorkerTask();

        // The caller holds the host's queue lock. Counts the job under its cookie.
        void Init(CXWorkerHost* host, const Function& function, void* cookie, uint64_t threadID);
        // Destroys the function (and its captures), then uncounts the job.
        void Release(CXWorkerHost* host);
        bool HasFunction() const { return static_cast<bool>(m_function); }
        void Run() { m_function(); }

        uint64_t m_threadID = kAnyThread;
        void* m_cookie = reinterpret_cast<void*>(uintptr_t{0xfeedceeb});
        Function m_function;
    };

    // --- The pool ---

    // The pool, made on first call (a call after KillSingleton reports and makes a new one).
    static CXWorkerHost* GetSingleton();
    static bool HasSingleton();
    // Stops and deletes the pool. While it stops (its running jobs end), the pool is still the one
    // GetSingleton answers, so that a job asking for it then makes no new one; what is queued on it
    // then, for any worker or for the main thread, is dropped unrun. When it returns, every thread of
    // the pool has ended.
    static void KillSingleton();

    // --- Queueing (any thread) ---

    void EnqueueTask(void* cookie, const Function& function);
    // Runs the function on the main thread at its next idle tick (or inside a wait there).
    void EnqueueTaskOnMainThread(void* cookie, const Function& function);
    // For one registered worker thread; an unregistered one is reported and the job queued anyway.
    void EnqueueTaskOnThread(uint64_t threadID, void* cookie, const Function& function);
    // Runs the function on the main thread and waits for its result (directly when called there).
    template <typename R = CXResultCode>
    R EnqueueTaskOnMainThreadAndWait(void* cookie, const std::function<R()>& function);

    // --- Waiting and cancelling (any thread) ---

    // Returns when the cookie has no job queued or running, or as soon as keepWaiting (asked after
    // each turn) answers false.
    void WaitOnTasks(void* cookie, const std::function<bool()>& keepWaiting = {});
    // Runs one job of the cookie on the calling thread when there is one waiting.
    bool RunOneTask(void* cookie);
    // Drops the cookie's queued jobs unrun; with wait, also waits for its running ones.
    void CancelOutstandingTasks(void* cookie, bool wait);
    void DebugCheckNoTasks(void* cookie);
    bool IsRegisteredWorkerThread(uint64_t threadID) const;

    // --- Thread counts ---

    void SetThreadCountLimits(uint32_t minimum, uint32_t maximum, const void* key);
    void ClearThreadCountLimits(const void* key);
    void UpdateThreadCountLimits();

    // --- Thread body and main-thread task ---

    void Proc() override;
    void Stop() override;
    void Idle() override;

    // For tests and diagnostics.
    unsigned long GetWorkerCountForTesting() const;
    std::vector<CXString> GetWorkerNamesForTesting() const;
    // How many times the dispatcher has waited the full slice for an idle worker.
    long long GetIdleWaitCountForTesting() const { return m_idleWaits.GetValue(); }
    // Jobs counted under the cookie (queued or running).
    int32_t GetCookieCountForTesting(void* cookie) const;

private:
    class WorkerThread;
    friend class WorkerThread;

    CXWorkerHost();
    ~CXWorkerHost() override;
    // Out of the main thread's host, the dispatcher and every worker stopped (running jobs waited
    // for); a second call does nothing.
    void Shutdown();

    struct Limits {
        uint32_t minimum;
        uint32_t maximum;
    };

    void EnqueueThread(WorkerThread* worker);
    WorkerThread* GetAvailableWorkerThread(bool grow);
    WorkerThread* MakeWorker();
    bool PopNextWorkerTask(WorkerTask& task);
    bool PopNextWorkerTask(uint64_t threadID, WorkerTask& task);
    bool PopNextWorkerTaskWithCookie(void* cookie, bool main, WorkerTask& task);
    bool PopNextMainThreadWorkerTask(WorkerTask& task);
    bool RunOneWorkerTaskWithCookie(void* cookie, bool main);
    bool RunOneWorkerTaskOnMainThread();
    void RunAllRemainingThreadSpecificTasks(uint64_t threadID);
    void SetThreadAsWorkerThread(bool on);
    // Runs a job as every pool job runs (the platform's autorelease scope) and releases it.
    void RunAndRelease(WorkerTask& task);
    bool HasCookie(void* cookie) const;

    CXRecursiveMutex m_queueLock;
    CXEvent m_workQueued;
    std::map<uint64_t, std::deque<WorkerTask>> m_queues;
    std::deque<WorkerTask> m_mainQueue;
    std::map<void*, int32_t> m_cookieCounts;

    CXMutex m_threadsLock;
    std::set<WorkerThread*> m_workers;

    CXSpinLock m_registrationLock;
    std::map<uint64_t, int32_t> m_registeredThreads;

    CXMutex m_availableLock;
    CXEvent m_workerAvailable;
    std::vector<WorkerThread*> m_available;

    std::map<const void*, Limits> m_limits;
    uint64_t m_maximumThreads = kDefaultMaximumThreads;

    CXAtomicInt m_idleWaits;

    static std::atomic<CXWorkerHost*> s_singleton;
    static CXMutex s_mutex;
    static bool s_bWasShutdown;
    static CXAtomicInt s_workerThreadID;
};

template <typename R>
R CXWorkerHost::EnqueueTaskOnMainThreadAndWait(void* cookie, const std::function<R()>& function)
{
    if (CXThread::IsCurrentThreadMainThread())
        return function();
    // Shared with the job, so that the event outlives the job's SetEvent even when this waiter
    // wakes and returns first.
    struct Shared {
        CXEvent done;
        R result{};
    };
    auto shared = std::make_shared<Shared>();
    EnqueueTaskOnMainThread(cookie, [shared, function] {
        shared->result = function();
        shared->done.SetEvent();
    });
    CXFiber::WaitOnEvent(shared->done);
    return shared->result;
}

// Runs a series of functions on the pool one after another, never two at once, in the order
// queued; each runs as a separate pool job on whichever worker the dispatcher picks.
class CXWorkerChain : public CXNonCopyable {
public:
    CXWorkerChain() = default;
    // Waits for the chain's jobs (when the pool exists), then drops what was never run.
    ~CXWorkerChain();

    void EnqueueTask(const CXWorkerHost::Function& function);
    void WaitOnTasks() const;

private:
    void Step();

    CXMutex m_mutex;
    bool m_scheduled = false;
    std::deque<CXWorkerHost::Function> m_jobs;
};

// A thread-like object whose body runs as one pool job. Subclasses whose Proc() uses their own
// members call Stop() in their own destructors (the base's destructor comes too late for that).
class CXWorkerThread : public CXNonCopyable {
public:
    explicit CXWorkerThread(const char* name);
    virtual ~CXWorkerThread();

    virtual void Start();
    // Waits until the body has returned.
    virtual void Stop();
    virtual void Proc() = 0;
    void Stopping() {}
};
