/*
 * Exercises the posted-message queue, first as a local CXMessagePost pumped by hand and then
 * through the process-wide CXMessagePostTask driven by ticks. Tests post heap messages with chosen
 * due times, pump with Update or DeliverThrough, and read back what a recording target received,
 * so the order of that record is the order of delivery. Ownership shows in destruction counters
 * and flags that the messages and contexts write into the test's locals, which must therefore
 * outlive the queue entries. Log output is checked by a capture opened just before the pump.
 */
#include "concurrency/CXMessagePost.h"

#include "concurrency/CXMainTickForTesting.h"
#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Recording target that stands in for a real control. It overrides Message completely, so nothing
// bubbles to a parent, and a test can install a handler to choose the answer or to act in the
// middle of a delivery.
class Receiver : public CXMessageTarget {
public:
    explicit Receiver(std::string id = "receiver") : m_id(std::move(id)) {}
    CXString GetMessageTargetID() const override { return CXString(m_id.c_str()); }
    CXResultCode Message(const CXMessage& message) override
    {
        // Recorded before the handler runs, because a handler may delete this object; after that
        // call no member is touched, only its result is returned.
        received.push_back(message.GetMessage().GetCString());
        if (handler)
            return handler(message);
        // OK rather than NotImplemented, so a plain receiver never sets off the queue's "was
        // ignored by" print.
        return CXResultCode::OK;
    }
    std::vector<std::string> received;
    std::function<CXResultCode(const CXMessage&)> handler;

private:
    std::string m_id;
};

// A derived message that tells when it is destroyed (through the base pointer the queue owns).
class CountedMessage : public CXMessageStringParam {
public:
    // The counter is borrowed and written by the destructor, so it must outlive the message.
    // Counting instead of setting a flag lets one counter cover several messages and would also
    // show a double destruction.
    CountedMessage(const char* name, CXMessageTarget* source, int* destroyed)
        : CXMessageStringParam(CXString(name), source, CXString("param")), m_destroyed(destroyed)
    {
    }
    ~CountedMessage() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

// A counted context that tells when its last reference goes.
class Context : public DynamicReferenceCount {
public:
    // The flag is borrowed in the same way and must outlive the last reference to the context.
    explicit Context(bool* gone) : m_gone(gone) {}
    ~Context() override { *m_gone = true; }

private:
    bool* m_gone;
};

CXTimestamp Now() { return CXTime::GetTimestamp(); }

// Answers a heap message because the queue takes ownership when it is posted; the caller must not
// delete it.
CXMessage* Make(const char* name, CXMessageTarget* source) { return new CXMessage(CXString(name), source); }

TEST(CXMessagePostTest, SameDueTimeDeliversInPostingOrderOnePerUpdate)
{
    CXMessagePost queue;
    Receiver r;
    // One timestamp for both posts puts them under the same map key, where the vector keeps
    // posting order. Two separate clock reads could give two keys and would then test ordering by
    // time instead.
    CXTimestamp due = Now();
    queue.PostMessage(&r, Make("first", &r), {}, due);
    queue.PostMessage(&r, Make("second", &r), {}, due);
    EXPECT_EQ(queue.GetPendingCount(), 2u);
    EXPECT_TRUE(queue.Update());
    EXPECT_EQ(r.received, std::vector<std::string>{"first"});
    EXPECT_TRUE(queue.Update());
    EXPECT_EQ(r.received, (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(queue.Update());
    EXPECT_EQ(queue.GetPendingCount(), 0u);
}

TEST(CXMessagePostTest, EarlierDueTimeGoesFirstAndFutureOnesWait)
{
    CXMessagePost queue;
    Receiver r;
    CXTimestamp now = Now();
    // Posted out of order on purpose: the map sorts by due time, so "earlier" (now - 1000) goes
    // before "due" (now), while "later" stays queued and is the one entry still pending at the
    // end.
    queue.PostMessage(&r, Make("later", &r), {}, now + 60000);
    queue.PostMessage(&r, Make("due", &r), {}, now);
    queue.PostMessage(&r, Make("earlier", &r), {}, now - 1000);
    EXPECT_TRUE(queue.Update());
    EXPECT_TRUE(queue.Update());
    EXPECT_FALSE(queue.Update());
    EXPECT_EQ(r.received, (std::vector<std::string>{"earlier", "due"}));
    EXPECT_EQ(queue.GetPendingCount(), 1u);
}

// Delivering one message ahead of its tick delivers what was queued before it first, and nothing
// after it; a message that is gone (delivered, cancelled) or not due yet brings nothing forward.
struct DeliverThroughRow {
    const char* name;
    const char* wanted;       // the message whose serial is asked for
    bool cancelFirst;         // it was cancelled before
    bool delivered;           // DeliverThrough's answer
    std::vector<std::string> received;
};

class CXMessagePostDeliverThroughTest : public ::testing::TestWithParam<DeliverThroughRow> {};

TEST_P(CXMessagePostDeliverThroughTest, DeliversInQueueOrderUpToTheOneAskedFor)
{
    // The queue's order is posted-first (now - 1000), then posted-second, wanted and after (all at
    // now), then future. Asking for "wanted" finds two entries ahead of it, so at most three are
    // taken and "after" stays queued.
    const DeliverThroughRow& row = GetParam();
    CXMessagePost queue;
    Receiver r;
    CXTimestamp now = Now();
    std::map<std::string, uint64_t> serials;
    serials["posted-second"] = queue.PostMessage(&r, Make("posted-second", &r), {}, now);
    serials["posted-first"] = queue.PostMessage(&r, Make("posted-first", &r), {}, now - 1000);
    serials["wanted"] = queue.PostMessage(&r, Make("wanted", &r), {}, now);
    serials["after"] = queue.PostMessage(&r, Make("after", &r), {}, now);
    serials["future"] = queue.PostMessage(&r, Make("future", &r), {}, now + 60000);
    // The serial stays in the map though its entry is gone; DeliverThrough then finds no match
    // among the due entries and returns before taking anything out.
    if (row.cancelFirst)
        queue.CancelMessage(&r, CXString(row.wanted));
    EXPECT_EQ(queue.DeliverThrough(serials[row.wanted]), row.delivered) << row.name;
    EXPECT_EQ(r.received, row.received) << row.name;
}

// Tests are named by row index, since the row names contain spaces, which GoogleTest does not
// accept in test names; the readable name goes into the failure messages instead.
INSTANTIATE_TEST_SUITE_P(
    Rows, CXMessagePostDeliverThroughTest,
    ::testing::Values(
        DeliverThroughRow{"queued", "wanted", false, true, {"posted-first", "posted-second", "wanted"}},
        DeliverThroughRow{"the first in the queue", "posted-first", false, true, {"posted-first"}},
        DeliverThroughRow{"cancelled", "wanted", true, false, {}},
        DeliverThroughRow{"not due yet", "future", false, false, {}}),
    [](const ::testing::TestParamInfo<DeliverThroughRow>& info) { return std::to_string(info.index); });

TEST(CXMessagePostTest, DeliveredMessageIsNotDeliveredAgain)
{
    CXMessagePost queue;
    Receiver r;
    // A serial is not reused for another entry in the same queue, so an old one simply matches
    // nothing.
    const uint64_t serial = queue.PostMessage(&r, Make("once", &r), {}, Now());
    EXPECT_TRUE(queue.Update());
    EXPECT_FALSE(queue.DeliverThrough(serial));
    EXPECT_EQ(r.received, std::vector<std::string>{"once"});
    EXPECT_EQ(queue.GetPendingCount(), 0u);
}

TEST(CXMessagePostTest, DeadTargetsMessageIsDroppedSilentlyAndDestroyed)
{
    CXMessagePost queue;
    int destroyed = 0;
    bool contextGone = false;
    auto r = std::make_unique<Receiver>();
    int handled = 0;
    r->handler = [&](const CXMessage&) -> CXResultCode {
        ++handled;
        return CXResultCode::NotImplemented;
    };
    queue.PostMessage(r.get(), new CountedMessage("click", r.get(), &destroyed),
                      CXMessagePost::Context::SwallowNew(new Context(&contextGone)), Now());
    // The target's destructor nulls the entry's safe pointer but leaves the entry queued. Update
    // later takes it, reads a null target, skips the delivery and still destroys the message and
    // the context.
    r.reset();
    CXDebugCapture capture;
    EXPECT_TRUE(queue.Update()) << "the entry is taken and counted as done";
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(contextGone);
    EXPECT_TRUE(capture.Prints().empty());
    EXPECT_TRUE(capture.Breaks().empty());
}

TEST(CXMessagePostTest, IgnoredMessageIsLoggedWithBothDebugStrings)
{
    CXMessagePost queue;
    Receiver r("ok-button");
    r.handler = [](const CXMessage&) -> CXResultCode { return CXResultCode::NotImplemented; };
    queue.PostMessage(&r, Make("click", &r), {}, Now());
    CXDebugCapture capture;
    EXPECT_TRUE(queue.Update());
    // The receiver is both source and target, so its debug string appears twice in the line: once
    // inside the message's own description and once as the target that ignored it.
    std::string target = r.AsDebugString().GetCString();
    std::string expected = "CXMessagePost::Update> message 'CXMessage{'click' from " + target + "}' was ignored by " + target;
    EXPECT_TRUE(capture.HasPrint(expected)) << expected;
}

TEST(CXMessagePostTest, HandlerThatKillsItsTargetAndAnswersNotImplemented)
{
    CXMessagePost queue;
    auto* r = new Receiver;
    // Deliver holds a raw target pointer that is stale once this handler returns. It must ask the
    // entry's safe pointer again before describing the target, and that now answers null.
    r->handler = [r](const CXMessage&) -> CXResultCode {
        delete r;
        return CXResultCode::NotImplemented;
    };
    // A null source, so that the message does not keep a pointer to the receiver its handler
    // deletes.
    queue.PostMessage(r, Make("close", nullptr), {}, Now());
    CXDebugCapture capture;
    EXPECT_TRUE(queue.Update());
    EXPECT_FALSE(capture.HasPrint("was ignored by")) << "a dead target is not described";
}

TEST(CXMessagePostTest, CancelMessageRemovesOnlyThatNameForThatTarget)
{
    CXMessagePost queue;
    Receiver a("a"), b("b");
    int destroyed = 0;
    CXTimestamp now = Now();
    // Five entries under three due times. Cancelling removes the "drop" at now - 2 and the one for
    // a at now - 1, leaving three: keep-1, b's "drop" and keep-2.
    queue.PostMessage(&a, Make("keep-1", &a), {}, now - 1);
    queue.PostMessage(&a, new CountedMessage("drop", &a, &destroyed), {}, now - 1);
    queue.PostMessage(&b, Make("drop", &b), {}, now - 1);
    queue.PostMessage(&a, Make("keep-2", &a), {}, now);
    queue.PostMessage(&a, new CountedMessage("drop", &a, &destroyed), {}, now - 2);
    queue.CancelMessage(&a, CXString("drop"));
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(queue.GetPendingCount(), 3u);
    // The cancelled entry at now - 2 leaves an empty vector first in the map. Update erases it and
    // goes on to the next due time within the same call, so this loop does not end early.
    while (queue.Update()) {
    }
    EXPECT_EQ(a.received, (std::vector<std::string>{"keep-1", "keep-2"}));
    EXPECT_EQ(b.received, std::vector<std::string>{"drop"});
}

TEST(CXMessagePostTest, CancelWithANullTargetMatchesDeadTargets)
{
    CXMessagePost queue;
    auto dead = std::make_unique<Receiver>();
    Receiver alive;
    // Both messages share the name "x", so only the target can tell them apart. A dead target's
    // safe pointer reads null, which equals the null passed to CancelMessage; the live one does
    // not match.
    queue.PostMessage(dead.get(), Make("x", nullptr), {}, Now());
    queue.PostMessage(&alive, Make("x", nullptr), {}, Now());
    dead.reset();
    queue.CancelMessage(nullptr, CXString("x"));
    EXPECT_EQ(queue.GetPendingCount(), 1u);
    queue.CancelMessages(&alive);
    EXPECT_EQ(queue.GetPendingCount(), 0u);
    EXPECT_FALSE(queue.Update());
    EXPECT_TRUE(alive.received.empty());
}

TEST(CXMessagePostTest, CancelMessagesFromInsideItsOwnDeliveryDoesNotWaitForItself)
{
    CXMessagePost queue;
    Receiver r;
    r.handler = [&](const CXMessage&) -> CXResultCode {
        // "first" has already been taken out of the queue, so only "second" is cancelled. The
        // queue still marks r as being delivered to, and only the comparison of thread ids keeps
        // the wait from spinning forever.
        queue.CancelMessages(&r);
        return CXResultCode::OK;
    };
    queue.PostMessage(&r, Make("first", &r), {}, Now());
    queue.PostMessage(&r, Make("second", &r), {}, Now());
    EXPECT_TRUE(queue.Update());
    EXPECT_FALSE(queue.Update());
    EXPECT_EQ(r.received, std::vector<std::string>{"first"});
}

TEST(CXMessagePostTest, CancelMessagesFromAnotherThreadWaitsForTheDelivery)
{
    CXMessagePost queue;
    Receiver r;
    std::atomic<bool> inDelivery{false}, cancelling{false}, handlerDone{false};
    // The handler holds the delivery open until the canceller is about to call CancelMessages,
    // then sleeps a little longer. A cancel that did not wait would most likely return before
    // handlerDone is set.
    r.handler = [&](const CXMessage&) -> CXResultCode {
        inDelivery = true;
        while (!cancelling)
            std::this_thread::yield();
        CXThread::Sleep(5);
        handlerDone = true;
        return CXResultCode::OK;
    };
    queue.PostMessage(&r, Make("slow", &r), {}, Now());
    bool doneWhenCancelReturned = false;
    std::thread canceller([&] {
        while (!inDelivery)
            std::this_thread::yield();
        cancelling = true;
        queue.CancelMessages(&r);
        // A plain bool is enough here: the main thread reads it only after join.
        doneWhenCancelReturned = handlerDone;
    });
    EXPECT_TRUE(queue.Update());
    canceller.join();
    EXPECT_TRUE(doneWhenCancelReturned);
}

TEST(CXMessagePostTest, DestroyedQueueReleasesEverything)
{
    int destroyed = 0;
    bool contextGone = false;
    Receiver r;
    {
        CXMessagePost queue;
        queue.PostMessage(&r, new CountedMessage("a", &r, &destroyed), CXMessagePost::Context::SwallowNew(new Context(&contextGone)), Now());
        // Due far in the future, to show that the queue's destructor takes entries whatever their
        // due time.
        queue.PostMessage(&r, new CountedMessage("b", &r, &destroyed), {}, Now() + 100000);
        const CXSafePointerBase& anchor = r.GetSafePointerAnchor();
        // The ring is circular, so an anchor that points to itself means no safe pointer is
        // attached. Here the two queued entries are linked into it.
        EXPECT_NE(anchor.m_next, &anchor);
    }
    EXPECT_EQ(destroyed, 2);
    EXPECT_TRUE(contextGone);
    const CXSafePointerBase& anchor = r.GetSafePointerAnchor();
    EXPECT_EQ(anchor.m_next, &anchor) << "no queue entry may stay in the target's ring";
    EXPECT_TRUE(r.received.empty());
}

TEST(CXMessagePostTest, BroadcastGoesToTheObservers)
{
    CXMessagePost queue;
    Receiver observed("observed"), a("a"), b("b");
    // Declared after the receivers, so the pipes are destroyed first, while both of their ends
    // still exist.
    CXMessagePipeArray pipesA(&a), pipesB(&b);
    pipesA.ConnectTo(&observed);
    pipesB.ConnectTo(&observed);
    queue.PostBroadcast(&observed, Make("changed", &observed), {}, Now());
    EXPECT_TRUE(queue.Update());
    EXPECT_TRUE(observed.received.empty());
    EXPECT_EQ(a.received, std::vector<std::string>{"changed"});
    EXPECT_EQ(b.received, std::vector<std::string>{"changed"});
}

TEST(CXMessagePostTest, PostingFromManyThreadsLosesNothing)
{
    CXMessagePost queue;
    Receiver r;
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                queue.PostMessage(&r, Make("m", &r), {}, Now());
        });
    size_t delivered = 0;
    // Pumps while the posters are still running, so a false answer can just mean the queue is
    // empty for the moment. The target stays alive, so each true answer is one received message;
    // the loop ends at 4 * 200 = 800.
    while (delivered < size_t(kThreads * kEach)) {
        if (queue.Update())
            ++delivered;
        else
            std::this_thread::yield();
    }
    for (auto& p : posters)
        p.join();
    EXPECT_EQ(r.received.size(), size_t(kThreads * kEach));
}

class CXMessagePostTaskTest : public ::testing::Test {
protected:
    void SetUp() override { CXMainTickForTesting::EnsureStarted(); }
    // The task is process-wide, so it is destroyed after each test; otherwise entries left in its
    // queue would reach the next one.
    void TearDown() override { CXMessagePostTask::KillSingleton(); }
};

TEST_F(CXMessagePostTaskTest, EachTickDeliversWhatWasQueuedWhenItBegan)
{
    CXMessagePost* queue = CXMessagePostTask::Get();
    EXPECT_EQ(queue, CXMessagePostTask::Get());
    Receiver r;
    int reposts = 0;
    r.handler = [&](const CXMessage& m) -> CXResultCode {
        // The counter is raised only for "three", so the repost happens once. It is due at once,
        // yet the tick began with three entries and has used up its three deliveries, so
        // "next-page" waits for the second tick.
        if (m.GetMessage() == "three" && reposts++ == 0)
            queue->PostMessage(&r, Make("next-page", &r), {}, Now());
        return CXResultCode::OK;
    };
    queue->PostMessage(&r, Make("one", &r), {}, Now());
    queue->PostMessage(&r, Make("two", &r), {}, Now());
    queue->PostMessage(&r, Make("three", &r), {}, Now());
    EXPECT_TRUE(r.received.empty()) << "posting never delivers at once";
    CXMainTickForTesting::Tick();
    EXPECT_EQ(r.received, (std::vector<std::string>{"one", "two", "three"}));
    CXMainTickForTesting::Tick();
    EXPECT_EQ(r.received.back(), "next-page");
    EXPECT_EQ(r.received.size(), 4u);
}

TEST_F(CXMessagePostTaskTest, AMessageNotYetDueLeavesRoomForOnePostedDuringTheTick)
{
    CXMessagePost* queue = CXMessagePostTask::Get();
    Receiver r;
    r.handler = [&](const CXMessage& m) -> CXResultCode {
        if (m.GetMessage() == "now")
            queue->PostMessage(&r, Make("posted-in-tick", &r), {}, Now());
        return CXResultCode::OK;
    };
    queue->PostMessage(&r, Make("now", &r), {}, Now());
    // This entry counts towards the tick's bound of two but is not due. The second Update of the
    // tick therefore takes "posted-in-tick" instead: the bound limits how many messages are
    // delivered, not which ones.
    queue->PostMessage(&r, Make("future", &r), {}, Now() + 60000);
    CXMainTickForTesting::Tick();
    EXPECT_EQ(r.received, (std::vector<std::string>{"now", "posted-in-tick"}));
    queue->CancelMessages(&r);
}

TEST_F(CXMessagePostTaskTest, KillSingletonLeavesTheMainHostAndDropsTheQueue)
{
    CXMessagePost* queue = CXMessagePostTask::Get();
    // A cross-cast between two bases of CXMessagePostTask; it works at run time because
    // CXMessagePost has a virtual destructor.
    auto* task = dynamic_cast<CXTask*>(queue);
    ASSERT_NE(task, nullptr);
    EXPECT_STREQ(task->GetTaskName(), "CXMessagePostTask");
    EXPECT_TRUE(CXTaskHost::GetCurrentThreadTaskHost()->ContainsTask(task));
    Receiver r;
    int destroyed = 0;
    // Never ticked, so the count of one after KillSingleton comes from the queue's destructor, and
    // the later tick finds nothing to deliver.
    queue->PostMessage(&r, new CountedMessage("pending", &r, &destroyed), {}, Now());
    CXMessagePostTask::KillSingleton();
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(CXTaskHost::GetCurrentThreadTaskHost()->ContainsTask(task));
    CXMainTickForTesting::Tick();
    EXPECT_TRUE(r.received.empty());
    // A Get() afterwards makes a new task.
    EXPECT_NE(CXMessagePostTask::Get(), nullptr);
}

} // namespace
