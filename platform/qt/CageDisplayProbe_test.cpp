#include "platform/qt/CageDisplayProbe.h"
#include "platform/qt/CageTestX11Server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <cstddef>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <utility>
#include <vector>
#include <unistd.h>

namespace {

// A fake X server on a display number of its own: a local one in the abstract namespace (where the X
// library looks first, and which leaves nothing on disk), or one on TCP loopback. It takes
// connections and then says nothing, answers the set-up with a refusal's first bytes, hangs up, or
// speaks X as a conduct says (CageTestServeX11: a live server, one that floods the connection with
// events every interval, one that trickles its set-up's reply).
class FakeDisplay {
public:
    enum Behaviour { kSilent, kAnswers, kHangsUp, kServes, kFloods, kTrickles, kReplies };

    // kReplies: reads each connection's set-up whole, keeps the authorization's data it brought, and
    // answers with reply.
    FakeDisplay(Behaviour behaviour, bool tcp, int interval = 0, std::string reply = std::string())
        : m_behaviour(behaviour), m_interval(interval), m_reply(std::move(reply))
    {
        if (tcp) {
            m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t size = sizeof(address);
            if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) == 0 && ntohs(address.sin_port) > 6000)
                m_name = "127.0.0.1:" + std::to_string(ntohs(address.sin_port) - 6000);
        } else {
            for (int number = 5311; number < 5400 && m_name.empty(); ++number) {
                if (m_listener >= 0)
                    close(m_listener);
                m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
                if (access(path.c_str(), F_OK) == 0)
                    continue; // a real display's socket, or one being made
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                memcpy(address.sun_path + 1, path.data(), path.size());
                if (bind(m_listener, reinterpret_cast<sockaddr*>(&address),
                         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size())) == 0)
                    m_name = ":" + std::to_string(number);
            }
        }
        if (m_name.empty() || listen(m_listener, 8) != 0) {
            m_name.clear();
            return;
        }
        if (behaviour != kSilent)
            m_server = std::thread([this] { Serve(); });
    }
    ~FakeDisplay()
    {
        m_stop = true;
        if (m_server.joinable())
            m_server.join();
        if (m_listener >= 0)
            close(m_listener);
    }
    // The DISPLAY value that names it; empty when it could not be set up.
    const std::string& Name() const { return m_name; }
    // kReplies: the authorization's data each connection brought, in order.
    std::vector<std::string> Cookies() const
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return m_cookies;
    }

private:
    void Serve()
    {
        while (!m_stop) {
            pollfd entry{m_listener, POLLIN, 0};
            if (poll(&entry, 1, 50) <= 0)
                continue;
            const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            if (m_behaviour == kServes || m_behaviour == kFloods || m_behaviour == kTrickles) {
                const CageTestX11Conduct::Kind kind = m_behaviour == kServes   ? CageTestX11Conduct::kServes
                                                      : m_behaviour == kFloods ? CageTestX11Conduct::kFloods
                                                                               : CageTestX11Conduct::kTrickles;
                CageTestServeX11(connection, {kind, m_interval}, m_stop);
            }
            if (m_behaviour == kReplies) {
                unsigned char setup[12];
                std::string name, data;
                if (CageTestX11::ReadExactly(connection, reinterpret_cast<char*>(setup), sizeof(setup), m_stop)) {
                    name.resize((static_cast<size_t>(setup[6] | setup[7] << 8) + 3) / 4 * 4);
                    data.resize((static_cast<size_t>(setup[8] | setup[9] << 8) + 3) / 4 * 4);
                    if (CageTestX11::ReadExactly(connection, name.data(), name.size(), m_stop) &&
                        CageTestX11::ReadExactly(connection, data.data(), data.size(), m_stop)) {
                        const std::lock_guard<std::mutex> guard(m_mutex);
                        m_cookies.push_back(data.substr(0, static_cast<size_t>(setup[8] | setup[9] << 8)));
                        (void)!write(connection, m_reply.data(), m_reply.size());
                    }
                }
            }
            if (m_behaviour == kAnswers) {
                char setup[12];
                size_t got = 0;
                while (got < sizeof(setup)) {
                    const ssize_t n = read(connection, setup + got, sizeof(setup) - got);
                    if (n <= 0)
                        break;
                    got += static_cast<size_t>(n);
                }
                // "Failed", no reason, protocol 11.0: what a server that wants credentials says.
                const unsigned char failed[8] = {0, 0, 11, 0, 0, 0, 0, 0};
                (void)!write(connection, failed, sizeof(failed));
            }
            close(connection);
        }
    }

    Behaviour m_behaviour;
    int m_interval;
    std::string m_reply;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_cookies;
    int m_listener = -1;
    std::string m_name;
    std::atomic<bool> m_stop{false};
    std::thread m_server;
};

using Answer = CageDisplayProbe::Answer;

// A display that takes the connection and never answers is told from one that answers (even with a
// refusal), from one that takes the connection and closes it, and from one that is not there, locally and over TCP, in each form of
// the name the X library takes. One that keeps bytes coming without ever answering whole (events
// flooding in after its set-up's reply, with no reply to a request; the set-up's reply a byte a
// millisecond) has not answered either; a live one that sends events beside its replies has.
TEST(CageDisplayProbe, ASilentDisplayIsToldFromOneThatAnswersAndOneThatIsNotThere)
{
    const struct {
        const char* name;
        FakeDisplay::Behaviour behaviour;
        bool tcp;
        const char* prefix; // put before the fake display's name
        const char* suffix;
        Answer answer;
        int interval = 0; // kFloods: milliseconds between two events
    } rows[] = {
        {"LocalSilent", FakeDisplay::kSilent, false, "", "", Answer::kSilent},
        {"LocalSilentScreen", FakeDisplay::kSilent, false, "", ".0", Answer::kSilent},
        {"UnixHostSilent", FakeDisplay::kSilent, false, "unix", "", Answer::kSilent},
        {"UnixProtocolSilent", FakeDisplay::kSilent, false, "unix/", "", Answer::kSilent},
        {"LocalAnswers", FakeDisplay::kAnswers, false, "", "", Answer::kAnswered},
        {"LocalHangsUp", FakeDisplay::kHangsUp, false, "", "", Answer::kHungUp},
        {"TcpHangsUp", FakeDisplay::kHangsUp, true, "", "", Answer::kHungUp},
        {"TcpSilent", FakeDisplay::kSilent, true, "", "", Answer::kSilent},
        {"TcpProtocolSilent", FakeDisplay::kSilent, true, "tcp/", ".0", Answer::kSilent},
        {"TcpAnswers", FakeDisplay::kAnswers, true, "", "", Answer::kAnswered},
        {"OtherProtocol", FakeDisplay::kSilent, true, "decnet/", "", Answer::kUnreachable},
        {"LocalServes", FakeDisplay::kServes, false, "", "", Answer::kAnswered},
        {"TcpServes", FakeDisplay::kServes, true, "", "", Answer::kAnswered},
        {"LocalFloodsEvery1ms", FakeDisplay::kFloods, false, "", "", Answer::kSilent, 1},
        {"LocalFloodsEvery10ms", FakeDisplay::kFloods, false, "", "", Answer::kSilent, 10},
        {"LocalFloodsEvery50ms", FakeDisplay::kFloods, false, "", "", Answer::kSilent, 50},
        {"TcpFloodsEvery1ms", FakeDisplay::kFloods, true, "", "", Answer::kSilent, 1},
        {"LocalTricklesItsSetUp", FakeDisplay::kTrickles, false, "", "", Answer::kSilent},
    };
    for (const auto& row : rows) {
        const FakeDisplay display(row.behaviour, row.tcp, row.interval);
        ASSERT_FALSE(display.Name().empty()) << row.name;
        const std::string name = row.prefix + display.Name() + row.suffix;
        // A display that answers does so at once, however loaded the machine: it is given long.
        const int deadline = row.answer == Answer::kSilent ? 300 : 10000;
        // One that hangs up does so at once too: a probe that took it for silent would wait the whole
        // deadline first.
        EXPECT_EQ(CageDisplayProbe::ProbeX11(name.c_str(), deadline), row.answer) << row.name << ": " << name;
    }
}

TEST(CageDisplayProbe, ADisplayThatIsNotThereOrNoDisplayNameIsUnreachable)
{
    // A number no fake display took: nothing listens on its socket (abstract or not) or its TCP port.
    std::string unused;
    {
        const FakeDisplay gone(FakeDisplay::kSilent, false);
        ASSERT_FALSE(gone.Name().empty());
        unused = gone.Name();
    }
    for (const std::string& name : {unused, std::string("nonsense"), std::string(":"), std::string(":x"),
                                    std::string(":1.y"), std::string()})
        EXPECT_EQ(CageDisplayProbe::ProbeX11(name.c_str(), 300), Answer::kUnreachable) << name;
    EXPECT_EQ(CageDisplayProbe::ProbeX11(nullptr, 300), Answer::kUnreachable);
}

// An X authority file's entry: family, address, display number, the authorization's name and data.
std::string AuthorityEntry(unsigned family, const std::string& address, const std::string& number, const std::string& name,
                           const std::string& data)
{
    const auto counted = [](const std::string& text) {
        return std::string(1, static_cast<char>(text.size() >> 8)) + static_cast<char>(text.size() & 0xff) + text;
    };
    return std::string(1, static_cast<char>(family >> 8)) + static_cast<char>(family & 0xff) + counted(address) +
           counted(number) + counted(name) + counted(data);
}

// A server's refusal of the connection set-up: Failed (0), its reason counted in its second byte, or
// Authenticate (2), its reason filling the rest; padded to four bytes.
std::string Refusal(unsigned char status, const std::string& reason)
{
    const std::string padded = reason + std::string((4 - reason.size() % 4) % 4, '\0');
    return std::string{static_cast<char>(status), static_cast<char>(status == 0 ? reason.size() : 0), 11, 0, 0, 0,
                       static_cast<char>(padded.size() / 4), 0} +
           padded;
}

// The probe brings the authorization the X library brings on the same connection (the authority file's
// MIT-MAGIC-COOKIE-1 for the display and the host, locally and over loopback TCP; none when the file
// names none for it), so that a server's refusal of it is the refusal the toolkit will meet: it is
// handed back with the server's reason, made fit for a terminal. Where the file's entry is of a kind
// the probe does not bring, a refusal proves nothing and none is handed back.
TEST(CageDisplayProbe, ARefusalOfTheProgramsAuthorizationIsHandedBackWithItsReason)
{
    char pattern[] = "/tmp/cagedisplayprobe_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string authority = std::string(pattern) + "/Xauthority";
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
    const char* saved = getenv("XAUTHORITY");
    const std::string savedValue = saved ? saved : "";
    constexpr unsigned kWild = 0xffff, kLocal = 256;
    const std::string mit = "MIT-MAGIC-COOKIE-1";
    const struct {
        const char* name;
        bool tcp;
        std::string reply;
        unsigned family; // of the file's one entry; "" as the display number: the fake display's own
        const char* number;
        std::string kind;
        bool refused;
        std::string reason;
        std::string brought; // the cookie the server got
    } rows[] = {
        {"FailedLocally", false, Refusal(0, "Invalid MIT-MAGIC-COOKIE-1 key\n"), kWild, nullptr, mit, true,
         "Invalid MIT-MAGIC-COOKIE-1 key", "the cookie"},
        {"FailedOverTcp", true, Refusal(0, "Invalid MIT-MAGIC-COOKIE-1 key"), kWild, nullptr, mit, true,
         "Invalid MIT-MAGIC-COOKIE-1 key", "the cookie"},
        {"AuthenticateAsked", false, Refusal(2, "Authorization required"), kWild, nullptr, mit, true, "Authorization required",
         "the cookie"},
        {"FailedWithoutAReason", false, Refusal(0, ""), kWild, nullptr, mit, true, "", "the cookie"},
        {"AReasonWithATerminalsControls", false, Refusal(0, "bad\x1b]0;title\x07\rkey\n"), kWild, nullptr, mit, true,
         "bad ]0;title  key", "the cookie"},
        {"TheHostsOwnEntryForTheDisplay", false, Refusal(0, "no"), kLocal, nullptr, mit, true, "no", "the cookie"},
        {"AnEntryForAnotherDisplayBringsNone", false, Refusal(0, "No protocol specified"), kWild, "99999", mit, true,
         "No protocol specified", ""},
        {"AnEntryOfAnotherKindProvesNothing", false, Refusal(0, "no"), kWild, nullptr, "XDM-AUTHORIZATION-1", false, "", ""},
    };
    for (const auto& row : rows) {
        const FakeDisplay display(FakeDisplay::kReplies, row.tcp, 0, row.reply);
        ASSERT_FALSE(display.Name().empty()) << row.name;
        const std::string number = row.number ? row.number : display.Name().substr(display.Name().rfind(':') + 1);
        const std::string file = AuthorityEntry(row.family, row.family == kLocal ? std::string(host) : std::string(), number,
                                                row.kind, "the cookie");
        FILE* out = fopen(authority.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(fwrite(file.data(), 1, file.size(), out), file.size());
        ASSERT_EQ(fclose(out), 0);
        setenv("XAUTHORITY", authority.c_str(), 1);
        CageDisplayProbe::Refusal refusal;
        EXPECT_EQ(CageDisplayProbe::ProbeX11(display.Name().c_str(), 10000, &refusal), Answer::kAnswered) << row.name;
        EXPECT_EQ(refusal.refused, row.refused) << row.name;
        EXPECT_EQ(refusal.reason, row.reason) << row.name;
        EXPECT_EQ(display.Cookies(), std::vector<std::string>{row.brought}) << row.name;
    }
    if (saved)
        setenv("XAUTHORITY", savedValue.c_str(), 1);
    else
        unsetenv("XAUTHORITY");
    (void)unlink(authority.c_str());
    (void)rmdir(pattern);
}

// The deadline covers the look-up of the display's host: a name server that never answers holds the
// probe no longer than a display that never answers. The stand-in resolver answers only once the probe
// has given its answer (or after 10 s, when a probe that waited for it gets a failed look-up).
TEST(CageDisplayProbe, AHostWhoseNameIsNeverLookedUpIsSilentByTheDeadline)
{
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        bool asked = false;
    };
    auto gate = std::make_shared<Gate>();
    CageDisplayProbe::SetResolverForTesting([gate](const char*, const char*, const addrinfo*, addrinfo**) {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->asked = true;
        gate->changed.notify_all();
        // Not for ever, so that a probe that waits for the look-up fails rather than hangs.
        gate->changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate->open; });
        return EAI_AGAIN;
    });
    const Answer answer = CageDisplayProbe::ProbeX11("display.invalid:0", 300);
    bool askedBeforeTheAnswer = false;
    {
        const std::lock_guard<std::mutex> guard(gate->mutex);
        askedBeforeTheAnswer = gate->asked;
        gate->open = true;
    }
    gate->changed.notify_all();
    CageDisplayProbe::SetResolverForTesting(nullptr);
    EXPECT_TRUE(askedBeforeTheAnswer);
    EXPECT_EQ(answer, Answer::kSilent);
}

} // namespace
