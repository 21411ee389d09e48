// BlockAlloc: a pool of fixed-size memory blocks for objects that are made and dropped constantly
// (data-node iterators and the iterator maps of nodes). Blocks are carved from chunks of
// kBlocksPerChunk slots; a freed block goes onto a free list and is handed out again. Chunks are one
// heap allocation each: a link to the chunk allocated before, then the slots, each a free-list link
// followed by one block.
//
// Guarantees: constant-initialised, so a pool in static storage works before main and during exit;
// a block is aligned for any ordinary object; a chunk is never given back while any of its blocks
// may still be in use. When the pool itself is destroyed (at process exit) it frees its chunks only
// if every block is back on the free list: objects of static duration that die later may still hold
// blocks, and those must stay valid.
//
// Not locked: each owner guards its pool with a lock of its own and holds it around Allocate and
// Free. Not a general allocator: every block has the same size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "foundation/CXSanitizers.h"

#if KOLM_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#define KOLM_POISON_BLOCK(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define KOLM_UNPOISON_BLOCK(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define KOLM_POISON_BLOCK(p, n) ((void)(p), (void)(n))
#define KOLM_UNPOISON_BLOCK(p, n) ((void)(p), (void)(n))
#endif

template <size_t kBlockSize, size_t kBlocksPerChunk>
class BlockAlloc {
    static_assert(kBlockSize > 0 && kBlocksPerChunk > 0, "a pool needs blocks");

public:
    static constexpr size_t kSize = kBlockSize;
    static constexpr size_t kChunkBlocks = kBlocksPerChunk;

    constexpr BlockAlloc() = default;
    BlockAlloc(const BlockAlloc&) = delete;
    BlockAlloc& operator=(const BlockAlloc&) = delete;

    ~BlockAlloc()
    {
        if (m_freeCount != m_chunkCount * kBlocksPerChunk)
            return;
        while (m_chunks) {
            Chunk* previous = m_chunks->previous;
            KOLM_UNPOISON_BLOCK(m_chunks, sizeof(Chunk));
            ::operator delete(m_chunks, std::align_val_t(alignof(Chunk)));
            m_chunks = previous;
        }
        m_free = nullptr;
        m_freeCount = 0;
        m_chunkCount = 0;
    }

    // A block of kBlockSize bytes: the head of the free list, or the first block of a new chunk
    // whose other blocks go onto the free list. The caller holds the owner's lock.
    void* Allocate()
    {
        if (!m_free)
            AddChunk();
        Slot* slot = m_free;
        KOLM_UNPOISON_BLOCK(slot, sizeof(Slot));
        m_free = slot->next;
        m_freeCount -= 1;
        slot->next = nullptr;
        return slot->block;
    }

    // Puts a block from Allocate back on the free list. The caller holds the owner's lock.
    void Free(void* block)
    {
        if (!block)
            return;
        Slot* slot = reinterpret_cast<Slot*>(static_cast<unsigned char*>(block) - offsetof(Slot, block));
        slot->next = m_free;
        m_free = slot;
        m_freeCount += 1;
        KOLM_POISON_BLOCK(slot->block, kBlockSize);
    }

    // Read under the owner's lock.
    uint64_t GetFreeCount() const { return m_freeCount; }
    uint64_t GetChunkCount() const { return m_chunkCount; }

private:
    struct Slot {
        Slot* next;
        alignas(alignof(std::max_align_t)) unsigned char block[kBlockSize];
    };
    struct Chunk {
        Chunk* previous;
        Slot slots[kBlocksPerChunk];
    };

    void AddChunk()
    {
        auto* chunk = static_cast<Chunk*>(::operator new(sizeof(Chunk), std::align_val_t(alignof(Chunk))));
        chunk->previous = m_chunks;
        m_chunks = chunk;
        m_chunkCount += 1;
        // The first slot ends up at the head, so a new chunk hands out its blocks in order.
        for (size_t i = kBlocksPerChunk; i-- > 0;) {
            Slot* slot = &chunk->slots[i];
            slot->next = m_free;
            m_free = slot;
            KOLM_POISON_BLOCK(slot->block, kBlockSize);
        }
        m_freeCount += kBlocksPerChunk;
    }

    Slot* m_free = nullptr;
    Chunk* m_chunks = nullptr;
    uint64_t m_freeCount = 0;
    uint64_t m_chunkCount = 0;
};
