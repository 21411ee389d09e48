/*
 * Implements the reader/writer lock with counters under a spin lock, two events and a recursive
 * write mutex. A writer first counts itself in m_writers, which holds back ordinary new readers,
 * then waits for the readers to leave, queues on the write mutex and records itself as m_writer. A
 * blocked reader sleeps on the other event and tests the counters again after waking. Unlocking
 * lowers the counters and wakes the other side when its count reaches zero.
 */
#include "concurrency/CXReadWriteLock.h"

#include "foundation/CXDebug.h"

// Neither event needs a particular start state, because a waiter sets or clears its event under
// the spin lock before it waits.
CXReadWriteLock::CXReadWriteLock()
    : m_readers(0), m_sharedReaders(0), m_writers(0), m_writeDepth(0), m_writer(kCXNoThreadID)
{
}

CXReadWriteLock::~CXReadWriteLock()
{
    // m_writers includes writers that are still waiting. The counters are read without the spin
    // lock, so no other thread may be using the lock any more.
    if (m_writers != 0 || m_readers != 0)
        CXDebugBreak("~CXReadWriteLock> locks held during destruction");
}

bool CXReadWriteLock::CallerHoldsReadLock(uint64_t thread) const
{
    return m_threadReadCounts.Contains(static_cast<unsigned long>(thread));
}

void CXReadWriteLock::GrantRead(uint64_t thread, ShareTypeEnum type) const
{
    // Counts locks, not threads: a thread that reads twice adds 2 here and has 2 in its own entry.
    ++m_readers;
    if (type == kShareRead)
        ++m_sharedReaders;
    ++m_threadReadCounts.Get(static_cast<unsigned long>(thread));
}

void CXReadWriteLock::LockMutex(ShareTypeEnum type) const
{
    if (type == kShareWrite)
        LockForWrite();
    else
        LockForRead(type);
}

void CXReadWriteLock::UnlockMutex(ShareTypeEnum type) const
{
    if (type == kShareWrite)
        UnlockForWrite();
    else
        UnlockForRead(type);
}

bool CXReadWriteLock::TryAndLockMutex(ShareTypeEnum type) const
{
    return type == kShareWrite ? TryAndLockForWrite() : TryAndLockForRead(type);
}

void CXReadWriteLock::LockForWrite() const
{
    uint64_t self = CXLockCurrentThreadID();
    m_spinLock.LockMutex();
    // Must come before the spin lock is released: it stops ordinary new readers, and it tells the
    // last reader to set the event this writer waits on.
    ++m_writers;
    if (m_writer == self) {
        // Nested: the caller already owns the write mutex, so this lock returns at once.
        ++m_writeDepth;
        m_spinLock.UnlockMutex();
        m_writeMutex.LockMutex();
        return;
    }
    if (m_readers > 0)
        m_noReadersEvent.ClearEvent();
    else
        m_noReadersEvent.SetEvent();
    if (CallerHoldsReadLock(self))
        CXDebugBreak("CXReadWriteLock::UnlockForRead> potential deadlock: current thread attempting upgrade from read lock");
    m_spinLock.UnlockMutex();

    m_noReadersEvent.WaitOnEvent();
    // Writers queue on the write mutex, so they get the lock one after the other.
    m_writeMutex.LockMutex();
    m_spinLock.LockMutex();
    ++m_writeDepth;
    // Recorded only once the write mutex is owned. An earlier store would overwrite the current
    // holder's id, and that holder's unlock would be refused.
    m_writer = self;
    m_spinLock.UnlockMutex();
}

void CXReadWriteLock::UnlockForWrite() const
{
    uint64_t self = CXLockCurrentThreadID();
    m_spinLock.LockMutex();
    // The answer stays true after the spin lock is released, because only the calling thread can
    // store or remove its own id.
    bool holder = m_writer == self;
    m_spinLock.UnlockMutex();
    if (!holder) {
        CXDebugBreak("CXReadWriteLock::UnlockForWrite> current thread does not hold write lock");
        // The write mutex is the holder's: releasing it (or its counts) here would let a second
        // writer in beside the first.
        return;
    }
    m_spinLock.LockMutex();
    if (m_writeDepth == 1)
        m_writer = kCXNoThreadID;
    // The next writer may get the write mutex at once, but it needs the spin lock to record
    // itself, so it cannot touch m_writer or m_writeDepth before this unlock has finished with
    // them.
    m_writeMutex.UnlockMutex();
    --m_writeDepth;
    // Waiting writers are counted too, so readers stay blocked until the last one is done. With
    // one holder and one waiter the count goes from 2 to 1 and no reader wakes.
    if (--m_writers == 0)
        m_noWritersEvent.SetEvent();
    m_spinLock.UnlockMutex();
}

void CXReadWriteLock::LockForRead(ShareTypeEnum type) const
{
    uint64_t self = CXLockCurrentThreadID();
    m_spinLock.LockMutex();
    while (m_writers > 0) {
        if (type == kShareReadJoin && m_sharedReaders > 0)
            break;
        // A thread that already reads must get through: the waiting writer needs that thread's
        // locks released, so blocking it here would leave both waiting for each other.
        if (m_writer == self || CallerHoldsReadLock(self))
            break;
        // Cleared under the same spin lock that guards the matching SetEvent. If the last writer
        // leaves between the unlock and the wait, the event remains set and the wait returns. The
        // loop then tests again, since a new writer may have been counted meanwhile.
        m_noWritersEvent.ClearEvent();
        m_spinLock.UnlockMutex();
        m_noWritersEvent.WaitOnEvent();
        m_spinLock.LockMutex();
    }
    GrantRead(self, type);
    m_spinLock.UnlockMutex();
}

void CXReadWriteLock::UnlockForRead(ShareTypeEnum type) const
{
    uint64_t self = CXLockCurrentThreadID();
    m_spinLock.LockMutex();
    int* count = m_threadReadCounts.Find(static_cast<unsigned long>(self));
    if (!count) {
        m_spinLock.UnlockMutex();
        CXDebugBreak("CXReadWriteLock::UnlockForRead> current thread does not hold read lock");
        // Counting another thread's lock off would let a writer in while that thread still reads.
        return;
    }
    --m_readers;
    if (type == kShareRead)
        --m_sharedReaders;
    // The entry has to go at zero because CallerHoldsReadLock tests only whether one exists. A
    // leftover entry would let this thread past waiting writers.
    if (--*count == 0)
        m_threadReadCounts.Erase(static_cast<unsigned long>(self));
    if (m_readers == 0 && m_writers > 0)
        m_noReadersEvent.SetEvent();
    m_spinLock.UnlockMutex();
}

bool CXReadWriteLock::TryAndLockForWrite() const
{
    uint64_t self = CXLockCurrentThreadID();
    m_spinLock.LockMutex();
    // Counted before the outcome is known, so that ordinary readers stay out while the write mutex
    // is tried. Each failing path takes the count back.
    ++m_writers;
    if (m_writer == self) {
        ++m_writeDepth;
        m_spinLock.UnlockMutex();
        m_writeMutex.LockMutex();
        return true;
    }
    if (m_readers > 0) {
        m_noReadersEvent.ClearEvent();
        if (--m_writers == 0)
            m_noWritersEvent.SetEvent();
        m_spinLock.UnlockMutex();
        return false;
    }
    m_noReadersEvent.SetEvent();
    m_spinLock.UnlockMutex();
    bool locked = m_writeMutex.TryAndLock();
    m_spinLock.LockMutex();
    if (locked) {
        m_writer = self;
        ++m_writeDepth;
    } else if (--m_writers == 0) {
        m_noWritersEvent.SetEvent();
    }
    m_spinLock.UnlockMutex();
    return locked;
}

bool CXReadWriteLock::TryAndLockForRead(ShareTypeEnum type) const
{
    uint64_t self = CXLockCurrentThreadID();
    m_spinLock.LockMutex();
    // The same conditions as in LockForRead, tested once without waiting. A change to one must be
    // made in the other.
    bool grant = m_writers == 0 || (type == kShareReadJoin && m_sharedReaders > 0) || m_writer == self
        || CallerHoldsReadLock(self);
    if (grant)
        GrantRead(self, type);
    m_spinLock.UnlockMutex();
    return grant;
}

void CXReadWriteLock::DebugCheckLocked(bool exclusive) const
{
    uint64_t self = CXLockCurrentThreadID();
    m_spinLock.LockMutex();
    bool writer = m_writer == self;
    bool reader = CallerHoldsReadLock(self);
    m_spinLock.UnlockMutex();
    if (writer)
        return;
    if (exclusive)
        CXDebugBreak("CXReadWriteLock::DebugCheckLocked> not exclusively locked by this thread");
    else if (!reader)
        CXDebugBreak("CXReadWriteLock::DebugCheckLocked> not locked by this thread");
}

void CXReadWriteLock::DebugCheckNotLockedByThisThread() const
{
    uint64_t self = CXLockCurrentThreadID();
    m_spinLock.LockMutex();
    bool writer = m_writer == self;
    bool reader = CallerHoldsReadLock(self);
    m_spinLock.UnlockMutex();
    if (writer)
        CXDebugBreak("CXReadWriteLock::DebugCheckNotLockedByThisThread> locked by this thread");
    else if (reader)
        CXDebugBreak("CXReadWriteLock::DebugCheckLocked> locked by this thread");
}

int32_t CXReadWriteLock::GetReadersForTesting() const
{
    m_spinLock.LockMutex();
    int32_t readers = m_readers;
    m_spinLock.UnlockMutex();
    return readers;
}

// Counts waiting writers and nested locks as well: a holder at depth 2 with one other writer
// queued gives 3.
int32_t CXReadWriteLock::GetWritersForTesting() const
{
    m_spinLock.LockMutex();
    int32_t writers = m_writers;
    m_spinLock.UnlockMutex();
    return writers;
}
