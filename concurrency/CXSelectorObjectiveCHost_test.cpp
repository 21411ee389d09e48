/*
 * Fires action objects at a recording target and checks which messages arrive, from which source
 * and on which thread. A static function takes the place of the user-interface layer and its
 * answer decides whether FireSelector still sends a plain message. That hook is one process-wide
 * pointer, so the fixture clears it around each test and a test that wants it installs it first.
 * The later tests follow the reference counts: who holds an object while it fires, and who holds
 * it after its host is gone.
 */
#include "concurrency/CXSelectorObjectiveCHost.h"

#include "concurrency/CXMainTickForTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// received, sources and threads grow together, so one index describes one message in all three.
class ActionTarget : public CXMessageTarget {
public:
    explicit ActionTarget(CXMessageTarget* parent = nullptr) : m_parent(parent) {}

    CXMessageTarget* GetMessageParent() override { return m_parent; }
    CXResultCode Message(const CXMessage& message) override
    {
        // Copied into a std::string because the message is a local of FireSelector and is gone by
        // the time a test reads the list.
        received.push_back(message.GetMessage().GetCString());
        sources.push_back(message.GetSource());
        threads.push_back(std::this_thread::get_id());
        // Runs after the recording, so a handler that destroys the host still leaves its entry
        // behind.
        if (handler)
            handler();
        return handled ? CXResultCode(CXResultCode::OK) : CXMessageTarget::Message(message);
    }

    std::function<void()> handler;
    bool handled = true;
    std::vector<std::string> received;
    std::vector<CXMessageTarget*> sources;
    std::vector<std::thread::id> threads;

private:
    CXMessageTarget* m_parent;
};

// Stands in for the user-interface layer's native-event delivery.
struct NativeDelivery {
    // The hook is a plain function pointer and carries no context, hence the static function and
    // static state.
    static bool Deliver(CXMessageTarget* target, const CXString& name)
    {
        ++calls;
        lastTarget = target;
        lastName = name.GetCString();
        return answer;
    }
    static inline int calls = 0;
    static inline bool answer = false;
    static inline CXMessageTarget* lastTarget = nullptr;
    static inline std::string lastName;
};

class CXSelectorObjectiveCTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CXMainTickForTesting::EnsureStarted();
        NativeDelivery::calls = 0;
        NativeDelivery::answer = false;
        NativeDelivery::lastTarget = nullptr;
        CXSelectorObjectiveC::SetNativeEventDelivery(nullptr);
    }
    void TearDown() override
    {
        CXSelectorObjectiveC::SetNativeEventDelivery(nullptr);
        CXMainTickForTesting::DropIdleHost();
    }
};

TEST_F(CXSelectorObjectiveCTest, LiveTargetGetsAPlainMessageFromItself)
{
    ActionTarget target;
    CXSelectorObjectiveCHost host;
    CXSelectorObjectiveC* click = host.AddSelector(&target, "click");
    (*click)();
    click->FireSelector();
    EXPECT_EQ((std::vector<std::string>{"click", "click"}), target.received);
    EXPECT_EQ(&target, target.sources[0]);
}

TEST_F(CXSelectorObjectiveCTest, DeadTargetGetsNothing)
{
    // With the hook installed, a count of 0 shows that FireSelector stops at the dead target
    // before it asks the layer.
    CXSelectorObjectiveC::SetNativeEventDelivery(&NativeDelivery::Deliver);
    CXSelectorObjectiveCHost host;
    auto target = std::make_unique<ActionTarget>();
    CXSelectorObjectiveC* click = host.AddSelector(target.get(), "click");
    target.reset();
    EXPECT_EQ(nullptr, click->GetMessageTarget());
    click->FireSelector();
    EXPECT_EQ(0, NativeDelivery::calls);
}

TEST_F(CXSelectorObjectiveCTest, UnhandledMessageBubbles)
{
    ActionTarget window;
    ActionTarget button(&window);
    button.handled = false;
    CXSelectorObjectiveCHost host;
    host.AddSelector(&button, "click")->FireSelector();
    EXPECT_EQ(std::vector<std::string>{"click"}, window.received);
    // The same message travels up to the parent, so its source is still the button.
    EXPECT_EQ(&button, window.sources[0]);
}

TEST_F(CXSelectorObjectiveCTest, NativeDeliveryOnTheMainThreadOnly)
{
    CXSelectorObjectiveC::SetNativeEventDelivery(&NativeDelivery::Deliver);
    ActionTarget target;
    CXSelectorObjectiveCHost host;
    CXSelectorObjectiveC* action = host.AddSelector(&target, "value-changed");

    // The layer delivers it: no plain message besides.
    NativeDelivery::answer = true;
    action->FireSelector();
    EXPECT_EQ(1, NativeDelivery::calls);
    EXPECT_EQ(&target, NativeDelivery::lastTarget);
    EXPECT_EQ("value-changed", NativeDelivery::lastName);
    EXPECT_TRUE(target.received.empty());

    // Not an element, or no current event: a plain message.
    NativeDelivery::answer = false;
    action->FireSelector();
    EXPECT_EQ(2, NativeDelivery::calls);
    ASSERT_EQ(1u, target.received.size());

    // Another thread: a plain message on that thread, and the layer is not asked.
    std::thread::id other;
    // The main thread waits in join while this one fires, so the target cannot die during delivery
    // and the lists are not touched from two threads at once.
    std::thread thread([&] {
        other = std::this_thread::get_id();
        action->FireSelector();
    });
    thread.join();
    EXPECT_EQ(2, NativeDelivery::calls);
    ASSERT_EQ(2u, target.received.size());
    EXPECT_EQ(other, target.threads[1]);
    EXPECT_EQ(&target, target.sources[1]);
}

TEST_F(CXSelectorObjectiveCTest, DelegateObjectHasNoTargetAndDoesNothing)
{
    CXSelectorObjectiveC::SetNativeEventDelivery(&NativeDelivery::Deliver);
    int calls = 0;
    // The maker's count is never handed to a host here, so the test itself must drop it at the
    // end.
    auto* alone = new CXSelectorObjectiveC([&] { ++calls; });
    alone->FireSelector();
    EXPECT_EQ(0, calls);
    EXPECT_EQ(0, NativeDelivery::calls);
    alone->RemoveReference();
}

TEST_F(CXSelectorObjectiveCTest, HandlerMayDestroyTheHost)
{
    ActionTarget target;
    auto host = std::make_unique<CXSelectorObjectiveCHost>();
    CXSelectorObjectiveC* close = host->AddSelector(&target, "close");
    // The count goes from 1 to 2 when FireSelector takes its own reference, back to 1 when the
    // host dies here, and to 0 as FireSelector returns. The close pointer must not be used after
    // that.
    target.handler = [&] { host.reset(); };
    close->FireSelector();
    EXPECT_EQ(nullptr, host.get());
    EXPECT_EQ(std::vector<std::string>{"close"}, target.received);
}

TEST_F(CXSelectorObjectiveCTest, HostReleasesEachObjectOnce)
{
    ActionTarget target;
    std::vector<CXSelectorObjectiveC*> kept;
    {
        CXSelectorObjectiveCHost host;
        for (const char* name : {"a", "b", "c"}) {
            CXSelectorObjectiveC* selector = host.AddSelector(&target, name);
            selector->AddReference(); // the native control's own count
            kept.push_back(selector);
        }
        EXPECT_EQ(3u, host.CountSelectors());
        // One count from new, kept by the host, and one from AddReference.
        EXPECT_EQ(2, kept[0]->GetReferenceCount());
    }
    for (CXSelectorObjectiveC* selector : kept) {
        // The host's destructor took 2 down to 1; the RemoveReference below gives up the last
        // count.
        EXPECT_EQ(1, selector->GetReferenceCount());
        selector->FireSelector();
        selector->RemoveReference();
    }
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), target.received);
}

} // namespace
