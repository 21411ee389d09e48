/*
 * These tests cover the clock, the references, the event types and the source that caches events
 * by kind. A reference follows its event until the event dies or the reference is released or
 * re-pointed. An empty reference reads as signalled, so code waiting on a dead event is let
 * through rather than stuck. Several tests therefore check IsEmpty beside IsSignalled, to tell a
 * live signalled event from a lost one.
 */
#include "concurrency/CXGenericEvent.h"

#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// A source that makes a settable event for kind 1, none for kind 5, and counts its calls.
class TestSource : public CXGenericEventSource {
public:
    TestSource() = default;
    explicit TestSource(unsigned long kinds) : CXGenericEventSource(kinds) {}

    // Mutable because the creation hook that writes both fields is const.
    mutable int m_created = 0;
    // Points at the event handed to the source, which takes it along when it dies, so use it only
    // while the source lives.
    mutable CXGenericEventBool* m_bool = nullptr;

protected:
    // GetGenericEvent calls this when it has no event cached for the kind, so m_created counts
    // cache misses, not requests.
    CXGenericEvent* InternalCreateGenericEvent(unsigned long kind) const override
    {
        ++m_created;
        if (kind == 5)
            return nullptr;
        if (kind == 1)
            return m_bool = new CXGenericEventBool(false);
        return CXGenericEventSource::InternalCreateGenericEvent(kind);
    }
};

} // namespace

TEST(CXGenericEventTimestampTest, EveryReadingAdvancesTheClock)
{
    CXGenericEventTimestamp first = CXGenericEventTimestamp::GetCurrentTimestamp();
    CXGenericEventTimestamp second = CXGenericEventTimestamp::GetCurrentTimestamp();
    EXPECT_GE(first.GetValue(), 2);
    EXPECT_LT(first, second);

    // Readings from many threads are all distinct.
    std::vector<int64_t> values[4];
    std::vector<std::thread> threads;
    for (auto& list : values)
        threads.emplace_back([&list] {
            // Each thread fills only its own list, so the clock is the only thing they share.
            for (int i = 0; i < 1000; ++i)
                list.push_back(CXGenericEventTimestamp::GetCurrentTimestamp().GetValue());
        });
    for (auto& thread : threads)
        thread.join();
    std::vector<int64_t> all;
    for (auto& list : values)
        all.insert(all.end(), list.begin(), list.end());
    // Sorting puts equal readings side by side, so a single repeat among the 4000 values is found
    // by comparing neighbours.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(CXGenericEventRefTest, EmptyReferencesAreSignalledAndEqual)
{
    CXGenericEventRef a;
    CXGenericEventRef b;
    EXPECT_TRUE(a.IsSignalled());
    EXPECT_TRUE(a.HasSignalledSince(CXGenericEventTimestamp()));
    EXPECT_TRUE(a == b);
    CXGenericEventBool event(false);
    CXGenericEventRef c(event);
    EXPECT_FALSE(a == c);
    // The event is still alive and false; only c lets go of it, and so turns from not signalled to
    // signalled.
    c.ReleaseParentEvent();
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_TRUE(c.IsSignalled());
    EXPECT_TRUE(a == c);
}

TEST(CXGenericEventRefTest, CopiesAndAssignmentsFollowTheEventAndAllEmptyWhenItDies)
{
    // Records debug breaks, so that the last check can show that none was reported while
    // references were copied, re-pointed and emptied.
    CXDebugCapture capture;
    CXGenericEventRef assigned;
    std::vector<CXGenericEventRef> copies;
    {
        CXGenericEventBool event(false);
        CXGenericEventRef ref(event);
        copies.assign(5, ref);
        assigned = ref;
        assigned = assigned; // self-assignment keeps the reference
        EXPECT_TRUE(assigned == ref);
        EXPECT_FALSE(assigned.IsSignalled());
        event.Set(true);
        for (const auto& copy : copies)
            EXPECT_TRUE(copy.IsSignalled());
        event.Set(false);
        // Re-pointing a reference leaves the old event's list.
        CXGenericEventBool other(true);
        // The temporary reference dies at the end of this statement, while copies[2] must stay
        // attached to other in its own right.
        copies[2] = CXGenericEventRef(other);
        EXPECT_TRUE(copies[2].IsSignalled());
        EXPECT_FALSE(copies[3].IsSignalled());
    }
    // Both events are dead here, so copies[2], which followed other, must be empty like the rest.
    for (const auto& copy : copies) {
        EXPECT_TRUE(copy.IsEmpty());
        EXPECT_TRUE(copy.IsSignalled());
    }
    EXPECT_TRUE(assigned.IsSignalled());
    EXPECT_TRUE(capture.Breaks().empty());
}

TEST(CXGenericEventTest, PlainEventIsAlwaysSignalledAndFalseEventNever)
{
    CXGenericEvent plain;
    EXPECT_TRUE(CXGenericEventRef(plain).IsSignalled());
    CXGenericEventRef never = CXGenericEventFalse::Get();
    // An empty reference would read as signalled, so this event has to be a live object in order
    // to stay unsignalled.
    EXPECT_FALSE(never.IsEmpty());
    EXPECT_FALSE(never.IsSignalled());
    EXPECT_FALSE(never.HasSignalledSince(CXGenericEventTimestamp()));
    EXPECT_TRUE(never == CXGenericEventFalse::Get());
}

TEST(CXGenericEventTest, VariableEventsWatchTheirVariables)
{
    bool flag = false;
    // The second argument is the value that counts as not signalled. With flag false, comparing
    // against false gives no signal and comparing against true gives one.
    CXGenericEventBoolVariable differsFromFalse(&flag, false);
    CXGenericEventBoolVariable differsFromTrue(&flag, true);
    EXPECT_FALSE(differsFromFalse.IsSignalled());
    EXPECT_TRUE(differsFromTrue.IsSignalled());
    // A plain assignment is enough: the events read the variable when asked and need no
    // notification.
    flag = true;
    EXPECT_TRUE(differsFromFalse.IsSignalled());
    EXPECT_FALSE(differsFromTrue.IsSignalled());

    CXGenericEventTimestamp changed;
    CXGenericEventTimestampVariable watcher(&changed);
    CXGenericEventRef ref(watcher);
    EXPECT_FALSE(ref.IsSignalled());
    CXGenericEventTimestamp before = CXGenericEventTimestamp::GetCurrentTimestamp();
    EXPECT_FALSE(ref.HasSignalledSince(before));
    changed = CXGenericEventTimestamp::GetCurrentTimestamp();
    EXPECT_TRUE(ref.IsSignalled());
    EXPECT_TRUE(ref.HasSignalledSince(before));
    // The stamp must be strictly later than the time asked about. If before were 10 and changed
    // 11, the answer is yes since 10 but no since 11, so one stamp is not reported twice.
    EXPECT_FALSE(ref.HasSignalledSince(changed));
}

TEST(CXGenericEventSourceTest, CachesOneEventPerKind)
{
    TestSource source;
    CXGenericEventRef a = source.GetGenericEvent(1);
    CXGenericEventRef b = source.GetGenericEvent(1);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(source.m_created, 1);
    EXPECT_FALSE(a.IsSignalled());
    // Setting the event through the source's pointer and seeing it through b shows that both
    // requests reached the same object.
    source.m_bool->Set(true);
    EXPECT_TRUE(b.IsSignalled());

    // A kind past the first 128 slots grows the cache.
    CXGenericEventRef far = source.GetGenericEvent(300);
    EXPECT_TRUE(far.IsSignalled());
    EXPECT_FALSE(far.IsEmpty());
    EXPECT_TRUE(far == source.GetGenericEvent(300));
    // Growing the cache must carry the existing entries over; losing kind 1 would create a second
    // event and leave a pointing at a different one.
    EXPECT_TRUE(a == source.GetGenericEvent(1));
}

TEST(CXGenericEventSourceTest, KindWithoutAnEventIsAskedAgain)
{
    TestSource source(3);
    CXGenericEventRef none = source.GetGenericEvent(5);
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_TRUE(none.IsSignalled());
    (void)source.GetGenericEvent(5);
    // A null result is not cached, so the second request runs the hook again; for kind 1 above,
    // two requests ran it once.
    EXPECT_EQ(source.m_created, 2);
}

TEST(CXGenericEventSourceTest, ReferencesOutliveTheSource)
{
    CXGenericEventRef ref;
    {
        TestSource source;
        // The source keeps ownership of the event; holding a reference does not keep it alive past
        // the closing brace.
        ref = source.GetGenericEvent(1);
        EXPECT_FALSE(ref.IsSignalled());
    }
    EXPECT_TRUE(ref.IsEmpty());
    EXPECT_TRUE(ref.IsSignalled());
}

TEST(CXGenericEventRefTest, QueriesRaceSafelyWithTheEventsDeath)
{
    // References on other threads keep querying while the event dies: they must see either the
    // live event or an empty reference, never a half-destroyed one.
    for (int round = 0; round < 20; ++round) {
        // Allocated on the heap so that the test picks the moment of death while the readers are
        // running.
        auto* event = new CXGenericEventBool(false);
        CXGenericEventRef shared(*event);
        std::atomic<bool> go{false};
        std::vector<std::thread> readers;
        for (int i = 0; i < 3; ++i)
            readers.emplace_back([&shared, &go] {
                // Each reader makes its own copy on its own thread, possibly after the event has
                // died; copying an emptied reference just gives another empty one.
                CXGenericEventRef mine(shared);
                while (!go)
                    std::this_thread::yield();
                for (int n = 0; n < 200; ++n)
                    (void)mine.IsSignalled();
                EXPECT_TRUE(mine.IsSignalled() || !mine.IsEmpty());
            });
        // Releasing the readers right before the delete lets their queries overlap with the
        // event's destruction.
        go = true;
        delete event;
        // The readers use shared and go, which are locals of this round, so all of them must
        // finish before the round ends.
        for (auto& reader : readers)
            reader.join();
        EXPECT_TRUE(shared.IsSignalled());
    }
}
