#include "foundation/CXDebugCapture.h"
#include "foundation/CXReferenceCount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class Counted : public DynamicReferenceCount {
public:
    explicit Counted(std::atomic<int>* deaths) : m_deaths(deaths) {}
    ~Counted() override
    {
        if (m_deaths)
            m_deaths->fetch_add(1);
    }

private:
    std::atomic<int>* m_deaths;
};

class Recycled : public DynamicReferenceCount {
public:
    void Unreferenced() override { m_unreferenced = true; }
    bool m_unreferenced = false;
};

TEST(CXReferenceCount, StripeDependsOnlyOnBits3To15)
{
    auto stripe = [](uintptr_t a) { return CXReferenceCountStripe(reinterpret_cast<const void*>(a)); };
    const uintptr_t base = 0x12345678;
    EXPECT_EQ(stripe(base), stripe(base ^ 0x7));
    EXPECT_EQ(stripe(base), stripe(base + 0x10000));
    EXPECT_EQ(stripe(base), stripe(base | 0xFFFF0000ull << 16));
    // Bits 3..6 alone pick the stripe when nothing else is set.
    EXPECT_EQ(stripe(0x8), 1u);
    EXPECT_EQ(stripe(0x78), 15u);
}

TEST(CXReferenceCount, DynamicCountLifecycle)
{
    std::atomic<int> deaths{0};
    auto* object = new Counted(&deaths);
    EXPECT_EQ(object->GetReferenceCount(), 1);
    object->AddReference();
    EXPECT_EQ(object->GetReferenceCount(), 2);
    object->RemoveReference();
    EXPECT_EQ(deaths.load(), 0);
    object->RemoveReference();
    EXPECT_EQ(deaths.load(), 1);
}

TEST(CXReferenceCount, DeadObjectRefusesNewReferences)
{
    Recycled object;
    object.RemoveReference();
    EXPECT_TRUE(object.m_unreferenced);
    EXPECT_TRUE(object.IsAlreadyDead());
    object.AddReference();
    EXPECT_EQ(object.GetReferenceCount(), 0);
    EXPECT_FALSE(object.AddReferenceIfSafe());
    EXPECT_EQ(object.GetReferenceCount(), 0);
}

TEST(CXReferenceCount, DestructorReportsForeignReferences)
{
    CXDebugCapture capture;
    {
        Counted neverShared(nullptr);
    }
    EXPECT_TRUE(capture.Breaks().empty());
    {
        Counted shared(nullptr);
        shared.AddReference();
        shared.AddReference();
    }
    EXPECT_TRUE(capture.HasBreak("~DynamicReferenceCount> bad referenceCount (3)"));
}

TEST(CXReferenceCount, StaticWordIfSafe)
{
    StaticReferenceCount live;
    EXPECT_TRUE(live.AddReferenceIfSafe());
    EXPECT_EQ(live.GetReferenceWord(), 0x202u);
    StaticReferenceCount dead(0x02);
    EXPECT_FALSE(dead.AddReferenceIfSafe());
    EXPECT_EQ(dead.GetReferenceWord(), 0x02u);
}

std::atomic<int> s_kindFrees{0};
void CountingDealloc(CXAllocator*, void* block)
{
    s_kindFrees.fetch_add(1);
    delete static_cast<StaticReferenceCount*>(block);
}
void OtherDealloc(CXAllocator*, void*) {}

TEST(CXReferenceCount, AllocatorRegistry)
{
    CXDebugCapture capture;
    const uint8_t kind = 77;
    CXAllocatorSet(kind, nullptr, &OtherDealloc);
    EXPECT_TRUE(capture.Breaks().empty());
    CXAllocatorSet(kind, nullptr, &CountingDealloc);
    EXPECT_TRUE(capture.HasBreak("CXAllocatorSet> allocator ID conflict"));

    // The last release frees through the second registration.
    auto* block = new StaticReferenceCount(0x100 | kind);
    block->AddReference();
    block->RemoveReference();
    EXPECT_EQ(s_kindFrees.load(), 0);
    block->RemoveReference();
    EXPECT_EQ(s_kindFrees.load(), 1);

    // A kind nobody registered keeps its block and says so.
    StaticReferenceCount orphan(0x100 | 78);
    orphan.RemoveReference();
    EXPECT_TRUE(capture.HasBreak("CXAllocator_Dealloc> no allocator for syskind 78"));
}

// Counts change without a lock: many threads dropping references to one object at once must run its
// end exactly once, and never before the last one is gone.
TEST(CXReferenceCount, ConcurrentReleasesEndAnObjectExactlyOnce)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> deaths{0};
        auto* object = new Counted(&deaths);
        for (int i = 1; i < kThreads * kPerThread; ++i)
            object->AddReference();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < kPerThread; ++i)
                    object->RemoveReference();
            });
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(deaths.load(), 1);
    }
}

std::atomic<int> s_wordFrees{0};
void CountingWordDealloc(CXAllocator*, void* block)
{
    s_wordFrees.fetch_add(1);
    delete static_cast<StaticReferenceCount*>(block);
}

TEST(CXReferenceCount, ConcurrentStaticReleasesFreeExactlyOnce)
{
    const uint8_t kind = 79;
    CXAllocatorSet(kind, nullptr, &CountingWordDealloc);
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    for (int round = 0; round < 20; ++round) {
        s_wordFrees = 0;
        auto* block = new StaticReferenceCount(StaticReferenceCount::kOneReference | kind);
        for (int i = 1; i < kThreads * kPerThread; ++i)
            block->AddReference();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < kPerThread; ++i)
                    block->RemoveReference();
            });
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(s_wordFrees.load(), 1);
    }
}

// A holder that hands out references in batches takes and gives back many at once: the object ends
// exactly once, when the last of them goes, whether that is a batch or a single release racing it.
TEST(CXReferenceCount, BatchesOfReferencesEndAnObjectExactlyOnce)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> deaths{0};
        auto* object = new Counted(&deaths);
        object->AddReferences(kThreads * kPerThread + 10);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < kPerThread; ++i)
                    object->RemoveReference();
            });
        // The batch holder gives back its unused ten and its own one while the others drop theirs.
        object->RemoveReferences(11);
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(deaths.load(), 1);
    }

    const uint8_t kind = 80;
    CXAllocatorSet(kind, nullptr, &CountingWordDealloc);
    for (int round = 0; round < 50; ++round) {
        s_wordFrees = 0;
        auto* block = new StaticReferenceCount(StaticReferenceCount::kOneReference | kind);
        block->AddReferences(kThreads * kPerThread + 10);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < kPerThread; ++i)
                    block->RemoveReference();
            });
        block->RemoveReferences(11);
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(s_wordFrees.load(), 1);
    }
}

TEST(CXReferenceCount, BatchMisuseIsReportedAndChangesNothing)
{
    CXDebugCapture capture;
    std::atomic<int> deaths{0};
    auto* object = new Counted(&deaths);
    object->AddReferences(2);
    object->RemoveReferences(4);
    EXPECT_TRUE(capture.HasBreak("DynamicReferenceCount::RemoveReferences> removing 4 of 3 references"));
    EXPECT_EQ(object->GetReferenceCount(), 3);
    object->RemoveReferences(3);
    EXPECT_EQ(deaths.load(), 1);

    // A dead object takes no batch either.
    Recycled dead;
    dead.RemoveReference();
    dead.AddReferences(5);
    EXPECT_EQ(dead.GetReferenceCount(), 0);

    StaticReferenceCount word(StaticReferenceCount::kOneReference | 81);
    word.RemoveReferences(2);
    EXPECT_TRUE(capture.HasBreak("ReferenceCount::RemoveReference> Reference-count underflow"));
    EXPECT_EQ(word.GetReferenceCount(), 1u);
}

// A reference asked for while the last one goes either comes before the end (and then the object
// lives on until it too is dropped) or is refused: a dead object is never revived, and its end runs
// once.
TEST(CXReferenceCount, ReferenceIfSafeNeverRevivesADyingObject)
{
    for (int round = 0; round < 2000; ++round) {
        std::atomic<int> unreferenced{0};
        class Watched : public DynamicReferenceCount {
        public:
            explicit Watched(std::atomic<int>* count) : m_count(count) {}
            void Unreferenced() override { m_count->fetch_add(1); }
            std::atomic<int>* m_count;
        };
        Watched object(&unreferenced);
        std::atomic<bool> go{false};
        bool taken = false;
        std::thread taker([&] {
            while (!go.load(std::memory_order_acquire)) {
            }
            taken = object.AddReferenceIfSafe();
        });
        go.store(true, std::memory_order_release);
        object.RemoveReference();
        taker.join();
        if (taken) {
            EXPECT_EQ(unreferenced.load(), 0);
            EXPECT_EQ(object.GetReferenceCount(), 1);
            object.RemoveReference();
        }
        EXPECT_EQ(unreferenced.load(), 1);
        EXPECT_TRUE(object.IsAlreadyDead());
        EXPECT_FALSE(object.AddReferenceIfSafe());
    }
}

TEST(CXReferenceCount, BlockFreeList)
{
    CXBlockFreeList list{nullptr, nullptr, 0};
    CXAllocator allocator{&list, &cxBlockDealloc};
    alignas(8) char storage[2][32] = {};
    cxBlockDealloc(&allocator, storage[0] + 8);
    cxBlockDealloc(&allocator, storage[1] + 8);
    EXPECT_EQ(list.count, 2u);
    EXPECT_EQ(list.head, storage[1]);
    EXPECT_EQ(*reinterpret_cast<void**>(storage[1]), storage[0]);
}

TEST(CXAutoReference, CopyAssignReleaseOrder)
{
    std::atomic<int> deaths{0};
    CXAutoReference<Counted> a;
    a.Swallow(new Counted(&deaths));
    EXPECT_EQ(a->GetReferenceCount(), 1);
    {
        CXAutoReference<Counted> b = a;
        EXPECT_EQ(a->GetReferenceCount(), 2);
        b = b; // self-assignment: the add happens before the release
        EXPECT_EQ(a->GetReferenceCount(), 2);
    }
    EXPECT_EQ(a->GetReferenceCount(), 1);

    CXAutoReference<Counted> other;
    other.Swallow(new Counted(&deaths));
    other = a; // the old object of `other` dies after the swap
    EXPECT_EQ(deaths.load(), 1);
    EXPECT_EQ(a->GetReferenceCount(), 2);
    a.Clear();
    other.Clear();
    EXPECT_EQ(deaths.load(), 2);
}

// A handle no other thread can see yet is filled without the handle lock; one that already holds an
// object is reported and filled the ordinary way, which releases the old object.
TEST(CXAutoReference, SwallowUnsharedIntoAFullHandleIsReportedAndReleasesTheOld)
{
    CXDebugCapture capture;
    std::atomic<int> deaths{0};
    CXAutoReference<Counted> handle;
    handle.SwallowUnshared(new Counted(&deaths));
    EXPECT_TRUE(capture.Breaks().empty());
    EXPECT_EQ(handle->GetReferenceCount(), 1);
    handle.SwallowUnshared(new Counted(&deaths));
    EXPECT_TRUE(capture.HasBreak("CXAutoReference::SwallowUnshared(T*)> handle not empty"));
    EXPECT_EQ(deaths.load(), 1);
    handle.Clear();
    EXPECT_EQ(deaths.load(), 2);
}

TEST(CXAutoReference, MisuseIsReported)
{
    CXDebugCapture capture;
    CXAutoReference<Counted> empty;
    (void)empty.operator->();
    EXPECT_TRUE(capture.HasBreak("CXAutoReference::operator->> Dereferenced NULL CXAutoReference"));
    alignas(8) static char raw[16];
    CXAutoReference<Counted> bad;
    bad.Swallow(reinterpret_cast<Counted*>(raw + 2));
    EXPECT_TRUE(capture.HasBreak("CXAutoReference::Swallow(T*)> bad object pointer"));
    (void)bad.Release(); // never counted: give it back without releasing
}

TEST(CXAutoReference, ConcurrentCopiesKeepCountsExact)
{
    std::atomic<int> deaths{0};
    CXAutoReference<Counted> shared;
    shared.Swallow(new Counted(&deaths));
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                CXAutoReference<Counted> copy = shared;
                CXAutoReference<Counted> other;
                other = copy;
            }
        });
    }
    // Meanwhile the holder swaps in fresh objects.
    for (int i = 0; i < 2000; ++i) {
        CXAutoReference<Counted> fresh;
        fresh.Swallow(new Counted(&deaths));
        shared = fresh;
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(shared->GetReferenceCount(), 1);
    shared.Clear();
    EXPECT_EQ(deaths.load(), 2001);
}

} // namespace
