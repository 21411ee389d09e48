#include "datanodes/DNNodeArena.h"

#include "datanodes/BlockAlloc.h"
#include "datanodes/DNMemory.h"
#include "foundation/CXSanitizers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#if KOLM_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace {

TEST(DNNodeArenaTest, ChunkGoesOnlyAfterItsLastBlockAndTheArena)
{
    const uint64_t before = DNNodeArena::GetLiveChunkCount();
    std::vector<unsigned char*> blocks;
    {
        DNNodeArena arena;
        // Enough blocks of mixed sizes for several chunks; none overlaps another.
        for (size_t i = 0; i < 3000; ++i) {
            const size_t size = 8 + (i * 37) % 200;
            auto* block = static_cast<unsigned char*>(arena.Allocate(size));
            ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
            ASSERT_TRUE(DNNodeArena::IsArenaBlock(block));
            memset(block, static_cast<int>(i & 0xFF), size);
            blocks.push_back(block);
        }
        for (size_t i = 0; i < blocks.size(); ++i)
            ASSERT_EQ(blocks[i][0], static_cast<unsigned char>(i & 0xFF)) << i;
        EXPECT_GT(DNNodeArena::GetLiveChunkCount(), before + 1);
        // Blocks freed while the arena still carves keep its current chunk.
        for (size_t i = 0; i + 1 < blocks.size(); ++i)
            DNNodeArena::Free(blocks[i]);
        EXPECT_EQ(DNNodeArena::GetLiveChunkCount(), before + 1);
    }
    // The arena has let go, but one block still lives in its last chunk.
    EXPECT_EQ(DNNodeArena::GetLiveChunkCount(), before + 1);
    DNNodeArena::Free(blocks.back());
    EXPECT_EQ(DNNodeArena::GetLiveChunkCount(), before);
}

// Blocks of one chunk freed on many threads at once: the chunk goes exactly once, after the last.
// In an address-sanitizer build (gcc's or clang's) a freed block of the arena or of a block pool is
// marked unusable while its chunk lives on, so a use after free through a stale node is reported
// rather than read from a block that looks whole; a block handed out again is usable.
TEST(DNNodeArenaTest, AFreedBlockIsPoisonedUntilItIsHandedOutAgain)
{
#if !KOLM_ADDRESS_SANITIZER
    GTEST_SKIP() << "only an address-sanitizer build marks freed memory";
#else
    DNNodeArena arena;
    void* keep = arena.Allocate(64); // holds the chunk while the other block is freed
    BlockAlloc<48, 8> pool;
    void* poolKeep = pool.Allocate();
    const struct {
        const char* name;
        size_t size;
        std::function<void*()> allocate;
        std::function<void(void*)> free;
    } rows[] = {
        {"arena block", 40, [&] { return arena.Allocate(40); }, [](void* block) { DNNodeArena::Free(block); }},
        {"pool block", 48, [&] { return pool.Allocate(); }, [&](void* block) { pool.Free(block); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        void* block = row.allocate();
        EXPECT_EQ(__asan_region_is_poisoned(block, row.size), nullptr) << "a block in use is marked unusable";
        row.free(block);
        EXPECT_TRUE(__asan_address_is_poisoned(block)) << "a freed block is not marked";
        EXPECT_TRUE(__asan_address_is_poisoned(static_cast<char*>(block) + row.size - 1)) << "a freed block's end is not marked";
    }
    void* again = pool.Allocate();
    EXPECT_EQ(__asan_region_is_poisoned(again, 48), nullptr) << "a block handed out again is marked unusable";
    pool.Free(again);
    pool.Free(poolKeep);
    DNNodeArena::Free(keep);
#endif
}

TEST(DNNodeArenaTest, BlocksFreedOnManyThreadsEndTheirChunksOnce)
{
    const uint64_t before = DNNodeArena::GetLiveChunkCount();
    constexpr int kThreads = 4;
    for (int round = 0; round < 20; ++round) {
        std::vector<std::vector<void*>> perThread(kThreads);
        {
            DNNodeArena arena;
            for (int i = 0; i < 4000; ++i)
                perThread[i % kThreads].push_back(arena.Allocate(40));
        }
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&perThread, t] {
                for (void* block : perThread[t])
                    DNNodeArena::Free(block);
            });
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(DNNodeArena::GetLiveChunkCount(), before);
    }
}

TEST(DNNodeArenaTest, StringsLiveOnAfterTheArenaAndGoThroughTheRegistry)
{
    const uint64_t before = DNNodeArena::GetLiveChunkCount();
    CXString kept;
    {
        DNNodeArena arena;
        EXPECT_EQ(arena.CopyString("x", 0), nullptr);
        CXStringData* block = arena.CopyString("hello", 5);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->GetReferenceWord() & 0xFF, DNNodeArena::kStringKind);
        kept.node.Swallow(block);
        // Longer than the arena takes: an ordinary string block.
        std::string text(DNNodeArena::kLargest, 'y');
        CXStringData* large = arena.CopyString(text.data(), static_cast<unsigned long>(text.size()));
        EXPECT_EQ(large->GetReferenceWord() & 0xFF, 2u);
        large->RemoveReference();
    }
    CXString copy = kept;
    EXPECT_EQ(copy, "hello");
    EXPECT_EQ(DNNodeArena::GetLiveChunkCount(), before + 1);
    kept.Clear();
    copy.Clear();
    EXPECT_EQ(DNNodeArena::GetLiveChunkCount(), before);
}

// Nodes made in an arena and in the pools are told apart when they die.
TEST(DNNodeArenaTest, NodesFromArenaAndPoolsBothDieCleanly)
{
    const uint64_t before = DNNodeArena::GetLiveChunkCount();
    DNValueRef fromPool = DNValueRef::SwallowNew(new DNMemoryDataValue(DNRawData("pool")));
    DNValueRef fromArena;
    {
        DNNodeArena arena;
        fromArena.Swallow(new (arena) DNMemoryDataValue(DNRawData("arena")));
        DNValueRef container;
        container.Swallow(new (arena) DNMemoryValue());
        container->SetByKey(DNRawData("a"), fromArena);
        container->SetByKey(DNRawData("b"), fromPool);
    }
    EXPECT_FALSE(DNNodeArena::IsArenaBlock(fromPool.Get()));
    EXPECT_TRUE(DNNodeArena::IsArenaBlock(fromArena.Get()));
    EXPECT_EQ(fromArena->AsString(CXString()), "arena");
    EXPECT_EQ(DNNodeArena::GetLiveChunkCount(), before + 1);
    fromArena.Clear();
    EXPECT_EQ(DNNodeArena::GetLiveChunkCount(), before);
    EXPECT_EQ(fromPool->AsString(CXString()), "pool");
}

} // namespace
