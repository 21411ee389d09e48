// DNNodeArena: the memory of the nodes and strings that one reader makes.
//
// A text of a few megabytes becomes hundreds of thousands of leaves, each with a string block of its
// own, made in one burst by one thread and freed in another burst, later and on any thread. The arena
// carves them one after another from chunks of kChunkSize bytes: making a block moves a cursor, and
// freeing one takes one from its chunk's count of live blocks (one atomic step, no lock). A chunk goes
// back to the heap when its last block is freed and the arena has moved on from it (or ended). Each
// block is preceded by a word naming its chunk with the lowest bit set, so that the node classes'
// deallocation tells an arena block from a block of their pools (see IsArenaBlock).
//
// String blocks made here (CopyString) carry allocator kind kStringKind; their last release frees
// them here through the allocator registry, like any other string block.
//
// Guarantees: blocks are 8-aligned; Free may run on any thread, before or after the arena ends; a
// chunk is freed exactly once, after its last block and the arena's own hold on it are gone. Not
// guaranteed: the arena itself belongs to one thread (Allocate takes no lock), and a chunk lives as
// long as any one of its blocks, so one small string kept from a large tree keeps its chunk alive.
#pragma once

#include "foundation/CXString.h"

#include <cstddef>
#include <cstdint>

class DNNodeArena {
public:
    static constexpr size_t kChunkSize = 64 * 1024;
    // Larger requests do not come from an arena: CopyString answers a heap block for longer text.
    static constexpr size_t kLargest = 2048;
    // The allocator kind of the string blocks made here.
    static constexpr uint8_t kStringKind = 3;

    DNNodeArena() = default;
    DNNodeArena(const DNNodeArena&) = delete;
    DNNodeArena& operator=(const DNNodeArena&) = delete;
    // Gives up the arena's hold on its current chunk (freed now if nothing in it lives any more).
    ~DNNodeArena();

    // A block of size bytes, 1 to kLargest; never null. Misuse (a size out of range) is reported
    // and answered with a block from the heap, which Free must then not be given.
    void* Allocate(size_t size);
    // A new string block holding a copy of the bytes, with one reference; null for no bytes. Text
    // longer than the arena takes is copied to the heap as usual (CXStringData::Copy).
    CXStringData* CopyString(const char* bytes, unsigned long length);

    // Whether a block that is either an arena block or a pool block of the node classes (both have a
    // word in front of them) is an arena block.
    static bool IsArenaBlock(const void* block)
    {
        return (*reinterpret_cast<const uintptr_t*>(static_cast<const char*>(block) - sizeof(uintptr_t)) & 1) != 0;
    }
    // Returns an arena block; any thread.
    static void Free(void* block);

    // For tests and diagnostics: chunks allocated and not yet freed, in all arenas of the process.
    static uint64_t GetLiveChunkCount();

private:
    struct Chunk;

    void NewChunk(size_t need);
    void Retire();

    Chunk* m_chunk = nullptr;
    char* m_cursor = nullptr;
    char* m_limit = nullptr;
    // Blocks carved from the current chunk so far.
    uint64_t m_carved = 0;
};
