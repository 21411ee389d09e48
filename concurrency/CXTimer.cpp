/*
 * Keeps a timer's pending events in a list sorted by due time, and keeps the timer itself in its
 * host manager's schedule under the due time of the first one. Adding, removing and suspending
 * change the lists and renew that place through Reschedule; ExecuteClosestTimer then takes the
 * first event, runs OnTimer on it and reschedules. Lists, schedule and the marks of a running
 * handler are guarded by the host's m_condition. A host has to be set, and be running, before
 * events can be added.
 */
#include "concurrency/CXTimer.h"

#include "concurrency/CXThread.h"
#include "concurrency/CXTimerManager.h"
#include "foundation/CXDebug.h"

namespace {

// The destructor writes this over kMarker, the value AddTimer demands before it does anything
// else.
constexpr uint32_t kDeadMarker = 0xdeadbeef;
// Value of m_executingThread while no handler runs; RemoveAllTimers and the deferred deletion test
// for it.
constexpr uint64_t kNoThread = ~0ull;

inline CXTimerEvent* EventOf(CXLinkedListNode<CXTimerEvent>* node) { return node ? node->GetObject() : nullptr; }

} // namespace

CXTimer::CXTimer(const char* name)
    : m_host(nullptr), m_removalCount(0), m_executingThread(kNoThread), m_marker(kMarker), m_name(name ? name : ""),
      m_deleteWhenDone(false), m_inSchedule(false)
{
}

CXTimer::~CXTimer()
{
    if (!m_active.IsEmpty())
        CXDebugPrint("~CXTimer> timers are still queued (for '%s')", m_name);
    if (!m_suspended.IsEmpty())
        CXDebugPrint("~CXTimer> suspended timers are still queued (for '%s')", m_name);
    // Waits for a handler running on another thread, so this must come before the marker and the
    // host's records are torn down.
    RemoveAllTimers();
    m_marker = kDeadMarker;
    if (CXTimerManager* host = m_host) {
        CXScopeLock<CXRecursiveMutex> lock(host->m_condition);
        // Suspended records go back to the manager rather than leak with the lists.
        FreeMatching(m_suspended, 0, nullptr, true);
        FreeMatching(m_active, 0, nullptr, true);
        if (m_inSchedule) {
            host->m_schedule.erase(this);
            m_inSchedule = false;
        }
        // Tells ExecuteClosestTimer, when its own handler destroyed this timer, that it must
        // return without touching the object.
        if (host->m_executingTimer == this)
            host->m_executingTimer = nullptr;
        host->m_hosted.erase(this);
    }
}

// A null host only detaches the timer. The old host's lock is released before the new one's is
// taken, so this function does not hold both at once.
void CXTimer::SetHost(CXTimerManager* host)
{
    if (CXTimerManager* old = m_host) {
        CXScopeLock<CXRecursiveMutex> lock(old->m_condition);
        if (!m_active.IsEmpty())
            CXDebugBreak("CXTimer::SetHost> timers are currently attached");
        // The old thread must not fire this timer any more; its pending events move with it.
        if (m_inSchedule) {
            old->m_schedule.erase(this);
            m_inSchedule = false;
        }
        old->m_hosted.erase(this);
    }
    m_host = host;
    if (host) {
        CXScopeLock<CXRecursiveMutex> lock(host->m_condition);
        host->m_hosted.insert(this);
        if (!m_active.IsEmpty() && Reschedule())
            host->m_condition.SignalCondition();
    }
}

bool CXTimer::HasMatch(const CXLinkedListHead<CXTimerEvent>& list, unsigned int id, void* data) const
{
    for (auto* node = list.GetFirst(); node; node = node->GetNext())
        if (EventOf(node)->m_id == id && EventOf(node)->m_data == data)
            return true;
    return false;
}

// Frees the events that match both id and data, or the whole list when all is set, and returns how
// many. Nothing is unlinked here: the loop relies on FreeEvent for that, which is why next is read
// first. The caller holds the host's lock.
unsigned int CXTimer::FreeMatching(CXLinkedListHead<CXTimerEvent>& list, unsigned int id, void* data, bool all)
{
    unsigned int count = 0;
    for (auto* node = list.GetFirst(); node;) {
        auto* next = node->GetNext();
        CXTimerEvent* event = EventOf(node);
        if (all || (event->m_id == id && event->m_data == data)) {
            m_host->FreeEvent(event);
            ++count;
        }
        node = next;
    }
    return count;
}

// Moves matching suspended events back among the active ones with their old due time. An event due
// at 500, suspended at 300 and resumed at 900, goes back in at 500 and is already overdue. Returns
// true if a resumed event became the first one when it was inserted; any is only ever set, so the
// caller clears it beforehand.
bool CXTimer::ResumeMatching(unsigned int id, void* data, bool* any)
{
    bool head = false;
    for (auto* node = m_suspended.GetFirst(); node;) {
        auto* next = node->GetNext();
        CXTimerEvent* event = EventOf(node);
        if (event->m_id == id && event->m_data == data) {
            m_suspended.Remove(node);
            head |= AddEvent(event);
            *any = true;
        }
        node = next;
    }
    return head;
}

// Returns true when the event became the first one. With events due at 100, 200 and 200, a new one
// due at 200 stops at the first 200 and lands right after 100.
bool CXTimer::AddEvent(CXTimerEvent* event)
{
    // Before the first event due at or after it: among equal times the newest comes first.
    auto* node = m_active.GetFirst();
    while (node && EventOf(node)->m_due < event->m_due)
        node = node->GetNext();
    if (node)
        m_active.InsertBetween(&event->m_link, nullptr, node);
    else
        m_active.InsertLast(&event->m_link);
    return m_active.GetFirst() == &event->m_link;
}

void CXTimer::AddTimer(unsigned int id, void* data, unsigned int delayMs, unsigned int mode)
{
    if (m_marker != kMarker) {
        CXDebugBreak("CXTimer::AddTimer> not a valid CXTimer");
        return;
    }
    CXTimerManager* host = m_host;
    if (!host) {
        CXDebugBreak("CXTimer::AddTimer> host is not set");
        return;
    }
    if (!host->IsRunning()) {
        CXDebugBreak("CXTimer::AddTimer> host is not running");
        return;
    }
    CXScopeLock<CXRecursiveMutex> lock(host->m_condition);
    // While RemoveAllTimers waits with the lock released, a handler that re-arms its timer would
    // refill the list; such additions are dropped silently.
    if (m_removalCount > 0)
        return;
    CXTimeVal now;
    host->GetCurrentTime(&now);
    // Due times are absolute on the host's clock: 250 ms asked for at 1000 ms is stored as 1250
    // ms.
    CXTimeVal due = now + CXTimeVal::FromMilliseconds(delayMs);
    // Records are recycled, so the first event is known by its record and its due time.
    auto* headBefore = m_active.GetFirst();
    CXTimeVal headDueBefore = headBefore ? EventOf(headBefore)->m_due : CXTimeVal();
    bool add = true;
    switch (mode & 7) {
    case kAddIfNone:
        add = !HasMatch(m_suspended, id, data) && !HasMatch(m_active, id, data);
        break;
    // A resumed event keeps its own due time, so delayMs counts only when a new event is added.
    case kAddOrResume: {
        bool resumed = false;
        ResumeMatching(id, data, &resumed);
        add = !resumed && !HasMatch(m_active, id, data);
        break;
    }
    case kAddReplacing:
        FreeMatching(m_suspended, id, data, false);
        FreeMatching(m_active, id, data, false);
        break;
    case kResumeOnly: {
        bool resumed = false;
        ResumeMatching(id, data, &resumed);
        add = false;
        break;
    }
    // Suspended events are not considered here. With a new due time of 300 and matches at 200 and
    // 400, keeping the earliest frees 400 and lets 200 block the addition; keeping the latest does
    // the reverse. On a tie the existing event stays.
    case kAddKeepingEarliest:
    case kAddKeepingLatest: {
        bool keepEarliest = (mode & 7) == kAddKeepingEarliest;
        for (auto* node = m_active.GetFirst(); node;) {
            auto* next = node->GetNext();
            CXTimerEvent* event = EventOf(node);
            if (event->m_id == id && event->m_data == data) {
                bool loses = keepEarliest ? event->m_due > due : event->m_due < due;
                if (loses)
                    host->FreeEvent(event);
                else
                    add = false;
            }
            node = next;
        }
        break;
    }
    default: // kAddAlways and 7
        break;
    }
    if (add) {
        CXTimerEvent* event = host->AllocEvent();
        event->m_id = id;
        event->m_data = data;
        event->m_due = due;
        AddEvent(event);
    }
    // A new first event, or a first event freed by the mode, moves the timer in the schedule; the
    // thread is woken when this timer now comes first, as it may sleep until a later time.
    auto* headAfter = m_active.GetFirst();
    bool headChanged = headAfter != headBefore || (headAfter && EventOf(headAfter)->m_due != headDueBefore);
    if (headChanged && Reschedule())
        host->m_condition.SignalCondition();
}

// Touches active events only; a suspended match stays and can still be resumed.
void CXTimer::RemoveTimer(unsigned int id, void* data)
{
    CXTimerManager* host = m_host;
    if (!host) {
        CXDebugBreak("CXTimer::RemoveTimer> host is not set");
        return;
    }
    CXScopeLock<CXRecursiveMutex> lock(host->m_condition);
    FreeMatching(m_active, id, data, false);
    Reschedule();
}

void CXTimer::SuspendTimer(unsigned int id, void* data)
{
    CXTimerManager* host = m_host;
    if (!host) {
        CXDebugBreak("CXTimer::SuspendTimer> host is not set");
        return;
    }
    if (!host->IsRunning()) {
        CXDebugBreak("CXTimer::SuspendTimer> host is not running");
        return;
    }
    CXScopeLock<CXRecursiveMutex> lock(host->m_condition);
    for (auto* node = m_active.GetFirst(); node;) {
        auto* next = node->GetNext();
        CXTimerEvent* event = EventOf(node);
        if (event->m_id == id && event->m_data == data) {
            m_active.Remove(node);
            // m_due is left as it is, so the delay does not stop running during the suspension.
            m_suspended.InsertFirst(node);
        }
        node = next;
    }
    Reschedule();
}

// Frees the active events, but not the suspended ones, then waits until no other thread is inside
// this timer's handler. Called from the handler itself it does not wait, as it would be waiting
// for its own return.
void CXTimer::RemoveAllTimers()
{
    CXTimerManager* host = m_host;
    if (!host)
        return;
    const CXCondition& mutex = host->m_condition;
    mutex.LockMutex();
    FreeMatching(m_active, 0, nullptr, true);
    Reschedule();
    m_removalCount++;
    uint64_t self = CXThread::GetCurrentThreadID();
    while (m_executingThread != kNoThread && m_executingThread != self) {
        // ExecuteClosestTimer needs this lock to clear m_executingThread, so it is released
        // between polls.
        mutex.UnlockMutex();
        CXThread::Sleep(10);
        mutex.LockMutex();
    }
    if (!m_active.IsEmpty())
        CXDebugBreak("CXTimer::RemoveAllTimers> a timer event was added during RemoveAllTimers?");
    m_removalCount--;
    mutex.UnlockMutex();
}

void CXTimer::DeleteTimerWhenAllEventsHaveCompleted()
{
    CXTimerManager* host = m_host;
    bool deleteNow = true;
    if (host)
        host->m_condition.LockMutex();
    if (m_deleteWhenDone)
        CXDebugBreak("CXTimer::DeleteTimerWhenAllEventsHaveCompleted> calling this twice is unsafe");
    // A handler still running (on any thread) deletes the timer when it returns, not this call.
    if (!m_active.IsEmpty() || m_executingThread != kNoThread) {
        m_deleteWhenDone = true;
        deleteNow = false;
    }
    if (host)
        host->m_condition.UnlockMutex();
    if (deleteNow)
        delete this;
}

// An event whose handler is running is not counted, as it was taken off the list first.
unsigned int CXTimer::DebugCountTimers() const
{
    CXTimerManager* host = m_host;
    if (host)
        host->m_condition.LockMutex();
    unsigned int count = 0;
    for (auto* node = m_active.GetFirst(); node; node = node->GetNext())
        ++count;
    if (host)
        host->m_condition.UnlockMutex();
    return count;
}

unsigned int CXTimer::DebugCountSuspendedTimers() const
{
    CXTimerManager* host = m_host;
    if (host)
        host->m_condition.LockMutex();
    unsigned int count = 0;
    for (auto* node = m_suspended.GetFirst(); node; node = node->GetNext())
        ++count;
    if (host)
        host->m_condition.UnlockMutex();
    return count;
}

void CXTimer::DebugValidateHostMutexLocked() const
{
    if (m_host)
        m_host->m_condition.DebugCheckLocked();
}

// Call with the host's lock held after the first event may have changed. Returns true when this
// timer now heads the schedule, which callers use to decide whether to wake the host's thread.
bool CXTimer::Reschedule()
{
    CXTimerManager* host = m_host;
    if (m_inSchedule) {
        // Taken out before m_closestTime changes, then inserted again with the new time.
        host->m_schedule.erase(this);
        m_inSchedule = false;
    }
    if (m_active.IsEmpty())
        return false;
    if (!host->IsRunning()) {
        CXDebugBreak("CXTimer::Reschedule> host is not running");
        return false;
    }
    m_closestTime = EventOf(m_active.GetFirst())->m_due;
    host->m_schedule.insert(this);
    m_inSchedule = true;
    return *host->m_schedule.begin() == this;
}

// Enter with the host's lock held; it is released only around OnTimer and is held again on return.
// The timer may have been deleted by then.
void CXTimer::ExecuteClosestTimer()
{
    if (m_executingThread != kNoThread)
        CXDebugBreak("CXTimer::ExecuteClosestTimer> already in timer execution?");
    CXTimerManager* host = m_host;
    if (auto* node = m_active.GetFirst()) {
        CXTimerEvent* event = EventOf(node);
        // Unlinked before the lock is released, so that removals made during the handler cannot
        // free the record still in use.
        m_active.Remove(node);
        m_executingThread = CXThread::GetCurrentThreadID();
        host->m_executingTimer = this;
        host->m_condition.UnlockMutex();
        OnTimer(event->m_id, event->m_data);
        host->m_condition.LockMutex();
        // Goes through the local host pointer, because the handler may have destroyed this timer.
        host->FreeEvent(event);
        if (host->m_executingTimer != this)
            return; // the handler destroyed this timer: nothing of it may be touched
        host->m_executingTimer = nullptr;
        m_executingThread = kNoThread;
    }
    Reschedule();
    // Events added by the handler postpone the deletion until a later run leaves the list empty.
    if (m_deleteWhenDone && m_active.IsEmpty())
        delete this;
}
