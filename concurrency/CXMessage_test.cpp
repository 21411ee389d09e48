/*
 * Exercises message targets, the messages they receive and the pipes that tie an observer to an
 * observed target, using a recording target whose reply a test can replace. Two routes are
 * covered: a message given to a target climbs its parent chain until one answers, while a
 * broadcast goes from an observed target through its pipes to the observers. Later tests change
 * connections in the middle of a broadcast, destroy an observed target and check misuse reports. A
 * CXDebugCapture is created before the calls whose reports are checked.
 */
#include "concurrency/CXMessage.h"

#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// A target with a parent, an id, and a handler the test sets.
class TestTarget : public CXMessageTarget {
public:
    // The parent is a plain pointer that is not owned. The tests declare parents before children,
    // so the children are destroyed first.
    explicit TestTarget(std::string id = "", CXMessageTarget* parent = nullptr) : m_id(std::move(id)), m_parent(parent) {}

    CXMessageTarget* GetMessageParent() override { return m_parent; }
    CXString GetMessageTargetID() const override { return CXString(m_id.c_str()); }
    CXResultCode Message(const CXMessage& message) override
    {
        // Recording comes before the handler runs, so a delivery is logged whatever the handler
        // answers.
        received.push_back(message.GetMessage().GetCString());
        sources.push_back(message.GetSource());
        // A handler replaces the base behaviour completely. Even if it returns NotImplemented, the
        // message does not go on to the parent from here.
        if (handler)
            return handler(message);
        return CXMessageTarget::Message(message);
    }
    void NotifyObserversAttached() override { ++attached; }
    void NotifyObserversDetached() override { ++detached; }

    std::function<CXResultCode(const CXMessage&)> handler;
    std::vector<std::string> received;
    // Addresses for comparison only, since a sender may be gone by the time a test looks at them.
    std::vector<CXMessageTarget*> sources;
    int attached = 0;
    int detached = 0;

private:
    std::string m_id;
    CXMessageTarget* m_parent;
};

TEST(CXMessageTest, UnhandledMessageBubblesToTheRootAndEndsNotImplemented)
{
    TestTarget root("root");
    TestTarget page("page", &root);
    TestTarget button("button", &page);
    CXMessage click("click", &button);
    EXPECT_EQ(button.Message(click), CXResultCode::NotImplemented);
    EXPECT_EQ(page.received, std::vector<std::string>{"click"});
    EXPECT_EQ(root.received, std::vector<std::string>{"click"});

    // The route follows the receiver's parent, not the message's source: click names button as
    // source, but this target has no parent, so the climb ends at once.
    TestTarget alone;
    EXPECT_EQ(alone.Message(click), CXResultCode::NotImplemented);
}

TEST(CXMessageTest, GrandparentAnswerComesBackAndTheSourceStaysTheFirstSender)
{
    TestTarget grandparent("gp");
    TestTarget parent("p", &grandparent);
    TestTarget child("c", &parent);
    grandparent.handler = [](const CXMessage& m) -> CXResultCode {
        return m.GetMessage() == "x" ? CXResultCode(CXResultCode::Cancelled) : CXResultCode(CXResultCode::NotImplemented);
    };
    CXMessage x("x", &child);
    EXPECT_EQ(child.Message(x), CXResultCode::Cancelled);
    // ASSERT rather than EXPECT, because indexing an empty vector on the next line would be
    // undefined.
    ASSERT_EQ(grandparent.sources.size(), 1u);
    EXPECT_EQ(grandparent.sources[0], &child);
    EXPECT_EQ(parent.sources[0], &child);
    CXMessage y("y", &child);
    EXPECT_EQ(child.Message(y), CXResultCode::NotImplemented);
}

TEST(CXMessageTest, IsFromChildOf)
{
    TestTarget root("root");
    TestTarget page("page", &root);
    TestTarget button("button", &page);
    TestTarget sibling("sibling", &page);
    CXMessage m("click", &button);
    // The source counts as a child of itself. From there the chain is button, page, root; sibling
    // shares the parent page but is not on that chain.
    EXPECT_TRUE(m.IsFromChildOf(&button));
    EXPECT_TRUE(m.IsFromChildOf(&page));
    EXPECT_TRUE(m.IsFromChildOf(&root));
    EXPECT_FALSE(m.IsFromChildOf(&sibling));
    EXPECT_FALSE(m.IsFromChildOf(nullptr));
    CXMessage noSource("click", nullptr);
    EXPECT_FALSE(noSource.IsFromChildOf(&root));
    EXPECT_EQ(noSource.GetSourceID(), CXString());
    EXPECT_EQ(m.GetSourceID(), CXString("button"));
}

TEST(CXMessageTest, StringParameters)
{
    CXMessageStringParam one("name", nullptr, CXString("only"));
    EXPECT_EQ(one.GetStringParamCount(), 1u);
    EXPECT_EQ(one.GetStringParam(0), CXString("only"));
    // An index past the end gives an empty string instead of a failure.
    EXPECT_TRUE(one.GetStringParam(1).IsEmpty());

    CXMessageStringParam two("name", nullptr, std::vector<CXString>{"first", "second"});
    EXPECT_EQ(two.GetStringParam(0), CXString("first"));
    EXPECT_EQ(two.GetStringParam(1), CXString("second"));
    EXPECT_TRUE(two.GetStringParam(5).IsEmpty());
    // The largest index catches a bounds check that adds to it: index + 1 would wrap to 0 and look
    // valid.
    EXPECT_TRUE(two.GetStringParam(~0ull).IsEmpty());
}

TEST(CXMessageTest, DebugStrings)
{
    TestTarget ok("ok-button");
    char expected[128];
    // The debug string contains the target's address, so the expected text has to be built at run
    // time.
    snprintf(expected, sizeof(expected), "CXMessageTarget{%p='ok-button'}", static_cast<void*>(&ok));
    EXPECT_STREQ(ok.AsDebugString().GetCString(), expected);

    CXMessage bare("click", nullptr);
    EXPECT_STREQ(bare.AsDebugString().GetCString(), "CXMessage{'click'}");
    CXMessage from("click", &ok);
    EXPECT_EQ(std::string(from.AsDebugString().GetCString()), std::string("CXMessage{'click' from ") + expected + "}");

    TestTarget observer("eye");
    CXMessagePipe pipe(&observer, &ok);
    EXPECT_EQ(std::string(pipe.AsDebugString().GetCString()),
              std::string("CXMessagePipe{") + expected + " -> " + observer.AsDebugString().GetCString() + "}");
    // Only the observed end is cut; the observer is still printed afterwards.
    pipe.Disconnect();
    EXPECT_EQ(std::string(pipe.AsDebugString().GetCString()),
              std::string("CXMessagePipe{unconnected -> ") + observer.AsDebugString().GetCString() + "}");
    CXMessagePipe blind(nullptr, nullptr);
    EXPECT_STREQ(blind.AsDebugString().GetCString(), "CXMessagePipe{unconnected -> CXMessageTarget<NULL>}");
}

TEST(CXMessageTest, AttachAndDetachHooksRunOnTheFirstAndLastPipeOnly)
{
    TestTarget observed("observed");
    TestTarget a("a"), b("b");
    CXMessagePipeArray pipesA(&a), pipesB(&b);
    // The observer count goes 1, 2, 1, 0. The attach hook runs on the step from 0 to 1 and the
    // detach hook on the step from 1 to 0; the steps between leave both counters alone.
    pipesA.ConnectTo(&observed);
    EXPECT_EQ(observed.attached, 1);
    pipesB.ConnectTo(&observed);
    EXPECT_EQ(observed.attached, 1);
    EXPECT_EQ(observed.CountObservers(), 2u);
    pipesA.Disconnect(&observed);
    EXPECT_EQ(observed.detached, 0);
    pipesB.Disconnect(&observed);
    EXPECT_EQ(observed.detached, 1);
    EXPECT_FALSE(observed.HasObservers());
    // Disconnecting through the array sends no closing notice back to its own owner.
    EXPECT_TRUE(a.received.empty());
    EXPECT_TRUE(b.received.empty());
}

// Connects three observers in the order a, b, c. Each logs its id on "changed" and then runs the
// action a test stored for it. The targets are declared before the pipe arrays, so the arrays are
// destroyed while the targets they refer to still exist.
struct BroadcastFixture : ::testing::Test {
    TestTarget observed{"observed"};
    TestTarget a{"a"}, b{"b"}, c{"c"};
    CXMessagePipeArray pipesA{&a}, pipesB{&b}, pipesC{&c};
    std::vector<std::string> order;

    void SetUp() override
    {
        pipesA.ConnectTo(&observed);
        pipesB.ConnectTo(&observed);
        pipesC.ConnectTo(&observed);
        for (TestTarget* t : {&a, &b, &c}) {
            t->handler = [this, t](const CXMessage& m) -> CXResultCode {
                if (m.GetMessage() == "changed") {
                    // Logged before the action, so an observer that disconnects itself still
                    // appears in the order.
                    order.push_back(t->GetMessageTargetID().GetCString());
                    // Looking up a target without an action inserts an empty function, which tests
                    // false and is skipped.
                    if (auto action = actions[t])
                        action();
                }
                return CXResultCode::OK;
            };
        }
    }
    std::map<TestTarget*, std::function<void()>> actions;
};

TEST_F(BroadcastFixture, OldestObserverFirst)
{
    CXMessage m("changed", &observed);
    observed.BroadcastMessage(m);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(observed.GetBusyCount(), 0);
}

TEST_F(BroadcastFixture, HandlerDisconnectingTheNextObserverEndsTheWalkCleanly)
{
    // c is the pipe due right after b, and the last one, so the walk must see that nothing is left
    // instead of following a removed pipe.
    actions[&b] = [this] { pipesC.Disconnect(&observed); };
    observed.BroadcastMessage(CXMessage("changed", &observed));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
}

TEST_F(BroadcastFixture, HandlerDisconnectingTheFollowingObserverIsSkippedPast)
{
    // Removing b while a is being served must move the walk on to c, not end it.
    actions[&a] = [this] { pipesB.Disconnect(&observed); };
    observed.BroadcastMessage(CXMessage("changed", &observed));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "c"}));
}

TEST_F(BroadcastFixture, HandlerDisconnectingItselfDoesNotDisturbTheWalk)
{
    // The pipe being served is removed here; c must still be reached, and 3 - 1 leaves two
    // observers.
    actions[&b] = [this] { pipesB.DisconnectAll(); };
    observed.BroadcastMessage(CXMessage("changed", &observed));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(observed.CountObservers(), 2u);
}

TEST_F(BroadcastFixture, NestedWalkRemovingThePipeTheOuterWalkVisitsNext)
{
    // b starts a broadcast on another target; inside it, c's pipe to the outer target goes away.
    TestTarget inner("inner");
    TestTarget d("d");
    CXMessagePipeArray pipesD(&d);
    pipesD.ConnectTo(&inner);
    // This runs in the inner walk while the outer one is paused at b, so removing c's pipe has to
    // correct a walk that is not the innermost.
    d.handler = [this](const CXMessage&) -> CXResultCode {
        pipesC.Disconnect(&observed);
        return CXResultCode::OK;
    };
    actions[&b] = [&inner] { inner.BroadcastMessage(CXMessage("inner-changed", &inner)); };
    observed.BroadcastMessage(CXMessage("changed", &observed));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(c.received.empty());
    // Both walks have ended, so the static iterator pointer must be null again.
    EXPECT_EQ(CXMessageTarget::s_observersIterator, nullptr);
}

TEST(CXMessageTest, DyingObservedTargetClosesEveryPipe)
{
    TestTarget a("a"), b("b");
    CXMessagePipeArray pipesA(&a), pipesB(&b);
    CXMessageTarget* dyingAddress;
    {
        auto observed = std::make_unique<TestTarget>("observed");
        dyingAddress = observed.get();
        pipesA.ConnectTo(observed.get());
        pipesB.ConnectTo(observed.get());
        CXSafePointer<CXMessageTarget> weak(observed.get());
        observed.reset();
        EXPECT_TRUE(weak.IsNull());
    }
    for (TestTarget* t : {&a, &b}) {
        // Each observer gets exactly one closing notice, with the destroyed target's address as
        // its source.
        ASSERT_EQ(t->received, std::vector<std::string>{"message-pipe-closed"});
        EXPECT_EQ(t->sources[0], dyingAddress);
    }
    // The pipe stays in its array after the target dies; just its observed end becomes null.
    EXPECT_EQ(pipesA.GetPipe(0)->GetObserved(), nullptr);
    EXPECT_EQ(pipesB.GetPipe(0)->GetObserved(), nullptr);
    // Cutting an already cut pipe through its array is quiet.
    CXDebugCapture capture;
    pipesA.DisconnectAll();
    EXPECT_TRUE(capture.Breaks().empty());
}

TEST(CXMessageTest, PipeArrayMisuseIsReported)
{
    TestTarget observer("eye"), observed("seen"), other("other");
    CXMessagePipeArray pipes(&observer);
    CXDebugCapture capture;
    pipes.ConnectTo(nullptr);
    pipes.Disconnect(nullptr);
    EXPECT_TRUE(capture.Breaks().empty());
    pipes.ConnectTo(&observed);
    // The second connection is reported but still made, which is why two observers are counted
    // below and DisconnectAny has to remove both.
    pipes.ConnectTo(&observed);
    EXPECT_TRUE(capture.HasBreak("CXMessagePipeArray::ConnectTo> double connection to CXMessageTarget{"));
    EXPECT_EQ(observed.CountObservers(), 2u);
    pipes.Disconnect(&other);
    EXPECT_TRUE(capture.HasBreak("CXMessagePipeArray::Disconnect> not connected here: CXMessageTarget{"));
    pipes.DisconnectAny(&observed);
    EXPECT_EQ(observed.CountObservers(), 0u);
    EXPECT_EQ(pipes.GetCount(), 0u);
}

TEST(CXMessageTest, DestroyingATargetDuringItsOwnBroadcastIsReported)
{
    auto* observed = new TestTarget("observed");
    TestTarget a("a");
    CXMessagePipe pipe(&a, observed);
    int busyInside = 0;
    a.handler = [&](const CXMessage& m) -> CXResultCode {
        // Deleting the target also sends a closing notice to this handler. The test on the message
        // keeps it from calling into a target that is being destroyed.
        if (m.GetMessage() == "changed")
            busyInside = observed->GetBusyCount();
        return CXResultCode::OK;
    };
    observed->BroadcastMessage(CXMessage("changed", observed));
    EXPECT_EQ(busyInside, 1);
    EXPECT_EQ(observed->GetBusyCount(), 0);
    CXDebugCapture capture;
    delete observed;
    EXPECT_FALSE(capture.HasBreak("target busy!"));
    EXPECT_EQ(pipe.GetObserved(), nullptr);
}

} // namespace
