#include "streams/CXStreamTCP.h"

#include "concurrency/CXThread.h"
#include "foundation/CXDebugCapture.h"
#include "streams/CXStreamProxyHTTP.h"
#include "streams/CXTestLoopbackServer.h"
#include "streams/DNSResolverCore.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <string>
#include <thread>

namespace {

// Copies by length rather than up to the first zero byte, so a comparison covers the whole string.
std::string S(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }

// Exposes the descriptor so tests can read back socket options.
class InspectableTCP : public CXStreamTCP {
public:
    // The stream still owns the descriptor, so callers may query it but must not close it. It is
    // -1 while the stream is closed.
    int GetDescriptor() const { return m_socket.load(); }
};

CXInetAddress Loopback(unsigned short port) { return CXInetAddress("127.0.0.1", port); }


// The bool conversion tells whether an address has been set at all, not whether its text made
// sense: default, null and empty are false, while unreadable text still gives a true address of
// 0.0.0.0.
TEST(CXInetAddress, TextForms)
{
    CXInetAddress address("10.0.0.1", 80);
    EXPECT_TRUE(static_cast<bool>(address));
    EXPECT_EQ(S(address.GetAddressString()), "10.0.0.1:80");
    EXPECT_EQ(S(address.GetIPAddressString()), "10.0.0.1");
    EXPECT_EQ(address.GetPortNumber(), 80);
    EXPECT_FALSE(static_cast<bool>(CXInetAddress()));
    EXPECT_FALSE(static_cast<bool>(CXInetAddress(nullptr, 80)));
    EXPECT_FALSE(static_cast<bool>(CXInetAddress("", 80)));
    // Text that is no address keeps the family: valid, address 0.
    EXPECT_EQ(S(CXInetAddress("not an address", 5).GetAddressString()), "0.0.0.0:5");
    // The numeric constructor takes the address in network byte order, hence htonl, but the port
    // in host order.
    EXPECT_EQ(CXInetAddress(htonl(0x7f000001), 8080), Loopback(8080));
    EXPECT_NE(Loopback(8080), Loopback(8081));
    EXPECT_TRUE(Loopback(1).IsLoopbackAddress());
    EXPECT_FALSE(CXInetAddress("127.0.0.2", 1).IsLoopbackAddress());

    // The default port 80 applies when the text has no port part. A port that is there but
    // unusable gives 0 instead, and Parse still answers true: 70000 is above 65535 and becomes 0,
    // not the 4464 that cutting it to 16 bits would leave.
    struct Row {
        const char* text;
        const char* address;
    } rows[] = {
        {"10.0.0.1:8080", "10.0.0.1:8080"},
        {"10.0.0.1", "10.0.0.1:80"},
        {"10.0.0.1:x", "10.0.0.1:0"},
        {"10.0.0.1:70000", "10.0.0.1:0"},
    };
    for (const Row& row : rows) {
        CXInetAddress parsed;
        EXPECT_TRUE(parsed.Parse(row.text, 80));
        EXPECT_EQ(S(parsed.GetAddressString()), row.address) << row.text;
    }
}

TEST(DNSResolverCore, Resolve)
{
    DNSResolverCore resolver;
    CXString result;
    // The mixed case shows that the name localhost is matched without regard to case.
    resolver.Resolve("LocalHost", result);
    EXPECT_EQ(S(result), "127.0.0.1");
    resolver.Resolve("192.168.0.1", result);
    EXPECT_EQ(S(result), "192.168.0.1");
    resolver.Resolve("", result);
    EXPECT_TRUE(result.IsEmpty());
    // A label longer than 63 bytes is refused by the resolver itself: no query leaves the machine.
    CXDebugCapture capture;
    resolver.Resolve(CXString((std::string(64, 'a') + ".invalid").c_str()), result);
    EXPECT_TRUE(result.IsEmpty());
    // The expected text stops inside the run of 64 letters: HasPrint is content with part of a
    // report.
    EXPECT_TRUE(capture.HasPrint("DNSResolverCore::Resolver> domain='aaaa"));
}

// One asynchronous request that files its answer under its host name. It holds references to the
// test's mutex, condition and map, so those must outlive every request.
class Collector : public DNSResolverData {
public:
    Collector(const CXString& host, std::mutex& mutex, std::condition_variable& done,
              std::map<std::string, std::string>& results)
        : DNSResolverData(host), m_mutex(mutex), m_done(done), m_results(results)
    {
    }
    void ResolveComplete(const CXString& result) override
    {
        // Requests may complete on several threads at once, so the map is changed under the mutex
        // that the waiting test also holds when it checks the size.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_results[S(m_host)] = S(result);
        m_done.notify_all();
    }

private:
    std::mutex& m_mutex;
    std::condition_variable& m_done;
    std::map<std::string, std::string>& m_results;
};

TEST(DNSResolverCore, AsyncResolveRunsEveryRequest)
{
    // The guard keeps CXInit from running a second time when something earlier in the process has
    // already called it.
    if (!CXThread::CXIsInitialised())
        CXThread::CXInit();
    // These three stand outside the inner block so that they are destroyed after the resolver,
    // whose threads may still be inside ResolveComplete when the wait below ends.
    std::mutex mutex;
    std::condition_variable done;
    std::map<std::string, std::string> results;
    {
        DNSResolverCore resolver;
        for (int i = 0; i < 20; ++i)
            resolver.AsyncResolve(new Collector(CXString::Fromf("10.0.0.%d", i), mutex, done, results));
        resolver.AsyncResolve(new Collector("localhost", mutex, done, results));
        // Declared after the resolver, so it is destroyed first and gives the mutex back before
        // the resolver's destructor waits. In the other order a request blocked in ResolveComplete
        // would keep that destructor waiting for good.
        std::unique_lock<std::mutex> lock(mutex);
        // 20 numeric hosts and localhost make 21 different keys, so the map size counts the
        // finished requests; a repeated host would overwrite its entry and the count would fall
        // short. The 30 seconds merely bound a failing run, which the size check after the block
        // then reports.
        done.wait_for(lock, std::chrono::seconds(30), [&] { return results.size() == 21; });
        // The destructor waits for the threads to finish.
    }
    ASSERT_EQ(results.size(), 21u);
    EXPECT_EQ(results["10.0.0.7"], "10.0.0.7");
    EXPECT_EQ(results["localhost"], "127.0.0.1");
}

TEST(CXStreamTCP, OpenWriteReadAndPeerEnd)
{
    // Echoes the first bytes, adds four of its own and returns. The return ends the connection,
    // which gives the client the orderly end that its read of 10 runs into.
    CXTestLoopbackServer server([](CXTestConnection& connection) {
        char buffer[16];
        size_t n = connection.ReadSome(buffer, sizeof(buffer));
        connection.WriteAll(buffer, n);
        connection.Write("abcd");
    });
    CXStreamTCP stream;
    ASSERT_EQ(stream.Open(Loopback(server.GetPort()), 10000), CXResultCode::OK);
    EXPECT_TRUE(stream.m_caps & CXStream::STATE_OPEN);
    EXPECT_EQ(stream.Write("ping", 4), 4u);
    char buffer[10] = {};
    // 4 echoed bytes, then "abcd" and the peer's orderly end: a read of 10 gets 8.
    EXPECT_EQ(stream.Read(buffer, 10), 8u);
    EXPECT_EQ(std::string(buffer, 8), "pingabcd");
    EXPECT_EQ(stream.GetLastResult(), CXResultCode::Eof);
    EXPECT_TRUE(stream.m_caps & CXStream::STATE_EOF);
    // A stream with a recorded failure does no more I/O.
    EXPECT_EQ(stream.Read(buffer, 1), 0u);
    EXPECT_EQ(stream.Write("x", 1), 0u);
    CXInetAddress remote;
    // The recorded Eof stops reads and writes but does not close the descriptor, so the peer's
    // address can still be asked for until Close.
    EXPECT_EQ(stream.GetRemoteAddress(remote), CXResultCode::OK);
    EXPECT_EQ(remote, Loopback(server.GetPort()));
    stream.Close();
    EXPECT_FALSE(stream.m_caps & CXStream::STATE_OPEN);
    EXPECT_EQ(stream.GetRemoteAddress(remote), CXResultCode::WrongState);
    // The address was filled by the successful call above, so this shows that a failing call
    // empties it rather than leaving the old value.
    EXPECT_FALSE(static_cast<bool>(remote));
}

TEST(CXStreamTCP, PartialReadReturnsWhatHasArrived)
{
    std::atomic<bool> release{false};
    CXTestLoopbackServer server([&](CXTestConnection& connection) {
        connection.Write("hello");
        // Holds the connection open after the 5 bytes. A read without CAPS_PARTIAL_READ would
        // block here for the rest of the 100000, and a peer that ended could turn the result into
        // Eof.
        while (!release.load())
            usleep(1000);
    });
    CXStreamTCP stream;
    ASSERT_EQ(stream.Open(Loopback(server.GetPort()), 10000), CXResultCode::OK);
    // The second argument selects the bits to change and the first gives their new values.
    stream.SetCaps(CXStream::CAPS_PARTIAL_READ, CXStream::CAPS_PARTIAL_READ);
    EXPECT_TRUE(stream.m_caps & CXStream::CAPS_PARTIAL_READ);
    std::vector<char> buffer(100000);
    EXPECT_EQ(stream.Read(buffer.data(), buffer.size()), 5u);
    EXPECT_EQ(stream.GetLastResult(), CXResultCode::OK);
    release.store(true);
    stream.Close();
    // Close drops the partial-read setting, so a stream that is opened again needs SetCaps again.
    EXPECT_FALSE(stream.m_caps & CXStream::CAPS_PARTIAL_READ);
}

// A partial read takes all that has arrived in one go, 64 KiB here, rather than in pieces of 16 KiB.
TEST(CXStreamTCP, PartialReadTakesAllThatHasArrived)
{
    // 65536 bytes fit both the 100000-byte buffer and the 131072-byte limit of one partial read,
    // so neither of them can cut the read short.
    const std::string sent(65536, 'x');
    std::atomic<bool> written{false};
    std::atomic<bool> release{false};
    CXTestLoopbackServer server([&](CXTestConnection& connection) {
        // Stores the result of the write, so a failed write leaves the flag false and stops the
        // test at its assertion.
        written.store(connection.WriteAll(sent.data(), sent.size()));
        while (!release.load())
            usleep(1000);
    });
    CXStreamTCP stream;
    ASSERT_EQ(stream.Open(Loopback(server.GetPort()), 10000), CXResultCode::OK);
    // Waits for the server to have written everything, because a partial read that started earlier
    // could rightly return less. 60000 sleeps of at least 1 ms allow about a minute.
    for (int i = 0; i < 60000 && !written.load(); ++i)
        usleep(1000);
    ASSERT_TRUE(written.load());
    stream.SetCaps(CXStream::CAPS_PARTIAL_READ, CXStream::CAPS_PARTIAL_READ);
    std::vector<char> buffer(100000);
    EXPECT_EQ(stream.Read(buffer.data(), buffer.size()), sent.size());
    EXPECT_EQ(stream.GetLastResult(), CXResultCode::OK);
    release.store(true);
    stream.Close();
}

// Gathered pieces arrive as if written one after another, a piece larger than the socket buffers
// included; too many pieces are refused before anything is sent.
TEST(CXStreamTCP, WriteGatherSendsThePiecesInOrder)
{
    std::string big(8 * 1024 * 1024, '\0');
    // i * 13 repeats every 256 bytes, and i >> 16 adds one more for each 64 KiB block: byte 0 is 0
    // and byte 65536 is 1. The 128 blocks of the 8 MiB therefore all start differently, and a lost
    // or swapped block shows.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 13 + (i >> 16));
    const std::string expected = "head" + big + "tail";
    std::string received;
    std::atomic<bool> ended{false};
    CXTestLoopbackServer server([&](CXTestConnection& connection) {
        std::vector<char> buffer(65536);
        // ReadSome gives 0 once the client has closed, so ended means that all bytes are in
        // received. The test body reads that string only after it has seen the flag.
        while (size_t n = connection.ReadSome(buffer.data(), buffer.size()))
            received.append(buffer.data(), n);
        ended.store(true);
    });
    CXStreamTCP stream;
    ASSERT_EQ(stream.Open(Loopback(server.GetPort()), 10000), CXResultCode::OK);
    // The null piece of length 0 must neither fail the call nor stop the pieces after it. The
    // expected total is 4 + 0 + 8388608 + 4 = 8388616 bytes.
    iovec pieces[] = {{const_cast<char*>("head"), 4}, {nullptr, 0}, {big.data(), big.size()},
                      {const_cast<char*>("tail"), 4}};
    EXPECT_EQ(stream.WriteGather(pieces, 4), expected.size());
    // 65 pieces, one more than the limit of 64.
    std::vector<iovec> tooMany(CXStreamTCP::kMaxGatherPieces + 1, iovec{const_cast<char*>("x"), 1});
    CXDebugCapture capture;
    EXPECT_EQ(stream.WriteGather(tooMany.data(), static_cast<int>(tooMany.size())), 0u);
    EXPECT_TRUE(capture.HasBreak("CXStreamTCP::WriteGather>"));
    // A refused call is reported as a break but records no failure, so the stream stays usable,
    // unlike after a socket error.
    EXPECT_EQ(stream.GetLastResult(), CXResultCode::OK);
    stream.Close();
    for (int i = 0; i < 5000 && !ended.load(); ++i)
        usleep(1000);
    ASSERT_TRUE(ended.load());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would put both strings of more than 8 MiB into
    // a failure message.
    EXPECT_TRUE(received == expected);
}

TEST(CXStreamTCP, ReceiveTimeoutEndsAReadWithTimeOut)
{
    std::atomic<bool> release{false};
    CXTestLoopbackServer server([&](CXTestConnection&) {
        // The server neither sends nor ends the connection, so nothing but the time-out can finish
        // the read; an ended connection would give Eof instead.
        while (!release.load())
            usleep(1000);
    });
    CXStreamTCP stream;
    ASSERT_EQ(stream.Open(Loopback(server.GetPort()), 10000), CXResultCode::OK);
    EXPECT_EQ(stream.SetReceiveTimeout(50), CXResultCode::OK);
    char c;
    CXDebugCapture capture;
    EXPECT_EQ(stream.Read(&c, 1), 0u);
    EXPECT_EQ(stream.GetLastResult(), CXResultCode::TimeOut);
    // A time-out is no orderly end.
    EXPECT_FALSE(stream.m_caps & CXStream::STATE_EOF);
    // The report carries the name BufferedRead, not that of the Read which the test calls.
    EXPECT_TRUE(capture.HasPrint("CXStreamTCP::BufferedRead> recv returned err"));
    release.store(true);
}

TEST(CXStreamTCP, SocketOptions)
{
    // This server's callback returns at once. The options can still be set and read back, since
    // the client's descriptor stays open until the stream is closed.
    CXTestLoopbackServer server([](CXTestConnection&) {});
    InspectableTCP stream;
    {
        CXDebugCapture capture;
        EXPECT_EQ(stream.SetReceiveTimeout(1), CXResultCode::NotInitialised);
        EXPECT_EQ(stream.SetNoDelay(true), CXResultCode::NotInitialised);
        EXPECT_TRUE(capture.HasPrint("CXStreamTCP::SetReceiveTimeout> called on unopened stream"));
        EXPECT_TRUE(capture.HasPrint("CXStreamTCP::SetNoDelay> called on unopened stream"));
    }
    ASSERT_EQ(stream.Open(Loopback(server.GetPort()), 10000), CXResultCode::OK);
    timeval tv{};
    socklen_t length = sizeof(tv);
    // 1500 ms must be split into 1 second and 500000 microseconds, as a timeval keeps whole
    // seconds apart from the rest.
    EXPECT_EQ(stream.SetReceiveTimeout(1500), CXResultCode::OK);
    getsockopt(stream.GetDescriptor(), SOL_SOCKET, SO_RCVTIMEO, &tv, &length);
    EXPECT_EQ(tv.tv_sec, 1);
    EXPECT_EQ(tv.tv_usec, 500000);
    // A negative time counts as 0, and a zero timeval means no time-out to the kernel.
    EXPECT_EQ(stream.SetSendTimeout(-5), CXResultCode::OK);
    getsockopt(stream.GetDescriptor(), SOL_SOCKET, SO_SNDTIMEO, &tv, &length);
    EXPECT_EQ(tv.tv_sec, 0);
    EXPECT_EQ(tv.tv_usec, 0);
    EXPECT_EQ(stream.SetNoDelay(true), CXResultCode::OK);
    int value = 0;
    // getsockopt reads the buffer size from length and writes the used size back, so it must be
    // set anew for an int after the timeval calls.
    length = sizeof(value);
    getsockopt(stream.GetDescriptor(), IPPROTO_TCP, TCP_NODELAY, &value, &length);
    // Any value other than 0 means that the option is on, so the test does not insist on 1.
    EXPECT_NE(value, 0);
    EXPECT_EQ(stream.SetWindowsLocalhostFastPath(true), CXResultCode::NotImplemented);
    // The descriptor is not handed to child processes.
    EXPECT_TRUE(fcntl(stream.GetDescriptor(), F_GETFD) & FD_CLOEXEC);
}

TEST(CXStreamTCP, OpenFailures)
{
    CXStreamTCP refused;
    EXPECT_EQ(refused.Open(Loopback(CXTestUnusedLoopbackPort()), 10000), CXResultCode::Eof);
    EXPECT_EQ(refused.GetLastResult(), CXResultCode::Eof);
    EXPECT_FALSE(refused.IsOpen());

    CXTestLoopbackServer server([](CXTestConnection&) {});
    CXStreamTCP stream;
    ASSERT_EQ(stream.Open(Loopback(server.GetPort()), 10000), CXResultCode::OK);
    CXDebugCapture capture;
    // The second Open does not just fail: it also closes the working connection, which is why
    // IsOpen is false below.
    EXPECT_EQ(stream.Open(Loopback(server.GetPort()), 10000), CXResultCode::WrongState);
    EXPECT_TRUE(capture.HasBreak("CXStreamTCP::Open> Already open"));
    EXPECT_EQ(stream.GetLastResult(), CXResultCode::WrongState);
    EXPECT_FALSE(stream.IsOpen());
    // Opening again clears the failure.
    EXPECT_EQ(stream.Open(Loopback(server.GetPort()), 10000), CXResultCode::OK);
    EXPECT_EQ(stream.GetLastResult(), CXResultCode::OK);
}

TEST(CXStreamTCP, ConnectTimeoutAgainstAFullBacklog)
{
    // A listener that never accepts, with its queue filled: further connection attempts are not
    // answered, so the connect time-out decides.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so the system picks one; getsockname reads it back
    // below for the connects to use.
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener, 0);
    socklen_t length = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        // The result is ignored on purpose: the first connects fill the queue and later ones stay
        // pending. The sockets are non-blocking so that a pending connect cannot hold up the test.
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        fillers.push_back(fd);
    }
    // Gives the handshakes time to settle, so that the queue is full before the streams try.
    usleep(20000);
    CXStreamTCP immediate;
    // A time-out of 0 allows no waiting and 100 allows a tenth of a second; both end as Eof, not
    // TimeOut, because every failure to connect is recorded that way.
    EXPECT_EQ(immediate.Open(CXInetAddress(address), 0), CXResultCode::Eof);
    CXStreamTCP bounded;
    EXPECT_EQ(bounded.Open(CXInetAddress(address), 100), CXResultCode::Eof);
    for (int fd : fillers)
        close(fd);
    close(listener);
}

TEST(CXStreamTCP, ListenAcceptAndAcceptNew)
{
    CXStreamTCP listener;
    ASSERT_EQ(listener.Listen(0, true), CXResultCode::OK);
    CXInetAddress local;
    ASSERT_EQ(listener.GetLocalAddress(local), CXResultCode::OK);
    EXPECT_TRUE(local.IsLoopbackAddress());
    ASSERT_NE(local.GetPortNumber(), 0);

    CXStreamTCP client1;
    // Open succeeds before anyone accepts, because the kernel completes the handshake for a
    // listening socket and queues the connection. That is why one thread can play both sides here.
    ASSERT_EQ(client1.Open(local, 10000), CXResultCode::OK);
    // AcceptNew hands ownership to the caller, and the listener goes on listening, which client2
    // relies on below.
    std::unique_ptr<CXStreamTCP> served(listener.AcceptNew());
    ASSERT_TRUE(served);
    EXPECT_EQ(client1.Write("one", 3), 3u);
    char buffer[3];
    EXPECT_EQ(served->Read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "one");

    // Accept turns the listener itself into the connection.
    CXStreamTCP client2;
    ASSERT_EQ(client2.Open(local, 10000), CXResultCode::OK);
    EXPECT_TRUE(listener.Accept());
    EXPECT_EQ(listener.Write("two", 3), 3u);
    EXPECT_EQ(client2.Read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "two");
    CXStreamTCP client3;
    // Accept closed the listening socket, so the port saved in local now refuses connections.
    EXPECT_EQ(client3.Open(local, 10000), CXResultCode::Eof);
}

TEST(CXStreamTCP, CloseFromAnotherThreadWakesBlockedCalls)
{
    CXStreamTCP listener;
    ASSERT_EQ(listener.Listen(0, true), CXResultCode::OK);
    std::atomic<bool> acceptReturned{false};
    std::thread acceptor([&] {
        CXStreamTCP* stream = listener.AcceptNew();
        // AcceptNew answers null when the listener was closed, and deleting null does nothing.
        delete stream;
        acceptReturned.store(true);
    });
    // The pause gives the thread time to enter the blocking accept, so that Close meets a call in
    // progress.
    usleep(20000);
    listener.Close();
    // The join is the real check: if Close did not wake the accept, the test would hang here
    // rather than fail an expectation.
    acceptor.join();
    EXPECT_TRUE(acceptReturned.load());

    std::atomic<bool> release{false};
    CXTestLoopbackServer server([&](CXTestConnection&) {
        while (!release.load())
            usleep(1000);
    });
    CXStreamTCP stream;
    ASSERT_EQ(stream.Open(Loopback(server.GetPort()), 10000), CXResultCode::OK);
    std::thread reader([&] {
        char c;
        // The server sends nothing and keeps the connection open, and the test sets no receive
        // time-out, so the Close below is what ends this read.
        EXPECT_EQ(stream.Read(&c, 1), 0u);
    });
    usleep(20000);
    stream.Close();
    reader.join();
    EXPECT_FALSE(stream.IsOpen());
    release.store(true);
}

TEST(CXStreamTCP, HasDataAndCloseWriting)
{
    CXTestLoopbackServer server([](CXTestConnection& connection) {
        char buffer[8];
        // Waits for the client's half-close, then answers.
        while (connection.ReadSome(buffer, sizeof(buffer)) > 0) {
        }
        connection.Write("done");
    });
    CXStreamTCP stream;
    ASSERT_EQ(stream.Open(Loopback(server.GetPort()), 10000), CXResultCode::OK);
    // The server says nothing until the client's half-close, so there cannot be any data yet.
    EXPECT_FALSE(stream.HasData());
    EXPECT_EQ(stream.Write("x", 1), 1u);
    stream.Flush(0);
    // Ends the sending side only. The server's ReadSome then gives 0, its loop stops and it
    // answers, which the client can still read.
    stream.CloseWriting();
    EXPECT_FALSE(stream.m_caps & CXStream::CAPS_WRITE);
    char buffer[4];
    EXPECT_EQ(stream.Read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "done");
    EXPECT_FALSE(CXStreamTCP().HasData());
}

TEST(CXStreamProxyHTTP, TunnelEndsAtTheEmptyLine)
{
    std::string seen;
    CXTestLoopbackServer proxy([&](CXTestConnection& connection) {
        seen = connection.ReadRequestHead();
        // The answer and the first tunnel bytes go out in one write, so Open may receive both
        // together. It must then keep what follows the empty line for the first Read.
        connection.Write("HTTP/1.0 200 Connection established\r\nProxy-Agent: test\r\n\r\ntunnelled");
    });
    CXStreamProxyHTTP stream;
    ASSERT_EQ(stream.Open("example.test", 443, Loopback(proxy.GetPort())), CXResultCode::OK);
    char buffer[9];
    EXPECT_EQ(stream.Read(buffer, 9), 9u);
    EXPECT_EQ(std::string(buffer, 9), "tunnelled");
    // The callback stores the request before it answers, so the string is complete once Open has
    // succeeded. The space before the line end is part of the expected request.
    EXPECT_EQ(seen, "CONNECT example.test:443 HTTP/1.0 \r\n\r\n");
}

TEST(CXStreamProxyHTTP, RefusedTunnelFails)
{
    CXTestLoopbackServer proxy([](CXTestConnection& connection) {
        connection.ReadRequestHead();
        connection.Write("HTTP/1.0 403 Forbidden\r\n\r\n<html>no</html>");
    });
    CXStreamProxyHTTP stream;
    CXDebugCapture capture;
    // A refusal by the proxy gives AccessDenied and leaves the stream closed, while a proxy that
    // cannot be reached gives the Eof of a failed connect, as the second stream shows.
    EXPECT_EQ(stream.Open("example.test", 443, Loopback(proxy.GetPort())), CXResultCode::AccessDenied);
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_TRUE(capture.HasPrint("refused the tunnel to example.test:443 (status 403)"));

    CXStreamProxyHTTP unreachable;
    EXPECT_EQ(unreachable.Open("example.test", 443, Loopback(CXTestUnusedLoopbackPort())), CXResultCode::Eof);
}

// The proxy's answer is read by the line rule of the client's replies: a CR that no LF follows ends
// no line and refuses the answer, a lone LF ends one; what the answer's block brought past its empty
// line is the tunnel's, read first and in order, however much of it came.
struct ProxyAnswerRow {
    const char* name;
    std::string answer;
    CXResultCode result;
    std::string tunnelled; // what the tunnel then reads first
};

// GoogleTest finds this function through the type's namespace and uses it to show the row in its
// messages; without it the row would appear as raw bytes.
void PrintTo(const ProxyAnswerRow& row, std::ostream* out) { *out << row.name; }

class CXStreamProxyHTTPAnswers : public testing::TestWithParam<ProxyAnswerRow> {};

TEST_P(CXStreamProxyHTTPAnswers, EachAnswer)
{
    const ProxyAnswerRow& row = GetParam();
    CXTestLoopbackServer proxy([&](CXTestConnection& connection) {
        connection.ReadRequestHead();
        connection.Write(row.answer);
    });
    CXStreamProxyHTTP stream;
    CXDebugCapture capture;
    ASSERT_EQ(stream.Open("example.test", 443, Loopback(proxy.GetPort())).GetCode(), row.result.GetCode());
    // A refused answer leaves no tunnel to read from, so those rows end here.
    if (row.result != CXResultCode::OK) {
        EXPECT_FALSE(stream.IsOpen());
        return;
    }
    // Asks for exactly the expected number of bytes, because the read blocks until all have come
    // and would run into the peer's end if it asked for more.
    std::string read(row.tunnelled.size(), '\0');
    EXPECT_EQ(stream.Read(read.data(), read.size()), read.size());
    EXPECT_EQ(read, row.tunnelled);
}

// Must stay above the table: objects of one source file are initialised in the order of their
// definitions, and a row below copies this string.
const std::string kTunnelled(40000, 't');

// In BareCRBeforeTheEmptyLine the status line ends properly, but the next CR is followed by
// another CR instead of LF, so the answer is refused although line ends follow. The long row
// expects 40000 + 3 = 40003 tunnel bytes.
const ProxyAnswerRow kProxyAnswerRows[] = {
    {"BareCRInTheStatusLine", "HTTP/1.0 200 OK\rX\r\n\r\n", CXResultCode::BadFormat, ""},
    {"BareCRInAField", "HTTP/1.0 200 OK\r\nX: a\rY: b\r\n\r\n", CXResultCode::BadFormat, ""},
    {"BareCRBeforeTheEmptyLine", "HTTP/1.0 200 OK\r\n\r\r\n\n", CXResultCode::BadFormat, ""},
    {"LinesEndedByLF", "HTTP/1.0 200 OK\nProxy-Agent: test\n\ntunnelled", CXResultCode::OK, "tunnelled"},
    {"TheTunnelsBytesPastABlock", "HTTP/1.1 200 Connection established\r\n\r\n" + kTunnelled + "end", CXResultCode::OK,
     kTunnelled + "end"},
    {"RefusedWithABody", "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 2\r\n\r\nno",
     CXResultCode::AccessDenied, ""},
};

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, CXStreamProxyHTTPAnswers, testing::ValuesIn(kProxyAnswerRows),
                         [](const testing::TestParamInfo<ProxyAnswerRow>& info) { return std::string(info.param.name); });

// The tunnel's first bytes, read with the proxy's answer, are there for a reader that does not wait.
TEST(CXStreamProxyHTTP, EarlyBytesAreReadWithoutWaiting)
{
    std::atomic<bool> release{false};
    CXTestLoopbackServer proxy([&](CXTestConnection& connection) {
        connection.ReadRequestHead();
        connection.Write("HTTP/1.0 200 OK\r\n\r\nearly");
        // The connection must stay open for the last check: a peer that had ended would make
        // HasData true, since a read would then not block.
        while (!release.load())
            usleep(1000);
    });
    CXStreamProxyHTTP stream;
    ASSERT_EQ(stream.Open("example.test", 443, Loopback(proxy.GetPort())), CXResultCode::OK);
    std::string read;
    char buffer[16];
    // The 5 bytes may come with the proxy's answer or shortly after it, whole or in parts, so the
    // loop gathers them and gives up after 30000 tries.
    for (int tries = 0; read.size() < 5 && tries < 30000; ++tries) {
        if (!stream.HasData()) {
            usleep(1000);
            continue;
        }
        const unsigned long long got = stream.ReadWithoutWaiting(buffer, sizeof(buffer));
        read.append(buffer, got);
    }
    EXPECT_EQ(read, "early");
    // All 5 bytes have been taken and the socket has no more, so neither source may still claim
    // data.
    EXPECT_FALSE(stream.HasData());
    release.store(true);
}

TEST(CXStreamProxyHTTP, SilentProxyTimesOut)
{
    std::atomic<bool> release{false};
    CXTestLoopbackServer proxy([&](CXTestConnection&) {
        while (!release.load())
            usleep(1000);
    });
    CXStreamProxyHTTP stream;
    // The last two arguments are the connect time-out and the time-out for the proxy's answer. The
    // connection is made, then 50 ms pass in silence; a failed connect would have given Eof.
    EXPECT_EQ(stream.Open("example.test", 443, Loopback(proxy.GetPort()), 10000, 50), CXResultCode::TimeOut);
    release.store(true);
}

} // namespace
