// CXTimerManager: the thread that fires timer events. It keeps the timers with pending events in a
// schedule ordered by their earliest due time, sleeps on its condition until the first is due (or,
// with nothing scheduled, until woken), fires it, and reports events that fire more than 50 ms late
// ("Timer %s missed scheduled time by %dms") and handlers that run longer than 50 ms ("Timer %s
// took %dms").
//
// One process-wide manager is made on first use (GetSingleton) and lives until KillSingleton; other
// managers may be made and started directly (tests do). The condition's mutex, the host mutex,
// guards every timer's lists, the schedule and the free list of event records.
#pragma once

#include "concurrency/CXMutex.h"
#include "concurrency/CXThread.h"
#include "concurrency/CXTimer.h"

#include <set>

struct CXTimerComparator {
    bool operator()(const CXTimer* a, const CXTimer* b) const;
};

class CXTimerManager : public CXThread {
public:
    CXTimerManager();
    ~CXTimerManager() override;

    static CXTimerManager* GetSingleton();
    static void KillSingleton();

    void Proc() override;
    void Stop() override;

    // Event records, recycled through the free list; the host mutex is held.
    CXTimerEvent* AllocEvent();
    void FreeEvent(CXTimerEvent* event);
    void PurgeFreeEvents();

    const CXCondition& GetHostCondition() const { return m_condition; }
    // The wall clock of the service (CXTime::GetCurrentTime unless a test replaced it).
    void GetCurrentTime(CXTimeVal* out) const;
    // Test seam: a replacement clock for due times and the late and slow reports; null restores the
    // wall clock. Waits still sleep on the wall clock, so a test clock stays close to it.
    void SetClockForTesting(void (*clock)(CXTimeVal*));
    unsigned int CountFreeEventsForTesting() const;

private:
    friend class CXTimer;

    CXCondition m_condition;
    std::set<CXTimer*, CXTimerComparator> m_schedule;
    CXLinkedListHead<CXTimerEvent> m_freeList;
    // Every timer whose host this is, so that a manager that goes first can leave none pointing at it.
    std::set<CXTimer*> m_hosted;
    // The timer whose handler runs now; cleared by that timer's destructor, so the thread can tell
    // that a handler destroyed its own timer.
    CXTimer* m_executingTimer = nullptr;
    void (*m_clock)(CXTimeVal*) = nullptr;
};
