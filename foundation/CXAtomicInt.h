// CXAtomicInt: a 64-bit counter changed by atomic adds (event clock, worker numbering, accept
// counters). Adds are atomic against each other on any thread; GetValue and operator= are plain
// accesses for places where a stale value is harmless.
//
// Header-only, like CXSpinLock, so that the lowest layers can use it.
#pragma once

#include "foundation/CXSpinLock.h"

#include <atomic>

class CXAtomicInt {
public:
    constexpr explicit CXAtomicInt(long long value = 0) : m_value(value) {}
    CXAtomicInt(const CXAtomicInt&) = delete;

    CXAtomicInt& operator=(long long value)
    {
        m_value.store(value, std::memory_order_relaxed);
        return *this;
    }
    long long GetValue() const { return m_value.load(std::memory_order_relaxed); }

    void Increment() { Add(1); }
    long long GetValueThenIncrement() { return AddThenGetValue(1) - 1; }
    long long IncrementThenGetValue() { return AddThenGetValue(1); }
    void Decrement() { Add(-1); }
    long long GetValueThenDecrement() { return AddThenGetValue(-1) + 1; }
    long long DecrementThenGetValue() { return AddThenGetValue(-1); }
    void Add(long long n) { m_value.fetch_add(n, std::memory_order_relaxed); }
    long long GetValueThenAdd(long long n) { return AddThenGetValue(n) - n; }
    // The value after the add; the "before" forms are derived from it, so each is exact under
    // contention.
    long long AddThenGetValue(long long n) { return m_value.fetch_add(n, std::memory_order_relaxed) + n; }

    // Sets a flag that is only ever set through this function exactly once: answers the flag's
    // previous value. All callers share one spin lock.
    static bool TestAndSet(bool& flag)
    {
        static constinit CXSpinLock s_atomicIntMutex;
        CXScopeLock<CXSpinLock> guard(s_atomicIntMutex);
        bool was = flag;
        flag = true;
        return was;
    }

    // When *slot holds expected it receives replacement and the answer is true; otherwise nothing
    // changes. A full memory barrier either way.
    static bool AtomicCompareExchange(void** slot, void* expected, void* replacement)
    {
        return __atomic_compare_exchange_n(slot, &expected, replacement, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    }

private:
    std::atomic<long long> m_value;
};
