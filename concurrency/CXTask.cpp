#include "concurrency/CXTask.h"

#include "foundation/CXDebug.h"
#include "foundation/CXTime.h"

#include <algorithm>
#include <map>

namespace {

// Both built before main.
std::map<uint64_t, CXTaskHost*> s_threadTaskHosts;
constinit CXSpinLock s_threadTaskHostsLock;

std::atomic<uint32_t (*)()> s_idleClockForTesting{nullptr};

uint32_t IdleClockMilliseconds()
{
    if (uint32_t (*clock)() = s_idleClockForTesting.load(std::memory_order_acquire))
        return clock();
    unsigned int ms = 0;
    CXTime::GetMilliseconds(&ms);
    return ms;
}

} // namespace

// ---- CXTask ----

CXTask::CXTask(const char* name) : m_name(name ? name : "") {}

CXTask::~CXTask()
{
    if (!m_subtasks.empty()) {
        CXDebugBreak("~CXTask> subtasks are still attached");
        // Their parent link would dangle from now on.
        for (CXTask* sub : m_subtasks)
            sub->m_parent = nullptr;
    }
    if (m_parent)
        m_parent->RemoveSubtask(this);
    if (CXTaskHost* host = GetTaskHost())
        host->RemoveTask(this);
}

void CXTask::AddSubtask(CXTask* t)
{
    if (!t)
        return;
    if (t->m_parent)
        CXDebugBreak("CXTask::AddSubtask> subtask already has parent");
    if (t->GetTaskHost())
        CXDebugBreak("CXTask::AddSubtask> subtask already in host");
    CXTaskHost* host = GetTaskHost();
    if (host)
        host->m_listMutex.LockMutex();
    m_subtasks.push_back(t);
    t->m_parent = this;
    if (host) {
        host->AddTask(t);
        host->m_listMutex.UnlockMutex();
    }
}

void CXTask::RemoveSubtask(CXTask* t)
{
    if (!t)
        return;
    if (t->m_parent != this)
        CXDebugBreak("CXTask::RemoveSubtask> subtask not child of this task");
    CXTaskHost* host = GetTaskHost();
    if (host)
        host->m_listMutex.LockMutex();
    auto it = std::find(m_subtasks.begin(), m_subtasks.end(), t);
    if (it != m_subtasks.end())
        m_subtasks.erase(it);
    t->m_parent = nullptr;
    if (host) {
        host->RemoveTask(t);
        host->m_listMutex.UnlockMutex();
    }
}

// ---- CXTaskHost ----

CXTaskHost::CXTaskHost() = default;

CXTaskHost::~CXTaskHost()
{
    CXScopeLock<CXRecursiveMutex> lock(m_listMutex);
    // Pending tasks still name this host: they are reported and detached like the active ones, so
    // that none of them reaches back into a dead host when it is destroyed.
    ProcessTaskAdds();
    if (!m_active.empty()) {
        CXDebugBreak("~CXTaskHost> some tasks are still active on this host");
        for (CXTask* t : m_active)
            CXDebugPrint("  > %s", t->GetTaskName());
    }
    while (!m_active.empty())
        RemoveTask(m_active.front());
}

void CXTaskHost::ProcessTaskAdds()
{
    // The list mutex first: the list changes only under it (lock order: list, then pending).
    CXScopeLock<CXRecursiveMutex> listLock(m_listMutex);
    CXScopeLock<CXMutex> pendingLock(m_pendingMutex);
    // The set's order: ascending addresses, whatever the order of the AddTask calls.
    for (CXTask* t : m_pending)
        m_active.push_back(t);
    m_pending.clear();
}

void CXTaskHost::AddTask(CXTask* t)
{
    if (!t)
        return;
    bool added;
    {
        CXScopeLock<CXMutex> lock(m_pendingMutex);
        // The host field is claimed atomically: two hosts adding one task at once cannot both win.
        CXTaskHost* expected = nullptr;
        added = t->m_host.compare_exchange_strong(expected, this, std::memory_order_acq_rel);
        if (added)
            m_pending.insert(t);
    }
    if (!added) {
        CXDebugBreak("CXTaskHost::AddTask> task '%s' already added to a host", t->GetTaskName());
        return;
    }
    for (CXTask* sub : t->m_subtasks)
        AddTask(sub);
}

void CXTaskHost::RemoveTask(CXTask* t)
{
    if (!t)
        return;
    {
        CXScopeLock<CXMutex> lock(m_pendingMutex);
        CXTaskHost* expected = this;
        t->m_host.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
        m_pending.erase(t);
    }
    RemoveFromActive(t);
    for (auto it = t->m_subtasks.rbegin(); it != t->m_subtasks.rend(); ++it)
        RemoveTask(*it);
}

void CXTaskHost::RemoveFromActive(CXTask* t)
{
    CXScopeLock<CXRecursiveMutex> lock(m_listMutex);
    auto it = std::find(m_active.begin(), m_active.end(), t);
    if (it == m_active.end())
        return;
    uint32_t index = static_cast<uint32_t>(it - m_active.begin());
    m_active.erase(it);
    // Only the thread running the pass can get here during one (others wait for the list mutex).
    // When the removed task stood at or before the current one, everything behind it moved down a
    // place; stepping the position back keeps the task that followed the current one in this pass.
    uint32_t running = m_running.load(std::memory_order_relaxed);
    if (running != kNotRunning && running != 0 && index < running)
        m_running.store(running - 1, std::memory_order_release);
}

void CXTaskHost::IdleTasks()
{
    if (m_running.load(std::memory_order_acquire) != kNotRunning) {
        CXDebugPrint("CXTaskHost::IdleTasks> reentrance attempted");
        return;
    }
    CXScopeLock<CXRecursiveMutex> lock(m_listMutex);
    ProcessTaskAdds();
    m_running.store(0, std::memory_order_release);
    uint32_t i = 0;
    while (i < m_active.size()) {
        m_running.store(i + 1, std::memory_order_release);
        CXTask* t = m_active[i];
        // Read before the call: the task may destroy itself inside Idle(); its name is a constant.
        const char* name = t->GetTaskName();
        uint32_t before = IdleClockMilliseconds();
        t->Idle();
        uint32_t took = IdleClockMilliseconds() - before;
        if (took > kSlowIdleMilliseconds)
            CXDebugPrint("CXTask::Idle took %dms on '%s'", static_cast<int>(took), name);
        i = m_running.load(std::memory_order_acquire);
    }
    m_running.store(kNotRunning, std::memory_order_release);
}

void CXTaskHost::IdleTasks(float seconds)
{
    if (seconds < 0)
        return;
    double start = 0;
    CXTime::GetSeconds(&start);
    double now = start;
    do {
        IdleTasks();
        CXThread::Sleep(10);
        CXTime::GetSeconds(&now);
    } while (now <= start + static_cast<double>(seconds));
}

void CXTaskHost::MigrateTasksFrom(CXTaskHost* other)
{
    if (!other || other == this)
        return;
    std::vector<CXTask*> moved;
    {
        CXScopeLock<CXRecursiveMutex> lock(other->m_listMutex);
        other->ProcessTaskAdds();
        while (!other->m_active.empty()) {
            CXTask* t = other->m_active.front();
            moved.push_back(t);
            other->RemoveTask(t);
        }
    }
    for (CXTask* t : moved) {
        // A subtask comes back with its parent's AddTask.
        if (t->GetParentTask() && std::find(moved.begin(), moved.end(), t->GetParentTask()) != moved.end())
            continue;
        AddTask(t);
    }
}

bool CXTaskHost::ContainsTask(const CXTask* t) const
{
    CXScopeLock<CXRecursiveMutex> listLock(m_listMutex);
    CXScopeLock<CXMutex> pendingLock(m_pendingMutex);
    CXTask* key = const_cast<CXTask*>(t);
    return m_pending.count(key) != 0 || std::find(m_active.begin(), m_active.end(), t) != m_active.end();
}

unsigned long CXTaskHost::GetActiveTaskCount() const
{
    CXScopeLock<CXRecursiveMutex> lock(m_listMutex);
    return m_active.size();
}

// ---- The per-thread table ----

void CXTaskHost::InitCurrentThreadTaskHost()
{
    uint64_t id = CXThread::GetCurrentThreadID();
    bool already = false;
    s_threadTaskHostsLock.LockMutex();
    CXTaskHost*& slot = s_threadTaskHosts[id];
    if (slot)
        already = true;
    else
        slot = new CXTaskHost;
    s_threadTaskHostsLock.UnlockMutex();
    if (already)
        CXDebugBreak("CXTaskHost::InitCurrentThreadTaskHost> already have task host on this thread");
}

void CXTaskHost::KillCurrentThreadTaskHost()
{
    uint64_t id = CXThread::GetCurrentThreadID();
    CXTaskHost* host = nullptr;
    bool found = false;
    s_threadTaskHostsLock.LockMutex();
    auto it = s_threadTaskHosts.find(id);
    if (it != s_threadTaskHosts.end()) {
        found = true;
        host = it->second;
        s_threadTaskHosts.erase(it);
    }
    s_threadTaskHostsLock.UnlockMutex();
    if (!found) {
        CXDebugBreak("CXTaskHost::KillCurrentThreadTaskHost> no task host on this thread");
        return;
    }
    // Deleted outside the spin lock: the destructor takes the host's mutexes.
    delete host;
}

CXTaskHost* CXTaskHost::GetThreadTaskHost(uint64_t threadID)
{
    bool made = false;
    s_threadTaskHostsLock.LockMutex();
    CXTaskHost*& slot = s_threadTaskHosts[threadID];
    if (!slot) {
        slot = new CXTaskHost;
        made = true;
    }
    CXTaskHost* host = slot;
    s_threadTaskHostsLock.UnlockMutex();
    if (made)
        CXDebugBreak("CXTaskHost::GetThreadTaskHost> don't have task host on this thread");
    return host;
}

CXTaskHost* CXTaskHost::GetCurrentThreadTaskHost()
{
    return GetThreadTaskHost(CXThread::GetCurrentThreadID());
}

bool CXTaskHost::HasCurrentThreadTaskHost()
{
    uint64_t id = CXThread::GetCurrentThreadID();
    CXScopeLock<CXSpinLock> lock(s_threadTaskHostsLock);
    auto it = s_threadTaskHosts.find(id);
    return it != s_threadTaskHosts.end() && it->second;
}

void CXTaskHost::SetIdleClockForTesting(uint32_t (*clock)())
{
    s_idleClockForTesting.store(clock, std::memory_order_release);
}

// ---- TaskHostThread ----

TaskHostThread::TaskHostThread() : CXThread(CXString("TaskHostThread")) {}

TaskHostThread::~TaskHostThread()
{
    Stop();
}

void TaskHostThread::Proc()
{
    if (IsStopRequested())
        return;
    switch (GetThreadModel()) {
    case kModelFreeRunning:
        while (!IsStopRequested()) {
            IdleTasks();
            CXThread::Sleep(m_sleepTime);
        }
        break;
    case kModelCooperative:
        while (!IsStopRequested()) {
            IdleTasks();
            CXThread::Yield(0);
        }
        break;
    default:
        while (!IsStopRequested())
            IdleTasks();
        break;
    }
}
