#include "foundation/CXCachedAlloc.h"

#include "foundation/CXDebug.h"

#include <new>

namespace {

// A free block's first 8 bytes link it to the next free block.
inline void* NextFree(void* block) { return *static_cast<void**>(block); }
inline void SetNextFree(void* block, void* next) { *static_cast<void**>(block) = next; }

} // namespace

CXCachedAlloc::~CXCachedAlloc()
{
    m_lock.LockMutex();
    for (auto& entry : m_classes)
        entry.second.recentPeak = 0;
    PurgeLocked();
    unsigned long remaining = m_classes.empty() ? 0 : static_cast<unsigned long>(m_classes.begin()->first);
    m_lock.UnlockMutex();
    // Blocks still in use belong to their holders: they are reported, not freed.
    if (remaining)
        CXDebugPrint("~CXCachedAlloc> allocations of size %d remain at shutdown", static_cast<int>(remaining));
}

void* CXCachedAlloc::AllocFixedSize(unsigned long size)
{
    unsigned long blockSize = SizeClass(size);
    if (blockSize < size) {
        CXDebugBreak("CXCachedAlloc::AllocFixedSize> size %lu too large", size);
        return nullptr;
    }
    m_lock.LockMutex();
    BlocksOfSizeInfo& info = m_classes[blockSize];
    info.inUse++;
    if (info.inUse > info.recentPeak)
        info.recentPeak = info.inUse;
    if (void* block = info.freeList) {
        info.freeList = NextFree(block);
        info.free--;
        m_lock.UnlockMutex();
        return block;
    }
    m_lock.UnlockMutex();
    char* block = new (std::nothrow) char[blockSize];
    if (!block) {
        // Give back the count taken above so the class does not believe in a block it never handed out.
        m_lock.LockMutex();
        m_classes[blockSize].inUse--;
        m_lock.UnlockMutex();
        CXDebugBreak("CXCachedAlloc::AllocFixedSize> out of memory for %lu bytes", blockSize);
    }
    return block;
}

void CXCachedAlloc::FreeFixedSize(unsigned long size, void* block)
{
    if (!block)
        return;
    unsigned long blockSize = SizeClass(size);
    m_lock.LockMutex();
    BlocksOfSizeInfo& info = m_classes[blockSize];
    SetNextFree(block, info.freeList);
    info.freeList = block;
    bool underflow = info.inUse == 0;
    if (!underflow)
        info.inUse--;
    info.free++;
    m_lock.UnlockMutex();
    if (underflow)
        CXDebugBreak("CXCachedAlloc::FreeFixedSize> more blocks of size %lu freed than allocated", blockSize);
}

void* CXCachedAlloc::Alloc(unsigned long size)
{
    if (size > ~0ul - 16) {
        CXDebugBreak("CXCachedAlloc::Alloc> size %lu too large", size);
        return nullptr;
    }
    auto* block = static_cast<uint64_t*>(AllocFixedSize(size + 8));
    if (!block)
        return nullptr;
    block[0] = size;
    return block + 1;
}

void CXCachedAlloc::Free(void* pointer)
{
    if (!pointer)
        return;
    uint64_t* block = static_cast<uint64_t*>(pointer) - 1;
    FreeFixedSize(static_cast<unsigned long>(block[0]) + 8, block);
}

void CXCachedAlloc::PurgeToRecentUsageLevels()
{
    m_lock.LockMutex();
    PurgeLocked();
    m_lock.UnlockMutex();
}

void CXCachedAlloc::PurgeLocked()
{
    for (auto it = m_classes.begin(); it != m_classes.end();) {
        BlocksOfSizeInfo& info = it->second;
        uint64_t held = static_cast<uint64_t>(info.inUse) + info.free;
        if (held > info.recentPeak) {
            uint64_t surplus = held - info.recentPeak;
            while (surplus > 0 && info.freeList) {
                void* block = info.freeList;
                info.freeList = NextFree(block);
                delete[] static_cast<char*>(block);
                info.free--;
                surplus--;
            }
        }
        if (info.inUse == 0 && info.free == 0) {
            it = m_classes.erase(it);
            continue;
        }
        info.recentPeak = info.inUse;
        ++it;
    }
}

bool CXCachedAlloc::GetSizeInfoForTesting(unsigned long size, BlocksOfSizeInfo* out) const
{
    CXScopeLock<CXSpinLock> guard(m_lock);
    auto it = m_classes.find(SizeClass(size));
    if (it == m_classes.end())
        return false;
    *out = it->second;
    return true;
}
