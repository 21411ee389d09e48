/*
 * These tests call Idle by hand and compare a shared log and the entry count with what each pass
 * should have done. Callbacks append their names to the log, so one comparison covers order,
 * skipped entries and repeated calls. The contexts built on a test's stack join the current
 * thread's task host, so the fixture has to provide that host before the test body runs. The
 * application context is instead idled through the main tick, and the last test installs from a
 * second thread while the main one idles.
 */
#include "concurrency/CXGenericEventContext.h"

#include "concurrency/CXMainTickForTesting.h"
#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// An event the test signals by stamping a timestamp, the way the text model does.
struct StampedEvent {
    // The event watches the stamp by address and the reference points at the event, so stamp must
    // be declared first and the object must stay where it was built.
    StampedEvent() : event(&stamp), reference(event) {}
    // Every clock reading is later than the one before, so a new stamp is later than the last pass
    // and counts as a new signal.
    void Signal() { stamp = CXGenericEventTimestamp::GetCurrentTimestamp(); }

    CXGenericEventTimestamp stamp;
    CXGenericEventTimestampVariable event;
    CXGenericEventRef reference;
};

class CXGenericEventContextTest : public ::testing::Test {
protected:
    // A host is made only when the thread has none, so each test can ask again after the previous
    // TearDown dropped it. A test's local contexts are destroyed before TearDown, which leaves the
    // host empty enough to be dropped.
    void SetUp() override { CXMainTickForTesting::EnsureStarted(); }
    void TearDown() override { CXMainTickForTesting::DropIdleHost(); }
};

// Records its calls in a shared log and answers what it is told.
struct Recorder {
    std::vector<std::string>* log;
    std::string name;
    CXEventResponse response = kCXEventResponseKeep;

    // The data pointer is the Recorder itself, so a Recorder must stay alive and in place as long
    // as a pass may call its entry.
    static CXEventResponse Call(void* context, void* data)
    {
        (void)context;
        auto* self = static_cast<Recorder*>(data);
        self->log->push_back(self->name);
        return self->response;
    }
};

TEST_F(CXGenericEventContextTest, IdenticalCallbackInstalledOnceFunctionsEveryTime)
{
    CXGenericEventContextManual context;
    StampedEvent e;
    std::vector<std::string> log;
    Recorder r{&log, "r"};
    // Only the address of owner matters, as the context key; its value is not read.
    int owner = 0;
    context.InstallEventInContext(e.reference, &owner, &Recorder::Call, &r);
    context.InstallEventInContext(e.reference, &owner, &Recorder::Call, &r);
    EXPECT_EQ(1u, context.CountEvents());
    // Another data pointer is another entry.
    Recorder other{&log, "other"};
    context.InstallEventInContext(e.reference, &owner, &Recorder::Call, &other);
    EXPECT_EQ(2u, context.CountEvents());

    auto f = [] { return kCXEventResponseKeep; };
    // Function objects cannot be compared for equality, so duplicates are not detected: two
    // callback entries plus two function entries give 4.
    context.InstallEventInContext(e.reference, &owner, f);
    context.InstallEventInContext(e.reference, &owner, f);
    EXPECT_EQ(4u, context.CountEvents());
}

TEST_F(CXGenericEventContextTest, ResponsesKeepOrRemoveAndOnlyNewSignalsCall)
{
    CXGenericEventContextManual context;
    StampedEvent e;
    std::vector<std::string> log;
    Recorder once{&log, "once", kCXEventResponseRemove};
    Recorder always{&log, "always", kCXEventResponseKeep};
    int owner = 0;
    context.InstallEventInContext(e.reference, &owner, &Recorder::Call, &once);
    context.InstallEventInContext(e.reference, &owner, &Recorder::Call, &always);

    // The stamp has not been set yet, so this pass must call nothing.
    context.Idle();
    EXPECT_TRUE(log.empty());
    e.Signal();
    context.Idle();
    EXPECT_EQ((std::vector<std::string>{"once", "always"}), log);
    // The answer of "once" removed its entry at position 0, which moved "always" there in the
    // middle of the pass; it was still called exactly once.
    EXPECT_EQ(1u, context.CountEvents());
    // Nothing was stamped since the last pass, so the log stays at two lines.
    context.Idle();
    EXPECT_EQ(2u, log.size());
    e.Signal();
    context.Idle();
    EXPECT_EQ((std::vector<std::string>{"once", "always", "always"}), log);
}

// Each callback removes itself while the pass runs; the pass must neither skip nor repeat the
// entry behind it.
struct SelfRemover {
    CXGenericEventContextManual* context;
    std::vector<std::string>* log;
    std::string name;
    bool removeSelf;

    static CXEventResponse Call(void* context, void* data)
    {
        auto* self = static_cast<SelfRemover*>(data);
        self->log->push_back(self->name);
        // All three entries share the event, key and callback; only the data pointer singles out
        // the one being called.
        if (self->removeSelf)
            self->context->RemoveEventFromContext(context, &SelfRemover::Call, data);
        // Ignored after a self-removal.
        return kCXEventResponseKeep;
    }
};

TEST_F(CXGenericEventContextTest, CallbackRemovingItselfKeepsThePass)
{
    CXGenericEventContextManual context;
    StampedEvent e;
    std::vector<std::string> log;
    int owner = 0;
    SelfRemover a{&context, &log, "a", true};
    SelfRemover b{&context, &log, "b", true};
    SelfRemover c{&context, &log, "c", false};
    // Removing a shifts b to position 0, and removing b shifts c there. A pass that simply stepped
    // on to position 1 after a would call c and miss b.
    for (SelfRemover* r : {&a, &b, &c})
        context.InstallEventInContext(e.reference, &owner, &SelfRemover::Call, r);

    e.Signal();
    context.Idle();
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), log);
    EXPECT_EQ(1u, context.CountEvents());
    e.Signal();
    context.Idle();
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "c"}), log);
}

TEST_F(CXGenericEventContextTest, FunctionRemovingItsOwnContextRunsToTheEnd)
{
    CXGenericEventContextManual context;
    StampedEvent e;
    std::vector<std::string> log;
    int mine = 0, theirs = 0;
    // The function's captured text is read after its entry was removed: the entry must still live.
    std::string tail(64, 't');
    // tail is captured by copy, so its text lives inside the function object held by the entry.
    // Freeing the entry at the removal would leave push_back reading dead memory.
    context.InstallEventInContext(e.reference, &mine, [&context, &log, &mine, tail] {
        // This removes positions 0 and 1, the running entry and one not yet called. The entry of
        // theirs drops from position 2 to 0 and must be the next one called.
        context.RemoveFromContext(&mine);
        log.push_back(tail);
        return kCXEventResponseKeep;
    });
    context.InstallEventInContext(e.reference, &mine, [&log] {
        log.push_back("second of mine");
        return kCXEventResponseKeep;
    });
    context.InstallEventInContext(e.reference, &theirs, [&log] {
        log.push_back("theirs");
        return kCXEventResponseKeep;
    });
    e.Signal();
    context.Idle();
    EXPECT_EQ((std::vector<std::string>{tail, "theirs"}), log);
    EXPECT_EQ(1u, context.CountEvents());
}

TEST_F(CXGenericEventContextTest, CallbackRemovingAnEarlierEntryKeepsThePass)
{
    CXGenericEventContextManual context;
    StampedEvent e;
    std::vector<std::string> log;
    int first = 0, second = 0;
    context.InstallEventInContext(e.reference, &first, [&log] {
        log.push_back("first");
        return kCXEventResponseKeep;
    });
    context.InstallEventInContext(e.reference, &second, [&] {
        log.push_back("second");
        // The running entry is at position 1; removing position 0 moves it to 0 and "third" to 1.
        // The pass has to move its position back as well, or the Remove answer below would hit
        // "third" instead.
        context.RemoveFromContext(&first);
        // Remove this entry through the pass's own answer.
        return kCXEventResponseRemove;
    });
    context.InstallEventInContext(e.reference, &second, [&log] {
        log.push_back("third");
        return kCXEventResponseKeep;
    });
    e.Signal();
    context.Idle();
    EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), log);
    EXPECT_EQ(1u, context.CountEvents());
}

TEST_F(CXGenericEventContextTest, RemovalsByKey)
{
    CXGenericEventContextManual context;
    StampedEvent e1, e2;
    std::vector<std::string> log;
    Recorder r{&log, "r"};
    int a = 0, b = 0;
    context.InstallEventInContext(e1.reference, &a, &Recorder::Call, &r);
    context.InstallEventInContext(e2.reference, &a, &Recorder::Call, &r);
    context.InstallEventInContext(e1.reference, &b, &Recorder::Call, &r);
    context.InstallEventInContext(e2.reference, &b, [] { return kCXEventResponseKeep; });
    ASSERT_EQ(4u, context.CountEvents());

    // Event and key must both match: the entry of a for e2 and the entry of b for e1 stay.
    context.RemoveEventFromContext(e1.reference, &a);
    EXPECT_EQ(3u, context.CountEvents());
    // The function entry of b has no callback pointer to match, so it survives this call and goes
    // only with the removal by key below.
    context.RemoveEventFromContext(&b, &Recorder::Call, &r);
    EXPECT_EQ(2u, context.CountEvents());
    context.RemoveFromContext(&b);
    EXPECT_EQ(1u, context.CountEvents());

    CXDebugCapture capture;
    // One entry is left, so position 1 is the first one out of range. The capture records the
    // report, and the entry must still be there for the next call.
    context.RemoveIndexedEvent(1);
    EXPECT_TRUE(capture.HasBreak("RemoveIndexedEvent"));
    context.RemoveIndexedEvent(0);
    EXPECT_EQ(0u, context.CountEvents());
}

TEST_F(CXGenericEventContextTest, DeadEventReadsAsSignalled)
{
    CXGenericEventContextManual context;
    std::vector<std::string> log;
    Recorder r{&log, "r", kCXEventResponseRemove};
    int owner = 0;
    {
        StampedEvent e;
        // The context holds its own copy of the reference, which goes empty when e dies here. An
        // empty reference reads as signalled, so the next pass calls the entry, and its Remove
        // answer keeps that from recurring at every pass.
        context.InstallEventInContext(e.reference, &owner, &Recorder::Call, &r);
    }
    context.Idle();
    EXPECT_EQ(std::vector<std::string>{"r"}, log);
    EXPECT_EQ(0u, context.CountEvents());
}

TEST_F(CXGenericEventContextTest, ApplicationContextIsIdledByTheMainTick)
{
    CXGenericEventContextManual* context = CXGetApplicationEventContext();
    EXPECT_EQ(context, CXGetApplicationEventContext());
    EXPECT_TRUE(CXTaskHost::GetCurrentThreadTaskHost()->ContainsTask(context));

    StampedEvent e;
    int calls = 0;
    context->InstallEventInContext(e.reference, &calls, [&calls] {
        ++calls;
        return kCXEventResponseKeep;
    });
    e.Signal();
    CXMainTickForTesting::Tick();
    // The second tick has no new stamp to report, so calls stays at 1.
    CXMainTickForTesting::Tick();
    EXPECT_EQ(1, calls);

    // The kill must come before the test ends: the installed function refers to the local calls,
    // and a context still on the host would keep TearDown from dropping it.
    CXKillApplicationEventContext();
    EXPECT_FALSE(CXTaskHost::GetCurrentThreadTaskHost()->ContainsTask(context));
    e.Signal();
    CXMainTickForTesting::Tick();
    EXPECT_EQ(1, calls);
    // No context exists any more, so this second kill must do nothing.
    CXKillApplicationEventContext();
}

TEST_F(CXGenericEventContextTest, InstallsFromAnotherThreadDuringPasses)
{
    CXGenericEventContextManual context;
    // This event stays true, so every pass finds it signalled and new entries need no stamp to be
    // called.
    CXGenericEventBool event(true);
    CXGenericEventRef reference(event);
    std::atomic<int> calls{0};
    std::atomic<bool> done{false};
    int owner = 0;
    std::thread installer([&] {
        for (int i = 0; i < 200; ++i) {
            context.InstallEventInContext(reference, &owner, [&calls] {
                ++calls;
                return kCXEventResponseRemove;
            });
            // This may discard entries no pass has called yet, so the number of calls depends on
            // timing and only a lower bound can be checked.
            if (i % 3 == 0)
                context.RemoveFromContext(&owner);
        }
        done = true;
    });
    while (!done.load())
        context.Idle();
    installer.join();
    // Entries installed after the last pass of the loop are still waiting. After the join no more
    // can arrive, so this pass empties the table.
    context.Idle();
    EXPECT_EQ(0u, context.CountEvents());
    // The last removal happens at i = 198, so the entry installed at i = 199 can only leave by
    // being called, which guarantees at least one call.
    EXPECT_GT(calls.load(), 0);
}

} // namespace
