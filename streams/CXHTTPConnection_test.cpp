#include "streams/CXHTTPConnection.h"

#include "foundation/CXTestTemporary.h"

#include "streams/CXSSLContext.h"
#include "streams/CXStreamDynamicBuffer.h"
#include "streams/CXStreamFile.h"
#include "streams/CXStreamSSL.h"
#include "streams/CXStreamTCP.h"
#include "streams/CXTestLoopbackServer.h"
#include "streams/CXTestTrustStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::string S(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }

// The server's side in memory: every byte of the reply is there from the start, as when the server
// has sent it all. A partial read gives at most `piece` bytes (0: as many as asked), as a socket
// gives what has arrived; a read that waits gives all it asks. Writes (the request) are swallowed.
// Every read of it is counted, as the system calls a socket would make.
class ScriptedServer : public CXStream {
public:
    ScriptedServer(std::string reply, size_t piece)
        : CXStream(CAPS_READ | CAPS_WRITE | STATE_OPEN), m_reply(std::move(reply)), m_piece(piece)
    {
    }
    unsigned long long VirtualRead(void* dst, unsigned long long size) override
    {
        ++m_reads;
        unsigned long long n = std::min<unsigned long long>(size, m_reply.size() - m_position);
        if (m_piece && (LoadCaps() & CAPS_PARTIAL_READ))
            n = std::min<unsigned long long>(n, m_piece);
        memcpy(dst, m_reply.data() + m_position, n);
        m_position += n;
        if (n == 0 || (n < size && !(LoadCaps() & CAPS_PARTIAL_READ))) {
            AddCapsAtomically(STATE_EOF);
            SetLastResult(CXResultCode::Eof);
        }
        return n;
    }
    unsigned long long ReadWithoutWaiting(void* dst, unsigned long long size) override
    {
        ++m_reads;
        const unsigned long long n = std::min<unsigned long long>(size, m_reply.size() - m_position);
        memcpy(dst, m_reply.data() + m_position, n);
        m_position += n;
        return n;
    }
    unsigned long long VirtualWrite(const void*, unsigned long long size) override { return size; }
    void Close() override { RemoveCapsAtomically(STATE_OPEN); }
    void SetCaps(const Flags<unsigned int>& value, const Flags<unsigned int>& mask) override
    {
        if (mask.GetValue() & CAPS_PARTIAL_READ) {
            RemoveCapsAtomically(CAPS_PARTIAL_READ);
            if (value.GetValue() & CAPS_PARTIAL_READ)
                AddCapsAtomically(CAPS_PARTIAL_READ);
        }
    }

    int GetReads() const { return m_reads; }

private:
    std::string m_reply;
    size_t m_piece;
    size_t m_position = 0;
    int m_reads = 0;
};

std::string Pattern(size_t size)
{
    std::string text(size, 0);
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

// A head of about 1 KiB: a status line and 30 fields.
std::string KiloHead(const std::string& last)
{
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 30; ++i)
        head += "X-Field-" + std::to_string(100 + i) + ": " + std::string(18, static_cast<char>('a' + i % 26)) + "\r\n";
    return head + last + "\r\n";
}

// The head is read in blocks: a head of 1 KiB costs a few reads of the connection, not one a byte,
// and the body that came with it is read exactly, whether the server holds the connection open or
// ends it.
TEST(CXHTTPConnection, AHeadOf1KiBTakesAFewReads)
{
    const std::string body = Pattern(1024);
    for (const char* connection : {"Connection: keep-alive\r\n", "Connection: close\r\n"}) {
        const std::string head = KiloHead("Content-Length: 1024\r\n" + std::string(connection));
        ASSERT_GT(head.size(), 1024u);
        ScriptedServer server(head + body, 0);
        CXHTTPConnection client;
        ASSERT_EQ(client.PerformGET(&server, "h.test", "/", nullptr, CXStreamProgressFunction()), CXResultCode::OK);
        EXPECT_EQ(client.GetResult(), 200);
        EXPECT_EQ(S(client.GetBody()), body);
        EXPECT_EQ(S(client.GetHeader("x-field-129")), std::string(18, 'd'));
        EXPECT_LE(server.GetReads(), 4) << connection;
    }
}

struct FieldLineRow {
    const char* name;
    std::string line;
    bool field;
    const char* fieldName;
    const char* value;
};

const FieldLineRow kFieldLineRows[] = {
    {"NameAndValue", "Content-Type: text/plain", true, "content-type", "text/plain"},
    {"NoBlankAfterTheColon", "Content-Length:5", true, "content-length", "5"},
    {"EmptyValue", "X-Empty:", true, "x-empty", ""},
    {"OneLetterName", "X: 1", true, "x", "1"},
    {"ColonInTheValue", "Location: http://h.test:8080/", true, "location", "http://h.test:8080/"},
    {"Blanks", "   ", false, "", ""},
    {"ATab", "\t", false, "", ""},
    {"Empty", "", false, "", ""},
    {"EmptyName", ": value", false, "", ""},
    {"BlanksThenAnEmptyName", "  :value", false, "", ""},
    {"NoColon", "Content-Length 5", false, "", ""},
    {"ColonAfterABlank", "Content-Length :5", false, "", ""},
};

void PrintTo(const FieldLineRow& row, std::ostream* out) { *out << row.name; }

class CXHTTPConnectionFieldLine : public testing::TestWithParam<FieldLineRow> {};

// A line that names no field has no name to store, however a reader in front let it through; one
// that does gives its whole name, lower-cased, and its value.
TEST_P(CXHTTPConnectionFieldLine, SplitsANameFromItsValueOrNamesNone)
{
    const FieldLineRow& row = GetParam();
    // Kept in a block of its own, so that a name read past the line's end shows under the sanitizers.
    std::vector<char> text(row.line.begin(), row.line.end());
    CXString name("unchanged");
    unsigned long valueStart = 12345;
    ASSERT_EQ(CXHTTPConnection::SplitFieldLine(text.data(), text.size(), name, valueStart), row.field);
    if (!row.field)
        return;
    EXPECT_EQ(S(name), row.fieldName);
    ASSERT_LE(valueStart, text.size());
    EXPECT_EQ(std::string(text.data() + valueStart, text.size() - valueStart), row.value);
}

INSTANTIATE_TEST_SUITE_P(Lines, CXHTTPConnectionFieldLine, testing::ValuesIn(kFieldLineRows),
                         [](const testing::TestParamInfo<FieldLineRow>& info) { return std::string(info.param.name); });

// A head whose fields name none, or name one without the blank after the colon, is read for the
// fields it has, each under its whole name.
TEST(CXHTTPConnection, AHeadKeepsEachFieldUnderItsWholeName)
{
    ScriptedServer server("HTTP/1.1 200 OK\r\nX-A:1\r\nNo field here\r\nX-B: 2\r\nContent-Length: 2\r\n\r\nok", 0);
    CXHTTPConnection client;
    ASSERT_EQ(client.PerformGET(&server, "h.test", "/", nullptr, CXStreamProgressFunction()), CXResultCode::OK);
    EXPECT_EQ(S(client.GetBody()), "ok");
    ASSERT_EQ(client.GetReceivedHeaders().GetCount(), 2u);
    EXPECT_EQ(S(client.GetHeader("x-a")), "1");
    EXPECT_EQ(S(client.GetHeader("x-b")), "2");
}

// A client's connection to the loopback server, over TLS for h.test when a context is given: the TLS
// stream, else the socket; null (after a test failure) when either does not open.
CXStream* ConnectTo(const CXTestLoopbackServer& server, CXSSLContext* context, int receiveTimeoutMs, CXStreamTCP& tcp,
                    CXStreamSSL& secure)
{
    if (tcp.Open(CXInetAddress("127.0.0.1", server.GetPort()), 5000) != CXResultCode::OK ||
        tcp.SetReceiveTimeout(receiveTimeoutMs) != CXResultCode::OK) {
        ADD_FAILURE() << "no connection to the loopback server";
        return nullptr;
    }
    if (!context)
        return &tcp;
    secure.SetDomainFilter("h.test");
    if (!secure.Open(context, &tcp, CXStreamSSL::kEndpointClient)) {
        ADD_FAILURE() << "no TLS connection to the loopback server";
        return nullptr;
    }
    return &secure;
}

// A file that counts the writes that reach it (those its write buffer makes, and those that pass it).
class CountingFile : public CXStreamFile {
public:
    unsigned long long CacheHelperWrite(const void* data, unsigned long long size, bool direct) override
    {
        ++m_writes;
        return CXStreamFile::CacheHelperWrite(data, size, direct);
    }
    int GetWrites() const { return m_writes; }

private:
    int m_writes = 0;
};

// A body by its length, or in small chunks or large ones, from a connection that has all of it at
// hand: it is read from the connection in blocks of 64 KiB or more, however small its chunks (their
// size lines taken where the block holds them), and it reaches the file in writes of 32 KiB or more,
// not a write a chunk nor a small buffer's worth at a time. The parameter is the chunk size, 0 for a
// body by its length.
class CXHTTPConnectionBodyIntoAFile : public testing::TestWithParam<size_t> {};

TEST_P(CXHTTPConnectionBodyIntoAFile, TakesLargeReadsAndLargeWrites)
{
    const size_t chunkSize = GetParam();
    const size_t bodySize = 2u << 20;
    const std::string body = Pattern(bodySize);
    char sizeLine[32];
    snprintf(sizeLine, sizeof(sizeLine), "%zx\r\n", chunkSize);
    std::string reply;
    if (chunkSize == 0) {
        reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bodySize) + "\r\n\r\n" + body;
    } else {
        reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (size_t at = 0; at < bodySize; at += chunkSize)
            reply.append(sizeLine).append(body, at, chunkSize).append("\r\n");
        reply += "0\r\n\r\n";
    }
    ScriptedServer server(reply, 0);

    const std::string folder = CXTestMakeTemporaryFolder("cxhttpconnection-XXXXXX");
    const std::string path = folder + "/body.bin";
    CountingFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CXStreamFile::OPEN_WRITE | CXStreamFile::OPEN_CREATE));
    CXHTTPConnection client;
    client.SetOutput(&file);
    const CXResultCode result = client.PerformGET(&server, "h.test", "/", nullptr, CXStreamProgressFunction());
    file.Close();
    std::string written;
    {
        CXStreamFile in;
        if (in.Open(path.c_str(), CXStreamFile::OPEN_READ)) {
            written.resize(static_cast<size_t>(in.GetSize()));
            written.resize(static_cast<size_t>(in.Read(written.data(), written.size())));
        }
    }
    unlink(path.c_str());
    rmdir(folder.c_str());

    ASSERT_EQ(result, CXResultCode::OK);
    EXPECT_TRUE(written == body) << "the file holds " << written.size() << " bytes";
    EXPECT_LE(server.GetReads(), static_cast<int>(bodySize / 65536) + 4);
    EXPECT_LE(file.GetWrites(), static_cast<int>(bodySize / 32768) + 2);
}

INSTANTIATE_TEST_SUITE_P(ChunkSizes, CXHTTPConnectionBodyIntoAFile, testing::Values(size_t{0}, size_t{1024}, size_t{16384}),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return info.param == 0 ? std::string("ByLength") : "Chunks" + std::to_string(info.param);
                         });

// The server's side as ScriptedServer, which notes at each read how many bytes it had given before
// and how many bytes the file at `path` held then.
class WatchingServer : public ScriptedServer {
public:
    WatchingServer(std::string reply, size_t piece, std::string path)
        : ScriptedServer(std::move(reply), piece), m_path(std::move(path))
    {
    }
    unsigned long long VirtualRead(void* dst, unsigned long long size) override
    {
        struct stat info;
        m_seen.emplace_back(m_given, stat(m_path.c_str(), &info) == 0 ? static_cast<size_t>(info.st_size) : 0);
        const unsigned long long got = ScriptedServer::VirtualRead(dst, size);
        m_given += got;
        return got;
    }
    // (bytes given before a read, the file's size then), one pair a read.
    const std::vector<std::pair<size_t, size_t>>& GetSeen() const { return m_seen; }

private:
    std::string m_path;
    size_t m_given = 0;
    std::vector<std::pair<size_t, size_t>> m_seen;
};

// Whenever the connection waits for more of a chunked body, every chunk it has received is in the
// file already: a process killed during that wait leaves them for the next run to resume from.
TEST(CXHTTPConnection, AChunkedBodyIsInTheFileBeforeEachWait)
{
    const size_t chunkSize = 1000;
    const std::string body = Pattern(200 * chunkSize);
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string sizeLine = "3e8\r\n";
    std::string reply = head;
    for (size_t at = 0; at < body.size(); at += chunkSize)
        reply.append(sizeLine).append(body, at, chunkSize).append("\r\n");
    reply += "0\r\n\r\n";

    const std::string folder = CXTestMakeTemporaryFolder("cxhttpconnection-XXXXXX");
    const std::string path = folder + "/body.bin";
    // Pieces of 5 KiB, as a socket hands over what has arrived of a slow body.
    WatchingServer server(reply, 5120, path);
    CXStreamFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CXStreamFile::OPEN_WRITE | CXStreamFile::OPEN_CREATE));
    CXHTTPConnection client;
    client.SetOutput(&file);
    const CXResultCode result = client.PerformGET(&server, "h.test", "/", nullptr, CXStreamProgressFunction());
    const unsigned long long size = file.GetSize();
    file.Close();
    unlink(path.c_str());
    rmdir(folder.c_str());

    ASSERT_EQ(result, CXResultCode::OK);
    EXPECT_EQ(size, body.size());
    const size_t framed = sizeLine.size() + chunkSize + 2;
    ASSERT_GT(server.GetSeen().size(), 10u);
    for (const auto& [given, onDisk] : server.GetSeen()) {
        const size_t whole = given > head.size() ? (given - head.size()) / framed : 0;
        EXPECT_GE(onDisk, std::min(whole, body.size() / chunkSize) * chunkSize) << "after " << given << " bytes";
    }
}

// A TCP stream that counts the calls that each cost one system call on its socket: a read that
// waits, a read that does not, a wait for bytes.
class CountingTCP : public CXStreamTCP {
public:
    unsigned long long VirtualRead(void* dst, unsigned long long size) override
    {
        ++m_calls;
        return CXStreamTCP::VirtualRead(dst, size);
    }
    unsigned long long ReadWithoutWaiting(void* dst, unsigned long long size) override
    {
        ++m_calls;
        return CXStreamTCP::ReadWithoutWaiting(dst, size);
    }
    bool WaitForData(int timeoutMs) override
    {
        ++m_calls;
        return CXStreamTCP::WaitForData(timeoutMs);
    }
    int GetCalls() const { return m_calls; }

private:
    int m_calls = 0;
};

// A body that a server trickles, a small packet at a time, by its length or in a chunk a packet,
// plain or over TLS. The parameter: chunked, over TLS.
class CXHTTPConnectionTrickle : public testing::TestWithParam<std::tuple<bool, bool>> {
protected:
    // Reads the body from a loopback server that sends the head, then each packet with a pause
    // before it, then (chunked) the last chunk; beforePacket(i) runs before packet i is sent.
    // Answers the exchange's result; the file's bytes in `written`, its writes in `writes`.
    CXResultCode Receive(const std::vector<std::string>& packets, unsigned int flushIntervalMs,
                         const std::function<void(size_t)>& beforePacket, std::string& written, int& writes)
    {
        const bool chunked = std::get<0>(GetParam());
        const bool tls = std::get<1>(GetParam());
        size_t total = 0;
        for (const std::string& packet : packets)
            total += packet.size();
        CXTestIdentity identity = m_trust.Issue("h.test", {"DNS:h.test"});
        CXTestLoopbackServer server(
            [&](CXTestConnection& connection) {
                connection.ReadRequestHead();
                const int on = 1;
                setsockopt(connection.GetDescriptor(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
                connection.Write(chunked ? std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                                         : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n");
                for (size_t i = 0; i < packets.size(); ++i) {
                    beforePacket(i);
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                    char size[24];
                    snprintf(size, sizeof(size), "%zx\r\n", packets[i].size());
                    connection.Write(chunked ? size + packets[i] + "\r\n" : packets[i]);
                }
                if (chunked)
                    connection.Write("0\r\n\r\n");
                connection.ReadRequestHead(); // until the client hangs up
            },
            tls ? &identity : nullptr);
        CXSSLContext context(0);
        EXPECT_EQ(context.LoadDefaultVerifyPaths(), CXResultCode::OK);
        CountingFile file;
        EXPECT_TRUE(file.Open(m_path.c_str(), CXStreamFile::OPEN_WRITE | CXStreamFile::OPEN_CREATE));
        CountingTCP tcp;
        CXStreamSSL secure;
        CXStream* const stream = ConnectTo(server, tls ? &context : nullptr, 60000, tcp, secure);
        if (!stream)
            return CXResultCode::Eof;
        CXHTTPConnection client;
        client.SetOutputFlushIntervalForTesting(flushIntervalMs);
        client.SetOutput(&file);
        const CXResultCode result = client.PerformGET(stream, "h.test", "/", nullptr, CXStreamProgressFunction());
        m_socketCalls = tcp.GetCalls();
        stream->Close();
        file.Close();
        writes = file.GetWrites();
        written.clear();
        CXStreamFile in;
        if (in.Open(m_path.c_str(), CXStreamFile::OPEN_READ)) {
            written.resize(static_cast<size_t>(in.GetSize()));
            written.resize(static_cast<size_t>(in.Read(written.data(), written.size())));
        }
        return result;
    }
    // The file's size now, as another process would see it.
    size_t SizeOnDisk() const
    {
        struct stat info;
        return stat(m_path.c_str(), &info) == 0 ? static_cast<size_t>(info.st_size) : 0;
    }
    void TearDown() override
    {
        unlink(m_path.c_str());
        rmdir(m_folder.c_str());
    }

    CXTestTrustStore m_trust;
    // The last Receive's calls on its socket (CountingTCP), the handshake and the head included.
    int m_socketCalls = 0;
    const std::string m_folder = CXTestMakeTemporaryFolder("cxhttpconnection-XXXXXX");
    const std::string m_path = m_folder + "/body.bin";
};

std::vector<std::string> Packets(const std::string& body, size_t packet)
{
    std::vector<std::string> packets;
    for (size_t at = 0; at < body.size(); at += packet)
        packets.push_back(body.substr(at, packet));
    return packets;
}

// 64 KiB in 512 packets, while no write-out is due: the file receives it in a few large writes,
// not a write a packet.
TEST_P(CXHTTPConnectionTrickle, ReachesTheFileInAFewWrites)
{
    const std::string body = Pattern(64 * 1024);
    std::string written;
    int writes = 0;
    ASSERT_EQ(Receive(Packets(body, 128), 600000, [](size_t) {}, written, writes), CXResultCode::OK);
    EXPECT_TRUE(written == body) << "the file holds " << written.size() << " bytes";
    EXPECT_LE(writes, 4);
}

// Each packet of a trickled body costs two calls on the socket at most, a wait and the read that
// takes it, never a read that finds nothing before them (1538 calls for 512 packets then). Packets
// that arrive together cost less, so a loaded machine only lowers the count.
TEST_P(CXHTTPConnectionTrickle, TakesEachPacketInTwoSystemCalls)
{
    const std::string body = Pattern(64 * 1024);
    const std::vector<std::string> packets = Packets(body, 128);
    std::string written;
    int writes = 0;
    ASSERT_EQ(Receive(packets, 600000, [](size_t) {}, written, writes), CXResultCode::OK);
    EXPECT_TRUE(written == body) << "the file holds " << written.size() << " bytes";
    // The TLS handshake, the head and the end take a few more.
    EXPECT_LE(m_socketCalls, static_cast<int>(2 * packets.size()) + 24) << "for " << packets.size() << " packets";
}

// A server that stalls half-way: what came before the stall reaches the file while the server
// waits (a run killed then keeps it for its resumption), within the write-out interval.
TEST_P(CXHTTPConnectionTrickle, WhatCameBeforeAStallIsInTheFileDuringIt)
{
    const std::string body = Pattern(16 * 1024);
    const std::vector<std::string> packets = Packets(body, 128);
    const size_t half = packets.size() / 2;
    size_t onDiskDuringTheStall = 0;
    const auto stall = [&](size_t i) {
        if (i != half)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (SizeOnDisk() < half * 128 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        onDiskDuringTheStall = SizeOnDisk();
    };
    std::string written;
    int writes = 0;
    ASSERT_EQ(Receive(packets, CXHTTPConnection::kOutputFlushIntervalMs, stall, written, writes), CXResultCode::OK);
    EXPECT_EQ(onDiskDuringTheStall, half * 128);
    EXPECT_TRUE(written == body) << "the file holds " << written.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Bodies, CXHTTPConnectionTrickle, testing::Combine(testing::Bool(), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                             return std::string(std::get<0>(info.param) ? "Chunked" : "ByLength") +
                                    (std::get<1>(info.param) ? "OverTLS" : "");
                         });

struct PieceRow {
    const char* name;
    std::string reply;
    int32_t result;
    int status;
    std::string body;
};

const std::string kBody = "abcdefghijklmnopqrstuvwxyz!";

const PieceRow kPieceRows[] = {
    {"Length", "HTTP/1.1 200 OK\r\nContent-Length: 27\r\n\r\n" + kBody, CXResultCode::OK, 200, kBody},
    {"Chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + kBody.substr(0, 16) + "\r\nb\r\n" +
                    kBody.substr(16) + "\r\n0\r\n\r\n",
     CXResultCode::OK, 200, kBody},
    {"ToTheEnd", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kBody, CXResultCode::OK, 200, kBody},
    {"WholeRange", "HTTP/1.1 206 P\r\nContent-Range: bytes 0-26/27\r\n\r\n" + kBody, CXResultCode::OK, 206, kBody},
    {"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", CXResultCode::OK, 204, ""},
    {"NotModified", "HTTP/1.1 304 Not Modified\r\nContent-Length: 27\r\n\r\n", CXResultCode::OK, 304, ""},
    {"InterimThenFinal", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 27\r\n\r\n" + kBody,
     CXResultCode::OK, 200, kBody},
    {"LineEndsOfLF", "HTTP/1.1 200 OK\nContent-Length: 27\n\n" + kBody, CXResultCode::OK, 200, kBody},
    {"EmptyBody", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", CXResultCode::OK, 200, ""},
    // What came with the head past the announced body is a body longer than announced, whether it
    // is the next reply or anything else.
    {"TheNextReplyAfterTheBody",
     "HTTP/1.1 200 OK\r\nContent-Length: 27\r\n\r\n" + kBody + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
     CXResultCode::BadFormat, 200, ""},
    {"AByteAfterAnEmptyBody", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nx", CXResultCode::BadFormat, 200, ""},
    {"CutInTheHead", "HTTP/1.1 200 OK\r\nContent-Len", CXResultCode::Eof, 200, ""},
    {"CutInTheBody", "HTTP/1.1 200 OK\r\nContent-Length: 27\r\n\r\nabc", CXResultCode::Eof, 200, ""},
    // A CR that no LF follows ends no line.
    {"BareCRBeforeARange", "HTTP/1.1 206 P\r\nX: a\rContent-Range: bytes 0-26/27\r\n\r\n" + kBody,
     CXResultCode::BadFormat, 206, ""},
    {"BareCRBeforeTheEmptyLine", "HTTP/1.1 200 OK\r\nContent-Length: 27\r\r\n\r\n" + kBody, CXResultCode::BadFormat,
     200, ""},
    {"ChunkLinesEndedByLF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1b\n" + kBody + "\n0\n\n",
     CXResultCode::OK, 200, kBody},
    // Nor does it end a line of a chunked body, wherever a piece boundary falls.
    {"BareCRAfterAChunkSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1b\r" + kBody + "\r\n0\r\n\r\n",
     CXResultCode::BadFormat, 200, ""},
    {"BareCRInAChunkExtension",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1b;x\r" + kBody + "\r\n0\r\n\r\n", CXResultCode::BadFormat,
     200, ""},
    {"BareCRInATrailer",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1b\r\n" + kBody + "\r\n0\r\nX: a\rY: b\r\n\r\n",
     CXResultCode::BadFormat, 200, ""},
    {"ChunkLinesEndedByCRLF",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1b;x=y\r\n" + kBody + "\r\n0\r\nX: a\r\n\r\n",
     CXResultCode::OK, 200, kBody},
};

class CXHTTPConnectionPieces : public testing::TestWithParam<std::tuple<PieceRow, size_t>> {};

// Each reply as the connection gives it: in pieces of a few bytes (a head split across many small
// writes, a CR LF split between two) or all at once (a head with the whole body behind it), into
// memory and into a stream.
TEST_P(CXHTTPConnectionPieces, EachReply)
{
    const PieceRow& row = std::get<0>(GetParam());
    const size_t piece = std::get<1>(GetParam());
    for (const bool intoAStream : {false, true}) {
        ScriptedServer server(row.reply, piece);
        CXHTTPConnection client;
        CXStreamDynamicBuffer output;
        if (intoAStream)
            client.SetOutput(&output);
        const CXResultCode result = client.PerformGET(&server, "h.test", "/", nullptr, CXStreamProgressFunction());
        ASSERT_EQ(result.GetCode(), row.result) << (intoAStream ? "into a stream" : "in memory");
        if (row.result != CXResultCode::OK)
            continue;
        EXPECT_EQ(client.GetResult(), row.status);
        const std::string taken =
            intoAStream ? std::string(reinterpret_cast<const char*>(output.GetBuffer().data()), output.GetSize())
                        : S(client.GetBody());
        EXPECT_EQ(taken, row.body) << (intoAStream ? "into a stream" : "in memory");
    }
}

void PrintTo(const PieceRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Table, CXHTTPConnectionPieces,
                         testing::Combine(testing::ValuesIn(kPieceRows), testing::Values(1, 2, 3, 7, 0)),
                         [](const testing::TestParamInfo<std::tuple<PieceRow, size_t>>& info) {
                             const size_t piece = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).name) +
                                    (piece ? "InPiecesOf" + std::to_string(piece) : std::string("AtOnce"));
                         });

// One reply as a kept connection carries it, in two writes: the head with the body's first bytes,
// then the rest.
struct KeptReply {
    const char* name;
    std::string first;
    std::string rest;
};

const std::string kEleven = "hello world";

const KeptReply kKeptReplies[] = {
    {"Length", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello", " world"},
    {"Chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nb\r\nhello", " world\r\n0\r\n\r\n"},
    {"WholeRange", "HTTP/1.1 206 P\r\nContent-Range: bytes 0-10/11\r\n\r\nhello", " world"},
};

void PrintTo(const KeptReply& row, std::ostream* out) { *out << row.name; }

class CXHTTPConnectionKept
    : public testing::TestWithParam<std::tuple<KeptReply, KeptReply, bool>> {
protected:
    CXTestTrustStore m_trust;
};

// A connection that the server holds open serves a second exchange whatever framed the first reply:
// the second reply's framing starts afresh, so its body, sent in two writes with a pause between,
// is taken whole (in memory and into a stream), plain and over TLS; the first exchange leaves no byte
// of the second reply behind, nor takes one.
TEST_P(CXHTTPConnectionKept, TheSecondReplyIsFramedAfresh)
{
    const KeptReply& first = std::get<0>(GetParam());
    const KeptReply& second = std::get<1>(GetParam());
    const bool tls = std::get<2>(GetParam());
    CXTestIdentity identity = m_trust.Issue("h.test", {"DNS:h.test"});
    CXSSLContext context(0);
    ASSERT_EQ(context.LoadDefaultVerifyPaths(), CXResultCode::OK);
    for (const bool intoAStream : {false, true}) {
        std::string secondRequest;
        CXTestLoopbackServer server(
            [&](CXTestConnection& connection) {
                connection.ReadRequestHead();
                connection.Write(first.first + first.rest);
                secondRequest = connection.ReadRequestHead();
                connection.Write(second.first);
                // The rest comes in a segment of its own, after the client has read what came first.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                connection.Write(second.rest);
                connection.ReadRequestHead(); // until the client hangs up
            },
            tls ? &identity : nullptr);
        CXStreamTCP tcp;
        CXStreamSSL secure;
        CXStream* const stream = ConnectTo(server, tls ? &context : nullptr, 10000, tcp, secure);
        ASSERT_NE(stream, nullptr);
        CXHTTPConnection client;
        CXStreamDynamicBuffer output;
        const auto taken = [&] {
            return intoAStream ? std::string(reinterpret_cast<const char*>(output.GetBuffer().data()), output.GetSize())
                               : S(client.GetBody());
        };
        const char* where = intoAStream ? "into a stream" : "in memory";
        if (intoAStream)
            client.SetOutput(&output);
        ASSERT_EQ(client.PerformGET(stream, "h.test", "/1", nullptr, CXStreamProgressFunction()), CXResultCode::OK)
            << where;
        EXPECT_EQ(taken(), kEleven) << where;
        if (intoAStream) {
            output.SetSize(0);
            (void)output.Seek(0);
        }
        ASSERT_EQ(client.PerformGET(stream, "h.test", "/2", nullptr, CXStreamProgressFunction()), CXResultCode::OK)
            << where;
        EXPECT_EQ(taken(), kEleven) << where;
        EXPECT_EQ(secondRequest.rfind("GET /2 HTTP/1.1\r\n", 0), 0u) << where;
        stream->Close();
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, CXHTTPConnectionKept,
                         testing::Combine(testing::ValuesIn(kKeptReplies), testing::ValuesIn(kKeptReplies),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<KeptReply, KeptReply, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) + "Then" +
                                    std::get<1>(info.param).name + (std::get<2>(info.param) ? "OverTLS" : "");
                         });

// An error reply on a kept connection, its body partly or wholly in a later segment.
const KeptReply kKeptErrors[] = {
    {"NotFoundByLength", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot", " found"},
    {"NotFoundChunked", "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nnot", " found\r\n0\r\n\r\n"},
    {"ChunkedWithATrailer", "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n",
     "3\r\nabc\r\n0\r\nX-After: y\r\n\r\n"},
    {"RangeNotSatisfiable", "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */11\r\nContent-Length: 7\r\n\r\nno",
     " way!"},
    {"ServerErrorBodyAllLater", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 5\r\n\r\n", "oops!"},
};

class CXHTTPConnectionKeptError : public testing::TestWithParam<KeptReply> {};

// An error reply's body is taken off a connection the server holds open, wherever its segments end,
// and dropped: the next exchange reads the next reply from its start, and the error page reaches
// neither the output nor the body in memory.
TEST_P(CXHTTPConnectionKeptError, TheNextExchangeReadsTheNextReply)
{
    const KeptReply& error = GetParam();
    const int status = std::stoi(error.first.substr(9, 3));
    for (const bool intoAStream : {false, true}) {
        CXTestLoopbackServer server([&](CXTestConnection& connection) {
            connection.ReadRequestHead();
            connection.Write(error.first);
            // The rest comes in a segment of its own, after the client has read what came first.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            connection.Write(error.rest);
            connection.ReadRequestHead();
            connection.Write(kKeptReplies[0].first + kKeptReplies[0].rest);
            connection.ReadRequestHead(); // until the client hangs up
        });
        CXStreamTCP tcp;
        ASSERT_EQ(tcp.Open(CXInetAddress("127.0.0.1", server.GetPort()), 5000), CXResultCode::OK);
        ASSERT_EQ(tcp.SetReceiveTimeout(10000), CXResultCode::OK);
        CXHTTPConnection client;
        CXStreamDynamicBuffer output;
        if (intoAStream)
            client.SetOutput(&output);
        const auto taken = [&] {
            return intoAStream ? std::string(reinterpret_cast<const char*>(output.GetBuffer().data()), output.GetSize())
                               : S(client.GetBody());
        };
        const char* where = intoAStream ? "into a stream" : "in memory";
        ASSERT_EQ(client.PerformGET(&tcp, "h.test", "/1", nullptr, CXStreamProgressFunction()), CXResultCode::OK)
            << where;
        EXPECT_EQ(client.GetResult(), status) << where;
        EXPECT_EQ(taken(), "") << where;
        ASSERT_EQ(client.PerformGET(&tcp, "h.test", "/2", nullptr, CXStreamProgressFunction()), CXResultCode::OK)
            << where;
        EXPECT_EQ(client.GetResult(), 200) << where;
        EXPECT_EQ(taken(), kEleven) << where;
        tcp.Close();
    }
}

INSTANTIATE_TEST_SUITE_P(Errors, CXHTTPConnectionKeptError, testing::ValuesIn(kKeptErrors),
                         [](const testing::TestParamInfo<KeptReply>& info) { return std::string(info.param.name); });


// A reply the client refuses, on a connection the server would hold open: its head (or the start of
// its body) comes first, the rest in a later segment, which is still on its way when the refusal is
// made.
const KeptReply kRefusedReplies[] = {
    {"AnUnknownTransferEncoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
     "b\r\nhello world\r\n0\r\n\r\n"},
    {"TwoDifferentContentLengths", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nContent-Length: 5\r\n\r\n", kEleven},
    {"AFoldedLine", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nX-Note: a\r\n b\r\n\r\n", kEleven},
    {"ACRWithoutItsLF", "HTTP/1.1 200 OK\r\nX-Note: a\rb\r\nContent-Length: 11\r\n\r\n", kEleven},
    {"AStatusLineInsideTheHead", "HTTP/1.1 200 OK\r\nHTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n", kEleven},
    {"AnUnreadableContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 11x\r\n\r\n", kEleven},
    {"AContentRangeOnA200", "HTTP/1.1 200 OK\r\nContent-Range: bytes 0-10/11\r\nContent-Length: 11\r\n\r\n", kEleven},
    {"APartNotAskedFor", "HTTP/1.1 206 Partial\r\nContent-Range: bytes 2-10/11\r\n\r\n", "llo world"},
    {"AContentEncodingNotAskedFor", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 11\r\n\r\n",
     kEleven},
    {"AMalformedChunkSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nb x\r\n",
     "hello world\r\n0\r\n\r\n"},
    {"ABodyLongerThanAnnounced", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello!", " world"},
};

class CXHTTPConnectionKeptRefusal : public testing::TestWithParam<KeptReply> {};

// A refused reply leaves its connection where no reply starts (the rest of its body is still to
// come): the refusal ends the connection, and the next exchange on it says that it cannot be made,
// rather than reading the refused body as a reply of its own. The server sees no second request.
TEST_P(CXHTTPConnectionKeptRefusal, EndsItsConnection)
{
    const KeptReply& refused = GetParam();
    std::string secondRequest = "(the server never asked)";
    CXResultCode second;
    CXHTTPConnection client;
    {
        CXTestLoopbackServer server([&](CXTestConnection& connection) {
            connection.ReadRequestHead();
            connection.Write(refused.first);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            connection.Write(refused.rest);
            secondRequest = connection.ReadRequestHead();
            if (!secondRequest.empty()) {
                connection.Write(kKeptReplies[0].first + kKeptReplies[0].rest);
                connection.ReadRequestHead(); // until the client hangs up
            }
        });
        CXStreamTCP tcp;
        ASSERT_EQ(tcp.Open(CXInetAddress("127.0.0.1", server.GetPort()), 5000), CXResultCode::OK);
        ASSERT_EQ(tcp.SetReceiveTimeout(10000), CXResultCode::OK);
        EXPECT_EQ(client.PerformGET(&tcp, "h.test", "/1", nullptr, CXStreamProgressFunction()), CXResultCode::BadFormat);
        // Past the rest's pause: without the mend, the refused body is what the next exchange reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        second = client.PerformGET(&tcp, "h.test", "/2", nullptr, CXStreamProgressFunction());
        tcp.Close();
    }
    EXPECT_NE(second, CXResultCode::OK) << "status " << client.GetResult() << ", body '" << S(client.GetBody())
                                        << "'";
    EXPECT_EQ(client.GetResult(), 0);
    EXPECT_EQ(secondRequest, "");
}

INSTANTIATE_TEST_SUITE_P(Refusals, CXHTTPConnectionKeptRefusal, testing::ValuesIn(kRefusedReplies),
                         [](const testing::TestParamInfo<KeptReply>& info) { return std::string(info.param.name); });

} // namespace
