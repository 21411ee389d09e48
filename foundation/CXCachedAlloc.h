// CXCachedAlloc: a size-class allocator that keeps freed blocks for reuse.
//
// Requested sizes are rounded up to a multiple of 8 (at least 8); each class keeps a free list
// threaded through the first 8 bytes of its free blocks, and counts of blocks in use and free and
// the peak use since the last trim. PurgeToRecentUsageLevels() gives back to the heap whatever a
// class holds beyond that peak, so a burst does not pin its memory for the life of the process.
//
// Thread-safe: every change of the class table happens under one lock; fresh blocks are taken from
// the heap outside it. The lock puts a waiting thread to sleep (a futex, std::mutex) rather than
// spinning and yielding, which burnt the waiters' processors.
//
// Not for contention without thread caches: every call then takes that one lock, and eight threads
// allocating at once take some fifty times glibc's time (allocator_bench). Several threads that
// allocate much share an allocator made with thread caches on. Blocks handed to FreeFixedSize must come from AllocFixedSize of the same
// allocator and a size of the same class (Alloc/Free remember the size for the caller). Blocks still
// in use when the allocator is destroyed are reported and left alone (never freed under a user).
//
// With thread caches on (the constructor's choice), each thread keeps a few blocks of each class up
// to 512 bytes for itself, so most calls take no shared lock at all; the shared lists are visited in
// batches. The counts then see a thread's cached blocks as in use, until the thread gives them back
// (FlushThreadCache, or when it ends). A thread caches for one allocator at a time (the first it
// uses); other allocators it touches take the locked path. Blocks cached by other threads when an
// allocator is destroyed are reported as remaining and freed to the heap by those threads.
#pragma once

#include "foundation/CXBase.h"
#include "foundation/CXSpinLock.h"

#include <mutex>

#include <cstdint>
#include <map>

class CXCachedAlloc : public CXNonCopyable {
public:
    struct BlocksOfSizeInfo {
        void* freeList = nullptr;
        uint32_t inUse = 0;
        uint32_t free = 0;
        uint32_t recentPeak = 0;
    };

    CXCachedAlloc() : CXCachedAlloc(false) {}
    explicit CXCachedAlloc(bool threadCaches);
    ~CXCachedAlloc();

    void* AllocFixedSize(unsigned long size);
    void FreeFixedSize(unsigned long size, void* block);
    // Blocks with an 8-byte header in front that remembers the size.
    void* Alloc(unsigned long size);
    void Free(void* block);
    void PurgeToRecentUsageLevels();
    // Gives the calling thread's cached blocks of this allocator back to the shared lists.
    void FlushThreadCache();

    // The class record of a size, copied under the lock; false when the class has no record.
    bool GetSizeInfoForTesting(unsigned long size, BlocksOfSizeInfo* out) const;
    static unsigned long SizeClass(unsigned long size) { return size <= 8 ? 8 : (size + 7) & ~7ul; }

private:
    friend struct CXCachedAllocThreadCache;

    void PurgeLocked();
    void* AllocShared(unsigned long blockSize);
    void FreeShared(unsigned long blockSize, void* block);

    const bool m_threadCaches;
    uint64_t m_id = 0;
    // The class table's lock, in the framework's locking names (CXScopeLock): a waiter sleeps.
    class TableLock {
    public:
        void LockMutex() const { m_mutex.lock(); }
        void UnlockMutex() const { m_mutex.unlock(); }

    private:
        mutable std::mutex m_mutex;
    };
    TableLock m_lock;
    std::map<uint64_t, BlocksOfSizeInfo> m_classes;
};
