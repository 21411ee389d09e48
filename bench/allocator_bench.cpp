// The size-class cached allocator beside glibc's malloc and free, on the allocator's own size
// classes, from 1 and from 8 threads sharing one allocator, in interleaved rounds (see
// BenchSupport.h).
//
// Two forms of ours: with per-thread caches (most calls take no lock) and without (every call takes
// the shared lock, as the exact per-class counts need; a waiter sleeps on it rather than spinning). The
// shared-lock form is not meant for contention (its header says so): its 8-thread figure shows what that
// costs, not a target. Each thread takes a batch of 32 blocks of sizes cycling through 16..512 bytes (writing a byte into
// each, as a user would), then returns them, 40,000 times; the figure is the wall time of all
// threads.
#include "BenchSupport.h"

#include "foundation/CXCachedAlloc.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRounds = 40000;
constexpr int kBatch = 32;
constexpr unsigned long kSizes[] = {16, 24, 32, 48, 64, 96, 128, 256, 512};
constexpr int kSizeCount = sizeof(kSizes) / sizeof(kSizes[0]);

template <typename Alloc, typename Free>
void Work(Alloc alloc, Free free, int seed)
{
    void* blocks[kBatch];
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kBatch; ++i) {
            unsigned long size = kSizes[(i + round + seed) % kSizeCount];
            auto* p = static_cast<char*>(alloc(size));
            p[0] = static_cast<char>(i);
            blocks[i] = p;
        }
        for (int i = kBatch - 1; i >= 0; --i)
            free(kSizes[(i + round + seed) % kSizeCount], blocks[i]);
    }
}

template <typename Alloc, typename Free>
double RunThreads(int threads, Alloc alloc, Free free)
{
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([=] { Work(alloc, free, t); });
    for (auto& worker : workers)
        worker.join();
    return bench::Seconds(start);
}

void BM_CachedAlloc(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const bool threadCaches = state.range(1) != 0;
    static CXCachedAlloc s_shared(false);
    static CXCachedAlloc s_cached(true);
    CXCachedAlloc* cache = threadCaches ? &s_cached : &s_shared;
    bench::TimedRun ours = [&](std::string&) {
        return RunThreads(
            threads, [cache](unsigned long size) { return cache->AllocFixedSize(size); },
            [cache](unsigned long size, void* p) { cache->FreeFixedSize(size, p); });
    };
    bench::TimedRun yardstick = [&](std::string&) {
        return RunThreads(
            threads, [](unsigned long size) { return malloc(size); }, [](unsigned long, void* p) { free(p); });
    };
    bench::Interleave(state,
                      std::string("cached allocator") + (threadCaches ? " with thread caches, " : ", shared lock only (not meant for contention), ") +
                          std::to_string(threads) + " threads",
                      bench::Rounds(9), bench::RatioKind::Speed, ours, "glibc malloc/free", yardstick);
}
BENCHMARK(BM_CachedAlloc)
    ->Args({1, 1})
    ->Args({8, 1})
    ->Args({1, 0})
    ->Args({8, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
