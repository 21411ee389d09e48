/*
 * Runs the TLS stream as a client against loopback servers in the same process, and once with the
 * same class on both ends, then checks byte counts, result codes, stream flags and debug output.
 * The fixture's trust store issues the server certificates, and a context has to load its verify
 * paths before a connection can succeed. Handlers and test bodies take turns through atomic step
 * counters, so what has or has not been sent is known at the moment of a check. The later tests
 * cover certificate and key files, the count of live contexts, and a thread that makes a context
 * while the process exits.
 */
#include "streams/CXStreamSSL.h"

#include "foundation/CXDebugCapture.h"
#include "streams/CXStreamTCP.h"
#include "streams/CXTestTrustStore.h"
#include "system/CXLocalisedString.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

CXInetAddress Loopback(unsigned short port) { return CXInetAddress("127.0.0.1", port); }

// One case of the certificate-name rule: a name from a certificate, the host asked for, and
// whether they must match.
struct NameRow {
    const char* name;
    // A std::string rather than a C string, since one row holds a NUL byte in the middle and its
    // length has to survive.
    std::string certificateName;
    const char* host;
    bool matches;
};

// The false rows mark the edges of the wildcard. "*.example.test" must not match
// "a.b.example.test", because the star would have to cover two labels, nor ".example.test", where
// it would cover none. In EmbeddedNul the length 23 is 12 bytes of "example.test", the NUL, and 10
// bytes of ".evil.test"; a comparison that stopped at the NUL would see the wanted host and
// wrongly match.
const NameRow kNameRows[] = {
    {"Exact", "example.test", "example.test", true},
    {"CertificateInCapitals", "Example.TEST", "example.test", true},
    {"HostInCapitals", "example.test", "EXAMPLE.test", true},
    {"WildcardOneLabel", "*.example.test", "a.example.test", true},
    {"WildcardIgnoresCase", "*.example.test", "A.Example.Test", true},
    {"WildcardNotTheDomainItself", "*.example.test", "example.test", false},
    {"WildcardNotTwoLabels", "*.example.test", "a.b.example.test", false},
    {"WildcardNotAnEmptyLabel", "*.example.test", ".example.test", false},
    {"BareWildcard", "*", "localhost", false},
    {"WildcardOverTopLevelDomain", "*.test", "a.test", false},
    {"WildcardOverTrailingDot", "*.test.", "a.test.", false},
    {"PartialWildcardPrefix", "f*.example.test", "foo.example.test", false},
    {"PartialWildcardSuffix", "*oo.example.test", "foo.example.test", false},
    {"WildcardNotLeftMost", "a.*.example.test", "a.b.example.test", false},
    {"DoubleWildcard", "*.*.example.test", "a.b.example.test", false},
    {"EmptyName", "", "example.test", false},
    {"EmbeddedNul", std::string("example.test\0.evil.test", 23), "example.test", false},
    {"Shorter", "example.tes", "example.test", false},
    {"Longer", "example.tests", "example.test", false},
    {"AddressText", "127.0.0.1", "127.0.0.1", true},
};

class CertificateName : public testing::TestWithParam<NameRow> {};

TEST_P(CertificateName, Match)
{
    const NameRow& row = GetParam();
    // The name goes in as pointer and size, so the bytes after an embedded NUL reach the
    // comparison.
    EXPECT_EQ(CXStreamSSL::CertificateNameMatchesHost(
                  CXStringArgument(row.certificateName.data(), row.certificateName.size()), CXStringArgument(row.host)),
              row.matches);
}

// A row prints as its name in test lists and failure reports, not as raw bytes.
void PrintTo(const NameRow& row, std::ostream* out) { *out << row.name; }

// The row's name becomes part of the test's name, so it has to be unique in the table and made of
// letters, digits or underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Table, CertificateName, testing::ValuesIn(kNameRows),
                         [](const testing::TestParamInfo<NameRow>& info) { return std::string(info.param.name); });

// An echo server: answers every piece it receives with the same bytes.
void Echo(CXTestConnection& connection)
{
    char buffer[4096];
    // Runs until a read yields 0 bytes or a write fails. Pieces need not line up with the client's
    // writes: a long message comes back in parts of at most 4096 bytes.
    for (;;) {
        size_t n = connection.ReadSome(buffer, sizeof(buffer));
        if (n == 0 || !connection.WriteAll(buffer, n))
            return;
    }
}

// Gives each test its own trust store, and one way to connect.
class CXStreamSSLTest : public testing::Test {
protected:
    // Being a member, it exists before a test body makes its context, so LoadDefaultVerifyPaths
    // finds the bundle of this store.
    CXTestTrustStore m_trust;

    // Opens a TLS stream over a new TCP connection to port with the given domain filter.
    bool Connect(CXSSLContext& context, CXStreamTCP& tcp, CXStreamSSL& tls, unsigned short port, const char* filter)
    {
        if (tcp.Open(Loopback(port), 10000) != CXResultCode::OK)
            return false;
        (void)tcp.SetReceiveTimeout(5000); // a hang becomes a failure
        // Must come before Open, which reads the filter. With no server name set, the filter is
        // also the host name sent in the handshake.
        tls.SetDomainFilter(filter);
        return tls.Open(&context, &tcp, CXStreamSSL::kEndpointClient);
    }
};

TEST_F(CXStreamSSLTest, VerifiedConnectionCarriesData)
{
    CXTestIdentity identity = m_trust.Issue("localhost.test", {"DNS:localhost.test"});
    CXTestLoopbackServer server(Echo, &identity);
    CXSSLContext context(0);
    ASSERT_EQ(context.LoadDefaultVerifyPaths(), CXResultCode::OK);
    // The order of these locals matters: the TLS stream is destroyed first, and its destructor
    // still sends pending bytes over the transport, which therefore has to outlive it. The other
    // tests declare them in the same order.
    CXStreamTCP tcp;
    CXStreamSSL tls;
    // The filter's capitals differ from the certificate's "localhost.test", so this succeeds only
    // if letters compare without case.
    ASSERT_TRUE(Connect(context, tcp, tls, server.GetPort(), "LocalHost.Test"));
    EXPECT_TRUE(tls.m_caps & CXStream::STATE_OPEN);
    // While attached, the transport runs with partial reads, so the pump can take whatever
    // ciphertext has come instead of waiting for a full piece of 16384 bytes. Detach takes the
    // flag away again, as the end of this test checks.
    EXPECT_TRUE(tcp.m_caps & CXStream::CAPS_PARTIAL_READ);
    // 100000 bytes pass the 65536 threshold, so part of the ciphertext leaves during Write and the
    // rest when Read begins; no Flush is needed. They also need at least seven TLS records of up
    // to 16384 bytes. As 16384 leaves a remainder of 4 when divided by 26, a lost or doubled full
    // record would shift the letters and show in the comparison.
    std::string message(100000, 'x');
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(tls.Write(message.data(), message.size()), message.size());
    std::string back(message.size(), 0);
    // Partial reads are off on the TLS stream itself, so one Read gathers the whole echo however
    // many pieces it comes in.
    EXPECT_EQ(tls.Read(back.data(), back.size()), back.size());
    EXPECT_EQ(back, message);
    EXPECT_EQ(tls.GetLastResult(), CXResultCode::OK);
    // The client said which host it wanted.
    ASSERT_EQ(server.GetServerNames().size(), 1u);
    // The name arrives as the filter was written, capitals included.
    EXPECT_EQ(server.GetServerNames()[0], "LocalHost.Test");
    tls.Detach();
    EXPECT_FALSE(tcp.m_caps & CXStream::CAPS_PARTIAL_READ);
}

TEST_F(CXStreamSSLTest, HostNameAndChainFailures)
{
    // Each row breaks one thing: the first three have a good chain and a wrong name, the last two
    // a right name and a chain that leads to no trusted authority.
    struct Row {
        const char* name;
        CXTestIdentity identity;
        const char* filter;
        // Text the debug output must contain. Both kinds of refusal end in AccessDenied, so this
        // tells a domain mismatch from a failed verification.
        const char* report;
    } rows[] = {
        {"WrongHost", m_trust.Issue("other.test", {"DNS:other.test"}), "localhost.test",
         "OpenSSL certificate does not match domain."},
        {"CommonNameIgnoredBesideDNSNames", m_trust.Issue("localhost.test", {"DNS:other.test"}), "localhost.test",
         "OpenSSL certificate does not match domain."},
        {"WildcardOverTwoLabels", m_trust.Issue("x", {"DNS:*.example.test"}), "a.b.example.test",
         "OpenSSL certificate does not match domain."},
        {"SelfSigned", CXTestIdentity::Make("localhost.test", {"DNS:localhost.test"}, nullptr, false), "localhost.test",
         "OpenSSL error:"},
        {"SignedByAnotherAuthority",
         [] {
             // This authority is not in the trust store. The certificate it signs carries the
             // right host name, so the refusal can come only from the chain.
             CXTestIdentity other = CXTestIdentity::Make("Other CA", {}, nullptr, true);
             return CXTestIdentity::Make("localhost.test", {"DNS:localhost.test"}, &other, false);
         }(),
         "localhost.test", "OpenSSL error:"},
    };
    CXSSLContext context(0);
    ASSERT_EQ(context.LoadDefaultVerifyPaths(), CXResultCode::OK);
    for (const Row& row : rows) {
        CXTestLoopbackServer server(Echo, &row.identity);
        CXStreamTCP tcp;
        CXStreamSSL tls;
        // Has to exist before Connect, since the report is printed during the handshake.
        CXDebugCapture capture;
        EXPECT_FALSE(Connect(context, tcp, tls, server.GetPort(), row.filter)) << row.name;
        EXPECT_EQ(tls.GetLastResult(), CXResultCode::AccessDenied) << row.name;
        EXPECT_TRUE(capture.HasPrint(row.report)) << row.name;
        // A refused connection closes its transport.
        EXPECT_FALSE(tcp.IsOpen()) << row.name;
        EXPECT_FALSE(tls.IsAttached()) << row.name;
    }
}

TEST_F(CXStreamSSLTest, AFailedHandshakeNamesItsCause)
{
    // Each refusal says what happened: a refused certificate only when TLS refused one.
    CXSSLContext context(0);
    ASSERT_EQ(context.LoadDefaultVerifyPaths(), CXResultCode::OK);
    {
        // A plain HTTP server answers the hello with its own error page.
        CXTestLoopbackServer plain([](CXTestConnection& connection) {
            // Takes the client's hello first, so that the reply is an answer to it, as with a real
            // HTTP server.
            char buffer[512];
            (void)connection.ReadSome(buffer, sizeof(buffer));
            // The client expects a TLS record here and gets the letters "HTTP". That must give
            // WrongFormat and not AccessDenied, because no certificate was ever judged.
            connection.Write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        });
        CXStreamTCP tcp;
        CXStreamSSL tls;
        EXPECT_FALSE(Connect(context, tcp, tls, plain.GetPort(), "localhost.test"));
        EXPECT_EQ(tls.GetLastResult(), CXResultCode::WrongFormat);
    }
    {
        // The handler returns at once, so the connection ends without a byte of reply to the
        // hello.
        CXTestLoopbackServer closing([](CXTestConnection&) {});
        CXStreamTCP tcp;
        CXStreamSSL tls;
        EXPECT_FALSE(Connect(context, tcp, tls, closing.GetPort(), "localhost.test"));
        EXPECT_EQ(tls.GetLastResult(), CXResultCode::Eof);
        // The detail is kept for certificates outside their dates; Eof says enough by itself.
        EXPECT_TRUE(tls.GetFailureDetail().IsEmpty());
    }
    // A certificate outside its dates names them. The words come from the texts of the user's
    // language, as every other cause's do: with German texts loaded the detail is German, and only its
    // dates stay as they are written.
    const std::vector<std::pair<CXString, CXString>> german = {
        {"$tls_certificate_not_yet_valid",
         "das Zertifikat ist noch nicht gültig (gültig von $1 bis $2; die Uhr dieses Computers zeigt $3)"},
        {"$tls_certificate_no_longer_valid",
         "das Zertifikat ist nicht mehr gültig (gültig von $1 bis $2; die Uhr dieses Computers zeigt $3)"}};
    const struct {
        const char* name;
        // Start and end of validity in seconds from now. With 86400 seconds to a day, NotValidYet
        // runs from tomorrow to the day after, and Expired ended a day ago. A whole day of
        // distance keeps the outcome clear of small clock differences.
        long notBefore;
        long notAfter;
        bool inGerman;
        const char* detail;
        // Begins with " UTC;" so that finding it also shows that the second date was filled in as
        // UTC time and is followed by the clock's part of the sentence.
        const char* clock;
    } dates[] = {
        {"NotValidYet", 86400, 2 * 86400, false, "the certificate is not valid yet (valid from ",
         " UTC; this computer's clock says "},
        {"Expired", -2 * 86400, -86400, false, "the certificate is no longer valid (valid from ",
         " UTC; this computer's clock says "},
        {"NotValidYetInGerman", 86400, 2 * 86400, true, "das Zertifikat ist noch nicht gültig (gültig von ",
         " UTC; die Uhr dieses Computers zeigt "},
        {"ExpiredInGerman", -2 * 86400, -86400, true, "das Zertifikat ist nicht mehr gültig (gültig von ",
         " UTC; die Uhr dieses Computers zeigt "},
    };
    // Its address serves as the key under which the German texts are loaded and later unloaded;
    // its value is not used.
    static int s_owner;
    for (const auto& row : dates) {
        CXTestIdentity identity = m_trust.Issue("localhost.test", {"DNS:localhost.test"}, row.notBefore, row.notAfter);
        CXTestLoopbackServer server(Echo, &identity);
        CXStreamTCP tcp;
        CXStreamSSL tls;
        EXPECT_FALSE(Connect(context, tcp, tls, server.GetPort(), "localhost.test")) << row.name;
        EXPECT_EQ(tls.GetLastResult(), CXResultCode::AccessDenied) << row.name;
        // The texts are loaded after the handshake has failed. The German rows therefore pass only
        // if the words are chosen when GetFailureDetail is called, not when the certificate is
        // refused.
        if (row.inGerman)
            CXLocalisedStringLoadPairs(&s_owner, german);
        // Copied out before the texts are unloaded, so the checks below do not depend on them.
        const std::string detail(tls.GetFailureDetail().GetCString());
        CXLocalisedStringUnload(&s_owner);
        // Position 0 means that the detail starts with these words; a mere occurrence further on
        // would not do.
        EXPECT_EQ(detail.find(row.detail), 0u) << row.name << ": " << detail;
        EXPECT_NE(detail.find(row.clock), std::string::npos) << detail;
    }
}

TEST_F(CXStreamSSLTest, AcceptedNames)
{
    // The counterpart of the refusals above. The common name counts when the certificate lists no
    // DNS names, even if it lists an address; a DNS name anywhere in the list is enough, not just
    // the first.
    struct Row {
        const char* name;
        CXTestIdentity identity;
        const char* filter;
    } rows[] = {
        {"AddressOnlyAlternativeNameFallsBackToCommonName", m_trust.Issue("ip.test", {"IP:127.0.0.1"}), "ip.test"},
        {"NoAlternativeNames", m_trust.Issue("cn.test", {}), "cn.test"},
        {"Wildcard", m_trust.Issue("x", {"DNS:*.example.test"}), "a.example.test"},
        {"SecondName", m_trust.Issue("x", {"DNS:one.test", "DNS:two.test"}), "two.test"},
    };
    CXSSLContext context(0);
    ASSERT_EQ(context.LoadDefaultVerifyPaths(), CXResultCode::OK);
    for (const Row& row : rows) {
        CXTestLoopbackServer server(Echo, &row.identity);
        CXStreamTCP tcp;
        CXStreamSSL tls;
        EXPECT_TRUE(Connect(context, tcp, tls, server.GetPort(), row.filter)) << row.name;
    }
}

TEST_F(CXStreamSSLTest, MissingTrustStore)
{
    // Must precede the load below, which is to find no bundle.
    m_trust.RemoveBundle();
    CXSSLContext context(0);
    CXDebugCapture capture;
    EXPECT_EQ(context.LoadDefaultVerifyPaths(), CXResultCode::NotFound);
    EXPECT_TRUE(capture.HasPrint("CXSSLContext::LoadDefaultVerifyPaths> failed to load certificate at '"));
    EXPECT_TRUE(capture.HasPrint("/data/openssl.crt'"));
    EXPECT_TRUE(capture.HasPrint("OpenSSL error:"));
    // Peer verification is on all the same: nothing verifies against an empty store.
    CXTestIdentity identity = m_trust.Issue("localhost.test", {"DNS:localhost.test"});
    CXTestLoopbackServer server(Echo, &identity);
    CXStreamTCP tcp;
    CXStreamSSL tls;
    // An empty filter turns the host check off, so the refusal below can come only from the
    // unverified chain.
    EXPECT_FALSE(Connect(context, tcp, tls, server.GetPort(), ""));
    EXPECT_EQ(tls.GetLastResult(), CXResultCode::AccessDenied);
}

TEST_F(CXStreamSSLTest, SilentPeerEndsByTheTransportTimeout)
{
    // Keeps the handler in its loop, so the peer stays connected and silent for the whole
    // handshake.
    std::atomic<bool> release{false};
    CXTestLoopbackServer server([&](CXTestConnection&) {
        while (!release.load())
            usleep(1000);
    });
    CXSSLContext context(0);
    ASSERT_EQ(context.LoadDefaultVerifyPaths(), CXResultCode::OK);
    CXStreamTCP tcp;
    // Opened by hand and not through Connect, which would set a time-out of 5000 where this test
    // wants 50.
    ASSERT_EQ(tcp.Open(Loopback(server.GetPort()), 10000), CXResultCode::OK);
    (void)tcp.SetReceiveTimeout(50);
    CXStreamSSL tls;
    tls.SetDomainFilter("localhost.test");
    EXPECT_FALSE(tls.Open(&context, &tcp, CXStreamSSL::kEndpointClient));
    // The transport's own time-out has to come through as TimeOut and not turn into a TLS refusal.
    EXPECT_EQ(tls.GetLastResult(), CXResultCode::TimeOut);
    // Lets the handler leave its loop, which would otherwise go on for good.
    release.store(true);
}

TEST_F(CXStreamSSLTest, WritesWaitForFlushOrRead)
{
    // The turns of the two sides: 1 when the client has written without flushing, 2 when the
    // server has looked for bytes, 3 when it has received the first message.
    std::atomic<int> step{0};
    // Starts as true, the failing value, so the check passes only if the handler really looked and
    // found nothing.
    std::atomic<bool> arrivedBeforeFlush{true};
    CXTestIdentity identity = m_trust.Issue("localhost.test", {"DNS:localhost.test"});
    CXTestLoopbackServer server(
        [&](CXTestConnection& connection) {
            while (step.load() < 1)
                usleep(1000);
            // Stored before step becomes 2, because the client reads it as soon as it sees that
            // value.
            arrivedBeforeFlush.store(connection.WaitReadable(100));
            step.store(2);
            EXPECT_EQ(connection.ReadBody(10), "0123456789");
            step.store(3);
            // The second write reaches us because the client's read sends it first.
            EXPECT_EQ(connection.ReadBody(5), "abcde");
            connection.Write("ok");
        },
        &identity);
    CXSSLContext context(0);
    ASSERT_EQ(context.LoadDefaultVerifyPaths(), CXResultCode::OK);
    CXStreamTCP tcp;
    CXStreamSSL tls;
    ASSERT_TRUE(Connect(context, tcp, tls, server.GetPort(), "localhost.test"));
    // The full count comes back although nothing has left yet: ten bytes are far below the 65536
    // that would send them.
    EXPECT_EQ(tls.Write("0123456789", 10), 10u);
    step.store(1);
    while (step.load() < 2)
        usleep(1000);
    EXPECT_FALSE(arrivedBeforeFlush.load());
    tls.Flush(0);
    while (step.load() < 3)
        usleep(1000);
    // No Flush follows. If Read did not send these bytes first, the server would wait for "abcde"
    // and the client for "ok" until the receive time-out.
    EXPECT_EQ(tls.Write("abcde", 5), 5u);
    char reply[2];
    EXPECT_EQ(tls.Read(reply, 2), 2u);
    EXPECT_EQ(std::string(reply, 2), "ok");
}

TEST_F(CXStreamSSLTest, PartialReadsAndOrderlyEnds)
{
    // Holds back "defg" until the partial read has returned and the flag is off again, so each
    // read meets a known state.
    std::atomic<bool> release{false};
    CXTestIdentity identity = m_trust.Issue("localhost.test", {"DNS:localhost.test"});
    CXTestLoopbackServer server(
        [&](CXTestConnection& connection) {
            connection.Write("abc");
            while (!release.load())
                usleep(1000);
            connection.Write("defg");
            connection.SendCloseNotify();
        },
        &identity);
    CXSSLContext context(0);
    ASSERT_EQ(context.LoadDefaultVerifyPaths(), CXResultCode::OK);
    CXStreamTCP tcp;
    CXStreamSSL tls;
    ASSERT_TRUE(Connect(context, tcp, tls, server.GetPort(), "localhost.test"));
    tls.SetCaps(CXStream::CAPS_PARTIAL_READ, CXStream::CAPS_PARTIAL_READ);
    char buffer[100];
    // Asks for 100 bytes and gets the 3 that are there. Without the flag it would wait for 97 more
    // that the server does not send until released.
    EXPECT_EQ(tls.Read(buffer, sizeof(buffer)), 3u);
    EXPECT_EQ(tls.GetLastResult(), CXResultCode::OK);
    // The mask names the flag to change and the value 0 clears it, so the next read is a complete
    // one.
    tls.SetCaps(0, CXStream::CAPS_PARTIAL_READ);
    release.store(true);
    // A complete read runs into the peer's close notification: what came before it, then Eof.
    EXPECT_EQ(tls.Read(buffer, sizeof(buffer)), 4u);
    EXPECT_EQ(tls.GetLastResult(), CXResultCode::Eof);
    EXPECT_TRUE(tls.m_caps & CXStream::STATE_EOF);
}

TEST_F(CXStreamSSLTest, TransportEndWithoutCloseNotifyIsACut)
{
    CXTestIdentity identity = m_trust.Issue("localhost.test", {"DNS:localhost.test"});
    // The handler returns without SendCloseNotify, which is the one difference from the orderly
    // end in the test before.
    CXTestLoopbackServer server([&](CXTestConnection& connection) { connection.Write("xyz"); }, &identity);
    CXSSLContext context(0);
    ASSERT_EQ(context.LoadDefaultVerifyPaths(), CXResultCode::OK);
    CXStreamTCP tcp;
    CXStreamSSL tls;
    ASSERT_TRUE(Connect(context, tcp, tls, server.GetPort(), "localhost.test"));
    char buffer[10];
    // What arrived is handed over; the end is a cut, not the orderly end a close notification makes.
    EXPECT_EQ(tls.Read(buffer, sizeof(buffer)), 3u);
    EXPECT_EQ(tls.GetLastResult(), CXResultCode::DataLost);
    EXPECT_TRUE(tls.m_caps & CXStream::STATE_EOF);
}

TEST_F(CXStreamSSLTest, CloseDetachAndReopen)
{
    CXTestIdentity identity = m_trust.Issue("localhost.test", {"DNS:localhost.test"});
    CXTestLoopbackServer server(Echo, &identity);
    CXSSLContext context(0);
    ASSERT_EQ(context.LoadDefaultVerifyPaths(), CXResultCode::OK);

    // Declared outside the block, so that it outlives the TLS stream and can be examined after the
    // destructor has run.
    CXStreamTCP tcp1;
    {
        CXStreamSSL tls;
        ASSERT_TRUE(Connect(context, tcp1, tls, server.GetPort(), "localhost.test"));
    }
    // The destructor leaves the transport open.
    EXPECT_TRUE(tcp1.IsOpen());
    tcp1.Close();

    CXStreamTCP tcp2;
    CXStreamSSL tls;
    ASSERT_TRUE(Connect(context, tcp2, tls, server.GetPort(), "localhost.test"));
    tls.Detach();
    EXPECT_TRUE(tcp2.IsOpen());
    EXPECT_FALSE(tls.m_caps & CXStream::STATE_OPEN);
    char c;
    // A detached stream gives no bytes and reports WrongState, even though the TCP connection
    // below it is still open.
    EXPECT_EQ(tls.Read(&c, 1), 0u);
    EXPECT_EQ(tls.GetLastResult(), CXResultCode::WrongState);
    tcp2.Close();

    // A second Open closes the first connection and its transport.
    CXStreamTCP tcp3;
    CXStreamTCP tcp4;
    CXStreamSSL reused;
    ASSERT_TRUE(Connect(context, tcp3, reused, server.GetPort(), "localhost.test"));
    ASSERT_TRUE(Connect(context, tcp4, reused, server.GetPort(), "localhost.test"));
    EXPECT_FALSE(tcp3.IsOpen());
    EXPECT_TRUE(tcp4.IsOpen());
    // Shows that the reused stream kept nothing of the first connection that would disturb the
    // second.
    EXPECT_EQ(reused.Write("hi", 2), 2u);
    char back[2];
    EXPECT_EQ(reused.Read(back, 2), 2u);
    // Unlike Detach, Close takes the transport down with it.
    reused.Close();
    EXPECT_FALSE(tcp4.IsOpen());
    EXPECT_FALSE(reused.Open(&context, nullptr, CXStreamSSL::kEndpointClient));
    EXPECT_EQ(reused.GetLastResult(), CXResultCode::ParamErr);
}

TEST_F(CXStreamSSLTest, BothEndsOfOurOwn)
{
    // Our stream as the server too, with a certificate and key loaded from files.
    CXTestIdentity identity = m_trust.Issue("localhost.test", {"DNS:localhost.test"});
    std::string certificate = m_trust.WriteFile("server.crt", identity.GetCertificatePEM());
    std::string key = m_trust.WriteFile("server.key", identity.GetKeyPEM());
    CXStreamTCP listener;
    // Port 0 lets the system pick a free port; GetLocalAddress below learns which, and the client
    // connects to it.
    ASSERT_EQ(listener.Listen(0, true), CXResultCode::OK);
    CXInetAddress address;
    ASSERT_EQ(listener.GetLocalAddress(address), CXResultCode::OK);
    std::thread serverThread([&] {
        // Made inside the thread that uses it, because a context belongs to the thread that
        // created it.
        CXSSLContext serverContext(0);
        EXPECT_EQ(serverContext.LoadCertificateFile(certificate.c_str(), 0, false), CXResultCode::OK);
        EXPECT_EQ(serverContext.LoadPrivateKeyFile(key.c_str(), SSL_FILETYPE_PEM, false), CXResultCode::OK);
        ASSERT_TRUE(listener.Accept());
        CXStreamSSL tls;
        // After Accept the listener itself carries the connection and serves as the transport. No
        // domain filter is set, so the server checks no name of its client.
        ASSERT_TRUE(tls.Open(&serverContext, &listener, CXStreamSSL::kEndpointServer));
        char buffer[5];
        EXPECT_EQ(tls.Read(buffer, 5), 5u);
        EXPECT_EQ(tls.Write(buffer, 5), 5u);
        // Sends the five echoed bytes still pending from Write; without a Flush or another read
        // they would otherwise stay in memory.
        tls.Close();
    });
    CXSSLContext context(0);
    ASSERT_EQ(context.LoadDefaultVerifyPaths(), CXResultCode::OK);
    CXStreamTCP tcp;
    CXStreamSSL tls;
    ASSERT_TRUE(Connect(context, tcp, tls, address.GetPortNumber(), "localhost.test"));
    EXPECT_EQ(tls.Write("hello", 5), 5u);
    char buffer[5];
    EXPECT_EQ(tls.Read(buffer, 5), 5u);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    // The thread uses this function's locals by reference, so it has to end before they go.
    serverThread.join();
}

// ReadWithoutWaiting takes what is there and never waits for more, plain and over TLS: the rest of a
// piece that was read in part (over TLS decrypted and held by OpenSSL), then nothing while the peer is
// silent, bytes the peer sends later once they have arrived, and the peer's end as no byte.
class CXStreamReadWithoutWaiting : public CXStreamSSLTest, public testing::WithParamInterface<bool> {};

TEST_P(CXStreamReadWithoutWaiting, TakesOnlyWhatIsThere)
{
    const bool tls = GetParam();
    // 1 allows the server to send "ghi", 2 allows it to end the connection.
    std::atomic<int> step{0};
    CXTestIdentity identity = m_trust.Issue("localhost.test", {"DNS:localhost.test"});
    CXTestLoopbackServer server(
        [&](CXTestConnection& connection) {
            connection.Write("abcdef");
            while (step.load() < 1)
                usleep(1000);
            connection.Write("ghi");
            while (step.load() < 2)
                usleep(1000);
            connection.SendCloseNotify();
        },
        tls ? &identity : nullptr);
    CXSSLContext context(0);
    ASSERT_EQ(context.LoadDefaultVerifyPaths(), CXResultCode::OK);
    CXStreamTCP tcp;
    CXStreamSSL secure;
    if (tls) {
        ASSERT_TRUE(Connect(context, tcp, secure, server.GetPort(), "localhost.test"));
    } else {
        ASSERT_EQ(tcp.Open(Loopback(server.GetPort()), 10000), CXResultCode::OK);
        (void)tcp.SetReceiveTimeout(5000); // a read that waits becomes a failure
    }
    // Both kinds run the same checks through the base class. The cast gives the two branches of
    // the conditional a common type.
    CXStream& stream = tls ? static_cast<CXStream&>(secure) : tcp;
    char buffer[16];
    // Leaves "def" of the six bytes behind, held by the stream, for the next call to find.
    ASSERT_EQ(stream.Read(buffer, 3), 3u);
    EXPECT_EQ(stream.ReadWithoutWaiting(buffer, sizeof(buffer)), 3u);
    EXPECT_EQ(std::string(buffer, 3), "def");
    // The peer says nothing until told: a read that waited would end at the receive time-out.
    EXPECT_EQ(stream.ReadWithoutWaiting(buffer, sizeof(buffer)), 0u);
    // OK beside a count of 0 means nothing yet; at the end of the stream the count is also 0 but
    // the result is Eof. A caller needs the result to tell them apart.
    EXPECT_EQ(stream.GetLastResult(), CXResultCode::OK);

    step.store(1);
    std::string later;
    // One limit of 20 seconds for both polling loops, so a lost message ends in a failed check and
    // not in a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (later.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        const unsigned long long n = stream.ReadWithoutWaiting(buffer, sizeof(buffer));
        // The three bytes may come in more than one piece, so they are gathered; a count of 0 adds
        // nothing.
        later.append(buffer, n);
        if (n == 0)
            usleep(1000);
    }
    EXPECT_EQ(later, "ghi");
    EXPECT_EQ(stream.GetLastResult(), CXResultCode::OK);

    step.store(2);
    // The end shows in the state flag and not in a count: each call up to it, and the one that
    // meets it, must return 0.
    while (!(stream.m_caps & CXStream::STATE_EOF) && std::chrono::steady_clock::now() < deadline) {
        EXPECT_EQ(stream.ReadWithoutWaiting(buffer, sizeof(buffer)), 0u);
        usleep(1000);
    }
    EXPECT_TRUE(stream.m_caps & CXStream::STATE_EOF);
    EXPECT_EQ(stream.GetLastResult(), CXResultCode::Eof);
}

INSTANTIATE_TEST_SUITE_P(Both, CXStreamReadWithoutWaiting, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "OverTLS" : "Plain"; });

TEST_F(CXStreamSSLTest, CertificateAndKeyFileFailures)
{
    CXSSLContext context(0);
    CXDebugCapture capture;
    EXPECT_EQ(context.LoadCertificateFile("/nonexistent/client.crt", 0, true), CXResultCode::NotFound);
    EXPECT_TRUE(capture.HasPrint("CXSSLContext::LoadCertificateFile> file not found: '/nonexistent/client.crt'"));
    // A file that exists but holds no certificate gives BadFormat, which keeps it apart from the
    // NotFound of a missing one. It is then offered as a key with the same result.
    std::string garbage = m_trust.WriteFile("garbage.crt", "not a certificate\n");
    EXPECT_EQ(context.LoadCertificateFile(garbage.c_str(), 0, true), CXResultCode::BadFormat);
    EXPECT_TRUE(capture.HasPrint("failed to load certificate at '"));
    EXPECT_EQ(context.LoadPrivateKeyFile(garbage.c_str(), SSL_FILETYPE_PEM, true), CXResultCode::BadFormat);

    CXTestIdentity one = m_trust.Issue("one.test", {});
    CXTestIdentity two = m_trust.Issue("two.test", {});
    std::string certificate = m_trust.WriteFile("one.crt", one.GetCertificatePEM());
    // The key of one identity is set against the certificate of the other. The same file then
    // gives two results: BadFormat beside a certificate it does not fit, AccessDenied where no
    // certificate is loaded.
    std::string otherKey = m_trust.WriteFile("two.key", two.GetKeyPEM());
    EXPECT_EQ(context.LoadCertificateFile(certificate.c_str(), 0, true), CXResultCode::OK);
    // OpenSSL refuses a key that does not belong to the loaded certificate while loading it.
    EXPECT_EQ(context.LoadPrivateKeyFile(otherKey.c_str(), SSL_FILETYPE_PEM, true), CXResultCode::BadFormat);
    // A key without any certificate loads, and then fails the pairing check.
    CXSSLContext keyOnly(0);
    EXPECT_EQ(keyOnly.LoadPrivateKeyFile(otherKey.c_str(), SSL_FILETYPE_PEM, true), CXResultCode::AccessDenied);
}

TEST(CXOpenSSLThreadContext, CountsContextsAndChecksTheThread)
{
    // Other contexts may be alive in this process, so the counts are compared with this starting
    // value and not with 0.
    int before = CXOpenSSLThreadContext::GetLiveContextCountForTesting();
    {
        CXSSLContext a(0);
        CXSSLContext b(1);
        EXPECT_EQ(CXOpenSSLThreadContext::GetLiveContextCountForTesting(), before + 2);
        EXPECT_TRUE(CXOpenSSLThreadContext::HasLockArrayForTesting());
        CXDebugCapture capture;
        // Joined at once, so the call has finished on the foreign thread before the report is
        // looked for.
        std::thread([&] { a.DebugAssertCorrectThread(); }).join();
        EXPECT_TRUE(capture.HasBreak(
            "CXOpenSSLThreadContext::DebugAssertCorrectThread> invalid access from non-owner thread"));
        // Drops the report just provoked; otherwise the check on the owner's thread would find it
        // and fail.
        capture.Clear();
        a.DebugAssertCorrectThread();
        EXPECT_TRUE(capture.Breaks().empty());
    }
    EXPECT_EQ(CXOpenSSLThreadContext::GetLiveContextCountForTesting(), before);
    // The lock array goes with the last context, so its absence can be expected only if none was
    // alive at the start.
    if (before == 0) {
        EXPECT_FALSE(CXOpenSSLThreadContext::HasLockArrayForTesting());
    }
}

// The program's threads are not all gone when its exit begins (a reply on its way, a thread's own
// end with the library's per-thread clean-up in it): such a thread, at work with TLS while the
// process exits, finds the library whole. Its hook runs after everything the library registers for
// the exit (it is registered before the library starts), and lets a thread that used the library
// before make a new context then.
std::atomic<int> s_atExitContextMade{-1};
std::atomic<bool> s_atExitStarted{false};
std::atomic<bool> s_atExitGo{false};
// A pointer, so that the exit runs no destructor on the thread object; destroying a std::thread
// that is still joinable ends the program.
std::thread* s_atExitWorker = nullptr;

// The exit hook: releases the waiting worker, waits for its verdict and turns it into the exit
// code.
void LetTheWorkerGoAndJudge()
{
    s_atExitGo.store(true);
    s_atExitWorker->join();
    // _exit ends the process here with no further clean-up. Anything but 1, including the initial
    // -1 of a worker that made no attempt, becomes exit code 1 and fails the test.
    _exit(s_atExitContextMade.load() == 1 ? 0 : 1);
}

TEST(CXSSLContextAtExit, AThreadAtWorkWhileTheProcessExitsFindsTheLibraryWhole)
{
    // In this style GoogleTest starts the test program anew for the child instead of only forking.
    // The library has then not been started by earlier tests, which the order of registration
    // below depends on.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            atexit(&LetTheWorkerGoAndJudge);
            s_atExitWorker = new std::thread([] {
                {
                    CXSSLContext before(0); // starts the library on this thread
                    if (!before.GetContext())
                        _exit(2);
                }
                // Set after the first context is gone, so the main thread starts the exit only
                // once this thread has used the library.
                s_atExitStarted.store(true);
                while (!s_atExitGo.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // Reached while the exit is under way, since the hook alone sets the flag awaited
                // above. A null context here is recorded as 0 and fails the test.
                CXSSLContext during(0);
                s_atExitContextMade.store(during.GetContext() ? 1 : 0);
            });
            while (!s_atExitStarted.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
