#include "datanodes/DNNodeArena.h"

#include "datanodes/BlockAlloc.h" // KOLM_POISON_BLOCK, KOLM_UNPOISON_BLOCK
#include "foundation/CXDebug.h"
#include "foundation/CXReferenceCount.h"
#include "foundation/CXSanitizers.h"

#include <atomic>
#include <new>

namespace {

// A chunk's count of live blocks starts this high while its arena still carves from it, so that no
// free of its blocks can take it to zero before the arena lets go.
constexpr int64_t kArenaHold = int64_t{1} << 40;

// In front of each block: the chunk word, and in an address-sanitizer build the block's size before
// it, so that a freed block can be marked unusable until its chunk goes.
#if KOLM_ADDRESS_SANITIZER
constexpr size_t kHeader = 2 * sizeof(uintptr_t);
#else
constexpr size_t kHeader = sizeof(uintptr_t);
#endif

std::atomic<uint64_t> s_liveChunks{0};

void FreeStringBlock(CXAllocator*, void* block) { DNNodeArena::Free(block); }

} // namespace

struct DNNodeArena::Chunk {
    std::atomic<int64_t> live;
    size_t size;
};

DNNodeArena::~DNNodeArena() { Retire(); }

void* DNNodeArena::Allocate(size_t size)
{
    if (size == 0 || size > kLargest) {
        CXDebugBreak("DNNodeArena::Allocate> bad size %zu", size);
        return ::operator new(size ? size : 1);
    }
    const size_t rounded = (size + 7) & ~size_t{7};
    const size_t need = kHeader + rounded;
    if (static_cast<size_t>(m_limit - m_cursor) < need)
        NewChunk(need);
    char* at = m_cursor;
    m_cursor += need;
    m_carved += 1;
    KOLM_UNPOISON_BLOCK(at, need);
    char* block = at + kHeader;
#if KOLM_ADDRESS_SANITIZER
    reinterpret_cast<uintptr_t*>(block)[-2] = rounded;
#endif
    reinterpret_cast<uintptr_t*>(block)[-1] = reinterpret_cast<uintptr_t>(m_chunk) | 1;
    return block;
}

CXStringData* DNNodeArena::CopyString(const char* bytes, unsigned long length)
{
    if (!bytes || length == 0)
        return nullptr;
    if (CXStringData::SizeFor(length) > kLargest)
        return CXStringData::Copy(bytes, length);
    return CXStringData::CreateIn(Allocate(CXStringData::SizeFor(length)), kStringKind, bytes, length);
}

void DNNodeArena::Free(void* block)
{
    if (!block)
        return;
    const uintptr_t word = reinterpret_cast<const uintptr_t*>(block)[-1];
    auto* chunk = reinterpret_cast<Chunk*>(word & ~uintptr_t{1});
#if KOLM_ADDRESS_SANITIZER
    KOLM_POISON_BLOCK(block, reinterpret_cast<const uintptr_t*>(block)[-2]);
#endif
    // The release orders this block's last use before the chunk's end; the acquire of the step to
    // zero sees every other block's.
    if (chunk->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        KOLM_UNPOISON_BLOCK(chunk, chunk->size);
        ::operator delete(chunk);
        s_liveChunks.fetch_sub(1, std::memory_order_relaxed);
    }
}

uint64_t DNNodeArena::GetLiveChunkCount() { return s_liveChunks.load(std::memory_order_relaxed); }

void DNNodeArena::NewChunk(size_t need)
{
    Retire();
    // The string blocks made here are freed through the registry; the kind is registered once, before
    // the first block of an arena can exist.
    static const bool s_registered = [] {
        CXAllocatorSet(kStringKind, nullptr, &FreeStringBlock);
        return true;
    }();
    (void)s_registered;

    static_assert(sizeof(Chunk) % 8 == 0, "blocks after the chunk header stay 8-aligned");
    const size_t size = sizeof(Chunk) + need > kChunkSize ? sizeof(Chunk) + need : kChunkSize;
    auto* chunk = static_cast<Chunk*>(::operator new(size));
    new (&chunk->live) std::atomic<int64_t>(kArenaHold);
    chunk->size = size;
    s_liveChunks.fetch_add(1, std::memory_order_relaxed);
    m_chunk = chunk;
    m_cursor = reinterpret_cast<char*>(chunk) + sizeof(Chunk);
    m_limit = reinterpret_cast<char*>(chunk) + size;
    m_carved = 0;
    KOLM_POISON_BLOCK(m_cursor, static_cast<size_t>(m_limit - m_cursor));
}

void DNNodeArena::Retire()
{
    Chunk* chunk = m_chunk;
    if (!chunk)
        return;
    m_chunk = nullptr;
    m_cursor = m_limit = nullptr;
    const int64_t unused = kArenaHold - static_cast<int64_t>(m_carved);
    if (chunk->live.fetch_sub(unused, std::memory_order_acq_rel) == unused) {
        KOLM_UNPOISON_BLOCK(chunk, chunk->size);
        ::operator delete(chunk);
        s_liveChunks.fetch_sub(1, std::memory_order_relaxed);
    }
}
