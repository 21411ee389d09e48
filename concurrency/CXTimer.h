// CXTimer: a named client of the timer service. It owns any number of pending one-shot events, each
// identified by an (id, data) pair and due at an absolute wall-clock time; when one falls due, the
// manager's thread calls OnTimer with that id and data. A repeating timer adds its next event from
// OnTimer.
//
// Every list of every timer of a manager is guarded by that manager's one mutex; OnTimer runs
// without it, so a handler may add, remove or suspend events of any timer, its own included. Events
// added while RemoveAllTimers waits for a running handler are dropped.
//
// Lifetime: a subclass calls RemoveAllTimers() in its own destructor, so that no handler of a half-
// destroyed object can start; ~CXTimer then waits for a handler still running on another thread. A
// handler may destroy its own timer (the manager notices and leaves the object alone afterwards),
// though DeleteTimerWhenAllEventsHaveCompleted is the tidy way. Destroy timers before their manager.
#pragma once

#include "foundation/CXBase.h"
#include "foundation/CXLinkedList.h"
#include "foundation/CXTime.h"

#include <cstdint>

class CXTimerManager;

struct CXTimerEvent {
    CXTimerEvent() : m_link(this) {}

    CXLinkedListNode<CXTimerEvent> m_link;
    uint32_t m_id = 0;
    void* m_data = nullptr;
    CXTimeVal m_due;
};

class CXTimer : public CXNonCopyable {
public:
    static constexpr uint32_t kMarker = 0xcafef00b;

    // AddTimer modes (the low three bits); see AddTimer.
    enum AddMode : unsigned int {
        kAddAlways = 0,          // add a new event
        kAddIfNone = 1,          // add only when no matching event is pending or suspended
        kAddOrResume = 2,        // resume suspended matches; else add only when none is pending
        kAddReplacing = 3,       // free every match (pending and suspended), then add
        kResumeOnly = 4,         // resume suspended matches, add nothing
        kAddKeepingEarliest = 5, // one pending match remains: whichever is due first
        kAddKeepingLatest = 6,   // one pending match remains: whichever is due last
        kAddAlways7 = 7,         // as 0
    };

    explicit CXTimer(const char* name);
    virtual ~CXTimer();

    // Called on the timer thread, without the manager's mutex, for each event that falls due.
    virtual void OnTimer(unsigned int id, void* data) = 0;

    // The manager whose thread fires this timer's events. Change it only while no event is pending.
    void SetHost(CXTimerManager* host);
    CXTimerManager* GetHost() const { return m_host; }

    // An event (id, data) due delayMs milliseconds from now, subject to the mode; matching events are
    // those with the same id and the same data pointer.
    void AddTimer(unsigned int id, void* data, unsigned int delayMs, unsigned int mode);
    // Frees the pending (not the suspended) events of id and data.
    void RemoveTimer(unsigned int id, void* data);
    // Moves the pending events of id and data aside, keeping their due times (AddTimer modes 2 and 4
    // bring them back).
    void SuspendTimer(unsigned int id, void* data);
    // Frees every pending event and waits for a handler of this timer running on another thread.
    void RemoveAllTimers();
    // Deletes the timer once its last pending event has fired (at once when none is pending).
    void DeleteTimerWhenAllEventsHaveCompleted();

    unsigned int DebugCountTimers() const;
    unsigned int DebugCountSuspendedTimers() const;
    void DebugValidateHostMutexLocked() const;
    void GetClosestTime(CXTimeVal* out) const { *out = m_closestTime; }
    const char* GetName() const { return m_name; }

    // Steps of the service; the manager's mutex is held.
    bool Reschedule();
    bool AddEvent(CXTimerEvent* event);
    void ExecuteClosestTimer();

private:
    friend class CXTimerManager;

    // Frees the events of a list that match (id, data), or all of them when all is set; answers
    // how many went.
    unsigned int FreeMatching(CXLinkedListHead<CXTimerEvent>& list, unsigned int id, void* data, bool all);
    // Moves suspended matches back to the pending list; true when one became the first.
    bool ResumeMatching(unsigned int id, void* data, bool* any);
    bool HasMatch(const CXLinkedListHead<CXTimerEvent>& list, unsigned int id, void* data) const;

    CXLinkedListHead<CXTimerEvent> m_active;    // by due time, earliest first
    CXLinkedListHead<CXTimerEvent> m_suspended; // newest first
    CXTimeVal m_closestTime;
    CXTimerManager* m_host;
    int32_t m_removalCount;
    uint64_t m_executingThread;
    uint32_t m_marker;
    const char* m_name;
    bool m_deleteWhenDone;
    bool m_inSchedule;
};
