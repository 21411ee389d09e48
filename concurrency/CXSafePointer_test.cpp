/*
 * Checks that safe pointers follow the life of their targets, looking both at what the pointers
 * read and at the ring of links behind them. RingOf walks a target's ring from its anchor, so a
 * test can compare membership and order after pointers attach, copy, move or detach. The last two
 * tests destroy the target on another thread. Heap objects or raw storage appear where a test must
 * choose the moment the target dies.
 */
#include "concurrency/CXSafePointer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The target part sits behind another base, so its address differs from the object's.
struct Padding {
    virtual ~Padding() = default;
    // With an 8-byte virtual table pointer in front, these 24 bytes put the target part at offset
    // 32.
    char bytes[24] = {};
};

struct Target : Padding, CXSafePointerTarget {
    int value = 7;
};

// Reads a word of storage whose object has died (out of line, so the compiler does not treat the
// read as one of dead storage).
__attribute__((noinline)) uintptr_t ReadDeadWord(uintptr_t address)
{
    return *reinterpret_cast<const volatile uintptr_t*>(address);
}

// The members of the ring after the anchor, newest first.
std::vector<const CXSafePointerBase*> RingOf(const CXSafePointerTarget& target)
{
    std::vector<const CXSafePointerBase*> ring;
    const CXSafePointerBase* anchor = &target.GetSafePointerAnchor();
    for (const CXSafePointerBase* p = anchor->m_next; p != anchor; p = p->m_next) {
        ring.push_back(p);
        EXPECT_EQ(p->m_next->m_prev, p) << "broken backward link";
        // Stops a damaged ring that never returns to the anchor from looping for ever. A sound
        // ring of 100 still comes back whole, since only the 101st entry trips the test.
        if (ring.size() > 100)
            break;
    }
    return ring;
}

class CXSafePointerTest : public ::testing::Test {
protected:
    // Repeating this for each test is harmless: the compare-exchange stores the lock's address
    // only while the pointer is still null.
    void SetUp() override { CXSafePointerBase::CreateSafePointerMutex(); }
};

TEST_F(CXSafePointerTest, NullPointerIsInNoRing)
{
    // The cast picks the constructor taking an object pointer, so the null branch of Attach runs
    // instead of the nullptr_t overload.
    CXSafePointer<Target> p(static_cast<Target*>(nullptr));
    EXPECT_TRUE(p.IsNull());
    EXPECT_EQ(p.Get(), nullptr);
    EXPECT_EQ(p.m_next, nullptr);
    EXPECT_EQ(p.m_prev, nullptr);
    CXSafePointer<Target> q;
    q = p;
    EXPECT_FALSE(q);
}

TEST_F(CXSafePointerTest, ReadsTheObjectNotTheBasePart)
{
    Target t;
    CXSafePointer<Target> p(&t);
    // Were both addresses equal, the checks below would pass even if the casts applied no offset.
    ASSERT_NE(static_cast<void*>(static_cast<CXSafePointerTarget*>(&t)), static_cast<void*>(&t));
    EXPECT_EQ(p.Get(), &t);
    EXPECT_TRUE(p == &t);
    EXPECT_EQ(p->value, 7);
    EXPECT_EQ(p.m_ref.load(), static_cast<CXSafePointerTarget*>(&t));
}

TEST_F(CXSafePointerTest, AllPointersReadNullAfterTheTargetDiesAndLeaveItAlone)
{
    // Heap target: the address sanitizer sees any touch of the dead object by the pointers' destructors.
    auto* t = new Target;
    auto a = std::make_unique<CXSafePointer<Target>>(t);
    auto b = std::make_unique<CXSafePointer<Target>>(t);
    auto c = std::make_unique<CXSafePointer<Target>>(*b);
    EXPECT_EQ(RingOf(*t).size(), 3u);
    EXPECT_EQ(RingOf(*t).front(), c.get()) << "newest pointer directly after the anchor";
    delete t;
    EXPECT_TRUE(a->IsNull());
    EXPECT_TRUE(b->IsNull());
    EXPECT_TRUE(c->IsNull());
    // The dying target left the old link values in these pointers. Detach must see the null m_ref
    // and skip unlinking, or it would write into freed neighbours.
    a.reset();
    b.reset();
    c.reset();
}

TEST_F(CXSafePointerTest, DeadAnchorHoldsTheMarker)
{
    // The storage outlives the object, so its anchor words can still be read after the explicit
    // destructor call.
    alignas(Target) unsigned char storage[sizeof(Target)];
    auto* t = new (storage) Target;
    CXSafePointer<Target> p(t);
    const CXSafePointerBase* anchor = &t->GetSafePointerAnchor();
    uintptr_t nextAddress = reinterpret_cast<uintptr_t>(&anchor->m_next);
    uintptr_t prevAddress = reinterpret_cast<uintptr_t>(&anchor->m_prev);
    t->~Target();
    EXPECT_EQ(ReadDeadWord(nextAddress), uintptr_t{0xdeadbeef});
    EXPECT_EQ(ReadDeadWord(prevAddress), uintptr_t{0xdeadbeef});
    EXPECT_TRUE(p.IsNull());
}

TEST_F(CXSafePointerTest, AssigningTheSameTargetKeepsTheRing)
{
    Target t;
    CXSafePointer<Target> p(&t);
    CXSafePointer<Target> q(&t);
    auto before = RingOf(t);
    // The ring is q, p here. Detaching and attaching again would turn it into p, q, so comparing
    // the order reveals any needless relink.
    p = &t;
    p = p;
    EXPECT_EQ(RingOf(t), before);
}

TEST_F(CXSafePointerTest, ReassignmentMovesToTheFrontOfTheNewRing)
{
    Target a, b;
    CXSafePointer<Target> other(&b);
    CXSafePointer<Target> p(&a);
    p = &b;
    EXPECT_TRUE(RingOf(a).empty());
    auto ring = RingOf(b);
    ASSERT_EQ(ring.size(), 2u);
    EXPECT_EQ(ring.front(), &p);
    // Takes the nullptr_t overload, which detaches p and leaves only the pointer named other in
    // the ring.
    p = nullptr;
    EXPECT_EQ(RingOf(b).size(), 1u);
    EXPECT_TRUE(p.IsNull());
}

TEST_F(CXSafePointerTest, CopyAssignmentFollowsTheSource)
{
    Target a, b;
    CXSafePointer<Target> p(&a);
    CXSafePointer<Target> q(&b);
    p = q;
    EXPECT_EQ(p.Get(), &b);
    EXPECT_TRUE(RingOf(a).empty());
    EXPECT_EQ(RingOf(b).size(), 2u);
    CXSafePointer<Target> empty;
    // Copying from an empty pointer unlinks p from b's ring and joins no other, so the count drops
    // from 2 to 1 and q remains.
    p = empty;
    EXPECT_TRUE(p.IsNull());
    EXPECT_EQ(RingOf(b).size(), 1u);
}

TEST_F(CXSafePointerTest, GrowingVectorKeepsEveryElementAttached)
{
    auto* t = new Target;
    std::vector<CXSafePointer<Target>> v;
    for (int i = 0; i < 100; ++i)
        v.emplace_back(t);
    EXPECT_EQ(RingOf(*t).size(), 100u);
    // Asking for four times the capacity forces a reallocation, so all 100 elements move to new
    // addresses and the ring must end up holding the new ones alone.
    v.reserve(v.capacity() * 4);
    EXPECT_EQ(RingOf(*t).size(), 100u);
    for (auto& p : v)
        EXPECT_EQ(p.Get(), t);
    delete t;
    for (auto& p : v)
        EXPECT_TRUE(p.IsNull());
}

TEST_F(CXSafePointerTest, CopiedTargetStartsWithAnEmptyRing)
{
    Target a;
    CXSafePointer<Target> p(&a);
    // Copied anchor links would lead from b into a's ring, so the copy has to start with an anchor
    // linked to itself.
    Target b(a);
    EXPECT_TRUE(RingOf(b).empty());
    b = a;
    EXPECT_TRUE(RingOf(b).empty());
    EXPECT_EQ(RingOf(a).size(), 1u);
}

TEST_F(CXSafePointerTest, TargetDyingOnAnotherThreadNullsThePointers)
{
    auto* t = new Target;
    // The temporary is copied eight times and then detaches, leaving eight pointers in the ring.
    std::vector<CXSafePointer<Target>> pointers(8, CXSafePointer<Target>(t));
    std::thread killer([t] { delete t; });
    // The join orders the destructor's writes before the reads below, which take no lock.
    killer.join();
    for (auto& p : pointers)
        EXPECT_TRUE(p.IsNull());
}

TEST_F(CXSafePointerTest, PointersComeAndGoWhileTargetsDieOnOtherThreads)
{
    // Holders attach and detach from their own threads while the targets die elsewhere; the ring
    // lock must keep every ring whole (the sanitizers check the memory).
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        auto* t = new Target;
        std::atomic<int> attached{0};
        std::vector<std::thread> holders;
        for (int h = 0; h < 3; ++h) {
            holders.emplace_back([&] {
                CXSafePointer<Target> mine(t);
                attached.fetch_add(1);
                for (int i = 0; i < 20; ++i) {
                    // The copy reads its source's target under the ring lock, so it either joins
                    // the ring before the target empties it or finds null and joins none.
                    CXSafePointer<Target> copy(mine);
                    copy.Reset();
                }
            });
        }
        std::thread killer([&] {
            // A raw pointer may only be attached while its object lives.
            while (attached.load() < 3)
                std::this_thread::yield();
            delete t;
        });
        killer.join();
        for (auto& h : holders)
            h.join();
    }
}

} // namespace
