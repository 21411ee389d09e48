// CXEvent: a manual-reset event. It starts clear; SetEvent sets it and wakes every waiter at once;
// it stays set (every later wait passes) until ClearEvent. Waiting never clears it.
//
// It is also a generic event (signalled while set), so a CXGenericEventRef can watch it and reads
// signalled once the event is gone.
//
// Guarantees: safe to share between threads; a set that races with a clear leaves whichever came
// last. A broken validity marker (use after destruction) is reported with CXDebugBreak, naming the
// marker found, and the operation goes on. Not guaranteed: fairness among waiters.
#pragma once

#include "concurrency/CXGenericEvent.h"
#include "foundation/CXTime.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

class CXEvent : public CXGenericEvent {
public:
    static constexpr uint32_t kMarker = 0xcafe0010;

    CXEvent();
    ~CXEvent() override;

    void SetEvent();
    void ClearEvent();
    // Returns at once when set; otherwise blocks until the next SetEvent.
    void WaitOnEvent() const;
    // Waits at most until the deadline, an absolute wall-clock time in the form of
    // CXTime::GetCurrentTime (e.g. CXTimeVal::FromNow(100)); answers whether the event is set. A
    // deadline already past answers at once. Callers that need the full time loop on it.
    bool WaitOnEvent(const CXTimeVal& deadline) const;

    bool IsSet() const { return m_set.load(std::memory_order_acquire); }
    bool IsSignalled() const override { return IsSet(); }

private:
    bool CheckMarker() const;

    // Read without the lock by the fast paths, hence atomic; changed under m_mutex.
    std::atomic<bool> m_set;
    mutable pthread_mutex_t m_mutex;
    mutable pthread_cond_t m_condition;
    uint32_t m_marker;
};
