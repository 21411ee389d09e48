#include "concurrency/CXWorkerHost.h"

#include "concurrency/CXFiber.h"
#include "foundation/CXDebug.h"
#include "foundation/CXTime.h"

#include <algorithm>

namespace {

// An empty job could never run or be released: its cookie would stay counted forever. Such a job
// is reported and not queued.
bool IsRunnable(const CXWorkerHost::Function& function)
{
    if (!function)
        CXDebugBreak("CXWorkerHost::WorkerTask::Init> null function?");
    return static_cast<bool>(function);
}

} // namespace

// ---- Worker threads ----

class CXWorkerHost::WorkerThread : public CXThread {
public:
    WorkerThread(CXWorkerHost* host, const CXString& name) : CXThread(name), m_host(host) {}
    ~WorkerThread() override
    {
        Stop();
        if (m_slot.HasFunction())
            CXDebugBreak("~WorkerTask> not released");
    }

    void Proc() override;
    void Stop() override;
    // Hands a job (or, with an empty task, a wake-up) to this idle worker.
    void PerformTask(WorkerTask&& task);

private:
    CXWorkerHost* m_host;
    // Written by the dispatcher only while this worker is idle (out of the available list and
    // waiting for its event), or by the worker itself under the available lock.
    WorkerTask m_slot;
    CXEvent m_handed;
};

void CXWorkerHost::WorkerThread::PerformTask(WorkerTask&& task)
{
    if (m_slot.HasFunction())
        CXDebugBreak("CXWorkerHost::WorkerThread::PerformTask> overwriting an existing task");
    CXScopeLock<CXMutex> lock(m_host->m_availableLock);
    auto& available = m_host->m_available;
    if (std::find(available.begin(), available.end(), this) != available.end())
        CXDebugBreak("CXWorkerHost::WorkerThread::PerformTask> called while thread still available");
    if (m_handed.IsSet())
        CXDebugBreak("CXWorkerHost::WorkerThread::PerformTask> called while event is already set");
    m_slot = std::move(task);
    m_handed.SetEvent();
}

void CXWorkerHost::WorkerThread::Proc()
{
    m_host->SetThreadAsWorkerThread(true);
    uint64_t self = CXThread::GetCurrentThreadID();
    m_host->m_availableLock.LockMutex();
    while (!IsStopRequested()) {
        m_host->m_available.push_back(this);
        m_host->m_workerAvailable.SetEvent();
        m_handed.ClearEvent();
        if (m_slot.HasFunction())
            CXDebugBreak("CXWorkerHost::WorkerThread::Proc> internal error");
        m_host->m_availableLock.UnlockMutex();
        m_handed.WaitOnEvent();
        for (;;) {
            if (m_slot.HasFunction())
                m_host->RunAndRelease(m_slot);
            m_host->m_availableLock.LockMutex();
            // After a job, only the jobs queued for this very thread; never the any-worker queue.
            if (m_host->PopNextWorkerTask(self, m_slot)) {
                m_host->m_availableLock.UnlockMutex();
                continue;
            }
            break; // still holding the available lock
        }
    }
    m_host->m_availableLock.UnlockMutex();
    m_host->SetThreadAsWorkerThread(false);
}

void CXWorkerHost::WorkerThread::Stop()
{
    m_host->m_availableLock.LockMutex();
    if (IsRunning())
        RequestStop();
    m_handed.SetEvent();
    m_host->m_availableLock.UnlockMutex();
    CXThread::Stop();
}

// ---- WorkerTask ----

CXWorkerHost::WorkerTask::WorkerTask(WorkerTask&& other) noexcept
    : m_threadID(other.m_threadID), m_cookie(other.m_cookie), m_function(std::move(other.m_function))
{
    other.m_function = nullptr;
}

CXWorkerHost::WorkerTask& CXWorkerHost::WorkerTask::operator=(WorkerTask&& other) noexcept
{
    if (this == &other)
        return *this;
    if (HasFunction())
        CXDebugBreak("WorkerTask::operator=> overwrite");
    m_threadID = other.m_threadID;
    m_cookie = other.m_cookie;
    m_function = std::move(other.m_function);
    other.m_function = nullptr;
    return *this;
}

CXWorkerHost::WorkerTask::~WorkerTask()
{
    if (HasFunction())
        CXDebugBreak("~WorkerTask> not released");
}

void CXWorkerHost::WorkerTask::Init(CXWorkerHost* host, const Function& function, void* cookie, uint64_t threadID)
{
    if (HasFunction())
        CXDebugBreak("CXWorkerHost::WorkerTask::Init> double-init");
    m_function = function;
    m_cookie = cookie;
    m_threadID = threadID;
    ++host->m_cookieCounts[cookie];
}

void CXWorkerHost::WorkerTask::Release(CXWorkerHost* host)
{
    if (!HasFunction()) {
        // Counting it down again would let a waiter go while the real job still runs.
        CXDebugBreak("CXWorkerHost::WorkerTask::Release> double-release");
        return;
    }
    {
        // Destroyed before the count goes down: a waiter on the cookie must not see the job done
        // while anything it captured is still alive.
        Function taken = std::move(m_function);
        m_function = nullptr;
    }
    CXScopeLock<CXRecursiveMutex> lock(host->m_queueLock);
    auto it = host->m_cookieCounts.find(m_cookie);
    if (it != host->m_cookieCounts.end() && --it->second <= 0)
        host->m_cookieCounts.erase(it);
}

// ---- The pool ----

std::atomic<CXWorkerHost*> CXWorkerHost::s_singleton{nullptr};
CXMutex CXWorkerHost::s_mutex;
bool CXWorkerHost::s_bWasShutdown = false;
CXAtomicInt CXWorkerHost::s_workerThreadID;

CXWorkerHost* CXWorkerHost::GetSingleton()
{
    if (CXWorkerHost* pool = s_singleton.load(std::memory_order_acquire))
        return pool;
    CXScopeLock<CXMutex> lock(s_mutex);
    if (s_bWasShutdown)
        CXDebugBreak("CXWorkerHost::GetSingleton> host was previously shut down");
    CXWorkerHost* pool = s_singleton.load(std::memory_order_acquire);
    if (!pool) {
        pool = new CXWorkerHost;
        s_singleton.store(pool, std::memory_order_release);
    }
    return pool;
}

bool CXWorkerHost::HasSingleton()
{
    return s_singleton.load(std::memory_order_acquire) != nullptr;
}

void CXWorkerHost::KillSingleton()
{
    CXWorkerHost* pool;
    {
        CXScopeLock<CXMutex> lock(s_mutex);
        pool = s_singleton.load(std::memory_order_acquire);
        s_bWasShutdown = true;
    }
    if (!pool)
        return;
    // Stopped while it is still the pool, outside the creation lock: the stop waits for the running
    // jobs, and a job that ends meanwhile and asks for the pool (to hand its result back, to queue
    // what follows) gets this one, whose dispatcher hands out nothing more; what it queues is dropped
    // unrun with the pool. Taken out first, it would have made a second pool, whose threads nobody
    // stops, just as the program ends.
    pool->Shutdown();
    {
        CXScopeLock<CXMutex> lock(s_mutex);
        s_singleton.store(nullptr, std::memory_order_release);
    }
    delete pool;
}

CXWorkerHost::CXWorkerHost() : CXThread(CXString("CXWorkerHost")), CXTask("CXWorkerHost")
{
    SetThreadCountLimits(1, kDefaultMaximumThreads, nullptr);
    CXThread::Start();
    CXTaskHost::GetThreadTaskHost(CXThread::GetMainThreadID())->AddTask(this);
}

CXWorkerHost::~CXWorkerHost()
{
    Shutdown();
    // Jobs never run are destroyed with their reports.
    CXScopeLock<CXRecursiveMutex> lock(m_queueLock);
    m_queues.clear();
    m_mainQueue.clear();
}

void CXWorkerHost::Shutdown()
{
    // First out of the main host, so that no idle tick calls into a pool being taken apart.
    if (CXTaskHost* host = GetTaskHost())
        host->RemoveTask(this);
    Stop();
}

void CXWorkerHost::Stop()
{
    if (IsRunning())
        RequestStop();
    m_workQueued.SetEvent();
    CXThread::Stop();
}

bool CXWorkerHost::HasCookie(void* cookie) const
{
    CXScopeLock<CXRecursiveMutex> lock(m_queueLock);
    return m_cookieCounts.count(cookie) != 0;
}

void CXWorkerHost::EnqueueTask(void* cookie, const Function& function)
{
    if (!IsRunnable(function))
        return;
    CXScopeLock<CXRecursiveMutex> lock(m_queueLock);
    WorkerTask task;
    task.Init(this, function, cookie, kAnyThread);
    m_queues[kAnyThread].push_back(std::move(task));
    m_workQueued.SetEvent();
}

void CXWorkerHost::EnqueueTaskOnMainThread(void* cookie, const Function& function)
{
    if (!IsRunnable(function))
        return;
    // No event: the main thread looks at its queue every idle tick.
    CXScopeLock<CXRecursiveMutex> lock(m_queueLock);
    WorkerTask task;
    task.Init(this, function, cookie, kAnyThread);
    m_mainQueue.push_back(std::move(task));
}

void CXWorkerHost::EnqueueTaskOnThread(uint64_t threadID, void* cookie, const Function& function)
{
    if (!IsRunnable(function))
        return;
    if (!IsRegisteredWorkerThread(threadID))
        CXDebugBreak("CXWorkerHost::EnqueueTaskOnThread> thread %s is not a registered worker",
                     CXThread::GetThreadDebugName(threadID));
    m_availableLock.LockMutex();
    {
        CXScopeLock<CXRecursiveMutex> lock(m_queueLock);
        WorkerTask task;
        task.Init(this, function, cookie, threadID);
        m_queues[threadID].push_back(std::move(task));
        m_workQueued.SetEvent();
    }
    // An idle worker of that id is woken to look at its own queue.
    WorkerThread* wake = nullptr;
    for (auto it = m_available.begin(); it != m_available.end(); ++it) {
        if ((*it)->GetThreadID() == threadID) {
            wake = *it;
            m_available.erase(it);
            if (m_available.empty())
                m_workerAvailable.ClearEvent();
            break;
        }
    }
    m_availableLock.UnlockMutex();
    if (wake)
        wake->PerformTask(WorkerTask());
}

void CXWorkerHost::RunAndRelease(WorkerTask& task)
{
    // Every job runs in its own autorelease scope on the platforms that have one; here that scope is
    // empty.
    task.Run();
    task.Release(this);
}

void CXWorkerHost::Proc()
{
    m_workQueued.WaitOnEvent();
    while (!IsStopRequested()) {
        WorkerThread* worker = GetAvailableWorkerThread(true);
        if (!worker)
            break;
        WorkerTask task;
        if (PopNextWorkerTask(task)) {
            worker->PerformTask(std::move(task));
        } else {
            CXScopeLock<CXMutex> lock(m_availableLock);
            m_available.push_back(worker);
            m_workerAvailable.SetEvent();
        }
        m_workQueued.WaitOnEvent();
    }
    {
        CXScopeLock<CXMutex> lock(m_threadsLock);
        for (WorkerThread* worker : m_workers)
            delete worker; // stops it and waits for its thread
        m_workers.clear();
    }
    CXScopeLock<CXMutex> lock(m_availableLock);
    m_available.clear();
    m_workerAvailable.ClearEvent();
}

CXWorkerHost::WorkerThread* CXWorkerHost::MakeWorker()
{
    CXString name = CXString::Fromf("CXWorkerHost::WorkerThread:%lld", s_workerThreadID.IncrementThenGetValue());
    return new WorkerThread(this, name);
}

CXWorkerHost::WorkerThread* CXWorkerHost::GetAvailableWorkerThread(bool grow)
{
    for (int turn = 0;; ++turn) {
        WorkerThread* worker = nullptr;
        {
            CXScopeLock<CXMutex> lock(m_availableLock);
            if (!m_available.empty()) {
                worker = m_available.back();
                m_available.pop_back();
            }
            if (m_available.empty())
                m_workerAvailable.ClearEvent();
        }
        if (worker)
            return worker;
        // The dispatcher on its way out hands nothing more to anybody.
        if (grow && IsStopRequested())
            return nullptr;
        if (grow && turn > 0) {
            bool room;
            {
                CXScopeLock<CXMutex> lock(m_threadsLock);
                room = m_workers.size() < m_maximumThreads;
            }
            if (room)
                EnqueueThread(MakeWorker());
        }
        if (!m_workerAvailable.WaitOnEvent(CXTimeVal::FromNow(kGrowMilliseconds)))
            m_idleWaits.Increment();
    }
}

void CXWorkerHost::EnqueueThread(WorkerThread* worker)
{
    {
        CXScopeLock<CXMutex> lock(m_threadsLock);
        m_workers.insert(worker);
    }
    worker->Start();
}

bool CXWorkerHost::PopNextWorkerTask(WorkerTask& task)
{
    CXScopeLock<CXRecursiveMutex> lock(m_queueLock);
    // A dispatcher asked to stop hands out nothing more, also in the middle of a turn: a job queued
    // after the request (by a job that ends while the pool is killed) stays queued and goes with the
    // pool.
    if (IsStopRequested())
        return false;
    std::deque<WorkerTask>& queue = m_queues[kAnyThread];
    if (!queue.empty()) {
        task = std::move(queue.front());
        queue.pop_front();
        return true;
    }
    // Cleared only when the queue is seen empty under the lock that every enqueue takes, so a job
    // queued after this test sets it again and is never missed.
    if (!IsStopRequested())
        m_workQueued.ClearEvent();
    return false;
}

bool CXWorkerHost::PopNextWorkerTask(uint64_t threadID, WorkerTask& task)
{
    CXScopeLock<CXRecursiveMutex> lock(m_queueLock);
    auto it = m_queues.find(threadID);
    if (it == m_queues.end() || it->second.empty())
        return false;
    task = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty())
        m_queues.erase(it);
    return true;
}

bool CXWorkerHost::PopNextWorkerTaskWithCookie(void* cookie, bool main, WorkerTask& task)
{
    CXScopeLock<CXRecursiveMutex> lock(m_queueLock);
    std::deque<WorkerTask>& queue = main ? m_mainQueue : m_queues[kAnyThread];
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (it->m_cookie == cookie && it->m_threadID == kAnyThread) {
            task = std::move(*it);
            queue.erase(it);
            if (!main && queue.empty() && !IsStopRequested())
                m_workQueued.ClearEvent();
            return true;
        }
    }
    return false;
}

bool CXWorkerHost::PopNextMainThreadWorkerTask(WorkerTask& task)
{
    CXScopeLock<CXRecursiveMutex> lock(m_queueLock);
    if (m_mainQueue.empty())
        return false;
    task = std::move(m_mainQueue.front());
    m_mainQueue.pop_front();
    return true;
}

bool CXWorkerHost::RunOneWorkerTaskWithCookie(void* cookie, bool main)
{
    SetThreadAsWorkerThread(true);
    WorkerTask task;
    bool ran = PopNextWorkerTaskWithCookie(cookie, main, task);
    if (ran)
        RunAndRelease(task);
    SetThreadAsWorkerThread(false);
    return ran;
}

bool CXWorkerHost::RunOneWorkerTaskOnMainThread()
{
    SetThreadAsWorkerThread(true);
    WorkerTask task;
    bool ran = PopNextMainThreadWorkerTask(task);
    if (ran)
        RunAndRelease(task);
    SetThreadAsWorkerThread(false);
    return ran;
}

void CXWorkerHost::RunAllRemainingThreadSpecificTasks(uint64_t threadID)
{
    WorkerTask task;
    while (PopNextWorkerTask(threadID, task))
        RunAndRelease(task);
}

void CXWorkerHost::SetThreadAsWorkerThread(bool on)
{
    uint64_t id = CXThread::GetCurrentThreadID();
    m_registrationLock.LockMutex();
    int32_t& count = m_registeredThreads[id];
    if (on) {
        ++count;
        m_registrationLock.UnlockMutex();
        return;
    }
    bool invalid = count == 0;
    if (!invalid)
        --count;
    bool last = count == 0;
    if (last)
        m_registeredThreads.erase(id);
    m_registrationLock.UnlockMutex();
    if (invalid) {
        CXDebugBreak("CXWorkerHost::SetThreadAsWorkerThread> invalid refcount");
        return;
    }
    // A thread that stops acting as a worker leaves no job queued for it behind.
    if (last)
        RunAllRemainingThreadSpecificTasks(id);
}

bool CXWorkerHost::IsRegisteredWorkerThread(uint64_t threadID) const
{
    CXScopeLock<CXSpinLock> lock(m_registrationLock);
    auto it = m_registeredThreads.find(threadID);
    return it != m_registeredThreads.end() && it->second > 0;
}

void CXWorkerHost::Idle()
{
    // Drains the main queue completely, including jobs that the drained jobs queue meanwhile.
    while (RunOneWorkerTaskOnMainThread()) {
    }
}

void CXWorkerHost::WaitOnTasks(void* cookie, const std::function<bool()>& keepWaiting)
{
    bool inFiber = CXFiber::GetCurrentFiber() != nullptr;
    bool onMain = CXThread::IsCurrentThreadMainThread();
    while (HasCookie(cookie)) {
        if (onMain) {
            if (!inFiber) {
                if (!RunOneWorkerTaskWithCookie(cookie, true))
                    RunOneWorkerTaskOnMainThread();
                CXThread::Sleep(10);
            } else {
                RunOneWorkerTaskOnMainThread();
                if (!CXFiber::Sleep())
                    inFiber = false;
            }
        } else if (!inFiber) {
            // A job of this cookie that no worker has taken yet runs here, on the waiting thread.
            RunOneWorkerTaskWithCookie(cookie, false);
            CXThread::Sleep(10);
        } else if (!CXFiber::Sleep()) {
            inFiber = false;
        }
        if (keepWaiting && !keepWaiting())
            return;
    }
}

bool CXWorkerHost::RunOneTask(void* cookie)
{
    if (!HasCookie(cookie))
        return false;
    if (CXThread::IsCurrentThreadMainThread())
        return RunOneWorkerTaskWithCookie(cookie, true) || RunOneWorkerTaskOnMainThread();
    return RunOneWorkerTaskWithCookie(cookie, false);
}

void CXWorkerHost::CancelOutstandingTasks(void* cookie, bool wait)
{
    WorkerTask task;
    while (PopNextWorkerTaskWithCookie(cookie, false, task))
        task.Release(this);
    while (PopNextWorkerTaskWithCookie(cookie, true, task))
        task.Release(this);
    if (wait)
        WaitOnTasks(cookie, {});
}

void CXWorkerHost::DebugCheckNoTasks(void* cookie)
{
    if (HasCookie(cookie))
        CXDebugBreak("CXWorkerHost::DebugCheckNoTasks> tasks still queued");
}

int32_t CXWorkerHost::GetCookieCountForTesting(void* cookie) const
{
    CXScopeLock<CXRecursiveMutex> lock(m_queueLock);
    auto it = m_cookieCounts.find(cookie);
    return it == m_cookieCounts.end() ? 0 : it->second;
}

void CXWorkerHost::SetThreadCountLimits(uint32_t minimum, uint32_t maximum, const void* key)
{
    {
        CXScopeLock<CXMutex> lock(m_threadsLock);
        uint32_t effectiveMaximum = std::max(maximum, minimum);
        m_limits[key] = Limits{minimum, effectiveMaximum == 0 ? 1u : effectiveMaximum};
    }
    UpdateThreadCountLimits();
}

void CXWorkerHost::ClearThreadCountLimits(const void* key)
{
    {
        CXScopeLock<CXMutex> lock(m_threadsLock);
        m_limits.erase(key);
    }
    UpdateThreadCountLimits();
}

void CXWorkerHost::UpdateThreadCountLimits()
{
    uint32_t minimum = 1;
    uint32_t maximum = 1;
    size_t count;
    {
        CXScopeLock<CXMutex> lock(m_threadsLock);
        for (const auto& entry : m_limits) {
            minimum = std::max(minimum, entry.second.minimum);
            maximum = std::max(maximum, entry.second.maximum);
        }
        m_maximumThreads = maximum;
        count = m_workers.size();
    }
    for (; count < minimum; ++count)
        EnqueueThread(MakeWorker());
    for (;;) {
        {
            CXScopeLock<CXMutex> lock(m_threadsLock);
            if (m_workers.size() <= maximum)
                return;
        }
        WorkerThread* idle = GetAvailableWorkerThread(false);
        CXScopeLock<CXMutex> lock(m_threadsLock);
        m_workers.erase(idle);
        delete idle;
    }
}

unsigned long CXWorkerHost::GetWorkerCountForTesting() const
{
    CXScopeLock<CXMutex> lock(m_threadsLock);
    return m_workers.size();
}

std::vector<CXString> CXWorkerHost::GetWorkerNamesForTesting() const
{
    CXScopeLock<CXMutex> lock(m_threadsLock);
    std::vector<CXString> names;
    for (WorkerThread* worker : m_workers)
        names.push_back(worker->GetName());
    return names;
}

// ---- CXWorkerChain ----

CXWorkerChain::~CXWorkerChain()
{
    if (CXWorkerHost::HasSingleton())
        WaitOnTasks();
    CXScopeLock<CXMutex> lock(m_mutex);
    m_jobs.clear();
}

void CXWorkerChain::EnqueueTask(const CXWorkerHost::Function& function)
{
    {
        CXScopeLock<CXMutex> lock(m_mutex);
        m_jobs.push_back(function);
        if (m_scheduled)
            return;
        m_scheduled = true;
    }
    CXWorkerHost::GetSingleton()->EnqueueTask(this, [this] { Step(); });
}

void CXWorkerChain::Step()
{
    CXWorkerHost::Function job;
    {
        CXScopeLock<CXMutex> lock(m_mutex);
        if (m_jobs.empty()) {
            m_scheduled = false;
            return;
        }
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
    }
    if (job)
        job();
    job = nullptr;
    {
        CXScopeLock<CXMutex> lock(m_mutex);
        if (m_jobs.empty()) {
            m_scheduled = false;
            return;
        }
    }
    // Queued before this step's job counts down, so a waiter never sees the chain idle between
    // two steps.
    CXWorkerHost::GetSingleton()->EnqueueTask(this, [this] { Step(); });
}

void CXWorkerChain::WaitOnTasks() const
{
    CXWorkerHost::GetSingleton()->WaitOnTasks(const_cast<CXWorkerChain*>(this), {});
}

// ---- CXWorkerThread ----

CXWorkerThread::CXWorkerThread(const char* name)
{
    (void)name; // the body runs as a pool job, on a worker that keeps its own name
}

CXWorkerThread::~CXWorkerThread()
{
    CXWorkerThread::Stop();
}

void CXWorkerThread::Start()
{
    CXWorkerHost::GetSingleton()->EnqueueTask(this, [this] { Proc(); });
}

void CXWorkerThread::Stop()
{
    if (CXWorkerHost::HasSingleton())
        CXWorkerHost::GetSingleton()->WaitOnTasks(this, {});
}
