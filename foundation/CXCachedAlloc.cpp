#include "foundation/CXCachedAlloc.h"

#include "foundation/CXDebug.h"

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

// A free block's first 8 bytes link it to the next free block.
inline void* NextFree(void* block) { return *static_cast<void**>(block); }
inline void SetNextFree(void* block, void* next) { *static_cast<void**>(block) = next; }

// Thread caches hold classes up to this size; a bin holds up to kBinLimit blocks and trades
// kBatch blocks at a time with the shared lists.
constexpr unsigned long kLargestCachedClass = 512;
constexpr uint32_t kBinLimit = 32;
constexpr uint32_t kBatch = 16;

// The live allocators with thread caches, by id. Ids are never reused, so a cache that outlives its
// allocator cannot mistake a newer allocator at the same address for it. Taken only when a thread
// claims or gives back its cache and when such an allocator is made or destroyed.
std::mutex& RegistryMutex()
{
    static std::mutex s_mutex;
    return s_mutex;
}
std::unordered_map<uint64_t, CXCachedAlloc*>& Registry()
{
    static std::unordered_map<uint64_t, CXCachedAlloc*> s_registry;
    return s_registry;
}
std::atomic<uint64_t> s_nextID{1};
// Counts destroyed allocators, so a thread notices cheaply that its cache's owner may be gone.
std::atomic<uint64_t> s_deaths{0};

} // namespace

struct CXCachedAllocThreadCache {
    struct Bin {
        void* head = nullptr;
        uint32_t count = 0;
    };
    uint64_t ownerID = 0;
    uint64_t deathsSeen = 0;
    Bin bins[kLargestCachedClass / 8 + 1];

    ~CXCachedAllocThreadCache() { Release(); }

    // Gives every cached block back to the owner when it lives, else to the heap; the cache is free
    // for another allocator afterwards.
    void Release()
    {
        if (!ownerID)
            return;
        std::lock_guard<std::mutex> registry(RegistryMutex());
        auto found = Registry().find(ownerID);
        CXCachedAlloc* owner = found == Registry().end() ? nullptr : found->second;
        if (owner)
            owner->m_lock.LockMutex();
        for (unsigned long index = 1; index < sizeof(bins) / sizeof(bins[0]); ++index) {
            Bin& bin = bins[index];
            if (!bin.count)
                continue;
            if (owner) {
                CXCachedAlloc::BlocksOfSizeInfo& info = owner->m_classes[index * 8];
                while (void* block = bin.head) {
                    bin.head = NextFree(block);
                    SetNextFree(block, info.freeList);
                    info.freeList = block;
                }
                info.inUse -= bin.count;
                info.free += bin.count;
            } else {
                while (void* block = bin.head) {
                    bin.head = NextFree(block);
                    delete[] static_cast<char*>(block);
                }
            }
            bin.count = 0;
        }
        if (owner)
            owner->m_lock.UnlockMutex();
        ownerID = 0;
    }

    // True when this cache serves the allocator (claiming it when it is free or its owner died).
    bool Serves(const CXCachedAlloc& allocator)
    {
        if (ownerID == allocator.m_id)
            return true;
        if (ownerID && s_deaths.load(std::memory_order_acquire) != deathsSeen) {
            bool alive;
            {
                std::lock_guard<std::mutex> registry(RegistryMutex());
                alive = Registry().count(ownerID) != 0;
            }
            if (alive)
                deathsSeen = s_deaths.load(std::memory_order_acquire);
            else
                Release();
        }
        if (ownerID)
            return false;
        ownerID = allocator.m_id;
        deathsSeen = s_deaths.load(std::memory_order_acquire);
        return true;
    }
};

namespace {
thread_local CXCachedAllocThreadCache t_cache;
} // namespace

CXCachedAlloc::CXCachedAlloc(bool threadCaches) : m_threadCaches(threadCaches)
{
    if (m_threadCaches) {
        m_id = s_nextID.fetch_add(1);
        std::lock_guard<std::mutex> registry(RegistryMutex());
        Registry()[m_id] = this;
    }
}

void CXCachedAlloc::FlushThreadCache()
{
    if (m_threadCaches && t_cache.ownerID == m_id)
        t_cache.Release();
}

CXCachedAlloc::~CXCachedAlloc()
{
    if (m_threadCaches) {
        FlushThreadCache();
        std::lock_guard<std::mutex> registry(RegistryMutex());
        Registry().erase(m_id);
        s_deaths.fetch_add(1, std::memory_order_release);
    }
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
    if (m_threadCaches && blockSize <= kLargestCachedClass && t_cache.Serves(*this)) {
        CXCachedAllocThreadCache::Bin& bin = t_cache.bins[blockSize / 8];
        if (!bin.head) {
            // Refill from the shared list; the blocks count as in use from here on.
            m_lock.LockMutex();
            BlocksOfSizeInfo& info = m_classes[blockSize];
            while (bin.count < kBatch && info.freeList) {
                void* block = info.freeList;
                info.freeList = NextFree(block);
                SetNextFree(block, bin.head);
                bin.head = block;
                bin.count++;
            }
            info.free -= bin.count;
            info.inUse += bin.count;
            if (info.inUse > info.recentPeak)
                info.recentPeak = info.inUse;
            m_lock.UnlockMutex();
        }
        if (void* block = bin.head) {
            bin.head = NextFree(block);
            bin.count--;
            return block;
        }
    }
    return AllocShared(blockSize);
}

void* CXCachedAlloc::AllocShared(unsigned long blockSize)
{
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
    if (m_threadCaches && blockSize <= kLargestCachedClass && t_cache.Serves(*this)) {
        CXCachedAllocThreadCache::Bin& bin = t_cache.bins[blockSize / 8];
        SetNextFree(block, bin.head);
        bin.head = block;
        if (++bin.count <= kBinLimit)
            return;
        // A full bin hands a batch back to the shared list.
        void* first = bin.head;
        void* last = first;
        for (uint32_t i = 1; i < kBatch; ++i)
            last = NextFree(last);
        bin.head = NextFree(last);
        bin.count -= kBatch;
        m_lock.LockMutex();
        BlocksOfSizeInfo& info = m_classes[blockSize];
        SetNextFree(last, info.freeList);
        info.freeList = first;
        info.inUse = info.inUse >= kBatch ? info.inUse - kBatch : 0;
        info.free += kBatch;
        m_lock.UnlockMutex();
        return;
    }
    FreeShared(blockSize, block);
}

void CXCachedAlloc::FreeShared(unsigned long blockSize, void* block)
{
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
    CXScopeLock<TableLock> guard(m_lock);
    auto it = m_classes.find(SizeClass(size));
    if (it == m_classes.end())
        return false;
    *out = it->second;
    return true;
}
