// The blocking locks of the framework, built directly on POSIX threads:
//  - CXMutex: a non-recursive mutex that knows its owner;
//  - CXRecursiveMutex: a recursive mutex with a depth count;
//  - CXCondition: a condition variable that carries its own recursive mutex;
//  - CXSemaphore: a counting semaphore;
//  - CXRecursionGuard / CXScopedRecursionGuard: a per-thread re-entry counter.
// (The manual-reset event is CXEvent, the reader/writer lock CXReadWriteLock, the address lock
// CXScopeLockPointer; each has its own header.)
//
// Guarantees: every class is safe to share between threads and protects its own fields. Each keeps
// enough bookkeeping (owner thread, depth, a validity marker) to report misuse with CXDebugBreak:
// an unlock by a thread that does not hold the lock, a self-deadlock, a lock destroyed while held, a
// broken marker (use after destruction). Every report is a line that starts with the class and
// operation and a '>', and the operation then goes on.
//
// Not guaranteed: misuse is reported, never prevented, and the state after a reported misuse is not
// something to rely on. Failures of the platform calls other than mutex initialisation are ignored.
//
// Thread identities are pthread_self() of the caller taken as an unsigned 64-bit number (the value
// CXThread::GetCurrentThreadID answers); kCXNoThreadID (all bits set) stands for no thread.
#pragma once

#include "foundation/CXBase.h"
#include "foundation/CXNanoMap.h"
#include "foundation/CXTime.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

// The owner field of every lock holds this while nobody holds it.
constexpr uint64_t kCXNoThreadID = ~0ull;

// pthread_self() of the caller as the locks record it.
inline uint64_t CXLockCurrentThreadID() { return static_cast<uint64_t>(pthread_self()); }

// A non-recursive mutex. It must be unlocked by the thread that locked it.
class CXMutex : public CXNonCopyable {
public:
    static constexpr uint32_t kMarker = 0xfeedceeb;

    CXMutex();
    ~CXMutex();

    void LockMutex() const;
    void UnlockMutex() const;
    // True when the mutex was free and the caller now holds it; never waits. No self-deadlock check.
    bool TryAndLockMutex() const;

    // Reports unless the calling thread holds the mutex.
    void DebugCheckLocked() const;
    // Reports when the calling thread holds the mutex.
    void DebugCheckNotLockedToThisThread() const;
    // Set the recorded owner to the caller / to nobody without touching the platform mutex.
    void DebugMarkLocked() const;
    void DebugMarkUnlocked() const;

    // The recorded holder, kCXNoThreadID when unlocked.
    uint64_t GetOwnerThreadID() const { return m_owner.load(std::memory_order_relaxed); }

private:
    void CheckMarker() const;

    uint32_t m_marker;
    mutable pthread_mutex_t m_mutex;
    // Written by the holder only; read by any thread for the checks, hence atomic.
    mutable std::atomic<uint64_t> m_owner;
};

// A recursive mutex: its owner may lock it again; each lock needs one unlock.
class CXRecursiveMutex : public CXNonCopyable {
public:
    static constexpr uint32_t kMarker = 0xcafef01d;

    CXRecursiveMutex();
    ~CXRecursiveMutex();

    void LockMutex() const;
    // True when the caller now holds the mutex (also a nested lock by the owner); never waits.
    bool TryAndLock() const;
    void UnlockMutex() const;

    // Reports unless the caller owns the mutex.
    void DebugCheckLocked() const;
    // Reports unless the caller owns the mutex exactly once.
    void DebugCheckLockedExactlyOnce() const;
    void DebugCheckNotLockedByThisThread() const;
    // Enforces a lock order: when the caller holds this mutex, it must hold `before` too (`before`
    // is always taken first).
    void DebugCheckNotLockedBefore(const CXRecursiveMutex& before) const;
    // Bookkeeping only, for waits that release and retake the platform mutex behind our back.
    void DebugMarkLocked() const;
    void DebugMarkUnlocked() const;

    uint64_t GetOwnerThreadID() const { return m_owner.load(std::memory_order_relaxed); }
    int32_t GetDepth() const { return m_depth.load(std::memory_order_relaxed); }

protected:
    void CheckMarker() const;

    mutable pthread_mutex_t m_mutex;
    mutable std::atomic<int32_t> m_depth;
    mutable std::atomic<uint64_t> m_owner;
    uint32_t m_marker;
};

// A condition variable with its own lock. The caller locks the condition (the inherited
// LockMutex) before it waits or changes the state that waiters test, and waits in a loop that
// re-tests its predicate: wake-ups may be spurious.
class CXCondition : public CXRecursiveMutex {
public:
    static constexpr uint32_t kMarker = 0xcafef02d;

    CXCondition();
    ~CXCondition();

    // Releases the lock (which the caller must hold exactly once), sleeps until signalled, and
    // takes the lock back.
    void WaitForCondition() const;
    // The same, giving up at the deadline: an absolute wall-clock time in the form of
    // CXTime::GetCurrentTime (e.g. CXTimeVal::FromNow(ms)). The caller re-tests its predicate and
    // the time; a deadline already past returns at once.
    void WaitForCondition(const CXTimeVal& deadline) const;
    // Wakes one waiter / every waiter.
    void SignalCondition() const;
    void BroadcastCondition() const;

private:
    void CheckConditionMarker() const;

    mutable pthread_cond_t m_condition;
    uint32_t m_conditionMarker;
};

// A counting semaphore of `initial` units. LockMutex takes a unit (waiting while none is free),
// UnlockMutex gives one back and wakes one waiter.
class CXSemaphore : public CXNonCopyable {
public:
    explicit CXSemaphore(unsigned int initial);
    ~CXSemaphore();

    void LockMutex() const;
    bool TryAndLock() const;
    void UnlockMutex() const;

    unsigned int GetAvailableForTesting() const;

private:
    CXCondition m_condition;
    mutable uint32_t m_available;
    uint32_t m_initial;
};

// Counts how often each thread is inside a section, to tell a re-entry from a first entry. It
// never blocks one thread against another: its mutex is held for the table update only.
class CXRecursionGuard : public CXNonCopyable {
public:
    CXRecursionGuard() = default;
    ~CXRecursionGuard();

    // Counts the caller in; true when this is its first entry.
    bool LockMutex() const;
    void UnlockMutex() const;

private:
    CXMutex m_mutex;
    mutable CXNanoMap<unsigned long, int> m_threadCounts;
};

// Enters a recursion guard for the scope and remembers whether the caller was already inside.
class CXScopedRecursionGuard : public CXNonCopyable {
public:
    explicit CXScopedRecursionGuard(const CXRecursionGuard& guard) : m_guard(&guard)
    {
        m_reentered = !guard.LockMutex();
    }
    ~CXScopedRecursionGuard() { m_guard->UnlockMutex(); }

    // True when the calling thread was already inside the guard when this scope began.
    bool IsReentered() const { return m_reentered; }

private:
    bool m_reentered;
    const CXRecursionGuard* m_guard;
};
