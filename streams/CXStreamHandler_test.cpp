/*
 * Drives the stream handler through its static functions, using pipes and one TCP connection as
 * the watched streams. A test registers a callback, which runs on the handler thread and records
 * what happened in a shared state object; the test thread blocks on that state's event and then
 * checks the record. The state outlives the callback, so a test can also see that the handler let
 * the callback go. The fixture kills the handler after each test, so the next one starts with a
 * new thread and no registrations.
 */
#include "streams/CXStreamHandler.h"

#include "concurrency/CXEvent.h"
#include "foundation/CXDebugCapture.h"
#include "streams/CXStreamPipe.h"
#include "streams/CXStreamTCP.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace {

// What a test callback did; shared, because the handler owns (and deletes) the callback object.
struct CallbackState {
    // Atomic, like the fields below, because the handler thread writes while the test thread
    // reads.
    std::atomic<int> calls{0};
    std::atomic<bool> destroyed{false};
    std::atomic<unsigned long> lastValue{0};
    std::atomic<bool> ranOnHandlerThread{false};
    CXEvent called;
};

class TestCallback : public CXCallbackBase {
public:
    TestCallback(std::shared_ptr<CallbackState> state, std::function<void(CXStream*)> action = {})
        : m_state(std::move(state)), m_action(std::move(action))
    {
    }
    ~TestCallback() override { m_state->destroyed = true; }

    // The event is set last, so a test woken by it finds the other fields filled in.
    int Exec(unsigned long value) override
    {
        m_state->ranOnHandlerThread = CXStreamHandler::IsInHandlerThread();
        m_state->lastValue = value;
        // Runs before the count and the event: when the waiting test wakes, a removal made here
        // has already taken effect. The removal does not destroy this object under its own feet,
        // because RunPass holds its own handle during the call.
        if (m_action)
            m_action(reinterpret_cast<CXStream*>(value));
        ++m_state->calls;
        m_state->called.SetEvent();
        return 0;
    }

private:
    std::shared_ptr<CallbackState> m_state;
    std::function<void(CXStream*)> m_action;
};

class CXStreamHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CXThread::CXIsInitialised())
            CXThread::CXInit();
    }
    // Runs before the fixture's pipes are destroyed, so the thread no longer polls them by then.
    // Streams local to a test body are gone before this point, so the test must unregister them
    // itself.
    void TearDown() override { CXStreamHandler::KillSingleton(); }

    // A pipe pair whose end b holds unread bytes, so that a data handler on b fires on every pass.
    void FillPipe()
    {
        ASSERT_TRUE(m_a.Open(&m_b).IsOK());
        ASSERT_EQ(m_a.Write("data", 4), 4u);
    }

    CXStreamPipe m_a;
    CXStreamPipe m_b;
};

} // namespace

TEST_F(CXStreamHandlerTest, DataCallbackRunsOnTheHandlerThread)
{
    FillPipe();
    auto state = std::make_shared<CallbackState>();
    CXStreamHandler::AddStreamHandler(&m_b, CXStreamHandler::kEventData, new TestCallback(state));
    // Registering does not wake the handler thread, so the first call may come only after its 100
    // ms sleep.
    state->called.WaitOnEvent();
    EXPECT_TRUE(state->ranOnHandlerThread.load());
    EXPECT_EQ(state->lastValue.load(), reinterpret_cast<unsigned long>(&m_b));
    EXPECT_FALSE(CXStreamHandler::IsInHandlerThread());
    EXPECT_STREQ(CXStreamHandler::GetSingleton()->GetName().GetCString(), "CXStreamHandler");

    // The request is handled between passes, when RunPass has dropped its copy of the handle;
    // removing the element therefore releases the last one before this call returns.
    CXStreamHandler::RemoveStreamHandler(&m_b);
    // The handler dropped its handle: the callback object is gone.
    EXPECT_TRUE(state->destroyed.load());
}

TEST_F(CXStreamHandlerTest, HandlerRemovedFromInsideItsOwnCallback)
{
    FillPipe();
    auto state = std::make_shared<CallbackState>();
    CXStreamHandler::AddStreamHandler(&m_b, CXStreamHandler::kEventData, new TestCallback(state, [](CXStream* stream) {
                                          // Returns at once: the handler does not wait for itself.
                                          CXStreamHandler::RemoveStreamHandler(stream);
                                      }));
    state->called.WaitOnEvent();
    // From this thread, removal waits for the handler's next turn; by then a further pass would
    // have called the callback again had it still been registered (the bytes are still unread).
    CXStreamHandler::RemoveStreamHandler(&m_b);
    // A second callback on the same stream shows that the unread bytes still fire, so a count of 1
    // for the first comes from its removal and not from an emptied pipe.
    auto probe = std::make_shared<CallbackState>();
    CXStreamHandler::AddStreamHandler(&m_b, CXStreamHandler::kEventData, new TestCallback(probe));
    probe->called.WaitOnEvent();
    CXStreamHandler::RemoveStreamHandler(&m_b);
    EXPECT_EQ(state->calls.load(), 1);
    EXPECT_TRUE(state->destroyed.load());
}

TEST_F(CXStreamHandlerTest, NoCallbackAfterRemoveReturns)
{
    FillPipe();
    auto state = std::make_shared<CallbackState>();
    CXStreamHandler::AddStreamHandler(&m_b, CXStreamHandler::kEventData, new TestCallback(state));
    state->called.WaitOnEvent();
    CXStreamHandler::RemoveStreamHandler(&m_b);
    // The callback fires on every pass until removed, so the count cannot be known beforehand;
    // only its standing still from here on is checked.
    int callsAtRemoval = state->calls.load();
    // A later pass over another stream proves the handler went on without the removed one.
    CXStreamPipe c;
    CXStreamPipe d;
    ASSERT_TRUE(c.Open(&d).IsOK());
    ASSERT_EQ(c.Write("x", 1), 1u);
    auto probe = std::make_shared<CallbackState>();
    CXStreamHandler::AddStreamHandler(&d, CXStreamHandler::kEventData, new TestCallback(probe));
    probe->called.WaitOnEvent();
    // Cleared so that the second wait needs a further call, and with it another pass.
    probe->called.ClearEvent();
    probe->called.WaitOnEvent();
    // Needed before c and d go out of scope, since the handler would otherwise go on polling d.
    CXStreamHandler::RemoveStreamHandler(&d);
    EXPECT_EQ(state->calls.load(), callsAtRemoval);
}

TEST_F(CXStreamHandlerTest, ClosedStreamCallback)
{
    // Closed before it is registered: the handler sees it closed from its first pass on.
    ASSERT_TRUE(m_a.Open(&m_b).IsOK());
    m_a.Close();
    auto state = std::make_shared<CallbackState>();
    // The callback unregisters its stream, as a closed one would be reported again on every pass;
    // this makes the count of exactly 1 below dependable.
    CXStreamHandler::AddStreamHandler(&m_b, CXStreamHandler::kEventClosed,
                                      new TestCallback(state, [](CXStream* stream) { CXStreamHandler::RemoveStreamHandler(stream); }));
    // An open stream with no data fires neither kind.
    CXStreamPipe c;
    CXStreamPipe d;
    ASSERT_TRUE(c.Open(&d).IsOK());
    // Shared by both callbacks on d, so a call of either kind would raise the count.
    auto quiet = std::make_shared<CallbackState>();
    CXStreamHandler::AddStreamHandler(&d, CXStreamHandler::kEventClosed, new TestCallback(quiet));
    CXStreamHandler::AddStreamHandler(&d, CXStreamHandler::kEventData, new TestCallback(quiet));
    state->called.WaitOnEvent();
    CXStreamHandler::RemoveStreamHandler(&d);
    EXPECT_EQ(state->calls.load(), 1);
    EXPECT_EQ(quiet->calls.load(), 0);
    EXPECT_TRUE(quiet->destroyed.load());
}

TEST_F(CXStreamHandlerTest, TCPStreamIsAskedWhetherItHasData)
{
    CXStreamTCP listener;
    ASSERT_EQ(listener.Listen(0, true), CXResultCode::OK);
    CXInetAddress local;
    // The client connects to whatever address the listener reports, so none is fixed in the test.
    ASSERT_EQ(listener.GetLocalAddress(local), CXResultCode::OK);
    CXStreamTCP client;
    ASSERT_EQ(client.Open(local, 10000), CXResultCode::OK);
    std::unique_ptr<CXStreamTCP> served(listener.AcceptNew());
    ASSERT_TRUE(served);
    auto state = std::make_shared<CallbackState>();
    // Registered before anything is sent, so the data arrives on a stream already being watched.
    CXStreamHandler::AddStreamHandler(served.get(), CXStreamHandler::kEventData,
                                      new TestCallback(state, [](CXStream* stream) { CXStreamHandler::RemoveStreamHandler(stream); }));
    EXPECT_EQ(client.Write("ping", 4), 4u);
    state->called.WaitOnEvent();
    EXPECT_EQ(state->calls.load(), 1);
    char buffer[4];
    // The handler only asks whether there is data and consumes none, so all 4 bytes are still
    // there to read.
    EXPECT_EQ(served->Read(buffer, 4), 4u);
}

TEST_F(CXStreamHandlerTest, BadParametersAreReported)
{
    CXDebugCapture capture;
    auto state = std::make_shared<CallbackState>();
    // Refused on the calling thread before any handler is made, so the callback's destruction can
    // be checked without waiting.
    CXStreamHandler::AddStreamHandler(nullptr, CXStreamHandler::kEventData, new TestCallback(state));
    EXPECT_TRUE(capture.HasBreak("CXStreamHandler::AddStreamHandler> bad stream param"));
    // Nobody took the callback: it is not leaked.
    EXPECT_TRUE(state->destroyed.load());
    CXStreamHandler::RemoveStreamHandler(nullptr);
    EXPECT_TRUE(capture.HasBreak("CXStreamHandler::RemoveStreamHandler> bad stream param"));
    // The stream is valid here because a null one is reported first; 7 is neither kEventData (0)
    // nor kEventClosed (1).
    CXStreamHandler::AddStreamHandler(&m_b, 7, nullptr);
    EXPECT_TRUE(capture.HasBreak("CXStreamHandler::AddStreamHandler> bad event param 7"));
}

TEST_F(CXStreamHandlerTest, KillDropsEverythingAndANewHandlerStarts)
{
    FillPipe();
    auto state = std::make_shared<CallbackState>();
    CXStreamHandler::AddStreamHandler(&m_b, CXStreamHandler::kEventData, new TestCallback(state));
    state->called.WaitOnEvent();
    // The registration is left in place on purpose: the handler's destructor empties the element
    // list, which releases the callback.
    CXStreamHandler::KillSingleton();
    EXPECT_TRUE(state->destroyed.load());

    auto again = std::make_shared<CallbackState>();
    // Makes a new handler with an empty list; the pipe still holds its 4 bytes, so the new
    // callback fires without another write.
    CXStreamHandler::AddStreamHandler(&m_b, CXStreamHandler::kEventData, new TestCallback(again));
    again->called.WaitOnEvent();
    CXStreamHandler::RemoveStreamHandler(&m_b);
}
