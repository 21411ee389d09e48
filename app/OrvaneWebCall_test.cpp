#include "app/OrvaneWebCall.h"

#include "app/OrvaneWebPageTestFixture.h"
#include "app/OrvaneWebService.h"
#include "foundation/CXDebugCapture.h"

#include <random>

namespace {

// The web calls' fixture: the online pages' services, and a plain owner for the calls.
class OrvaneWebCallTest : public OrvaneWebPageTest {
protected:
    // Waits (without ticking: the work needs no main thread) until no work runs.
    static bool NoWorkWithin(std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (OrvaneWebCall::GetRunningWorkCountForTesting() != 0) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // A work that fetches the address and records what it answered; its hand-back records that it ran.
    OrvaneWebCall::Work Fetching(const std::string& address, std::function<void()> before = nullptr)
    {
        return [this, address, before](OrvaneWebCall::Control& control) -> OrvaneWebCall::HandBack {
            if (before)
                before();
            CXString body;
            const CXResultCode result = OrvaneWebService::Fetch(address.c_str(), body, control);
            m_result.store(result.GetCode());
            return [this] { m_handedBack = true; };
        };
    }

    CXMessageTarget m_owner;
    std::atomic<int> m_result{1};
    bool m_handedBack = false;
};

// Each way a page lets go of its call while the request waits on a server that says nothing: the
// request ends at once, not at the client's 45 s receive time-out, so the worker is free again (and
// quitting the program never waits on it).
struct LetGoRow {
    const char* name;
    std::function<void(std::unique_ptr<OrvaneWebCall>&, CXMessageTarget*)> letGo;
};

void PrintTo(const LetGoRow& row, std::ostream* out) { *out << row.name; }

class OrvaneWebCallLetGo : public OrvaneWebCallTest, public testing::WithParamInterface<LetGoRow> {
};

TEST_P(OrvaneWebCallLetGo, EndsAStalledRequestAtOnce)
{
    auto call = std::make_unique<OrvaneWebCall>();
    call->Start(&m_owner, Fetching("https://" + m_silent.GetHost() + "/streams/velmarstreamcheck.php?p=secret"));
    ASSERT_TRUE(TickUntil([this] { return m_silent.m_connected.load(); }));
    ASSERT_EQ(OrvaneWebCall::GetRunningWorkCountForTesting(), 1);

    CXDebugCapture capture;
    GetParam().letGo(call, &m_owner);
    // The silent service is never released: only the abort ends the request.
    EXPECT_TRUE(NoWorkWithin(std::chrono::seconds(5)));
    EXPECT_EQ(m_result.load(), static_cast<int>(CXResultCode::Cancelled));
    EXPECT_TRUE(TickUntil([this] { return m_silent.m_clientClosed.load(); }));
    TickFor(5);
    EXPECT_FALSE(m_handedBack);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, OrvaneWebCallLetGo,
    testing::Values(
        LetGoRow{"Cancel", [](std::unique_ptr<OrvaneWebCall>& call, CXMessageTarget*) { call->Cancel(); }},
        LetGoRow{"Destroyed", [](std::unique_ptr<OrvaneWebCall>& call, CXMessageTarget*) { call.reset(); }},
        LetGoRow{"StartedAgain",
                 [](std::unique_ptr<OrvaneWebCall>& call, CXMessageTarget* owner) {
                     call->Start(owner, [](OrvaneWebCall::Control&) { return OrvaneWebCall::HandBack(); });
                 }}),
    [](const testing::TestParamInfo<LetGoRow>& info) { return std::string(info.param.name); });

TEST_F(OrvaneWebCallTest, CancelBeforeTheRequestStartsKeepsItFromWaiting)
{
    std::atomic<bool> gate{false};
    OrvaneWebCall call;
    call.Start(&m_owner, Fetching("https://" + m_silent.GetHost() + "/streams/velmarstreamcheck.php", [&gate] {
                   while (!gate.load())
                       std::this_thread::sleep_for(std::chrono::milliseconds(1));
               }));
    // Cancelled before the work has an abort action to run: setting it runs it at once.
    call.Cancel();
    gate = true;
    CXDebugCapture capture;
    EXPECT_TRUE(NoWorkWithin(std::chrono::seconds(5)));
    EXPECT_EQ(m_result.load(), static_cast<int>(CXResultCode::Cancelled));
    EXPECT_FALSE(m_silent.m_connected.load());
    TickFor(5);
    EXPECT_FALSE(m_handedBack);
}

TEST_F(OrvaneWebCallTest, AnAnsweredRequestHandsBack)
{
    m_service.SetAnswer("/streams/velmarstreamcheck.php", 200, "good 1\n");
    OrvaneWebCall call;
    call.Start(&m_owner, Fetching("https://" + m_service.GetHost() + "/streams/velmarstreamcheck.php"));
    EXPECT_TRUE(call.IsRunning());
    ASSERT_TRUE(TickUntil([this] { return m_handedBack; }));
    EXPECT_EQ(m_result.load(), static_cast<int>(CXResultCode::OK));
    EXPECT_FALSE(call.IsRunning());
    // Nothing is left to abort: a later Cancel touches no context.
    call.Cancel();
}

// Cancels at any moment of requests that would succeed: the work ends, answered or cancelled, and
// the abort never reaches a context that has gone.
TEST_F(OrvaneWebCallTest, CancelRacesTheRequest)
{
    m_service.SetAnswer("/streams/velmarstreamcheck.php", 200, "good 1\n");
    std::mt19937 random(11);
    CXDebugCapture capture;
    for (int i = 0; i < 30; ++i) {
        m_result = 1;
        OrvaneWebCall call;
        call.Start(&m_owner, Fetching("https://" + m_service.GetHost() + "/streams/velmarstreamcheck.php"));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        call.Cancel();
        ASSERT_TRUE(NoWorkWithin(std::chrono::seconds(5))) << i;
        const int result = m_result.load();
        EXPECT_TRUE(result == static_cast<int>(CXResultCode::OK) || result == static_cast<int>(CXResultCode::Cancelled))
            << i << ": " << result;
    }
    TickFor(5);
    EXPECT_FALSE(m_handedBack);
}

} // namespace
