// CXReadWriteLock: a recursive reader/writer lock with writer priority (one guards each TCP and TLS
// stream).
//
// Once a write request is counted, new readers wait, except
//  - a thread that already holds a read lock (read locks are recursive per thread),
//  - the holder of the write lock (it may also take read locks and nested write locks),
//  - a share-type-2 reader while share-type-3 readers hold the lock.
// Writers are ordered among themselves by a recursive write mutex. The bookkeeping sits under a spin
// lock that is never held across a wait; waits happen on two events and on the write mutex.
//
// Not supported: upgrading a read lock to a write lock. It is reported (a thread asking for the
// write lock while holding a read lock) but not prevented, and it deadlocks when another thread
// reads. Each unlock must pass the same share type as its lock; unlocking a lock the caller does not
// hold is reported and the counts go on from there.
#pragma once

#include "concurrency/CXEvent.h"
#include "concurrency/CXMutex.h"
#include "foundation/CXSpinLock.h"
#include "foundation/CXBase.h"
#include "foundation/CXNanoMap.h"

#include <cstdint>

class CXReadWriteLock : public CXNonCopyable {
public:
    // The kind of lock taken; a plain integer.
    //   4  write lock: exclusive, recursive for its holder;
    //   3  read lock counted among the shared readers (every read in the program uses it);
    //   2  read lock granted at once while any share-type-3 read lock is held, even when a writer
    //      waits; otherwise it waits like 3; not counted among the shared readers;
    //   any other value: a read lock that waits like 3 and is not counted among the shared readers.
    using ShareTypeEnum = int;
    static constexpr ShareTypeEnum kShareWrite = 4;
    static constexpr ShareTypeEnum kShareRead = 3;
    static constexpr ShareTypeEnum kShareReadJoin = 2;

    CXReadWriteLock();
    ~CXReadWriteLock();

    void LockMutex(ShareTypeEnum type) const;
    void UnlockMutex(ShareTypeEnum type) const;
    bool TryAndLockMutex(ShareTypeEnum type) const;

    void LockForWrite() const;
    void LockForRead(ShareTypeEnum type) const;
    void UnlockForWrite() const;
    void UnlockForRead(ShareTypeEnum type) const;
    bool TryAndLockForWrite() const;
    bool TryAndLockForRead(ShareTypeEnum type) const;

    // Passes when the caller holds the write lock; otherwise reports when `exclusive`, or when the
    // caller holds no read lock either.
    void DebugCheckLocked(bool exclusive) const;
    void DebugCheckNotLockedByThisThread() const;

    // Snapshots of the bookkeeping, for tests.
    int32_t GetReadersForTesting() const;
    int32_t GetWritersForTesting() const;

private:
    // Under m_spinLock.
    bool CallerHoldsReadLock(uint64_t thread) const;
    void GrantRead(uint64_t thread, ShareTypeEnum type) const;

    // A writer waits here until the read locks are gone.
    mutable CXEvent m_noReadersEvent;
    // Blocked readers wait here until no writer holds or waits for the lock.
    mutable CXEvent m_noWritersEvent;
    CXSpinLock m_spinLock;
    mutable int32_t m_readers;
    mutable int32_t m_sharedReaders;
    mutable int32_t m_writers;
    mutable int32_t m_writeDepth;
    CXRecursiveMutex m_writeMutex;
    mutable uint64_t m_writer;
    // Thread id -> read locks it holds; a thread with none has no entry. Four readers fit without
    // an allocation.
    mutable CXNanoMap<unsigned long, int> m_threadReadCounts;
};

// Holds a read-write lock with one share type for the length of a scope.
class CXReadWriteLockScope {
public:
    CXReadWriteLockScope(const CXReadWriteLock& lock, int shareType) : m_lock(lock), m_shareType(shareType)
    {
        m_lock.LockMutex(m_shareType);
    }
    ~CXReadWriteLockScope() { m_lock.UnlockMutex(m_shareType); }
    CXReadWriteLockScope(const CXReadWriteLockScope&) = delete;
    CXReadWriteLockScope& operator=(const CXReadWriteLockScope&) = delete;

private:
    const CXReadWriteLock& m_lock;
    int m_shareType;
};
