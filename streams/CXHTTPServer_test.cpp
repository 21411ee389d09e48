#include "streams/CXHTTPServer.h"

#include "concurrency/CXThread.h"
#include "foundation/CXDebugCapture.h"
#include "streams/CXStreamDynamicBuffer.h"
#include "streams/CXStreamTCP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A client on raw sockets, so that the test sees the exact bytes of the replies and can send
// requests no well-behaved client would.
class RawClient {
public:
    explicit RawClient(unsigned short port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawClient() { close(m_fd); }

    bool IsConnected() const { return m_connected; }
    bool Send(const std::string& text) { return send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()); }

    struct Reply {
        int status = 0;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::string Header(const std::string& name) const
        {
            for (const auto& header : headers)
                if (header.first == name)
                    return header.second;
            return "";
        }
        bool HasHeader(const std::string& name) const
        {
            for (const auto& header : headers)
                if (header.first == name)
                    return true;
            return false;
        }
    };

    // One reply, its body delimited by content-length (or by the end of the connection).
    bool ReadReply(Reply& reply, int timeoutMs = 5000)
    {
        size_t end;
        while ((end = m_pending.find("\r\n\r\n")) == std::string::npos)
            if (!Fill(timeoutMs))
                return false;
        std::string head = m_pending.substr(0, end);
        m_pending.erase(0, end + 4);
        size_t lineEnd = head.find("\r\n");
        std::string statusLine = head.substr(0, lineEnd);
        if (sscanf(statusLine.c_str(), "HTTP/1.1 %d RESPONSE", &reply.status) != 1)
            return false;
        size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            size_t next = head.find("\r\n", pos);
            if (next == std::string::npos)
                next = head.size();
            std::string line = head.substr(pos, next - pos);
            size_t colon = line.find(": ");
            reply.headers.emplace_back(line.substr(0, colon), colon == std::string::npos ? "" : line.substr(colon + 2));
            pos = next + 2;
        }
        if (reply.HasHeader("content-length")) {
            size_t length = std::stoul(reply.Header("content-length"));
            while (m_pending.size() < length)
                if (!Fill(timeoutMs))
                    return false;
            reply.body = m_pending.substr(0, length);
            m_pending.erase(0, length);
        } else {
            while (Fill(timeoutMs)) {
            }
            reply.body = m_pending;
            m_pending.clear();
        }
        return true;
    }

    // True when the server ends the connection within timeoutMs (nothing more arrives).
    bool WaitClosed(int timeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
            if (left <= 0)
                return false;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                return false;
            char buffer[4096];
            ssize_t n = recv(m_fd, buffer, sizeof(buffer), 0);
            if (n <= 0)
                return true;
        }
    }

private:
    bool Fill(int timeoutMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buffer[65536];
        ssize_t n = recv(m_fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return false;
        m_pending.append(buffer, static_cast<size_t>(n));
        return true;
    }

    int m_fd;
    bool m_connected = false;
    std::string m_pending;
};

std::vector<std::string> HeaderNames(const RawClient::Reply& reply)
{
    std::vector<std::string> names;
    for (const auto& header : reply.headers)
        names.push_back(header.first);
    return names;
}

class CXHTTPServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CXThread::CXIsInitialised())
            CXThread::CXInit();
    }
    void StartServer(CXHTTPServer::Handler handler)
    {
        ASSERT_EQ(m_server.Listen(0, true), CXResultCode::OK);
        m_port = m_server.GetPort();
        ASSERT_NE(m_port, 0);
        m_server.Start(std::move(handler));
    }

    CXHTTPServer m_server;
    unsigned short m_port = 0;
    std::atomic<int> m_calls{0};
};

// A handler that answers 200 with the ten bytes 0123456789 as a body stream that knows its size.
CXHTTPServer::Handler TenByteHandler(std::atomic<int>& calls)
{
    return [&calls](const CXHTTPServer::HTTPRequest*, CXHTTPServer::HTTPReply* reply) {
        ++calls;
        auto* body = new CXStreamDynamicBuffer;
        (void)body->Write("0123456789", 10);
        (void)body->Seek(0);
        reply->m_status = 200;
        reply->m_bodyStream = body;
    };
}

TEST_F(CXHTTPServerTest, ListensOnLoopbackUnlessToldOtherwise)
{
    CXStreamTCP probe;
    ASSERT_EQ(m_server.Listen(0), CXResultCode::OK);
    ASSERT_EQ(probe.Open(CXInetAddress("127.0.0.1", m_server.GetPort()), 2000), CXResultCode::OK);
    CXInetAddress remote;
    ASSERT_EQ(probe.GetRemoteAddress(remote), CXResultCode::OK);
    EXPECT_TRUE(remote.IsLoopbackAddress());
    // The listening socket is bound to 127.0.0.1 itself, not to every interface.
    CXStreamTCP listener;
    ASSERT_EQ(listener.Listen(0, true), CXResultCode::OK);
    CXInetAddress local;
    ASSERT_EQ(listener.GetLocalAddress(local), CXResultCode::OK);
    EXPECT_EQ(local.GetIPAddressString(), CXString("127.0.0.1"));
}

TEST_F(CXHTTPServerTest, SingleWordRequestLineGets400WithoutTheHandlerAndCloses)
{
    StartServer(TenByteHandler(m_calls));
    RawClient client(m_port);
    ASSERT_TRUE(client.Send("GARBAGE\r\n\r\n"));
    RawClient::Reply reply;
    ASSERT_TRUE(client.ReadReply(reply));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(HeaderNames(reply), (std::vector<std::string>{"content-length", "content-type", "date", "server"}));
    EXPECT_EQ(reply.Header("server"), "CXHTTPServer (Kolm)");
    EXPECT_TRUE(std::regex_match(reply.Header("date"),
                                 std::regex("[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} ([+-][0-9]{4}|GMT)")))
        << reply.Header("date");
    EXPECT_TRUE(client.WaitClosed(5000));
    EXPECT_EQ(m_calls.load(), 0);
}

TEST_F(CXHTTPServerTest, KeepAliveServesTheNextRequestOnTheSameConnection)
{
    std::vector<std::string> targets;
    StartServer([&](const CXHTTPServer::HTTPRequest* request, CXHTTPServer::HTTPReply* reply) {
        ++m_calls;
        targets.push_back(request->m_uri.GetFilePart().GetCString());
        EXPECT_EQ(request->m_method, CXString("get"));
        EXPECT_EQ(request->GetHeader("x-thing"), CXString("v  "));
        reply->m_status = 200;
        reply->m_textBody.Set(CXStringArgument("hello"));
    });
    RawClient client(m_port);
    // The second target has no leading '/': it is read as if it had one.
    ASSERT_TRUE(client.Send("GET /a?q=1 HTTP/1.1\r\nConnection: keep-alive\r\nX-Thing:   v  \r\n\r\n"));
    RawClient::Reply first;
    ASSERT_TRUE(client.ReadReply(first));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(HeaderNames(first),
              (std::vector<std::string>{"connection", "content-length", "content-type", "date", "server"}));
    EXPECT_EQ(first.Header("connection"), "Keep-Alive");
    EXPECT_EQ(first.Header("content-length"), "5");
    EXPECT_EQ(first.body, "hello");

    ASSERT_TRUE(client.Send("GET b HTTP/1.1\r\nconnection: KEEP-ALIVE\r\nX-Thing: v  \r\n\r\n"));
    RawClient::Reply second;
    ASSERT_TRUE(client.ReadReply(second));
    EXPECT_EQ(second.body, "hello");

    // Asked to close, the connection ends after the reply.
    ASSERT_TRUE(client.Send("GET /c HTTP/1.1\r\nX-Thing: v  \r\nConnection: close\r\n\r\n"));
    RawClient::Reply third;
    ASSERT_TRUE(client.ReadReply(third));
    EXPECT_EQ(third.Header("connection"), "Close");
    EXPECT_TRUE(client.WaitClosed(5000));
    EXPECT_EQ(targets, (std::vector<std::string>{"/a?q=1", "/b", "/c"}));
}

struct PersistenceRow {
    const char* name;
    const char* request;
    bool kept;
};

class CXHTTPServerPersistenceTest : public CXHTTPServerTest, public ::testing::WithParamInterface<PersistenceRow> {};

// An HTTP/1.1 connection persists unless the request's Connection field says close; an HTTP/1.0
// one ends unless it says keep-alive. A kept connection serves the next request; another ends.
TEST_P(CXHTTPServerPersistenceTest, KeepsTheConnectionAsTheRequestAsks)
{
    StartServer(TenByteHandler(m_calls));
    RawClient client(m_port);
    ASSERT_TRUE(client.Send(GetParam().request));
    RawClient::Reply reply;
    ASSERT_TRUE(client.ReadReply(reply));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "0123456789");
    EXPECT_EQ(reply.Header("connection"), GetParam().kept ? "Keep-Alive" : "Close");
    if (!GetParam().kept) {
        EXPECT_TRUE(client.WaitClosed(5000));
        return;
    }
    ASSERT_TRUE(client.Send("GET /next HTTP/1.1\r\nConnection: close\r\n\r\n"));
    RawClient::Reply next;
    ASSERT_TRUE(client.ReadReply(next));
    EXPECT_EQ(next.body, "0123456789");
    EXPECT_EQ(m_calls.load(), 2);
}

const PersistenceRow kPersistenceRows[] = {
    {"HTTP11", "GET / HTTP/1.1\r\n\r\n", true},
    {"HTTP11Close", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
    {"HTTP11CloseInAList", "GET / HTTP/1.1\r\nConnection: TE, Close\r\n\r\n", false},
    {"HTTP11OtherOptions", "GET / HTTP/1.1\r\nConnection: TE\r\n\r\n", true},
    {"HTTP10", "GET / HTTP/1.0\r\n\r\n", false},
    {"HTTP10KeepAlive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
    {"NoVersion", "GET /\r\n\r\n", false},
};

void PrintTo(const PersistenceRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Versions, CXHTTPServerPersistenceTest, ::testing::ValuesIn(kPersistenceRows),
                         [](const ::testing::TestParamInfo<PersistenceRow>& info) { return std::string(info.param.name); });

// The requests in memory; every write of the server kept apart, as the packets it would send.
class WriteRecordingStream : public CXStream {
public:
    explicit WriteRecordingStream(std::string requests)
        : CXStream(CAPS_READ | CAPS_WRITE | STATE_OPEN), m_requests(std::move(requests))
    {
    }
    unsigned long long VirtualRead(void* dst, unsigned long long size) override
    {
        const unsigned long long n = std::min<unsigned long long>(size, m_requests.size() - m_position);
        memcpy(dst, m_requests.data() + m_position, n);
        m_position += n;
        if (n == 0 || (n < size && !(LoadCaps() & CAPS_PARTIAL_READ))) {
            AddCapsAtomically(STATE_EOF);
            SetLastResult(CXResultCode::Eof);
        }
        return n;
    }
    void SetCaps(const Flags<unsigned int>& value, const Flags<unsigned int>& mask) override
    {
        if (mask.GetValue() & CAPS_PARTIAL_READ) {
            RemoveCapsAtomically(CAPS_PARTIAL_READ);
            if (value.GetValue() & CAPS_PARTIAL_READ)
                AddCapsAtomically(CAPS_PARTIAL_READ);
        }
    }
    unsigned long long VirtualWrite(const void* src, unsigned long long size) override
    {
        m_writes.emplace_back(static_cast<const char*>(src), size);
        return size;
    }
    void Close() override { RemoveCapsAtomically(STATE_OPEN); }

    std::vector<std::string> m_writes;

private:
    std::string m_requests;
    size_t m_position = 0;
};

TEST_F(CXHTTPServerTest, PostBodiesByLengthAndByLinesReachTheHandler)
{
    std::vector<std::string> bodies;
    StartServer([&](const CXHTTPServer::HTTPRequest* request, CXHTTPServer::HTTPReply* reply) {
        std::string body;
        if (request->m_body) {
            char buffer[256];
            unsigned long long n = request->m_body->Read(buffer, sizeof(buffer));
            body.assign(buffer, n);
        }
        bodies.push_back(body);
        reply->m_status = 200;
    });
    RawClient client(m_port);
    // The body follows a head whose last line end is a bare LF after CR LF lines: the byte the
    // reader looks ahead at is the body's first.
    ASSERT_TRUE(client.Send("POST / HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 7\r\n\nA\r\nB\nCD"));
    RawClient::Reply reply;
    ASSERT_TRUE(client.ReadReply(reply));
    ASSERT_TRUE(client.Send("POST / HTTP/1.1\r\nConnection: keep-alive\r\n\r\nline one\r\nline two\r\n\r\n"));
    ASSERT_TRUE(client.ReadReply(reply));
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nContent-Length: 3\r\nConnection: keep-alive\r\n\r\nxyzGET / HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(client.ReadReply(reply));
    ASSERT_TRUE(client.ReadReply(reply));
    EXPECT_EQ(bodies, (std::vector<std::string>{"A\r\nB\nCD", "line one\r\nline two\r\n", "", ""}));
}

struct RangeCase {
    const char* name;
    const char* range;
    bool textBody;
    int status;
    const char* contentRange;
    const char* body;
};

class CXHTTPServerRangeTest : public CXHTTPServerTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(CXHTTPServerRangeTest, ServesTheRange)
{
    const RangeCase& row = GetParam();
    StartServer([&](const CXHTTPServer::HTTPRequest*, CXHTTPServer::HTTPReply* reply) {
        reply->m_status = 200;
        if (row.textBody) {
            reply->m_textBody.Set(CXStringArgument("0123456789"));
        } else {
            auto* body = new CXStreamDynamicBuffer;
            (void)body->Write("..0123456789", 12);
            (void)body->Seek(2); // the body is what follows the stream's position
            reply->m_bodyStream = body;
        }
    });
    RawClient client(m_port);
    ASSERT_TRUE(client.Send(std::string("GET /f HTTP/1.1\r\nRange: ") + row.range + "\r\n\r\n"));
    RawClient::Reply reply;
    ASSERT_TRUE(client.ReadReply(reply));
    EXPECT_EQ(reply.status, row.status);
    EXPECT_EQ(reply.Header("content-range"), row.contentRange);
    EXPECT_EQ(reply.body, row.body);
    EXPECT_EQ(reply.Header("content-length"), std::to_string(strlen(row.body)));
}

const RangeCase kRangeCases[] = {
    {"Middle", "bytes=2-4", false, 206, "bytes 2-4/10", "234"},
    {"FirstByte", "bytes=0-0", false, 206, "bytes 0-0/10", "0"},
    {"LastByte", "bytes=9-9", false, 206, "bytes 9-9/10", "9"},
    {"PastTheEndCut", "bytes=8-20", false, 206, "bytes 8-9/10", "89"},
    {"Suffix", "bytes=-3", false, 206, "bytes 7-9/10", "789"},
    {"SuffixLongerThanBody", "bytes=-50", false, 206, "bytes 0-9/10", "0123456789"},
    {"StartPastTheEnd", "bytes=10-12", false, 416, "bytes */10", ""},
    {"FarPastTheEnd", "bytes=99999999999-999999999999", false, 416, "bytes */10", ""},
    {"EmptySuffix", "bytes=-0", false, 416, "bytes */10", ""},
    {"Reversed", "bytes=4-2", false, 200, "", "0123456789"},
    {"OpenEnded", "bytes=4-", false, 200, "", "0123456789"},
    {"SeveralRanges", "bytes=1-2,5-6", false, 200, "", "0123456789"},
    {"OtherUnit", "items=1-2", false, 200, "", "0123456789"},
    {"NumberTooLong", "bytes=1-99999999999999999999", false, 200, "", "0123456789"},
    {"TextBodyMiddle", "bytes=2-4", true, 206, "bytes 2-4/10", "234"},
    {"TextBodyPastTheEnd", "bytes=12-", true, 200, "", "0123456789"},
    {"TextBodyStartPastTheEnd", "bytes=12-13", true, 416, "bytes */10", ""},
};

// A row prints as its name in test lists and failure reports, not as raw bytes.
void PrintTo(const RangeCase& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Ranges, CXHTTPServerRangeTest, ::testing::ValuesIn(kRangeCases),
                         [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

struct CapCase {
    const char* name;
    std::string request;
    int status;
};

class CXHTTPServerCapTest : public CXHTTPServerTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(CXHTTPServerCapTest, RefusesWithoutCallingTheHandlerAndCloses)
{
    CXHTTPServer::Limits limits;
    limits.m_maxRequestLine = 64;
    limits.m_maxHeaderLine = 64;
    limits.m_maxHeaderBytes = 128;
    limits.m_maxBody = 100;
    m_server.SetLimits(limits);
    StartServer(TenByteHandler(m_calls));
    RawClient client(m_port);
    ASSERT_TRUE(client.Send(GetParam().request));
    RawClient::Reply reply;
    ASSERT_TRUE(client.ReadReply(reply));
    EXPECT_EQ(reply.status, GetParam().status);
    EXPECT_EQ(reply.Header("connection"), "Close");
    EXPECT_TRUE(client.WaitClosed(5000));
    EXPECT_EQ(m_calls.load(), 0);
}

const CapCase kCapCases[] = {
    {"RequestLine", "GET /" + std::string(100, 'a') + " HTTP/1.1\r\n\r\n", 414},
    {"HeaderLine", "GET / HTTP/1.1\r\nX: " + std::string(100, 'b') + "\r\n\r\n", 431},
    {"ManyHeaders", "GET / HTTP/1.1\r\n" + std::string(30, 'h') + ": 1\r\n" + std::string(30, 'i') + ": 1\r\n" +
                        std::string(30, 'j') + ": 1\r\n" + std::string(30, 'k') + ": 1\r\n" + std::string(30, 'l') +
                        ": 1\r\n\r\n",
     431},
    {"BodyLength", "POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", 413},
    {"HugeBodyLength", "POST / HTTP/1.1\r\nContent-Length: 999999999999999\r\n\r\n", 413},
    {"BodyWithoutLength", "POST / HTTP/1.1\r\n\r\n" + std::string(60, 'c') + "\r\n" + std::string(60, 'd') + "\r\n\r\n",
     413},
    {"NegativeLength", "POST / HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: -5\r\n\r\n", 400},
    // A CR that no LF follows ends no line: a reader in front that takes it for one field must not
    // see one request where this server would see another.
    {"BareCRInTheRequestLine", "GET /\r HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", 400},
    {"BareCRInAHeader", "GET / HTTP/1.1\r\nX: a\rContent-Length: 0\r\nConnection: keep-alive\r\n\r\n", 400},
    {"BareCRInALineBody", "POST / HTTP/1.1\r\nConnection: keep-alive\r\n\r\nline\rmore\r\n\r\n", 400},
    // Nor is a header line that starts with a blank read as a field of its own, or joined to the one
    // before: the request is refused.
    {"FoldedHeader", "GET / HTTP/1.1\r\nX: a\r\n Content-Length: 0\r\nConnection: keep-alive\r\n\r\n", 400},
    {"FoldedByATab", "POST / HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 4\r\nX: a\r\n\tb\r\n\r\nabcd", 400},
};

void PrintTo(const CapCase& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Caps, CXHTTPServerCapTest, ::testing::ValuesIn(kCapCases),
                         [](const ::testing::TestParamInfo<CapCase>& info) { return std::string(info.param.name); });

TEST_F(CXHTTPServerTest, AStalledClientIsDroppedAfterTheIdleTimeOut)
{
    CXHTTPServer::Limits limits;
    limits.m_idleTimeoutMs = 200;
    m_server.SetLimits(limits);
    StartServer(TenByteHandler(m_calls));
    // One stops halfway through its request line, one halfway through a body it announced, one
    // never says anything.
    RawClient halfLine(m_port);
    RawClient halfBody(m_port);
    RawClient silent(m_port);
    ASSERT_TRUE(halfLine.Send("GET /slow HT"));
    ASSERT_TRUE(halfBody.Send("POST / HTTP/1.1\r\nContent-Length: 50\r\n\r\nonly a little"));
    EXPECT_TRUE(halfLine.WaitClosed(5000));
    EXPECT_TRUE(halfBody.WaitClosed(5000));
    EXPECT_TRUE(silent.WaitClosed(5000));
    EXPECT_EQ(m_calls.load(), 0);
    // The server still serves others.
    RawClient client(m_port);
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\n\r\n"));
    RawClient::Reply reply;
    ASSERT_TRUE(client.ReadReply(reply));
    EXPECT_EQ(reply.body, "0123456789");
}

// A server filled with kept connections that wait between two requests and with connections in
// the middle of their first request, which is finished (and must be answered) at the end.
class CXHTTPServerFullTest : public CXHTTPServerTest {
protected:
    using Clients = std::vector<std::unique_ptr<RawClient>>;

    // count kept connections, each with one request answered, waiting for the next.
    void OpenKeptConnections(int count, Clients& into)
    {
        for (int i = 0; i < count; ++i) {
            into.push_back(std::make_unique<RawClient>(m_port));
            ASSERT_TRUE(into.back()->Send("GET /kept HTTP/1.1\r\n\r\n"));
            RawClient::Reply reply;
            ASSERT_TRUE(into.back()->ReadReply(reply)) << i;
            ASSERT_EQ(reply.Header("connection"), "Keep-Alive");
        }
    }
    // count connections stopped in the middle of their request line.
    void OpenHalfSentRequests(int count, Clients& into)
    {
        for (int i = 0; i < count; ++i) {
            into.push_back(std::make_unique<RawClient>(m_port));
            ASSERT_TRUE(into.back()->Send("GET /half HT"));
        }
    }
    // Each kept connection turns idle once its reply is out, a moment after the client has it.
    void WaitForIdleConnections(int count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_server.CountIdleConnectionsForTesting() < count && std::chrono::steady_clock::now() < deadline)
            CXThread::Sleep(5);
        ASSERT_EQ(m_server.CountIdleConnectionsForTesting(), count);
    }
    // The requests under way were never cut: each is answered as it ends.
    void ExpectHalfSentRequestsAnswered(const Clients& halfSent)
    {
        for (size_t i = 0; i < halfSent.size(); ++i) {
            ASSERT_TRUE(halfSent[i]->Send("TP/1.1\r\n\r\n"));
            RawClient::Reply reply;
            EXPECT_TRUE(halfSent[i]->ReadReply(reply, 10000) && reply.body == "0123456789") << "request " << i;
        }
    }
};

struct RoomRow {
    const char* name;
    // Kept connections that made a request each and wait for the next.
    int idle;
    // Connections in the middle of their first request.
    int inARequest;
    // Clients that come after them, one after another, each with one request.
    int newcomers;
    // How many newcomers are answered.
    int answered;
};

class CXHTTPServerRoomTest : public CXHTTPServerFullTest, public ::testing::WithParamInterface<RoomRow> {};

// A full server makes room for a new client from its kept connections that wait between requests,
// and never from a connection in the middle of a request: those are answered when their requests
// end, whatever came meanwhile.
TEST_P(CXHTTPServerRoomTest, ANewClientTakesTheRoomOfAnIdleKeptConnection)
{
    const RoomRow& row = GetParam();
    StartServer(TenByteHandler(m_calls));
    Clients idle;
    ASSERT_NO_FATAL_FAILURE(OpenKeptConnections(row.idle, idle));
    Clients busy;
    ASSERT_NO_FATAL_FAILURE(OpenHalfSentRequests(row.inARequest, busy));
    ASSERT_NO_FATAL_FAILURE(WaitForIdleConnections(row.idle));

    int answered = 0;
    std::vector<std::unique_ptr<RawClient>> newcomers;
    for (int i = 0; i < row.newcomers; ++i) {
        newcomers.push_back(std::make_unique<RawClient>(m_port));
        RawClient::Reply reply;
        // Well within the 30 s an idle connection may wait: an answer that waits for one to time
        // out fails here.
        if (newcomers.back()->Send("GET /new HTTP/1.1\r\n\r\n") && newcomers.back()->ReadReply(reply, 10000) &&
            reply.body == "0123456789")
            ++answered;
    }
    EXPECT_EQ(answered, row.answered);
    // The room came from the idle connections, which had waited longer than the newcomers: as many
    // of them were closed as there were newcomers past the limit.
    const int taken = std::max(0, std::min(row.idle, row.idle + row.inARequest + answered - CXHTTPServer::kMaxConnections));
    std::vector<bool> closed(idle.size(), false);
    int closedCount = 0;
    const auto closeDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (closedCount < taken && std::chrono::steady_clock::now() < closeDeadline) {
        for (size_t i = 0; i < idle.size(); ++i)
            if (!closed[i] && idle[i]->WaitClosed(2)) {
                closed[i] = true;
                ++closedCount;
            }
    }
    EXPECT_EQ(closedCount, taken);
    ExpectHalfSentRequestsAnswered(busy);
}

const RoomRow kRoomRows[] = {
    {"IdleAtTheLimit", CXHTTPServer::kMaxConnections, 0, 20, 20},
    {"IdleBelowTheLimitThenPastIt", CXHTTPServer::kMaxConnections - 4, 0, 20, 20},
    {"OneIdleAmongRequests", 1, CXHTTPServer::kMaxConnections - 1, 1, 1},
    {"EveryConnectionInARequest", 0, CXHTTPServer::kMaxConnections, 1, 0},
};

void PrintTo(const RoomRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Rooms, CXHTTPServerRoomTest, ::testing::ValuesIn(kRoomRows),
                         [](const ::testing::TestParamInfo<RoomRow>& info) { return std::string(info.param.name); });

struct SlotRow {
    const char* name;
    // The kept connection (one request answered, waiting for the next) is the one whose client
    // leaves; else one of the connections in the middle of a request.
    bool keptOneLeaves;
};

class CXHTTPServerSlotTest : public CXHTTPServerFullTest, public ::testing::WithParamInterface<SlotRow> {};

// A full server whose client leaves frees that slot for the next client: one that comes while the
// slot is being freed (its connection's thread ends it, held there for a while) waits for it and is
// answered, rather than turned away as though every connection were in a request.
TEST_P(CXHTTPServerSlotTest, ANewClientWaitsForASlotBeingFreed)
{
    const SlotRow& row = GetParam();
    // The server calls the hook until it is gone, past this test's body: the flag lives as long.
    const auto ending = std::make_shared<std::atomic<bool>>(false);
    m_server.SetBeforeAConnectionEndsForTesting([ending] {
        if (!ending->exchange(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    });
    StartServer(TenByteHandler(m_calls));
    const int keptCount = row.keptOneLeaves ? 1 : 0;
    Clients kept;
    ASSERT_NO_FATAL_FAILURE(OpenKeptConnections(keptCount, kept));
    Clients busy;
    ASSERT_NO_FATAL_FAILURE(OpenHalfSentRequests(CXHTTPServer::kMaxConnections - keptCount, busy));
    ASSERT_NO_FATAL_FAILURE(WaitForIdleConnections(keptCount));
    // The accept loop takes the connections in the order they came: the newcomer's after all of
    // these, whose slots fill the server.
    if (row.keptOneLeaves)
        kept.clear();
    else
        busy.erase(busy.begin());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ending->load() && std::chrono::steady_clock::now() < deadline)
        CXThread::Sleep(1);
    ASSERT_TRUE(ending->load()) << "the connection of the client that left did not end";

    RawClient newcomer(m_port);
    RawClient::Reply reply;
    EXPECT_TRUE(newcomer.Send("GET /new HTTP/1.1\r\n\r\n") && newcomer.ReadReply(reply, 10000) &&
                reply.body == "0123456789");
    ExpectHalfSentRequestsAnswered(busy);
}

const SlotRow kSlotRows[] = {
    {"AKeptClientLeaves", true},
    {"AClientInARequestLeaves", false},
};

void PrintTo(const SlotRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Slots, CXHTTPServerSlotTest, ::testing::ValuesIn(kSlotRows),
                         [](const ::testing::TestParamInfo<SlotRow>& info) { return std::string(info.param.name); });

struct NewcomerRow {
    const char* name;
    // Kept connections that made a request each and wait for the next.
    int idle;
    // Connections in the middle of their first request.
    int halfSent;
    // Kept connections whose clients leave just before the first newcomer comes.
    int leaving;
    // Each newcomer's request says "Connection: close"; else the newcomer keeps the connection and
    // closes it itself once it has the whole reply.
    bool askToClose;
    // How long each newcomer's connection is held between its reply and what follows it (its end or
    // its wait for the next request), as a thread that the system runs late is.
    int holdMs;
    // Clients that come one after another, each as soon as the one before has closed.
    int newcomers;
    // How many of them are answered.
    int answered;
};

class CXHTTPServerNewcomerTest : public CXHTTPServerFullTest, public ::testing::WithParamInterface<NewcomerRow> {};

// A full server turns a newcomer away only when no slot can come free: while any connection is
// ending, or has its reply going out and waits to learn whether its client comes back, the
// newcomer waits for that slot. Newcomers that follow each other closely, each leaving the moment
// it has its reply, are all answered, also when each connection's thread is held after its reply;
// only a server whose every connection is in a request turns them away.
TEST_P(CXHTTPServerNewcomerTest, ANewcomerIsTurnedAwayOnlyWhenNoSlotCanComeFree)
{
    const NewcomerRow& row = GetParam();
    ASSERT_EQ(row.idle + row.halfSent + row.leaving, CXHTTPServer::kMaxConnections);
    // The server calls the hook until it is gone, past this test's body: the hold lives as long.
    const auto holdMs = std::make_shared<std::atomic<int>>(0);
    m_server.SetAfterAReplyForTesting([holdMs] {
        if (const int ms = holdMs->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    });
    StartServer(TenByteHandler(m_calls));
    Clients kept;
    ASSERT_NO_FATAL_FAILURE(OpenKeptConnections(row.idle + row.leaving, kept));
    Clients halfSent;
    ASSERT_NO_FATAL_FAILURE(OpenHalfSentRequests(row.halfSent, halfSent));
    ASSERT_NO_FATAL_FAILURE(WaitForIdleConnections(row.idle + row.leaving));
    kept.resize(static_cast<size_t>(row.idle));
    holdMs->store(row.holdMs);

    const std::string request =
        row.askToClose ? "GET /new HTTP/1.1\r\nConnection: close\r\n\r\n" : "GET /new HTTP/1.1\r\n\r\n";
    int answered = 0;
    std::string missed;
    for (int i = 0; i < row.newcomers; ++i) {
        RawClient newcomer(m_port);
        RawClient::Reply reply;
        if (newcomer.Send(request) && newcomer.ReadReply(reply, 10000) && reply.body == "0123456789")
            ++answered;
        else
            missed += " " + std::to_string(i);
    }
    EXPECT_EQ(answered, row.answered) << "newcomers not answered:" << missed;
    ExpectHalfSentRequestsAnswered(halfSent);
}

const NewcomerRow kNewcomerRows[] = {
    {"OneIdleAmongHalfSent", 1, CXHTTPServer::kMaxConnections - 1, 0, false, 0, 60, 60},
    {"OneIdleAmongHalfSentHeld", 1, CXHTTPServer::kMaxConnections - 1, 0, false, 20, 20, 20},
    {"OneIdleAmongHalfSentEachAsksToCloseHeld", 1, CXHTTPServer::kMaxConnections - 1, 0, true, 20, 20, 20},
    {"OneLeavingAmongHalfSentHeld", 0, CXHTTPServer::kMaxConnections - 1, 1, false, 20, 20, 20},
    {"IdleAndLeavingAmongHalfSent", 2, CXHTTPServer::kMaxConnections - 4, 2, false, 0, 60, 60},
    {"AQuarterIdleAQuarterLeavingHeld", CXHTTPServer::kMaxConnections / 4, CXHTTPServer::kMaxConnections / 2,
     CXHTTPServer::kMaxConnections / 4, false, 20, 40, 40},
    {"EveryOneHalfSent", 0, CXHTTPServer::kMaxConnections, 0, false, 20, 3, 0},
};

void PrintTo(const NewcomerRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Mixes, CXHTTPServerNewcomerTest, ::testing::ValuesIn(kNewcomerRows),
                         [](const ::testing::TestParamInfo<NewcomerRow>& info) { return std::string(info.param.name); });

struct KeptRequestRow {
    const char* name;
    // One request, sent again and again on the same connection.
    const char* request;
    // The reply's body comes from a stream that knows its size, else from the reply's text.
    bool bodyStream;
};

class CXHTTPServerKeptRequestTest : public CXHTTPServerTest, public ::testing::WithParamInterface<KeptRequestRow> {};

// A request on a kept connection costs the connection's thread at most four socket calls: one read
// that waits for the request and brings it, the reply's one write, and the two calls that push the
// reply out. Counted on the connection's own thread, from one call of the handler to the next.
TEST_P(CXHTTPServerKeptRequestTest, AKeptRequestCostsOneReadOneWriteAndItsPush)
{
    const KeptRequestRow& row = GetParam();
    constexpr int kRequests = 40;
    constexpr unsigned long long kMostCalls = 4;
    std::mutex mutex;
    std::vector<unsigned long long> counts;
    const bool bodyStream = row.bodyStream;
    StartServer([&](const CXHTTPServer::HTTPRequest*, CXHTTPServer::HTTPReply* reply) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            counts.push_back(CXStreamTCP::CountThisThreadsSocketCallsForTesting());
        }
        reply->m_status = 200;
        if (bodyStream) {
            auto* body = new CXStreamDynamicBuffer;
            (void)body->Write("0123456789", 10);
            (void)body->Seek(0);
            reply->m_bodyStream = body;
        } else {
            reply->m_textBody.Set(CXStringArgument("0123456789"));
        }
    });
    RawClient client(m_port);
    for (int i = 0; i < kRequests; ++i) {
        RawClient::Reply reply;
        ASSERT_TRUE(client.Send(row.request) && client.ReadReply(reply)) << i;
        ASSERT_EQ(reply.body, "0123456789") << i;
        ASSERT_EQ(reply.Header("connection"), "Keep-Alive") << i;
    }
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_EQ(counts.size(), static_cast<size_t>(kRequests));
    unsigned long long most = 0;
    for (size_t i = 1; i < counts.size(); ++i)
        most = std::max(most, counts[i] - counts[i - 1]);
    EXPECT_LE(most, kMostCalls) << "socket calls a kept request, over " << kRequests - 1 << " requests: "
                                << static_cast<double>(counts.back() - counts.front()) / (kRequests - 1);
}

const KeptRequestRow kKeptRequestRows[] = {
    {"HTTP11TextReply", "GET /a HTTP/1.1\r\n\r\n", false},
    {"HTTP11StreamReply", "GET /a HTTP/1.1\r\nHost: h\r\n\r\n", true},
    {"HTTP10KeepAlive", "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false},
    {"PostWithItsBody", "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", true},
};

void PrintTo(const KeptRequestRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Requests, CXHTTPServerKeptRequestTest, ::testing::ValuesIn(kKeptRequestRows),
                         [](const ::testing::TestParamInfo<KeptRequestRow>& info) { return std::string(info.param.name); });

// A body stream that cannot tell its size.
class UnsizedStream : public CXStream {
public:
    explicit UnsizedStream(std::string text) : CXStream(CAPS_READ | STATE_OPEN), m_text(std::move(text)) {}
    unsigned long long VirtualRead(void* dst, unsigned long long size) override
    {
        unsigned long long n = std::min<unsigned long long>(size, m_text.size() - m_pos);
        memcpy(dst, m_text.data() + m_pos, n);
        m_pos += n;
        if (n < size) {
            m_caps |= STATE_EOF;
            SetLastResult(CXResultCode::Eof);
        }
        return n;
    }

private:
    std::string m_text;
    size_t m_pos = 0;
};

TEST_F(CXHTTPServerTest, ABodyOfUnknownLengthEndsTheConnection)
{
    StartServer([](const CXHTTPServer::HTTPRequest*, CXHTTPServer::HTTPReply* reply) {
        reply->m_status = 200;
        reply->m_bodyStream = new UnsizedStream("streamed text");
    });
    RawClient client(m_port);
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nConnection: keep-alive\r\nRange: bytes=0-1\r\n\r\n"));
    RawClient::Reply reply;
    ASSERT_TRUE(client.ReadReply(reply));
    EXPECT_EQ(reply.status, 200);
    EXPECT_FALSE(reply.HasHeader("content-length"));
    EXPECT_EQ(reply.Header("connection"), "Close");
    EXPECT_EQ(reply.body, "streamed text");
}

// Each reply of a body that fits goes out in one write, head and body together, whatever holds the
// body: the reply's text, a stream that knows its size, one that does not.
TEST_F(CXHTTPServerTest, EachSmallReplyIsOneWrite)
{
    WriteRecordingStream stream("GET /text HTTP/1.1\r\n\r\nGET /sized HTTP/1.1\r\n\r\nGET /unsized HTTP/1.1\r\n\r\n");
    CXHTTPServer server;
    server.Serve(&stream, [](const CXHTTPServer::HTTPRequest* request, CXHTTPServer::HTTPReply* reply) {
        reply->m_status = 200;
        const std::string target = request->m_uri.GetFilePart().GetCString();
        if (target == "/text") {
            reply->m_textBody.Set(CXStringArgument("hello"));
        } else if (target == "/sized") {
            auto* body = new CXStreamDynamicBuffer;
            (void)body->Write("0123456789", 10);
            (void)body->Seek(0);
            reply->m_bodyStream = body;
        } else {
            reply->m_bodyStream = new UnsizedStream("0123456789");
        }
    }, CXInetAddress("10.0.0.1", 5));
    ASSERT_EQ(stream.m_writes.size(), 3u);
    const char* const bodies[] = {"hello", "0123456789", "0123456789"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(stream.m_writes[i].rfind("HTTP/1.1 200 RESPONSE\r\n", 0), 0u) << i;
        const size_t end = stream.m_writes[i].find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << i;
        EXPECT_EQ(stream.m_writes[i].substr(end + 4), bodies[i]) << i;
    }
}

// A body stream that gives at most `piece` bytes a read, as a pipe or a socket does, with or
// without its size.
class PiecewiseStream : public CXStream {
public:
    PiecewiseStream(std::string text, size_t piece, bool sized)
        : CXStream(CAPS_READ | STATE_OPEN | (sized ? CAPS_SIZE | CAPS_SIZE_REMAINING : 0)),
          m_text(std::move(text)),
          m_piece(piece)
    {
    }
    unsigned long long GetSize() const override { return m_text.size() - m_pos; }
    unsigned long long VirtualRead(void* dst, unsigned long long size) override
    {
        const unsigned long long n = std::min<unsigned long long>({size, m_piece, m_text.size() - m_pos});
        memcpy(dst, m_text.data() + m_pos, n);
        m_pos += n;
        if (n == 0) {
            m_caps |= STATE_EOF;
            SetLastResult(CXResultCode::Eof);
        }
        return n;
    }

private:
    std::string m_text;
    size_t m_piece;
    size_t m_pos = 0;
};

// A body stream that reads in pieces is sent whole, with its size or to the connection's end.
TEST_F(CXHTTPServerTest, ABodyStreamThatReadsInPiecesIsSentWhole)
{
    std::string body(100000, 0);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 23);
    for (const bool sized : {true, false}) {
        WriteRecordingStream stream("GET / HTTP/1.1\r\n\r\n");
        CXHTTPServer server;
        server.Serve(&stream, [&](const CXHTTPServer::HTTPRequest*, CXHTTPServer::HTTPReply* reply) {
            reply->m_status = 200;
            reply->m_bodyStream = new PiecewiseStream(body, 1000, sized);
        }, CXInetAddress("10.0.0.1", 5));
        std::string all;
        for (const std::string& write : stream.m_writes)
            all += write;
        const size_t end = all.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << (sized ? "sized" : "unsized");
        EXPECT_LT(all.find(sized ? "\r\ncontent-length: 100000\r\n" : "\r\nconnection: Close\r\n"), end)
            << all.substr(0, end);
        EXPECT_TRUE(all.substr(end + 4) == body)
            << (sized ? "sized" : "unsized") << ": " << all.size() - end - 4 << " of " << body.size() << " bytes";
    }
}

TEST_F(CXHTTPServerTest, ServeOverAnyStreamClosesItAtTheEnd)
{
    // Serve is not tied to TCP: a memory stream holding one request gets the reply appended.
    CXStreamDynamicBuffer stream;
    std::string request = "GET /x HTTP/1.1\r\n\r\n";
    (void)stream.Write(request.data(), request.size());
    (void)stream.Seek(0);
    CXHTTPServer server;
    CXInetAddress peer("10.0.0.1", 5);
    CXInetAddress seen;
    server.Serve(&stream, [&](const CXHTTPServer::HTTPRequest* r, CXHTTPServer::HTTPReply* reply) {
        seen = r->m_remoteAddress;
        reply->m_status = 200;
    }, peer);
    EXPECT_EQ(seen, peer);
    std::string all(reinterpret_cast<const char*>(stream.GetBuffer().data()), stream.GetSize());
    EXPECT_NE(all.find("HTTP/1.1 200 RESPONSE\r\n"), std::string::npos);
}

TEST(CXHTTPServerRequestTest, GetHeaderReportsANameThatIsNotLowerCase)
{
    CXHTTPServer::HTTPRequest request;
    request.m_headers["host"] = "h";
    CXDebugCapture capture;
    EXPECT_EQ(request.GetHeader("host"), CXString("h"));
    EXPECT_TRUE(capture.Breaks().empty());
    EXPECT_EQ(request.GetHeader("Host"), CXString());
    EXPECT_TRUE(capture.HasBreak("CXHTTPServer::HTTPRequest::GetHeader> malformed header specified: Host"));
}

} // namespace
