/*
 * Runs the loop that fires timer events and holds what the loop shares with the timers: the
 * schedule, the free list of event records and the set of hosted timers. The thread takes the
 * earliest timer from the schedule, sleeps until it is due, has it execute its first event, then
 * starts again from the top. The condition's mutex guards all this state, while a separate mutex
 * guards the process-wide instance. Stopping needs both a stop request and a broadcast, since the
 * thread may be asleep with nothing due.
 */
#include "concurrency/CXTimerManager.h"

#include "foundation/CXDebug.h"

#include <cstring>

namespace {

CXTimerManager* s_singleton = nullptr;
bool s_bWasShutdown = false;

CXMutex& SingletonMutex()
{
    static CXMutex s_mutex;
    return s_mutex;
}

// Both comparisons against this are strict: 50 ms late passes silently, 51 ms is reported.
constexpr CXTimeVal kReportThreshold = CXTimeVal::FromMilliseconds(50);

} // namespace

bool CXTimerComparator::operator()(const CXTimer* a, const CXTimer* b) const
{
    CXTimeVal ta, tb;
    a->GetClosestTime(&ta);
    b->GetClosestTime(&tb);
    if (ta != tb)
        return ta < tb;
    // Without the address as tie-break, the set would take two timers due at the same moment for
    // one and refuse the second. The order reads live values from the timers, so a timer's closest
    // time must not change while it is in the schedule.
    return a < b;
}

CXTimerManager::CXTimerManager() : CXThread(CXString("CXTimerManager"))
{
    SetThreadPriority(2);
}

CXTimerManager::~CXTimerManager()
{
    Stop();
    CXScopeLock<CXRecursiveMutex> lock(m_condition);
    // Timers that outlive their manager are told so: their pending events go and they lose the host,
    // so that their own destructors do not reach for a dead manager.
    for (CXTimer* timer : m_schedule)
        CXDebugPrint("~CXTimerManager> '%s' still attached", timer->GetName());
    m_schedule.clear();
    for (CXTimer* timer : m_hosted) {
        timer->m_inSchedule = false;
        timer->FreeMatching(timer->m_active, 0, nullptr, true);
        timer->FreeMatching(timer->m_suspended, 0, nullptr, true);
        timer->m_host = nullptr;
    }
    m_hosted.clear();
    PurgeFreeEvents();
}

CXTimerManager* CXTimerManager::GetSingleton()
{
    CXScopeLock<CXMutex> lock(SingletonMutex());
    if (!s_singleton) {
        if (s_bWasShutdown)
            CXDebugBreak("CXTimerManager::GetSingleton> manager was previously shut down");
        s_singleton = new CXTimerManager;
        s_singleton->Start();
    }
    return s_singleton;
}

void CXTimerManager::KillSingleton()
{
    CXTimerManager* manager;
    {
        CXScopeLock<CXMutex> lock(SingletonMutex());
        manager = s_singleton;
        s_singleton = nullptr;
        s_bWasShutdown = true;
    }
    // Stopping happens after the singleton mutex is released, so a handler that calls GetSingleton
    // meanwhile is not blocked by this call.
    if (manager) {
        manager->Stop();
        delete manager;
    }
}

void CXTimerManager::Stop()
{
    if (IsRunning()) {
        RequestStop();
        // Under the mutex, so the thread is either before its stop test or already waiting.
        m_condition.LockMutex();
        m_condition.BroadcastCondition();
        m_condition.UnlockMutex();
    }
    CXThread::Stop();
}

void CXTimerManager::GetCurrentTime(CXTimeVal* out) const
{
    if (m_clock)
        m_clock(out);
    else
        CXTime::GetCurrentTime(out);
}

void CXTimerManager::SetClockForTesting(void (*clock)(CXTimeVal*))
{
    CXScopeLock<CXRecursiveMutex> lock(m_condition);
    m_clock = clock;
    m_condition.BroadcastCondition();
}

CXTimerEvent* CXTimerManager::AllocEvent()
{
    // A recycled record still carries the id, data and due time of its last use; the caller must
    // set all three.
    if (auto* node = m_freeList.GetFirst()) {
        m_freeList.Remove(node);
        return node->GetObject();
    }
    return new CXTimerEvent;
}

void CXTimerManager::FreeEvent(CXTimerEvent* event)
{
    if (auto* list = event->m_link.GetList())
        list->Remove(&event->m_link);
    m_freeList.InsertFirst(&event->m_link);
}

void CXTimerManager::PurgeFreeEvents()
{
    while (auto* node = m_freeList.GetFirst()) {
        m_freeList.Remove(node);
        delete node->GetObject();
    }
}

unsigned int CXTimerManager::CountFreeEventsForTesting() const
{
    CXScopeLock<CXRecursiveMutex> lock(m_condition);
    unsigned int count = 0;
    for (auto* node = m_freeList.GetFirst(); node; node = node->GetNext())
        ++count;
    return count;
}

void CXTimerManager::Proc()
{
    m_condition.LockMutex();
    while (!IsStopRequested()) {
        if (m_schedule.empty()) {
            m_condition.WaitForCondition();
            continue;
        }
        CXTimer* timer = *m_schedule.begin();
        CXTimeVal due, now;
        timer->GetClosestTime(&due);
        GetCurrentTime(&now);
        // An event due exactly now still waits; it fires once the clock is strictly past its due
        // time. After any wake the loop looks at the schedule afresh, because an earlier timer may
        // have been added or this one removed.
        if (due >= now) {
            m_condition.WaitForCondition(due);
            continue;
        }
        // The handler may destroy the timer: its name is copied for the report that follows.
        char name[128];
        strncpy(name, timer->GetName(), sizeof(name) - 1);
        name[sizeof(name) - 1] = 0;
        if (now > due + kReportThreshold)
            CXDebugPrint("Timer %s missed scheduled time by %dms", name, static_cast<int>((now - due).GetMilliseconds()));
        timer->ExecuteClosestTimer();
        CXTimeVal after;
        GetCurrentTime(&after);
        if (after > now + kReportThreshold)
            CXDebugPrint("Timer %s took %dms", name, static_cast<int>((after - now).GetMilliseconds()));
    }
    m_condition.UnlockMutex();
}
