// DNNodePool: the memory of in-memory tree nodes (containers and leaves), one pool per node size.
//
// A text of a few megabytes becomes hundreds of thousands of nodes that are made in one burst and
// freed in another. From the general heap every node is a small block of its own, and freeing a
// whole tree makes the heap merge them all back one by one. The pool carves nodes from chunks of
// kBlocksPerChunk blocks; each block carries a link to its chunk in front of it, so a node can be
// freed on any thread, long after its tree is gone, and goes back to its own chunk's free list.
//
// Guarantees: constant-initialised (usable from static storage before main and during exit);
// thread-safe (one spin lock per pool, held for a few instructions); a chunk whose blocks are all
// free goes back to the heap, except for up to kSpareChunks kept for the next burst, so a freed tree
// does not pin its memory. The pool has no destructor: nodes of static duration may die during exit
// after it, and the few spare chunks stay reachable from it until the process ends. Blocks are
// aligned to 8 bytes; not a general allocator: every block has the same size.
#pragma once

#include "datanodes/BlockAlloc.h" // KOLM_POISON_BLOCK, KOLM_UNPOISON_BLOCK
#include "foundation/CXSpinLock.h"

#include <cstddef>
#include <cstdint>
#include <new>

template <size_t kBlockSize>
class DNNodePool {
public:
    static constexpr size_t kSize = kBlockSize;
    static constexpr size_t kBlocksPerChunk = 256;
    static constexpr size_t kSpareChunks = 4;

    constexpr DNNodePool() = default;
    DNNodePool(const DNNodePool&) = delete;
    DNNodePool& operator=(const DNNodePool&) = delete;

    void* Allocate()
    {
        Chunk* fresh = nullptr;
        for (;;) {
            {
                CXScopeLock<CXSpinLock> guard(m_lock);
                if (!m_open && m_spare)
                    Open(PopSpare());
                if (fresh) {
                    m_chunkCount += 1;
                    if (m_open) // another thread opened a chunk meanwhile
                        Spare(fresh);
                    else
                        Open(fresh);
                }
                if (m_open)
                    return Take(m_open);
            }
            // The heap is called outside the lock; the loop then takes the lock again.
            fresh = static_cast<Chunk*>(::operator new(sizeof(Chunk)));
            fresh->Reset();
            KOLM_POISON_BLOCK(fresh->slots, sizeof(fresh->slots));
        }
    }

    void Free(void* block)
    {
        if (!block)
            return;
        Slot* slot = reinterpret_cast<Slot*>(static_cast<unsigned char*>(block) - offsetof(Slot, block));
        Chunk* released = nullptr;
        {
            CXScopeLock<CXSpinLock> guard(m_lock);
            KOLM_UNPOISON_BLOCK(slot, sizeof(Slot));
            Chunk* chunk = slot->chunk;
            slot->next = chunk->free;
            chunk->free = slot;
            chunk->used -= 1;
            m_inUse -= 1;
            KOLM_POISON_BLOCK(slot->block, kBlockSize);
            if (!chunk->open) {
                Open(chunk);
            } else if (chunk->used == 0) {
                Close(chunk);
                if (m_spareCount < kSpareChunks)
                    Spare(chunk);
                else
                    released = chunk;
            }
            if (released)
                m_chunkCount -= 1;
        }
        if (released) {
            KOLM_UNPOISON_BLOCK(released->slots, sizeof(released->slots));
            ::operator delete(released);
        }
    }

    // Read under the pool's lock (for tests and diagnostics).
    uint64_t GetInUseCount() const
    {
        CXScopeLock<CXSpinLock> guard(m_lock);
        return m_inUse;
    }
    uint64_t GetChunkCount() const
    {
        CXScopeLock<CXSpinLock> guard(m_lock);
        return m_chunkCount;
    }

private:
    struct Chunk;
    struct Slot {
        union {
            Chunk* chunk; // while the block is in use
            Slot* next;   // while it is free: the chunk's free list
        };
        alignas(8) unsigned char block[kBlockSize];
    };
    // The node classes tell a pool block from an arena block by the word in front of it: here the
    // chunk pointer, whose lowest bit is clear (see DNNodeArena::IsArenaBlock).
    static_assert(offsetof(Slot, block) == sizeof(void*), "the chunk word sits right in front of the block");
    struct Chunk {
        // Chunks with a free block form a doubly-linked list; full chunks are in no list and spare
        // (empty) chunks are in the spare list through next.
        Chunk* previous;
        Chunk* next;
        Slot* free;
        uint32_t used;
        uint32_t carved; // slots handed out at least once; the rest were never touched
        bool open;
        Slot slots[kBlocksPerChunk];

        void Reset()
        {
            previous = next = nullptr;
            free = nullptr;
            used = carved = 0;
            open = false;
        }
    };

    void* Take(Chunk* chunk)
    {
        Slot* slot;
        if (chunk->free) {
            slot = chunk->free;
            KOLM_UNPOISON_BLOCK(slot, sizeof(Slot));
            chunk->free = slot->next;
        } else {
            slot = &chunk->slots[chunk->carved++];
            KOLM_UNPOISON_BLOCK(slot, sizeof(Slot));
        }
        slot->chunk = chunk;
        chunk->used += 1;
        m_inUse += 1;
        if (chunk->used == kBlocksPerChunk)
            Close(chunk);
        return slot->block;
    }

    // Puts a chunk that has a free block at the head of the open list.
    void Open(Chunk* chunk)
    {
        chunk->open = true;
        chunk->previous = nullptr;
        chunk->next = m_open;
        if (m_open)
            m_open->previous = chunk;
        m_open = chunk;
    }
    void Close(Chunk* chunk)
    {
        if (chunk->previous)
            chunk->previous->next = chunk->next;
        else
            m_open = chunk->next;
        if (chunk->next)
            chunk->next->previous = chunk->previous;
        chunk->previous = chunk->next = nullptr;
        chunk->open = false;
    }
    // An empty chunk kept for later.
    void Spare(Chunk* chunk)
    {
        chunk->Reset();
        chunk->next = m_spare;
        m_spare = chunk;
        m_spareCount += 1;
    }
    Chunk* PopSpare()
    {
        Chunk* chunk = m_spare;
        m_spare = chunk->next;
        m_spareCount -= 1;
        chunk->next = nullptr;
        return chunk;
    }

    mutable CXSpinLock m_lock;
    Chunk* m_open = nullptr;
    Chunk* m_spare = nullptr;
    uint64_t m_spareCount = 0;
    uint64_t m_chunkCount = 0;
    uint64_t m_inUse = 0;
};
