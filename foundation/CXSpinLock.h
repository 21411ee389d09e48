// CXSpinLock: the smallest lock of the framework, for critical sections of a few instructions
// (reference counts, pointer swaps, small tables). It busy-waits briefly and then yields the
// processor, so a holder that was preempted is not starved by its waiters.
//
// Guarantees: usable from static storage before any constructor ran (constant-initialised, zero is
// unlocked); never allocates. Not recursive: locking a spin lock the caller already holds deadlocks.
// Never hold one across a call that may block.
//
// Header-only: the core foundation's counted objects stand on it, below the concurrency library.
#pragma once

#include <atomic>
#include <cstdint>
#include <sched.h>

class CXSpinLock {
public:
    constexpr CXSpinLock() : m_word(0) {}
    CXSpinLock(const CXSpinLock&) = delete;
    CXSpinLock& operator=(const CXSpinLock&) = delete;

    void LockMutex() const
    {
        for (;;) {
            if (m_word.exchange(1, std::memory_order_acquire) == 0)
                return;
            int spins = 0;
            while (m_word.load(std::memory_order_relaxed) != 0) {
                if (++spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
                    __builtin_ia32_pause();
#endif
                } else {
                    sched_yield();
                    spins = 0;
                }
            }
        }
    }

    void UnlockMutex() const { m_word.store(0, std::memory_order_release); }

    // True when the lock was free and is now held by the caller; never waits.
    bool TryAndLock() const
    {
        return m_word.load(std::memory_order_relaxed) == 0 && m_word.exchange(1, std::memory_order_acquire) == 0;
    }

private:
    mutable std::atomic<int32_t> m_word;
};

// Scoped guard for any framework lock: LockMutex() when made, UnlockMutex() when it goes out of
// scope (also when the stack unwinds).
template <typename Lock>
class CXScopeLock {
public:
    explicit CXScopeLock(const Lock& lock) : m_lock(lock) { m_lock.LockMutex(); }
    ~CXScopeLock() { m_lock.UnlockMutex(); }
    CXScopeLock(const CXScopeLock&) = delete;
    CXScopeLock& operator=(const CXScopeLock&) = delete;

private:
    const Lock& m_lock;
};
