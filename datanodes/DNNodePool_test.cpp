#include "datanodes/DNNodePool.h"

#include "datanodes/DNMemory.h"
#include "datanodes/DNTranslator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

using Pool = DNNodePool<40>;

TEST(DNNodePoolTest, BlocksAreDistinctAndChunksGoBackOnceEmpty)
{
    static Pool pool; // static like the real pools: no destructor runs
    const size_t count = 5 * Pool::kBlocksPerChunk + 3;
    std::vector<unsigned char*> blocks;
    for (size_t i = 0; i < count; ++i) {
        auto* block = static_cast<unsigned char*>(pool.Allocate());
        ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
        memset(block, static_cast<int>(i & 0xFF), 40);
        blocks.push_back(block);
    }
    EXPECT_EQ(pool.GetInUseCount(), count);
    EXPECT_EQ(pool.GetChunkCount(), 6u);
    for (size_t i = 0; i < count; ++i) // no block overlaps another
        ASSERT_EQ(blocks[i][39], static_cast<unsigned char>(i & 0xFF)) << i;

    // Freed out of order: every other block first, then the rest.
    for (size_t i = 0; i < count; i += 2)
        pool.Free(blocks[i]);
    EXPECT_EQ(pool.GetChunkCount(), 6u);
    for (size_t i = 1; i < count; i += 2)
        pool.Free(blocks[i]);
    EXPECT_EQ(pool.GetInUseCount(), 0u);
    EXPECT_EQ(pool.GetChunkCount(), Pool::kSpareChunks);

    // Spare chunks serve the next burst before the heap does.
    void* again = pool.Allocate();
    EXPECT_EQ(pool.GetChunkCount(), Pool::kSpareChunks);
    pool.Free(again);
    pool.Free(nullptr);
}

// Nodes are counted and outlive their tree: leaves made on one thread die on others, while those
// threads make and free nodes of their own.
TEST(DNNodePoolTest, NodesMadeOnOneThreadDieOnOthers)
{
    DNTranslatorInit();
    constexpr int kThreads = 4;
    constexpr int kNodes = 3000;
    std::vector<std::vector<DNValueRef>> handed(kThreads);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kNodes; ++i)
            handed[t].push_back(DNValueRef::SwallowNew(new DNMemoryDataValue(DNRawData::FromInt(t * kNodes + i))));

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &handed] {
            std::vector<DNValueRef> own;
            for (int i = 0; i < kNodes; ++i) {
                EXPECT_EQ(handed[t][i]->AsInt(-1), t * kNodes + i);
                handed[t][i].Clear();
                DNValueRef container = DNValueRef::SwallowNew(new DNMemoryValue());
                container->SetByKey(DNRawData("n"), DNRawData::FromInt(i));
                own.push_back(container);
            }
            for (int i = 0; i < kNodes; ++i)
                EXPECT_EQ(own[i]->GetByKey(DNRawData("n"))->GetValue()->AsInt(-1), i);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}

} // namespace
