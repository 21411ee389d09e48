/*
 * Wraps pthread locks and adds a record of the holding thread, so that misuse is reported through
 * CXDebugBreak. The record is written only around the real lock and unlock, or by the DebugMark
 * methods when a condition wait releases and retakes the mutex by itself. Relaxed atomics are
 * enough for it because the pthread mutex orders the protected data. The semaphore and the
 * recursion guard build on this, each keeping its counts under an inner lock that is held briefly.
 */
#include "concurrency/CXMutex.h"

#include "foundation/CXDebug.h"

#include <cerrno>

namespace {

// Written by destructors over the live marker, so using a destroyed object trips the marker check
// while its memory is still unchanged.
constexpr uint32_t kDeadMarker = 0xdeadbeef;

// The thread ids in reports are printed with %lu.
unsigned long PrintID(uint64_t id) { return static_cast<unsigned long>(id); }

} // namespace

// ---------------------------------------------------------------------------------------------
// CXMutex

CXMutex::CXMutex() : m_marker(kMarker), m_owner(kCXNoThreadID)
{
    int error = pthread_mutex_init(&m_mutex, nullptr);
    if (error != 0)
        CXDebugBreak("CXMutex> pthread_mutex_init error: %d", error);
}

CXMutex::~CXMutex()
{
    uint64_t owner = m_owner.load(std::memory_order_relaxed);
    if (owner != kCXNoThreadID)
        CXDebugBreak("~CXMutex> mutex still locked by ThreadID:%lu", PrintID(owner));
    m_marker = kDeadMarker;
    pthread_mutex_destroy(&m_mutex);
}

void CXMutex::CheckMarker() const
{
    if (m_marker != kMarker)
        CXDebugBreak("Not a CXMutex.");
}

void CXMutex::LockMutex() const
{
    CheckMarker();
    uint64_t self = CXLockCurrentThreadID();
    // A relaxed read is enough: other threads store only their own id or the no-thread value, so a
    // match means this thread recorded itself. The check comes before the lock call because a
    // plain pthread mutex may simply hang when its holder locks it again.
    if (m_owner.load(std::memory_order_relaxed) == self)
        CXDebugBreak("CXMutex::LockMutex> deadlock: already locked by this thread (ThreadID:%lu)", PrintID(self));
    pthread_mutex_lock(&m_mutex);
    // Stored only once the mutex is held, so a waiting thread cannot overwrite the holder's id.
    m_owner.store(self, std::memory_order_relaxed);
}

void CXMutex::UnlockMutex() const
{
    CheckMarker();
    uint64_t self = CXLockCurrentThreadID();
    uint64_t owner = m_owner.load(std::memory_order_relaxed);
    if (owner != self)
        CXDebugBreak("CXMutex::UnlockMutex> mutex locked by ThreadID:%lu, not ThreadID:%lu", PrintID(owner), PrintID(self));
    // Cleared before the real unlock. Afterwards another thread could already have stored its id,
    // and this store would erase it.
    m_owner.store(kCXNoThreadID, std::memory_order_relaxed);
    pthread_mutex_unlock(&m_mutex);
}

bool CXMutex::TryAndLockMutex() const
{
    CheckMarker();
    // Fails without a report, also when this thread is itself the holder, and leaves the recorded
    // owner untouched.
    if (pthread_mutex_trylock(&m_mutex) != 0)
        return false;
    m_owner.store(CXLockCurrentThreadID(), std::memory_order_relaxed);
    return true;
}

void CXMutex::DebugCheckLocked() const
{
    uint64_t self = CXLockCurrentThreadID();
    uint64_t owner = m_owner.load(std::memory_order_relaxed);
    if (owner == kCXNoThreadID)
        CXDebugBreak("CXMutex::DebugCheckLocked> mutex not locked");
    else if (owner != self)
        CXDebugBreak("CXMutex::DebugCheckLocked> mutex locked by ThreadID:%lu, not ThreadID:%lu", PrintID(owner), PrintID(self));
}

void CXMutex::DebugCheckNotLockedToThisThread() const
{
    // Passes when another thread holds the mutex; only ownership by the caller is reported.
    if (m_owner.load(std::memory_order_relaxed) == CXLockCurrentThreadID())
        CXDebugBreak("CXMutex::DebugCheckNotLockedToThisThread> mutex locked by this thread");
}

// Changes the record alone and does not touch the pthread mutex.
void CXMutex::DebugMarkLocked() const { m_owner.store(CXLockCurrentThreadID(), std::memory_order_relaxed); }

void CXMutex::DebugMarkUnlocked() const { m_owner.store(kCXNoThreadID, std::memory_order_relaxed); }

// ---------------------------------------------------------------------------------------------
// CXRecursiveMutex

CXRecursiveMutex::CXRecursiveMutex() : m_depth(0), m_owner(kCXNoThreadID), m_marker(kMarker)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Lets the holder lock again without blocking; each successful lock then needs its own unlock.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    int error = pthread_mutex_init(&m_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (error != 0)
        CXDebugBreak("CXRecursiveMutex> pthread_mutex_init error: %d", error);
}

CXRecursiveMutex::~CXRecursiveMutex()
{
    CheckMarker();
    m_marker = kDeadMarker;
    pthread_mutex_destroy(&m_mutex);
}

void CXRecursiveMutex::CheckMarker() const
{
    if (m_marker != kMarker)
        CXDebugBreak("~CXRecursiveMutex> not a valid CXRecusiveMutex");
}

void CXRecursiveMutex::LockMutex() const
{
    CheckMarker();
    pthread_mutex_lock(&m_mutex);
    // Depth and owner change only while the mutex is held. Two nested locks give depth 2, and the
    // owner stays the same.
    m_depth.fetch_add(1, std::memory_order_relaxed);
    m_owner.store(CXLockCurrentThreadID(), std::memory_order_relaxed);
}

bool CXRecursiveMutex::TryAndLock() const
{
    CheckMarker();
    // Unlike CXMutex, a try by the current holder succeeds and raises the depth, for example from
    // 1 to 2.
    if (pthread_mutex_trylock(&m_mutex) != 0)
        return false;
    m_depth.fetch_add(1, std::memory_order_relaxed);
    m_owner.store(CXLockCurrentThreadID(), std::memory_order_relaxed);
    return true;
}

void CXRecursiveMutex::UnlockMutex() const
{
    CheckMarker();
    bool unlocked = m_depth.load(std::memory_order_relaxed) == 0;
    if (unlocked)
        CXDebugBreak("CXRecursiveMutex::Unlock> not locked");
    DebugCheckLocked();
    // A caller that does not hold the mutex must not change the holder's count (the platform
    // mutex would refuse its unlock anyway): after the reports nothing happens.
    if (unlocked || m_owner.load(std::memory_order_relaxed) != CXLockCurrentThreadID())
        return;
    // fetch_sub returns the old value, so 1 means this was the outermost unlock. Going from 2 to 1
    // keeps the owner. As in CXMutex, the record is cleared before the real unlock.
    if (m_depth.fetch_sub(1, std::memory_order_relaxed) == 1)
        m_owner.store(kCXNoThreadID, std::memory_order_relaxed);
    pthread_mutex_unlock(&m_mutex);
}

void CXRecursiveMutex::DebugCheckLocked() const
{
    if (m_owner.load(std::memory_order_relaxed) != CXLockCurrentThreadID())
        CXDebugBreak("CXRecursiveMutex::DebugCheckLocked> mutex not locked by this thread");
}

void CXRecursiveMutex::DebugCheckLockedExactlyOnce() const
{
    if (m_owner.load(std::memory_order_relaxed) != CXLockCurrentThreadID())
        CXDebugBreak("CXRecursiveMutex::DebugCheckLockedExactlyOnce> mutex not locked by this thread");
    if (m_depth.load(std::memory_order_relaxed) != 1)
        CXDebugBreak("CXRecursiveMutex::DebugCheckLockedExactlyOnce> mutex locked more than once");
}

void CXRecursiveMutex::DebugCheckNotLockedByThisThread() const
{
    if (m_depth.load(std::memory_order_relaxed) != 0 && m_owner.load(std::memory_order_relaxed) == CXLockCurrentThreadID())
        CXDebugBreak("CXRecursiveMutex::DebugCheckNotLockedByThisThread> mutex is locked by this thread");
}

void CXRecursiveMutex::DebugCheckNotLockedBefore(const CXRecursiveMutex& before) const
{
    uint64_t self = CXLockCurrentThreadID();
    // The rule is that before must be locked first. Holding this mutex without before means the
    // order would be reversed; holding both or neither passes.
    if (m_owner.load(std::memory_order_relaxed) == self && before.m_owner.load(std::memory_order_relaxed) != self)
        CXDebugBreak("CXRecursiveMutex::DebugCheckNotLockedBefore> lock order was incorrect");
}

void CXRecursiveMutex::DebugMarkLocked() const
{
    uint64_t self = CXLockCurrentThreadID();
    if (m_depth.load(std::memory_order_relaxed) != 0 && m_owner.load(std::memory_order_relaxed) != self)
        CXDebugBreak("CXRecursiveMutex::DebugCheckLockedExactlyOnce> mutex locked by other thread");
    // Sets the depth to 1 instead of adding, matching DebugMarkUnlocked, which expects exactly one
    // level and resets it to 0.
    m_depth.store(1, std::memory_order_relaxed);
    m_owner.store(self, std::memory_order_relaxed);
}

void CXRecursiveMutex::DebugMarkUnlocked() const
{
    if (m_owner.load(std::memory_order_relaxed) != CXLockCurrentThreadID())
        CXDebugBreak("CXRecursiveMutex::DebugMarkUnlocked> mutex not locked by this thread");
    if (m_depth.load(std::memory_order_relaxed) != 1)
        CXDebugBreak("CXRecursiveMutex::DebugMarkUnlocked> mutex locked more than once");
    m_depth.store(0, std::memory_order_relaxed);
    m_owner.store(kCXNoThreadID, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// CXCondition

CXCondition::CXCondition() : m_conditionMarker(kMarker) { pthread_cond_init(&m_condition, nullptr); }

CXCondition::~CXCondition()
{
    CheckConditionMarker();
    m_conditionMarker = kDeadMarker;
    pthread_cond_destroy(&m_condition);
}

void CXCondition::CheckConditionMarker() const
{
    if (m_conditionMarker != kMarker)
        CXDebugBreak("~CXCondition> not a valid CXCondition");
}

void CXCondition::WaitForCondition() const
{
    CheckConditionMarker();
    DebugCheckLocked();
    // The record must be cleared while the mutex is still held, because pthread_cond_wait releases
    // it and another thread may then record itself. On return the mutex is held again, so the
    // record is restored. Wakeups can be spurious, so callers must test their own state in a loop.
    DebugMarkUnlocked();
    pthread_cond_wait(&m_condition, &m_mutex);
    DebugMarkLocked();
}

void CXCondition::WaitForCondition(const CXTimeVal& deadline) const
{
    CheckConditionMarker();
    DebugCheckLocked();
    DebugMarkUnlocked();
    timespec until;
    // The deadline is an absolute point in time, as pthread_cond_timedwait requires, not a
    // duration.
    deadline.GetUnixTimespec(&until);
    // The result is not passed on, so the caller must check its state and the clock to tell a
    // timeout from a signal. The mutex is held again in both cases.
    pthread_cond_timedwait(&m_condition, &m_mutex, &until);
    DebugMarkLocked();
}

void CXCondition::SignalCondition() const
{
    CheckConditionMarker();
    pthread_cond_signal(&m_condition);
}

void CXCondition::BroadcastCondition() const
{
    CheckConditionMarker();
    pthread_cond_broadcast(&m_condition);
}

// ---------------------------------------------------------------------------------------------
// CXSemaphore

CXSemaphore::CXSemaphore(unsigned int initial) : m_available(initial), m_initial(initial) {}

CXSemaphore::~CXSemaphore()
{
    m_condition.LockMutex();
    // With no locks outstanding, the available count is back at its initial value.
    bool held = m_available != m_initial;
    m_condition.UnlockMutex();
    if (held)
        CXDebugBreak("~CXSemaphore> locks still held at destruction");
}

void CXSemaphore::LockMutex() const
{
    m_condition.LockMutex();
    // A loop, because wakeups can be spurious and another thread may take the freed slot first.
    // With an initial count of 2, two locks bring it to 0 and a third caller waits until an unlock
    // makes it 1.
    while (m_available == 0)
        m_condition.WaitForCondition();
    --m_available;
    m_condition.UnlockMutex();
}

bool CXSemaphore::TryAndLock() const
{
    m_condition.LockMutex();
    // Does not wait for a slot, though it may wait briefly for the inner lock.
    bool taken = m_available != 0;
    if (taken)
        --m_available;
    m_condition.UnlockMutex();
    return taken;
}

// No owner is recorded for a slot, so a thread other than the one that took it may give it back.
void CXSemaphore::UnlockMutex() const
{
    m_condition.LockMutex();
    if (m_available >= m_initial)
        CXDebugBreak("UnlockMutex> not locked");
    ++m_available;
    // One slot was freed, so one waiter is enough. It can continue only after the unlock below.
    m_condition.SignalCondition();
    m_condition.UnlockMutex();
}

unsigned int CXSemaphore::GetAvailableForTesting() const
{
    m_condition.LockMutex();
    // A snapshot: other threads may change the count as soon as the lock is released.
    unsigned int available = m_available;
    m_condition.UnlockMutex();
    return available;
}

// ---------------------------------------------------------------------------------------------
// CXRecursionGuard

CXRecursionGuard::~CXRecursionGuard()
{
    m_mutex.LockMutex();
    bool active = !m_threadCounts.IsEmpty();
    m_mutex.UnlockMutex();
    if (active)
        CXDebugBreak("~CXRecursionGuard> shutting down while some threads still active");
}

// Does not keep other threads out; it tells the caller whether this is its own outermost entry. A
// false result has been counted too, so it also needs a matching UnlockMutex.
bool CXRecursionGuard::LockMutex() const
{
    uint64_t self = CXLockCurrentThreadID();
    m_mutex.LockMutex();
    // The post-increment yields the count before this entry: 0 on a thread's first entry gives
    // true, 1 on a nested one gives false.
    int before = m_threadCounts.Get(static_cast<unsigned long>(self))++;
    m_mutex.UnlockMutex();
    return before == 0;
}

void CXRecursionGuard::UnlockMutex() const
{
    uint64_t self = CXLockCurrentThreadID();
    m_mutex.LockMutex();
    int* count = m_threadCounts.Find(static_cast<unsigned long>(self));
    if (count && *count > 1) {
        --*count;
    } else {
        if (!count || *count < 1)
            CXDebugBreak("CXRecursionGuard::UnlockMutex> not locked");
        // The entry is erased rather than left at 0, because the destructor takes any remaining
        // entry as an active thread.
        m_threadCounts.Erase(static_cast<unsigned long>(self));
    }
    m_mutex.UnlockMutex();
}
