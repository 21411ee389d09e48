#include "streams/CXHTTPContext.h"

#include "foundation/CXDebugCapture.h"
#include "foundation/CXTestTemporary.h"
#include "streams/CXStreamDynamicBuffer.h"
#include "streams/CXStreamFile.h"
#include "streams/CXStreamStaticBuffer.h"
#include "streams/CXTestHeldLookup.h"
#include "streams/CXTestTrustStore.h"
#include "streams/DNSResolverCore.h"
#include "system/CXMessageDigest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <netdb.h>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

std::string S(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }

// Every name is this machine: tests use host names without touching any name service.
class LoopbackResolver : public DNSResolverCore {
public:
    void Resolve(const CXString& host, CXString& result) override
    {
        result = host.Pos('!') == ~0ul && !host.IsEmpty() && S(host) != "unknown.test" ? CXString("127.0.0.1")
                                                                                         : CXString();
    }
};

// Keeps the connection open after the reply until the client hangs up, as a keep-alive server
// does: a client that waits for the end of the connection instead of the end of the body hangs.
void HoldOpen(CXTestConnection& connection)
{
    char buffer[256];
    while (connection.ReadSome(buffer, sizeof(buffer)) > 0) {
    }
}

std::string Pattern(size_t size, size_t offset = 0)
{
    std::string text(size, 0);
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('A' + (i + offset) % 23);
    return text;
}

class CXHTTPContextTest : public testing::Test {
protected:
    CXHTTPContextTest()
    {
        m_context.SetResolver(&m_resolver);
        m_context.SetTimeoutsForTesting(5000, 5000);
    }

    static CXURI Address(const char* scheme, const char* host, unsigned short port, const char* rest)
    {
        return CXURI(CXString::Fromf("%s://%s:%d%s", scheme, host, port, rest));
    }

    std::string TempPath(const char* name) { return std::string(m_tempFolder) + "/" + name; }

    void SetUp() override { ASSERT_TRUE(mkdtemp(m_tempFolder.data())); }
    void TearDown() override
    {
        std::string command = std::string("rm -rf ") + m_tempFolder;
        (void)!system(command.c_str());
    }

    std::string m_tempFolder = CXTestTemporaryPattern("cxhttp-test-XXXXXX");
    LoopbackResolver m_resolver;
    CXHTTPContext m_context;
};

TEST_F(CXHTTPContextTest, RequestBytesAndReply)
{
    std::string head;
    CXTestLoopbackServer server([&](CXTestConnection& connection) {
        head = connection.ReadRequestHead();
        connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Thing: v\r\nX-Spaced:  two\r\n\r\nhello");
    });
    m_context.SetSendHeader("X-A", "1");
    m_context.SetSendHeader("X-A", "2");
    CXString reply;
    ASSERT_EQ(m_context.PerformGET(Address("http", "Example.test", server.GetPort(), "/a/b?x=1"), reply),
              CXResultCode::OK);
    EXPECT_EQ(S(reply), "hello");
    EXPECT_EQ(head, std::string("GET /a/b?x=1 HTTP/1.1\r\nHost: Example.test:") + std::to_string(server.GetPort()) +
                        "\r\nX-A: 1\r\nX-A: 2\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(m_context.GetConnection().GetResult(), 200);
    EXPECT_EQ(S(m_context.GetConnection().GetHeader("x-thing")), "v");
    EXPECT_EQ(S(m_context.GetConnection().GetHeader("x-spaced")), " two");
    EXPECT_TRUE(m_context.GetConnection().GetHeader("X-Thing").IsEmpty());
}

TEST_F(CXHTTPContextTest, Post)
{
    std::string head;
    std::string body;
    CXTestLoopbackServer server([&](CXTestConnection& connection) {
        head = connection.ReadRequestHead();
        body = connection.ReadBody(7);
        connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    CXStreamStaticBuffer payload;
    ASSERT_TRUE(payload.Open(CXStringArgument("payload")));
    CXString reply;
    ASSERT_EQ(m_context.PerformGET(Address("http", "h.test", server.GetPort(), "/p"), reply, &payload), CXResultCode::OK);
    EXPECT_EQ(head, std::string("POST /p HTTP/1.1\r\nHost: h.test:") + std::to_string(server.GetPort()) +
                        "\r\nConnection: close\r\nContent-Type: application/octet-stream\r\nContent-Length: 7\r\n\r\n");
    EXPECT_EQ(body, "payload");
    EXPECT_EQ(S(reply), "ok");
}

TEST_F(CXHTTPContextTest, StatusMapping)
{
    struct Row {
        const char* reply;
        CXResultCode result;
        int status;
    } rows[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", CXResultCode::OK, 200},
        // A part of what this request never asked for in parts.
        {"HTTP/1.1 206 Partial Content\r\nContent-Length: 1\r\n\r\nx", CXResultCode::BadFormat, 206},
        // A part that is the whole answers a request for the whole.
        {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4/5\r\n\r\nhello", CXResultCode::OK, 206},
        {"HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", CXResultCode::NotFound, 404},
        {"HTTP/1.1 302 Found\r\nLocation: http://elsewhere.test/\r\nContent-Length: 0\r\n\r\n", CXResultCode::ParamErr,
         302},
        {"HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n", CXResultCode::ParamErr, 500},
        {"HTTP/1.1 416 Range Not Satisfiable\r\n\r\n", CXResultCode::ParamErr, 416},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", CXResultCode::OK, 200},
        // An interim reply without its empty line puts a second status line into one head.
        {"HTTP/1.1 100 Continue\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", CXResultCode::BadFormat, 100},
        // No status line: status 0, answered as any status that cannot be used.
        {"garbage\r\n\r\n", CXResultCode::ParamErr, 0},
        {"HELLO THERE\r\nContent-Length: 2\r\n\r\nok", CXResultCode::ParamErr, 0},
    };
    for (const Row& row : rows) {
        CXTestLoopbackServer server([&](CXTestConnection& connection) {
            connection.ReadRequestHead();
            connection.Write(row.reply);
        });
        CXString reply;
        EXPECT_EQ(m_context.PerformGET(Address("http", "h.test", server.GetPort(), "/"), reply), row.result) << row.reply;
        EXPECT_EQ(m_context.GetConnection().GetResult(), row.status) << row.reply;
        // Nothing is followed.
        EXPECT_EQ(server.GetConnectionCount(), 1);
    }
}

TEST_F(CXHTTPContextTest, ErrorReplyLeavesTheOutputAlone)
{
    CXTestLoopbackServer server([](CXTestConnection& connection) {
        connection.ReadRequestHead();
        connection.Write("HTTP/1.1 404 Not Found\r\nContent-Length: 14\r\n\r\nnot found page");
    });
    CXStreamDynamicBuffer output;
    EXPECT_EQ(m_context.PerformGET(Address("http", "h.test", server.GetPort(), "/"), &output), CXResultCode::NotFound);
    EXPECT_EQ(output.GetSize(), 0u);
}

// A download into a file that holds 1000 bytes resumes with "Range: bytes=1000-"; one into an empty
// file (held 0) sends no Range line and so asks for the whole: a 206 that carries the whole (from 0 to
// its total less one) fills it as a 200 would, and any other part leaves it empty.
TEST_F(CXHTTPContextTest, ResumeIntoAPartialFile)
{
    const std::string whole = Pattern(5000);
    struct Row {
        const char* name;
        std::string reply;
        CXResultCode result;
        size_t finalSize;
        size_t held = 1000;
    } rows[] = {
        {"ContentLengthFirst",
         "HTTP/1.1 206 Partial Content\r\nContent-Length: 4000\r\nContent-Range: bytes 1000-4999/5000\r\n\r\n" +
             whole.substr(1000),
         CXResultCode::OK, 5000},
        {"ContentRangeFirst",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-4999/5000\r\nContent-Length: 4000\r\n\r\n" +
             whole.substr(1000),
         CXResultCode::OK, 5000},
        {"UnknownTotal", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-4999/*\r\n\r\n" + whole.substr(1000),
         CXResultCode::OK, 5000},
        // A part is the answer only to the range asked for, bytes=1000- to the end of the whole.
        {"EarlierStart",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 500-4999/5000\r\n\r\n" + whole.substr(500),
         CXResultCode::BadFormat, 1000},
        {"StopsBeforeTheTotal",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-2999/5000\r\n\r\n" + whole.substr(1000, 2000),
         CXResultCode::BadFormat, 1000},
        {"TotalPastTheRange",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-4999/9223372036854775807\r\n\r\n" +
             whole.substr(1000),
         CXResultCode::BadFormat, 1000},
        {"WithoutContentRange", "HTTP/1.1 206 Partial Content\r\nContent-Length: 4000\r\n\r\n" + whole.substr(1000),
         CXResultCode::BadFormat, 1000},
        {"StarRange", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes */5000\r\n\r\n" + whole.substr(1000),
         CXResultCode::BadFormat, 1000},
        // Its length (last - first + 1) would not fit a signed 64-bit number.
        {"RangeToTheLargestLength",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-9223372036854775807/*\r\n\r\n" + whole.substr(1000),
         CXResultCode::BadFormat, 1000},
        // The whole, when a part was asked for: not what the request asked for, and no 200 either.
        {"WholeInsteadOfThePart",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4999/5000\r\n\r\n" + whole,
         CXResultCode::BadFormat, 1000},
        {"StartBeyondTheFile",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1200-4999/5000\r\n\r\n" + whole.substr(1200),
         CXResultCode::BadFormat, 1000},
        {"ServerIgnoresRange", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + whole, CXResultCode::OK, 5000},
        {"ServerIgnoresRangeWithoutLength", "HTTP/1.1 200 OK\r\n\r\n" + whole, CXResultCode::OK, 5000},
        {"NegativeLength", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-4999/900\r\n\r\n",
         CXResultCode::BadFormat, 1000},
        {"FreshTheWhole",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4999/5000\r\nContent-Length: 5000\r\n\r\n" + whole,
         CXResultCode::OK, 5000, 0},
        {"FreshTheWholeWithoutLength",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4999/5000\r\n\r\n" + whole, CXResultCode::OK, 5000,
         0},
        {"FreshTheFirstPart", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-2999/5000\r\n\r\n" + whole,
         CXResultCode::BadFormat, 0, 0},
        {"FreshTheLastPart",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-4999/5000\r\n\r\n" + whole.substr(1000),
         CXResultCode::BadFormat, 0, 0},
        {"FreshTotalUnknown", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4999/*\r\n\r\n" + whole,
         CXResultCode::BadFormat, 0, 0},
        {"FreshLengthDisagreesWithTheTotal",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4999/5000\r\nContent-Length: 4000\r\n\r\n" + whole,
         CXResultCode::BadFormat, 0, 0},
    };
    for (const Row& row : rows) {
        std::string head;
        CXTestLoopbackServer server([&](CXTestConnection& connection) {
            head = connection.ReadRequestHead();
            connection.Write(row.reply);
        });
        std::string path = TempPath(row.name);
        ASSERT_TRUE(CXTestWriteFile(path, whole.substr(0, row.held)));
        {
            CXStreamFile file;
            ASSERT_TRUE(file.Open(path.c_str(), CXStreamFile::OPEN_READ | CXStreamFile::OPEN_WRITE));
            file.Seek(static_cast<long long>(row.held));
            EXPECT_EQ(m_context.PerformGET(Address("http", "h.test", server.GetPort(), "/f"), &file), row.result)
                << row.name;
            file.Close();
        }
        if (row.held > 0) {
            EXPECT_NE(head.find("\r\nRange: bytes=1000-\r\n"), std::string::npos) << row.name << head;
        } else {
            EXPECT_EQ(head.find("Range:"), std::string::npos) << row.name << head;
        }
        CXStreamFile check;
        ASSERT_TRUE(check.Open(path.c_str(), CXStreamFile::OPEN_READ));
        std::string content(check.GetSize(), 0);
        EXPECT_EQ(check.Read(content.data(), content.size()), content.size());
        EXPECT_EQ(content.size(), row.finalSize) << row.name;
        EXPECT_EQ(content, whole.substr(0, row.finalSize)) << row.name;
    }
}

TEST_F(CXHTTPContextTest, OutputSizeLimit)
{
    // The output may reach 5000 bytes: what a reply announces past that is refused before a byte is
    // written, and what it sends past that without announcing it is refused as it arrives.
    const std::string whole = Pattern(6000);
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Row {
        const char* name;
        size_t held;
        std::string reply;
        CXResultCode result;
        size_t finalSize;
    } rows[] = {
        {"LengthFitsExactly", 0, "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + whole.substr(0, 5000),
         CXResultCode::OK, 5000},
        {"LengthAnnouncesMore", 0, "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n" + whole, CXResultCode::DataLost,
         0},
        {"ChunkedFits", 0, chunked + "1388\r\n" + whole.substr(0, 5000) + "\r\n0\r\n\r\n", CXResultCode::OK, 5000},
        {"ChunkedRunsPast", 0, chunked + "1388\r\n" + whole.substr(0, 5000) + "\r\n1\r\nx\r\n0\r\n\r\n",
         CXResultCode::DataLost, 5000},
        {"OneChunkPast", 0, chunked + "1770\r\n" + whole + "\r\n0\r\n\r\n", CXResultCode::DataLost, 0},
        {"ToTheEndFits", 0, "HTTP/1.1 200 OK\r\n\r\n" + whole.substr(0, 5000), CXResultCode::OK, 5000},
        {"ToTheEndRunsPast", 0, "HTTP/1.1 200 OK\r\n\r\n" + whole, CXResultCode::DataLost, 5000},
        {"ResumeFits", 1000,
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-4999/5000\r\n\r\n" + whole.substr(1000, 4000),
         CXResultCode::OK, 5000},
        {"ResumeAnnouncesMore", 1000,
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-5999/6000\r\n\r\n" + whole.substr(1000),
         CXResultCode::DataLost, 1000},
        {"RestartAnnouncesMore", 1000, "HTTP/1.1 200 OK\r\nContent-Length: 6000\r\n\r\n" + whole, CXResultCode::DataLost,
         0},
    };
    for (const Row& row : rows) {
        CXTestLoopbackServer server([&](CXTestConnection& connection) {
            connection.ReadRequestHead();
            connection.Write(row.reply);
        });
        std::string path = TempPath(row.name);
        ASSERT_TRUE(CXTestWriteFile(path, whole.substr(0, row.held)));
        {
            CXStreamFile file;
            ASSERT_TRUE(file.Open(path.c_str(), CXStreamFile::OPEN_READ | CXStreamFile::OPEN_WRITE));
            file.Seek(static_cast<long long>(row.held));
            m_context.GetConnection().SetMaximumOutputSize(5000);
            EXPECT_EQ(m_context.PerformGET(Address("http", "h.test", server.GetPort(), "/f"), &file), row.result)
                << row.name;
            EXPECT_EQ(m_context.GetConnection().WasRefusedForOutputLimit(), row.result == CXResultCode::DataLost)
                << row.name;
            m_context.GetConnection().SetMaximumOutputSize(CXHTTPConnection::kNoOutputLimit);
            file.Close();
        }
        CXStreamFile check;
        ASSERT_TRUE(check.Open(path.c_str(), CXStreamFile::OPEN_READ));
        EXPECT_EQ(check.GetSize(), row.finalSize) << row.name;
    }
}

struct FramingRow {
    const char* name;
    std::string reply;
    int32_t result;
    const char* body; // the body taken, for OK
};

const std::string kBody27 = "abcdefghijklmnopqrstuvwxyz!";

const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

const FramingRow kFramingRows[] = {
    {"RangeWithoutItsStart", "HTTP/1.1 206 P\r\nContent-Range: bytes -5-26/27\r\nContent-Length: 27\r\n\r\n" + kBody27,
     CXResultCode::BadFormat, nullptr},
    {"RangeWithoutItsEnd", "HTTP/1.1 206 P\r\nContent-Range: bytes 0-/27\r\nContent-Length: 27\r\n\r\n" + kBody27,
     CXResultCode::BadFormat, nullptr},
    {"RangePastItsTotal", "HTTP/1.1 206 P\r\nContent-Range: bytes 0-26/10\r\nContent-Length: 27\r\n\r\n" + kBody27,
     CXResultCode::BadFormat, nullptr},
    {"RangeDisagreesWithLength", "HTTP/1.1 206 P\r\nContent-Range: bytes 0-9/27\r\nContent-Length: 27\r\n\r\n" + kBody27,
     CXResultCode::BadFormat, nullptr},
    {"RangeInAnotherUnit", "HTTP/1.1 206 P\r\nContent-Range: lines 0-26/27\r\nContent-Length: 27\r\n\r\n" + kBody27,
     CXResultCode::BadFormat, nullptr},
    {"TwoRanges",
     "HTTP/1.1 206 P\r\nContent-Range: bytes 0-26/27\r\nContent-Range: bytes 0-1/27\r\nContent-Length: 27\r\n\r\n" + kBody27,
     CXResultCode::BadFormat, nullptr},
    {"RangeOnA200", "HTTP/1.1 200 OK\r\nContent-Range: bytes 0-26/27\r\nContent-Length: 27\r\n\r\n" + kBody27,
     CXResultCode::BadFormat, nullptr},
    // A request without a Range line asks for the whole: a 206 answers it only with the whole, from 0
    // to its total less one, the total given and agreeing with any Content-Length.
    {"UnaskedWholeRange", "HTTP/1.1 206 P\r\nContent-Range: bytes 0-26/27\r\nContent-Length: 27\r\n\r\n" + kBody27,
     CXResultCode::OK, "abcdefghijklmnopqrstuvwxyz!"},
    {"UnaskedWholeRangeWithoutLength", "HTTP/1.1 206 P\r\nContent-Range: bytes 0-4/5\r\n\r\nhello", CXResultCode::OK,
     "hello"},
    {"UnaskedWholeRangeChunked",
     "HTTP/1.1 206 P\r\nContent-Range: bytes 0-26/27\r\nTransfer-Encoding: chunked\r\n\r\n1b\r\n" + kBody27 +
         "\r\n0\r\n\r\n",
     CXResultCode::OK, "abcdefghijklmnopqrstuvwxyz!"},
    {"UnaskedWholeRangeLengthDisagrees",
     "HTTP/1.1 206 P\r\nContent-Range: bytes 0-26/27\r\nContent-Length: 20\r\n\r\n" + kBody27,
     CXResultCode::BadFormat, nullptr},
    {"UnaskedWholeRangeLengthLonger",
     "HTTP/1.1 206 P\r\nContent-Range: bytes 0-4/5\r\nContent-Length: 27\r\n\r\n" + kBody27,
     CXResultCode::BadFormat, nullptr},
    {"UnaskedRangeFromOne", "HTTP/1.1 206 P\r\nContent-Range: bytes 1-26/27\r\n\r\n" + kBody27.substr(1),
     CXResultCode::BadFormat, nullptr},
    {"UnaskedRangeWithUnknownTotal", "HTTP/1.1 206 P\r\nContent-Range: bytes 0-26/*\r\n\r\n" + kBody27 + "tail",
     CXResultCode::BadFormat, nullptr},
    {"UnaskedCutRange", "HTTP/1.1 206 P\r\nContent-Range: bytes 0-23/27\r\nContent-Length: 24\r\n\r\n" + kBody27,
     CXResultCode::BadFormat, nullptr},
    {"UnaskedRangeOfALargerWhole", "HTTP/1.1 206 P\r\nContent-Range: bytes 0-26/100\r\n\r\n" + kBody27,
     CXResultCode::BadFormat, nullptr},
    {"UnaskedWithoutRange", "HTTP/1.1 206 P\r\nContent-Length: 27\r\n\r\n" + kBody27, CXResultCode::BadFormat, nullptr},
    {"BlankInsideAChunkSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1 b\r\n" + kBody27 + "\r\n0\r\n\r\n",
     CXResultCode::BadFormat, nullptr},
    {"ChunkSizeWithoutDigits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n" + kBody27 + "\r\n0\r\n\r\n",
     CXResultCode::BadFormat, nullptr},
    {"BlanksAfterAChunkSize",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1b  ;x=y\r\n" + kBody27 + "\r\n0 \r\n\r\n", CXResultCode::OK,
     "abcdefghijklmnopqrstuvwxyz!"},
    {"StatusLineInsideTheHead", "HTTP/1.1 500 E\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", CXResultCode::BadFormat,
     nullptr},
    {"StatusWithALetter", "HTTP/1.1 200x OK\r\nContent-Length: 2\r\n\r\nok", CXResultCode::BadFormat, nullptr},
    {"StatusOfTwoDigits", "HTTP/1.1 20 OK\r\nContent-Length: 2\r\n\r\nok", CXResultCode::BadFormat, nullptr},
    {"NoStatusLine", "Content-Length: 2\r\n\r\nok", CXResultCode::ParamErr, nullptr},
    // The one transfer coding read is "chunked", exactly: a NUL after it is another word.
    {"ChunkedWithANul", std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked") + '\0' + "\r\n\r\n1b\r\n" + kBody27 +
         "\r\n0\r\n\r\n",
     CXResultCode::BadFormat, nullptr},
    {"ChunkedAfterAnotherCoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n1b\r\n" + kBody27 + "\r\n0\r\n\r\n",
     CXResultCode::BadFormat, nullptr},
    {"ChunkedInCapitals", "HTTP/1.1 200 OK\r\nTransfer-Encoding:  CHUNKED \r\n\r\n1b\r\n" + kBody27 + "\r\n0\r\n\r\n",
     CXResultCode::OK, "abcdefghijklmnopqrstuvwxyz!"},
    // No content coding is asked for: a body in one is not taken as plain.
    {"UnaskedGzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 27\r\n\r\n" + kBody27,
     CXResultCode::BadFormat, nullptr},
    {"UnaskedBrotli", "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\nContent-Length: 27\r\n\r\n" + kBody27,
     CXResultCode::BadFormat, nullptr},
    {"IdentityCoding", "HTTP/1.1 200 OK\r\nContent-Encoding: Identity\r\nContent-Length: 27\r\n\r\n" + kBody27,
     CXResultCode::OK, "abcdefghijklmnopqrstuvwxyz!"},
    {"StatusWithoutReason", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", CXResultCode::OK, "ok"},
    {"InterimThenFinal", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", CXResultCode::OK,
     "ok"},
    // A CR that no LF follows ends no line: a proxy in front that reads one field here must not see
    // a plain reply where this client would see a range.
    {"BareCRBeforeARange", "HTTP/1.1 206 P\r\nX: a\rContent-Range: bytes 0-26/27\r\n\r\n" + kBody27,
     CXResultCode::BadFormat, nullptr},
    {"BareCRInTheStatusLine", "HTTP/1.1 200 OK\rContent-Length: 2\r\n\r\nok", CXResultCode::BadFormat, nullptr},
    {"LinesEndedByLF", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", CXResultCode::OK, "ok"},
    // The lines of a chunked body are framing lines too: a CR that no LF follows ends none of them,
    // wherever it stands, so no reader in front can take other bytes for the chunks than this one.
    {"BareCRAfterAChunkSize", kChunkedHead + "1b\r" + kBody27 + "\r\n0\r\n\r\n", CXResultCode::BadFormat, nullptr},
    {"BareCRBeforeAChunkExtension", kChunkedHead + "1b\r;x\r\n" + kBody27 + "\r\n0\r\n\r\n",
     CXResultCode::BadFormat, nullptr},
    {"BareCRInAChunkExtension", kChunkedHead + "1b;x\r" + kBody27 + "\r\n0\r\n\r\n", CXResultCode::BadFormat,
     nullptr},
    {"ChunkExtensionAndTrailersEndedByCRLF",
     kChunkedHead + "1b;name=\"a value\"\r\n" + kBody27 + "\r\n0;last\r\nX-A: a\r\nX-B: b\r\n\r\n", CXResultCode::OK,
     "abcdefghijklmnopqrstuvwxyz!"},
};

class CXHTTPFraming : public CXHTTPContextTest, public testing::WithParamInterface<FramingRow> {};

TEST_P(CXHTTPFraming, EachCase)
{
    const FramingRow& row = GetParam();
    CXTestLoopbackServer server([&](CXTestConnection& connection) {
        connection.ReadRequestHead();
        connection.Write(row.reply);
    });
    CXString reply;
    EXPECT_EQ(m_context.PerformGET(Address("http", "h.test", server.GetPort(), "/"), reply).GetCode(), row.result);
    if (row.body) {
        EXPECT_EQ(S(reply), row.body);
    }
    // Into a stream: a refused reply writes nothing.
    CXStreamDynamicBuffer output;
    EXPECT_EQ(m_context.PerformGET(Address("http", "h.test", server.GetPort(), "/"), &output).GetCode(), row.result);
    EXPECT_EQ(output.GetSize(), row.body ? strlen(row.body) : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, CXHTTPFraming, testing::ValuesIn(kFramingRows),
                         [](const testing::TestParamInfo<FramingRow>& info) { return std::string(info.param.name); });

// A reply whose body carries more than the length it announces (its Content-Length, or the range of
// a whole-body 206 answering a request for the whole) is refused, whichever way the body is framed and
// whether the server ends the connection or holds it open: its cause names the length announced, and
// nothing of it is taken as the body. The server writes what follows the body in the same write as
// the body, so it is there when the body is whole. The exact whole-body 206 and an ordinary 200 are
// taken, also from a server that holds the connection open and sends nothing more.
struct LongerRow {
    const char* name;
    std::string head; // status line and fields, without the connection field and the blank line
    std::string body;
    // -1: taken, the 27 bytes the body; otherwise refused as carrying more than this many bytes;
    // -2: refused as a body cut short.
    long long announced;
};

const std::string kMore(4096, 'x');
const std::string kWhole206 = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-26/27\r\n";
const std::string kChunked = "Transfer-Encoding: chunked\r\n";

const LongerRow kLongerRows[] = {
    {"WholeRangeChunkedOneChunkLonger", kWhole206 + kChunked, "101b\r\n" + kBody27 + kMore + "\r\n0\r\n\r\n", 27},
    {"WholeRangeChunkedASecondChunk", kWhole206 + kChunked,
     "1b\r\n" + kBody27 + "\r\n1000\r\n" + kMore + "\r\n0\r\n\r\n", 27},
    {"WholeRangeChunkedWithLengthLonger", kWhole206 + "Content-Length: 27\r\n" + kChunked,
     "1b\r\n" + kBody27 + "\r\n1000\r\n" + kMore + "\r\n0\r\n\r\n", 27},
    {"OKChunkedWithLengthLonger", "HTTP/1.1 200 OK\r\nContent-Length: 27\r\n" + kChunked,
     "1b\r\n" + kBody27 + "\r\n1000\r\n" + kMore + "\r\n0\r\n\r\n", 27},
    {"WholeRangeChunkedShorter", kWhole206 + kChunked, "14\r\n" + kBody27.substr(0, 20) + "\r\n0\r\n\r\n", -2},
    {"WholeRangeWithLengthThenMore", kWhole206 + "Content-Length: 27\r\n", kBody27 + kMore, 27},
    {"WholeRangeThenMore", kWhole206, kBody27 + kMore, 27},
    {"OKWithLengthThenMore", "HTTP/1.1 200 OK\r\nContent-Length: 27\r\n", kBody27 + kMore, 27},
    {"OKEmptyThenMore", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", kMore, 0},
    {"WholeRangeChunkedThenMore", kWhole206 + kChunked, "1b\r\n" + kBody27 + "\r\n0\r\n\r\n" + kMore, 27},
    {"WholeRangeChunked", kWhole206 + kChunked, "1b\r\n" + kBody27 + "\r\n0\r\n\r\n", -1},
    {"WholeRangeChunkedWithLength", kWhole206 + "Content-Length: 27\r\n" + kChunked,
     "10\r\n" + kBody27.substr(0, 16) + "\r\nb\r\n" + kBody27.substr(16) + "\r\n0\r\n\r\n", -1},
    {"WholeRangeWithLength", kWhole206 + "Content-Length: 27\r\n", kBody27, -1},
    {"WholeRange", kWhole206, kBody27, -1},
    {"OKWithLength", "HTTP/1.1 200 OK\r\nContent-Length: 27\r\n", kBody27, -1},
    {"OKChunked", "HTTP/1.1 200 OK\r\n" + kChunked, "1b\r\n" + kBody27 + "\r\n0\r\n\r\n", -1},
};

class CXHTTPLongerThanAnnounced : public CXHTTPContextTest,
                                  public testing::WithParamInterface<std::tuple<LongerRow, bool, bool>> {
protected:
    CXTestTrustStore m_trust;
};

TEST_P(CXHTTPLongerThanAnnounced, IsRefused)
{
    const LongerRow& row = std::get<0>(GetParam());
    const bool closes = std::get<1>(GetParam());
    const bool tls = std::get<2>(GetParam());
    CXTestIdentity identity = m_trust.Issue("h.test", {"DNS:h.test"});
    CXTestLoopbackServer server(
        [&](CXTestConnection& connection) {
            connection.ReadRequestHead();
            connection.Write(row.head + (closes ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n") +
                             row.body);
            if (closes)
                connection.SendCloseNotify();
            else
                HoldOpen(connection);
        },
        tls ? &identity : nullptr);
    const CXURI address = Address(tls ? "https" : "http", "h.test", server.GetPort(), "/");
    const int32_t expected = row.announced == -1   ? CXResultCode::OK
                             : row.announced == -2 ? CXResultCode::DataLost
                                                   : CXResultCode::BadFormat;
    // In memory, as the web calls, the headless check and the patch lookup read a reply, and into a
    // stream, as a download does.
    CXString reply;
    const CXResultCode inMemory = m_context.PerformGET(address, reply);
    EXPECT_EQ(inMemory.GetCode(), expected);
    const std::string cause = S(CXHTTPContext::DescribeFailure(m_context.GetLastFailure(inMemory)));
    CXStreamDynamicBuffer output;
    const CXResultCode intoAStream = m_context.PerformGET(address, &output);
    EXPECT_EQ(intoAStream.GetCode(), expected);
    if (row.announced == -1) {
        EXPECT_EQ(S(reply), kBody27);
        EXPECT_EQ(output.GetSize(), 27u);
        return;
    }
    EXPECT_TRUE(S(reply).size() < 27 + kMore.size()) << "the longer body was taken";
    if (row.announced >= 0) {
        EXPECT_EQ(cause, "the reply carries more than the " + std::to_string(row.announced) + " bytes it announced");
        EXPECT_EQ(S(CXHTTPContext::DescribeFailure(m_context.GetLastFailure(intoAStream))), cause);
        EXPECT_LE(output.GetSize(), 27u);
    }
}

void PrintTo(const LongerRow& row, std::ostream* out) { *out << row.name; }

// Each row with the server ending the connection and holding it open, plain and over TLS.
std::vector<std::tuple<LongerRow, bool, bool>> LongerCases()
{
    std::vector<std::tuple<LongerRow, bool, bool>> cases;
    for (const LongerRow& row : kLongerRows)
        for (const bool closes : {true, false})
            for (const bool tls : {false, true})
                cases.emplace_back(row, closes, tls);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, CXHTTPLongerThanAnnounced, testing::ValuesIn(LongerCases()),
                         [](const testing::TestParamInfo<std::tuple<LongerRow, bool, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Closed" : "KeptOpen") +
                                    (std::get<2>(info.param) ? "OverTLS" : "Plain");
                         });

// Each framing as a server that writes its reply a few bytes at a time (the head split across many
// small writes, a line end split between two) and as one that writes it at once, plain and over TLS:
// the body is taken byte for byte, into memory and into a stream.
struct DribbleRow {
    const char* name;
    std::string reply;
    int status;
    std::string body;
};

const DribbleRow kDribbleRows[] = {
    {"Length", "HTTP/1.1 200 OK\r\nContent-Length: 27\r\nConnection: keep-alive\r\n\r\n" + kBody27, 200, kBody27},
    {"Chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + kBody27.substr(0, 16) + "\r\nb\r\n" +
                    kBody27.substr(16) + "\r\n0\r\n\r\n",
     200, kBody27},
    {"ToTheEnd", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kBody27, 200, kBody27},
    {"WholeRange", "HTTP/1.1 206 P\r\nContent-Range: bytes 0-26/27\r\nContent-Length: 27\r\n\r\n" + kBody27, 206, kBody27},
    {"Large", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + Pattern(100000), 200, Pattern(100000)},
};

class CXHTTPDribbled : public CXHTTPContextTest,
                       public testing::WithParamInterface<std::tuple<DribbleRow, bool, bool>> {
protected:
    CXTestTrustStore m_trust;
};

TEST_P(CXHTTPDribbled, TakesTheBodyExactly)
{
    const DribbleRow& row = std::get<0>(GetParam());
    const bool dribbled = std::get<1>(GetParam());
    const bool tls = std::get<2>(GetParam());
    CXTestIdentity identity = m_trust.Issue("h.test", {"DNS:h.test"});
    CXTestLoopbackServer server(
        [&](CXTestConnection& connection) {
            connection.ReadRequestHead();
            size_t at = 0;
            // Pieces of 1 to 5 bytes through the head and the first bytes of the body, then the rest.
            for (size_t piece = 1; dribbled && at < row.reply.size() && at < 400; piece = piece % 5 + 1) {
                const size_t n = std::min(piece, row.reply.size() - at);
                if (!connection.WriteAll(row.reply.data() + at, n))
                    return;
                at += n;
            }
            if (!connection.WriteAll(row.reply.data() + at, row.reply.size() - at))
                return;
            connection.SendCloseNotify();
        },
        tls ? &identity : nullptr);
    const CXURI address = Address(tls ? "https" : "http", "h.test", server.GetPort(), "/");
    CXString reply;
    ASSERT_EQ(m_context.PerformGET(address, reply), CXResultCode::OK);
    EXPECT_EQ(m_context.GetConnection().GetResult(), row.status);
    EXPECT_TRUE(S(reply) == row.body) << "in memory";
    CXStreamDynamicBuffer output;
    ASSERT_EQ(m_context.PerformGET(address, &output), CXResultCode::OK);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(output.GetBuffer().data()), output.GetSize()) == row.body)
        << "into a stream";
}

void PrintTo(const DribbleRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Table, CXHTTPDribbled,
                         testing::Combine(testing::ValuesIn(kDribbleRows), testing::Bool(), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<DribbleRow, bool, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Dribbled" : "AtOnce") +
                                    (std::get<2>(info.param) ? "OverTLS" : "Plain");
                         });

// A sink that can neither seek nor tell where it is, yet claims a size.
class NonSeekableSink : public CXStream {
public:
    NonSeekableSink() : CXStream(CAPS_WRITE | CAPS_SIZE | STATE_OPEN) {}
    unsigned long long GetSize() const override { return 10 + m_data.size(); }
    unsigned long long VirtualWrite(const void* src, unsigned long long size) override
    {
        m_data.append(static_cast<const char*>(src), size);
        return size;
    }
    std::string m_data;
};

TEST_F(CXHTTPContextTest, NoRangeWithoutASeekableNonEmptyOutput)
{
    std::string head;
    CXTestLoopbackServer server([&](CXTestConnection& connection) {
        head = connection.ReadRequestHead();
        connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
    });
    NonSeekableSink sink;
    ASSERT_EQ(m_context.PerformGET(Address("http", "h.test", server.GetPort(), "/"), &sink), CXResultCode::OK);
    EXPECT_EQ(head.find("Range:"), std::string::npos);
    EXPECT_EQ(sink.m_data, "abc");
    CXStreamDynamicBuffer empty;
    ASSERT_EQ(m_context.PerformGET(Address("http", "h.test", server.GetPort(), "/"), &empty), CXResultCode::OK);
    EXPECT_EQ(head.find("Range:"), std::string::npos);
}

struct ChunkRow {
    const char* name;
    std::string body;
    CXResultCode result;
    std::string decoded;
};

const ChunkRow kChunkRows[] = {
    {"Simple", "4\r\nWiki\r\n0\r\n\r\n", CXResultCode::OK, "Wiki"},
    {"Extension", "4;name=value\r\nWiki\r\n0\r\n\r\n", CXResultCode::OK, "Wiki"},
    {"BareLineFeeds", "4\nWiki\n5\npedia\n0\n\n", CXResultCode::OK, "Wikipedia"},
    {"UpperCaseHexAndBlanks", "A \r\n0123456789\r\n0\r\n\r\n", CXResultCode::OK, "0123456789"},
    {"Trailer", "4\r\nWiki\r\n0\r\nX-Trailer: 1\r\n\r\n", CXResultCode::OK, "Wiki"},
    {"BadDataEnd", "4\r\nWikiX\r\n0\r\n\r\n", CXResultCode::BadFormat, "Wiki"},
    {"BadHeader", "4x\r\nWiki\r\n0\r\n\r\n", CXResultCode::BadFormat, ""},
    // A CR that no LF follows ends no line of a chunked body: the reply is refused at that line, and
    // the chunks before it stay as they were taken.
    {"LoneCarriageReturns", "4\rWiki\r0\r\r\n", CXResultCode::BadFormat, ""},
    {"LoneCarriageReturnInAnExtension", "4;x\rWiki\r\n0\r\n\r\n", CXResultCode::BadFormat, ""},
    {"LoneCarriageReturnAfterChunkData", "4\r\nWiki\r5\r\npedia\r\n0\r\n\r\n", CXResultCode::BadFormat, "Wiki"},
    {"LoneCarriageReturnInATrailer", "4\r\nWiki\r\n0\r\nX-A: a\rX-B: b\r\n\r\n", CXResultCode::BadFormat, "Wiki"},
    // A lone LF ends the size line; the CR after it is the chunk's first byte.
    {"LineFeedThenCarriageReturn", "4\n\rWiki\r\n0\r\n\r\n", CXResultCode::BadFormat, "\rWik"},
    // Seventeen digits: taken modulo 2^64 the size would read as 4.
    {"SizeBeyondSixtyFourBits", "10000000000000004\r\nWiki\r\n0\r\n\r\n", CXResultCode::BadFormat, ""},
    {"LargestSizeWithLeadingZeros", "00000000000000004\r\nWiki\r\n0\r\n\r\n", CXResultCode::OK, "Wiki"},
};

class CXHTTPChunked : public CXHTTPContextTest, public testing::WithParamInterface<std::tuple<ChunkRow, bool>> {
protected:
    CXTestTrustStore m_trust;
};

TEST_P(CXHTTPChunked, KeepAliveServer)
{
    const ChunkRow& row = std::get<0>(GetParam());
    bool tls = std::get<1>(GetParam());
    CXTestIdentity identity = m_trust.Issue("h.test", {"DNS:h.test"});
    CXTestLoopbackServer server(
        [&](CXTestConnection& connection) {
            connection.ReadRequestHead();
            connection.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            // Byte by byte, so line ends are split between reads.
            for (char c : row.body)
                connection.WriteAll(&c, 1);
            HoldOpen(connection);
        },
        tls ? &identity : nullptr);
    CXString reply;
    EXPECT_EQ(m_context.PerformGET(Address(tls ? "https" : "http", "h.test", server.GetPort(), "/"), reply), row.result);
    EXPECT_EQ(S(reply), row.decoded);
}

// A row prints as its name in test lists and failure reports, not as raw bytes.
void PrintTo(const ChunkRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Table, CXHTTPChunked, testing::Combine(testing::ValuesIn(kChunkRows), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<ChunkRow, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "OverTLS" : "Plain");
                         });

TEST_F(CXHTTPContextTest, ChunkedIntoAStreamAndItsPrematureEnd)
{
    const std::string big = Pattern(100000);
    CXTestLoopbackServer server([&](CXTestConnection& connection) {
        connection.ReadRequestHead();
        connection.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        char size[32];
        snprintf(size, sizeof(size), "%zx\r\n", big.size());
        connection.Write(std::string(size) + big + "\r\n0\r\n\r\n");
        HoldOpen(connection);
    });
    CXStreamDynamicBuffer output;
    int calls = 0;
    ASSERT_EQ(m_context.PerformGET(Address("http", "h.test", server.GetPort(), "/"), &output, nullptr,
                                   [&](const CXStreamProgressCallbackData& record) {
                                       ++calls;
                                       EXPECT_TRUE(record.m_indeterminate);
                                       return true;
                                   }),
              CXResultCode::OK);
    EXPECT_GT(calls, 0);
    ASSERT_EQ(output.GetSize(), big.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(output.GetBuffer().data()), big.size()), big);

    CXTestLoopbackServer cut([](CXTestConnection& connection) {
        connection.ReadRequestHead();
        connection.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWi");
    });
    CXString reply;
    CXDebugCapture capture;
    EXPECT_EQ(m_context.PerformGET(Address("http", "h.test", cut.GetPort(), "/"), reply), CXResultCode::Eof);
    EXPECT_EQ(S(reply), "Wi");
}

// A chunk-size line refused for a CR that no LF follows ends the download where the chunks before it
// ended: their bytes stay in the output, and the next request resumes behind them.
TEST_F(CXHTTPContextTest, ARefusedChunkLineKeepsTheChunksBefore)
{
    std::string head;
    CXTestLoopbackServer server([&](CXTestConnection& connection) {
        head = connection.ReadRequestHead();
        if (head.find("Range:") == std::string::npos)
            connection.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + kBody27.substr(0, 16) +
                             "\r\nb\r" + kBody27.substr(16) + "\r\n0\r\n\r\n");
        else
            connection.Write("HTTP/1.1 206 P\r\nContent-Range: bytes 16-26/27\r\n\r\n" + kBody27.substr(16));
    });
    CXStreamDynamicBuffer output;
    EXPECT_EQ(m_context.PerformGET(Address("http", "h.test", server.GetPort(), "/f"), &output), CXResultCode::BadFormat);
    ASSERT_EQ(output.GetSize(), 16u);
    ASSERT_EQ(m_context.PerformGET(Address("http", "h.test", server.GetPort(), "/f"), &output), CXResultCode::OK);
    EXPECT_NE(head.find("\r\nRange: bytes=16-\r\n"), std::string::npos) << head;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(output.GetBuffer().data()), output.GetSize()), kBody27);
}

TEST_F(CXHTTPContextTest, BodyToTheEndOfTheConnection)
{
    const std::string body = Pattern(70000);
    CXTestLoopbackServer orderly([&](CXTestConnection& connection) {
        connection.ReadRequestHead();
        connection.Write("HTTP/1.0 200 OK\r\n\r\n" + body);
    });
    CXString reply;
    EXPECT_EQ(m_context.PerformGET(Address("http", "h.test", orderly.GetPort(), "/"), reply), CXResultCode::OK);
    EXPECT_EQ(S(reply), body);
    CXStreamDynamicBuffer output;
    EXPECT_EQ(m_context.PerformGET(Address("http", "h.test", orderly.GetPort(), "/"), &output), CXResultCode::OK);
    EXPECT_EQ(output.GetSize(), body.size());

    // A reset is no end of the body.
    CXTestLoopbackServer reset([&](CXTestConnection& connection) {
        connection.ReadRequestHead();
        connection.Write("HTTP/1.0 200 OK\r\n\r\n" + body.substr(0, 1000));
        usleep(20000);
        connection.Reset();
    });
    CXDebugCapture capture;
    EXPECT_EQ(m_context.PerformGET(Address("http", "h.test", reset.GetPort(), "/"), reply), CXResultCode::Eof);
    EXPECT_EQ(S(reply), body.substr(0, 1000));
}

TEST_F(CXHTTPContextTest, MemoryBodyLimit)
{
    const size_t limit = CXHTTPConnection::kMaxMemoryBody;
    const std::string block = Pattern(1 << 20);
    auto sendBytes = [&](CXTestConnection& connection, size_t count) {
        while (count > 0) {
            size_t n = count < block.size() ? count : block.size();
            if (!connection.WriteAll(block.data(), n))
                return;
            count -= n;
        }
    };
    struct Row {
        const char* name;
        std::function<void(CXTestConnection&)> handler;
        CXResultCode result;
        size_t received;
    } rows[] = {
        {"AnnouncedAboveLimitIsNotRead",
         [&](CXTestConnection& connection) {
             connection.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(limit + 1) + "\r\n\r\n");
             HoldOpen(connection);
         },
         CXResultCode::DataLost, 0},
        {"AnnouncedAtLimit",
         [&](CXTestConnection& connection) {
             connection.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(limit) + "\r\n\r\n");
             sendBytes(connection, limit);
             HoldOpen(connection);
         },
         CXResultCode::OK, limit},
        {"UnannouncedAboveLimit",
         [&](CXTestConnection& connection) {
             connection.Write("HTTP/1.0 200 OK\r\n\r\n");
             sendBytes(connection, limit + 1);
         },
         CXResultCode::DataLost, 0},
        {"ChunkedAboveLimit",
         [&](CXTestConnection& connection) {
             char size[32];
             snprintf(size, sizeof(size), "%zx\r\n", limit + 1);
             connection.Write(std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") + size);
             sendBytes(connection, limit + 1);
             connection.Write("\r\n0\r\n\r\n");
         },
         CXResultCode::DataLost, 0},
    };
    for (Row& row : rows) {
        CXTestLoopbackServer server([&](CXTestConnection& connection) {
            connection.ReadRequestHead();
            row.handler(connection);
        });
        CXString reply;
        EXPECT_EQ(m_context.PerformGET(Address("http", "h.test", server.GetPort(), "/"), reply), row.result) << row.name;
        if (row.result == CXResultCode::OK) {
            EXPECT_EQ(reply.GetLength(), row.received) << row.name;
        } else {
            EXPECT_LE(reply.GetLength(), limit) << row.name;
        }
    }
}

// A caller that keeps only a small reply in memory refuses a longer one as soon as it passes the
// limit, while the server still holds the connection open: nothing waits for the rest.
TEST_F(CXHTTPContextTest, LoweredMemoryBodyLimitRefusesWhileReading)
{
    constexpr size_t kLimit = 1000;
    const struct {
        const char* name;
        std::string reply;
        CXResultCode result;
    } rows[] = {
        {"AnnouncedAboveLimit", "HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n" + Pattern(10), CXResultCode::DataLost},
        // More than one read's worth, so the refusal cannot wait for the connection's end.
        {"UnannouncedAboveLimit", "HTTP/1.0 200 OK\r\n\r\n" + Pattern(40000), CXResultCode::DataLost},
        {"ChunkedAboveLimit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n" + Pattern(kLimit + 1),
         CXResultCode::DataLost},
        {"AnnouncedAtLimit", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + Pattern(kLimit), CXResultCode::OK},
    };
    for (const auto& row : rows) {
        CXTestLoopbackServer server([&](CXTestConnection& connection) {
            connection.ReadRequestHead();
            connection.Write(row.reply);
            HoldOpen(connection);
        });
        m_context.GetConnection().SetMaximumMemoryBody(kLimit);
        // Waiting for more would end only at this receive time-out, as Eof.
        m_context.SetTimeoutsForTesting(5000, 30000);
        CXString reply;
        EXPECT_EQ(m_context.PerformGET(Address("http", "h.test", server.GetPort(), "/"), reply), row.result) << row.name;
        EXPECT_LE(reply.GetLength(), kLimit) << row.name;
    }
}

// Two Content-Length lines that differ leave the body's end unknown: refused. The same value twice
// is one length.
TEST_F(CXHTTPContextTest, DuplicateContentLengths)
{
    const struct {
        const char* name;
        const char* lengths;
        CXResultCode result;
        const char* body;
    } rows[] = {
        {"SameValueTwice", "Content-Length: 5\r\nContent-Length: 5\r\n", CXResultCode::OK, "hello"},
        {"SecondLonger", "Content-Length: 5\r\nContent-Length: 9\r\n", CXResultCode::BadFormat, ""},
        {"SecondShorter", "Content-Length: 9\r\ncontent-length: 5\r\n", CXResultCode::BadFormat, ""},
        {"ApartWithOtherHeaders", "Content-Length: 5\r\nX-A: b\r\nContent-Length: 0\r\n", CXResultCode::BadFormat, ""},
    };
    for (const auto& row : rows) {
        CXTestLoopbackServer server([&](CXTestConnection& connection) {
            connection.ReadRequestHead();
            connection.Write(std::string("HTTP/1.1 200 OK\r\n") + row.lengths + "\r\nhello");
            HoldOpen(connection);
        });
        CXString reply;
        EXPECT_EQ(m_context.PerformGET(Address("http", "h.test", server.GetPort(), "/"), reply), row.result) << row.name;
        EXPECT_EQ(S(reply), row.body) << row.name;
    }
}

// A length must read as one non-negative number that fits: read as 0 or as its first part it would
// answer an empty or a cut body as whole. A list of one value repeated is that value. The numbers of a
// Content-Range obey the same rule.
TEST_F(CXHTTPContextTest, LengthsThatDoNotReadAsOneNumber)
{
    const struct {
        const char* name;
        const char* fields;
        CXResultCode result;
        const char* body;
    } rows[] = {
        {"PastSixtyFourBits", "Content-Length: 99999999999999999999\r\n", CXResultCode::BadFormat, ""},
        {"JustPastTheLargest", "Content-Length: 9223372036854775808\r\n", CXResultCode::BadFormat, ""},
        {"Letters", "Content-Length: abc\r\n", CXResultCode::BadFormat, ""},
        {"DigitsThenLetters", "Content-Length: 5abc\r\n", CXResultCode::BadFormat, ""},
        {"Empty", "Content-Length:\r\n", CXResultCode::BadFormat, ""},
        {"Negative", "Content-Length: -1\r\n", CXResultCode::BadFormat, ""},
        {"Signed", "Content-Length: +5\r\n", CXResultCode::BadFormat, ""},
        {"ListOfTwoValues", "Content-Length: 5, 9\r\n", CXResultCode::BadFormat, ""},
        {"ListWithAnEmptyPart", "Content-Length: 5,\r\n", CXResultCode::BadFormat, ""},
        {"TwoNumbersInOneWord", "Content-Length: 5 9\r\n", CXResultCode::BadFormat, ""},
        {"ListOfOneValue", "Content-Length: 5, 5,5\r\n", CXResultCode::OK, "hello"},
        {"BlanksAround", "Content-Length:  5 \r\n", CXResultCode::OK, "hello"},
        {"LeadingZeros", "Content-Length: 0005\r\n", CXResultCode::OK, "hello"},
    };
    for (const auto& row : rows) {
        CXTestLoopbackServer server([&](CXTestConnection& connection) {
            connection.ReadRequestHead();
            connection.Write(std::string("HTTP/1.1 200 OK\r\n") + row.fields + "\r\nhello");
            HoldOpen(connection);
        });
        CXString reply;
        EXPECT_EQ(m_context.PerformGET(Address("http", "h.test", server.GetPort(), "/"), reply), row.result) << row.name;
        EXPECT_EQ(S(reply), row.body) << row.name;
    }
}

// The numbers of a Content-Range obey the same rule. They are read on the one reply that may carry
// one, a 206 to a ranged request, beside a row that shows such a reply taken.
TEST_F(CXHTTPContextTest, RangeNumbersThatDoNotReadAsOneNumber)
{
    const struct {
        const char* name;
        const char* range;
        CXResultCode result;
        const char* content;
    } rows[] = {
        {"ReadsAsOneNumber", "bytes 5-10/11", CXResultCode::OK, "hello world"},
        {"RangeTotalPastSixtyFourBits", "bytes 5-10/99999999999999999999", CXResultCode::BadFormat, "hello"},
        {"RangeStartPastSixtyFourBits", "bytes 99999999999999999999-10/11", CXResultCode::BadFormat, "hello"},
        {"RangeTotalNegative", "bytes 5-10/-9223372036854775807", CXResultCode::BadFormat, "hello"},
    };
    for (const auto& row : rows) {
        std::string head;
        CXTestLoopbackServer server([&](CXTestConnection& connection) {
            head = connection.ReadRequestHead();
            connection.Write(std::string("HTTP/1.1 206 Partial Content\r\nContent-Range: ") + row.range +
                             "\r\n\r\n world");
        });
        const std::string path = TempPath(row.name);
        ASSERT_TRUE(CXTestWriteFile(path, "hello"));
        {
            CXStreamFile file;
            ASSERT_TRUE(file.Open(path.c_str(), CXStreamFile::OPEN_READ | CXStreamFile::OPEN_WRITE));
            file.Seek(5);
            EXPECT_EQ(m_context.PerformGET(Address("http", "h.test", server.GetPort(), "/f"), &file), row.result)
                << row.name;
        }
        EXPECT_NE(head.find("\r\nRange: bytes=5-\r\n"), std::string::npos) << row.name;
        std::ifstream in(path, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content, row.content) << row.name;
    }
}

// An interim reply is not the answer: its head is passed over, fields and all, and the final reply
// that follows it is read.
TEST_F(CXHTTPContextTest, InterimRepliesArePassedOver)
{
    const struct {
        const char* name;
        const char* reply;
        CXResultCode result;
        int status;
        const char* body;
    } rows[] = {
        {"Continue", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
         CXResultCode::OK, 200, "hello"},
        {"TwoInterimWithFields",
         "HTTP/1.1 100 Continue\r\nContent-Length: 2\r\nX-Interim: 1\r\n\r\n"
         "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
         CXResultCode::OK, 200, "hello"},
        {"ThenNotFound", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
         CXResultCode::NotFound, 404, ""},
        {"NothingAfter", "HTTP/1.1 100 Continue\r\n\r\n", CXResultCode::Eof, 0, ""},
    };
    for (const auto& row : rows) {
        CXTestLoopbackServer server([&](CXTestConnection& connection) {
            connection.ReadRequestHead();
            connection.Write(row.reply);
        });
        CXString reply;
        EXPECT_EQ(m_context.PerformGET(Address("http", "h.test", server.GetPort(), "/"), reply), row.result) << row.name;
        EXPECT_EQ(m_context.GetConnection().GetResult(), row.status) << row.name;
        EXPECT_EQ(S(reply), row.body) << row.name;
        EXPECT_EQ(S(m_context.GetConnection().GetHeader("x-interim")), "") << row.name;
    }
}

// The blank after a field name's colon is optional: a length or a chunked coding written without it
// still frames the body (else the reply would be read to the end of a connection that a keep-alive
// server never ends).
TEST_F(CXHTTPContextTest, FieldsWithoutABlankAfterTheColon)
{
    const struct {
        const char* name;
        const char* reply;
        const char* body;
    } rows[] = {
        {"ContentLength", "HTTP/1.1 200 OK\r\nContent-Length:5\r\nX-Tight:v w\r\n\r\nhello", "hello"},
        {"Chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked\r\nX-Tight:v w\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         "hello"},
    };
    for (const auto& row : rows) {
        CXTestLoopbackServer server([&](CXTestConnection& connection) {
            connection.ReadRequestHead();
            connection.Write(row.reply);
            HoldOpen(connection);
        });
        CXString reply;
        EXPECT_EQ(m_context.PerformGET(Address("http", "h.test", server.GetPort(), "/"), reply), CXResultCode::OK)
            << row.name;
        EXPECT_EQ(S(reply), row.body) << row.name;
        EXPECT_EQ(S(m_context.GetConnection().GetHeader("x-tight")), "v w") << row.name;
    }
}

// A server that answers a byte now and then resets no clock: the deadline ends the request, in the
// reply head and in the body alike, plain or over TLS, and the context serves the next request.
TEST_F(CXHTTPContextTest, DeadlineEndsADrippingReply)
{
    CXTestTrustStore trust;
    CXTestIdentity identity = trust.Issue("h.test", {"DNS:h.test"});
    const struct {
        const char* name;
        const char* scheme;
        std::string atOnce;
        std::string dripped;
    } rows[] = {
        {"Head", "http", "", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
        {"Body", "http", "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n", Pattern(40)},
        {"ChunkedBodyOverTLS", "https", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
         "28\r\n" + Pattern(40) + "\r\n0\r\n\r\n"},
    };
    for (const auto& row : rows) {
        CXTestLoopbackServer server(
            [&](CXTestConnection& connection) {
                connection.ReadRequestHead();
                connection.Write(row.atOnce);
                // Dripped whole, the reply would take ten seconds or more and then succeed.
                for (char c : row.dripped)
                    if (!connection.WriteAll(&c, 1) || connection.WaitReadable(250))
                        return;
            },
            std::string(row.scheme) == "https" ? &identity : nullptr);
        m_context.SetDeadline(1000);
        CXString reply;
        EXPECT_EQ(m_context.PerformGET(Address(row.scheme, "h.test", server.GetPort(), "/"), reply), CXResultCode::TimeOut)
            << row.name;
        EXPECT_TRUE(m_context.HasTimedOut()) << row.name;
        EXPECT_FALSE(m_context.IsAborted()) << row.name;
    }

    CXTestLoopbackServer prompt([](CXTestConnection& connection) {
        connection.ReadRequestHead();
        connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    CXString reply;
    EXPECT_EQ(m_context.PerformGET(Address("http", "h.test", prompt.GetPort(), "/"), reply), CXResultCode::OK);
    EXPECT_EQ(S(reply), "ok");
    EXPECT_FALSE(m_context.HasTimedOut());
}

TEST_F(CXHTTPContextTest, ProgressAndCancellation)
{
    const std::string body = Pattern(40000);
    CXTestLoopbackServer server([&](CXTestConnection& connection) {
        connection.ReadRequestHead();
        connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 40000\r\n\r\n" + body);
    });
    std::vector<unsigned long long> done;
    CXStreamDynamicBuffer output;
    ASSERT_EQ(m_context.PerformGET(Address("http", "h.test", server.GetPort(), "/"), &output, nullptr,
                                   [&](const CXStreamProgressCallbackData& record) {
                                       done.push_back(record.m_bytesDone);
                                       return true;
                                   }),
              CXResultCode::OK);
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back(), 40000u);

    CXStreamDynamicBuffer cancelled;
    int calls = 0;
    EXPECT_EQ(m_context.PerformGET(Address("http", "h.test", server.GetPort(), "/"), &cancelled, nullptr,
                                   [&](const CXStreamProgressCallbackData&) { return ++calls < 2; }),
              CXResultCode::Cancelled);
    EXPECT_EQ(calls, 2);
}

TEST_F(CXHTTPContextTest, Cookies)
{
    std::vector<std::string> heads;
    std::mutex mutex;
    CXTestLoopbackServer server([&](CXTestConnection& connection) {
        std::string head = connection.ReadRequestHead();
        {
            std::lock_guard<std::mutex> guard(mutex);
            heads.push_back(head);
        }
        connection.Write("HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/x; Domain=d\r\nSet-Cookie:  b = 2 \r\n"
                         "Content-Length: 0\r\n\r\n");
    });
    CXString reply;
    ASSERT_EQ(m_context.PerformGET(Address("http", "one.test", server.GetPort(), "/"), reply), CXResultCode::OK);
    const auto& cookies = m_context.GetConnection().GetCookies();
    ASSERT_EQ(cookies.GetCount(), 2u);
    EXPECT_EQ(S(cookies.GetData()[0].m_name), "a");
    EXPECT_EQ(S(cookies.GetData()[0].m_value), "1");
    EXPECT_EQ(S(cookies.GetData()[0].m_path), "/x");
    EXPECT_EQ(S(cookies.GetData()[0].m_domain), "d");
    EXPECT_EQ(S(cookies.GetData()[1].m_name), "b");
    EXPECT_EQ(S(cookies.GetData()[1].m_value), "2");
    ASSERT_EQ(m_context.PerformGET(Address("http", "ONE.test", server.GetPort(), "/"), reply), CXResultCode::OK);
    // Another host never sees them.
    ASSERT_EQ(m_context.PerformGET(Address("http", "two.test", server.GetPort(), "/"), reply), CXResultCode::OK);
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_EQ(heads[0].find("Cookie:"), std::string::npos);
    EXPECT_NE(heads[1].find("\r\nCookie: a=1;b=2\r\n"), std::string::npos) << heads[1];
    EXPECT_EQ(heads[2].find("Cookie:"), std::string::npos) << heads[2];
}

TEST_F(CXHTTPContextTest, AddressFailures)
{
    CXTestLoopbackServer server([](CXTestConnection& connection) {
        connection.ReadRequestHead();
        connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    CXDebugCapture capture;
    CXString reply;
    EXPECT_EQ(m_context.PerformGET(Address("ftp", "h.test", server.GetPort(), "/"), reply), CXResultCode::WrongFormat);
    EXPECT_EQ(m_context.PerformGET(Address("http", "unknown.test", server.GetPort(), "/"), reply), CXResultCode::NotFound);
    // A control byte in the address: refused before a connection is even made.
    EXPECT_EQ(m_context.PerformGET(CXURI(CXString::Fromf("http://h.test:%d/a\r\nX-Injected: 1", server.GetPort())), reply),
              CXResultCode::WrongFormat);
    EXPECT_EQ(server.GetConnectionCount(), 0);

    int unused;
    {
        CXTestLoopbackServer gone([](CXTestConnection&) {});
        unused = gone.GetPort();
    }
    EXPECT_EQ(m_context.PerformGET(Address("http", "h.test", static_cast<unsigned short>(unused), "/"), reply),
              CXResultCode::Eof);

    std::atomic<bool> release{false};
    CXTestLoopbackServer silent([&](CXTestConnection&) {
        while (!release.load())
            usleep(1000);
    });
    // A server that accepts and says nothing: its end is the receive time-out, and it says so.
    m_context.SetTimeoutsForTesting(1000, 50);
    EXPECT_EQ(m_context.PerformGET(Address("http", "h.test", silent.GetPort(), "/"), reply), CXResultCode::TimeOut);
    EXPECT_FALSE(m_context.HasTimedOut());
    // The same over TLS: a handshake that stalls times out, it is not refused.
    CXTestTrustStore trust;
    EXPECT_EQ(m_context.PerformGET(Address("https", "h.test", silent.GetPort(), "/"), reply), CXResultCode::TimeOut);
    release.store(true);
}

TEST_F(CXHTTPContextTest, LogLinesHideCredentialsAndQuery)
{
    CXTestLoopbackServer server([](CXTestConnection& connection) {
        connection.ReadRequestHead();
        connection.Write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    });
    CXDebugCapture capture;
    CXString reply;
    EXPECT_EQ(m_context.PerformGET(Address("http", "u!s3cret@h.test", server.GetPort(), "/p?token=abc"), reply),
              CXResultCode::NotFound);
    ASSERT_FALSE(capture.Prints().empty());
    EXPECT_TRUE(capture.HasPrint(CXString::Fromf("'http://h.test:%d/p'", server.GetPort()).GetCString()));
    for (const std::string& line : capture.Prints()) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find("token"), std::string::npos) << line;
    }
}

TEST_F(CXHTTPContextTest, BasicAuthorisationOnlyOverHTTPS)
{
    CXTestTrustStore trust;
    CXTestIdentity identity = trust.Issue("h.test", {"DNS:h.test"});
    std::string head;
    auto handler = [&](CXTestConnection& connection) {
        head = connection.ReadRequestHead();
        connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    };
    CXTestLoopbackServer secure(handler, &identity);
    CXString reply;
    ASSERT_EQ(m_context.PerformGET(Address("https", "us%20er+x!p%40ss+@h.test", secure.GetPort(), "/"), reply),
              CXResultCode::OK);
    CXString expected = CXMessageDigest::EncodeBase64("us er+x:p@ss+", CXStringArgument());
    EXPECT_NE(head.find("\r\nAuthorization: Basic " + S(expected) + "\r\n"), std::string::npos) << head;
    // The header is this request's only.
    EXPECT_TRUE(m_context.GetConnection().GetSendHeader("Authorization").IsEmpty());

    CXTestLoopbackServer plain(handler);
    CXDebugCapture capture;
    ASSERT_EQ(m_context.PerformGET(Address("http", "user!pass@h.test", plain.GetPort(), "/"), reply), CXResultCode::OK);
    EXPECT_EQ(head.find("Authorization"), std::string::npos) << head;
    EXPECT_TRUE(capture.HasPrint("not sent over plain http"));

    // The caller's own header wins.
    m_context.SetSendHeader("Authorization", "Bearer t");
    ASSERT_EQ(m_context.PerformGET(Address("https", "user!pass@h.test", secure.GetPort(), "/"), reply), CXResultCode::OK);
    EXPECT_NE(head.find("\r\nAuthorization: Bearer t\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Basic"), std::string::npos) << head;
}

TEST_F(CXHTTPContextTest, HTTPSVerification)
{
    CXTestTrustStore trust;
    CXTestIdentity right = trust.Issue("h.test", {"DNS:h.test"});
    CXTestIdentity selfSigned = CXTestIdentity::Make("h.test", {"DNS:h.test"}, nullptr, false);
    auto handler = [](CXTestConnection& connection) {
        connection.ReadRequestHead();
        connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    };
    CXTestLoopbackServer rightServer(handler, &right);
    CXTestLoopbackServer selfSignedServer(handler, &selfSigned);
    CXDebugCapture capture;
    CXString reply;
    EXPECT_EQ(m_context.PerformGET(Address("https", "h.test", rightServer.GetPort(), "/"), reply), CXResultCode::OK);
    EXPECT_EQ(S(reply), "ok");
    ASSERT_FALSE(rightServer.GetServerNames().empty());
    EXPECT_EQ(rightServer.GetServerNames()[0], "h.test");
    EXPECT_EQ(m_context.PerformGET(Address("https", "other.test", rightServer.GetPort(), "/"), reply),
              CXResultCode::AccessDenied);
    EXPECT_EQ(m_context.PerformGET(Address("https", "h.test", selfSignedServer.GetPort(), "/"), reply),
              CXResultCode::AccessDenied);

    CXHTTPContext noBundle;
    noBundle.SetResolver(&m_resolver);
    trust.RemoveBundle();
    EXPECT_EQ(noBundle.PerformGET(Address("https", "h.test", rightServer.GetPort(), "/"), reply),
              CXResultCode::InternalFailure);
}

TEST_F(CXHTTPContextTest, LargeBodiesOverTLS)
{
    CXTestTrustStore trust;
    CXTestIdentity identity = trust.Issue("h.test", {"DNS:h.test"});
    const std::string body = Pattern(3 * 1024 * 1024 + 17);
    CXTestLoopbackServer server(
        [&](CXTestConnection& connection) {
            std::string head = connection.ReadRequestHead();
            if (head.find("GET /length ") == 0) {
                connection.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
                HoldOpen(connection);
            } else {
                connection.Write("HTTP/1.0 200 OK\r\n\r\n" + body);
                connection.SendCloseNotify();
            }
        },
        &identity);
    CXStreamDynamicBuffer output;
    ASSERT_EQ(m_context.PerformGET(Address("https", "h.test", server.GetPort(), "/length"), &output), CXResultCode::OK);
    ASSERT_EQ(output.GetSize(), body.size());
    EXPECT_EQ(memcmp(output.GetBuffer().data(), body.data(), body.size()), 0);
    CXString reply;
    ASSERT_EQ(m_context.PerformGET(Address("https", "h.test", server.GetPort(), "/close"), reply), CXResultCode::OK);
    EXPECT_EQ(S(reply), body);
}

TEST_F(CXHTTPContextTest, BodyToTheEndOfATLSConnectionNeedsTheCloseNotification)
{
    // Over TLS a body without a length is whole only when the peer's close notification ends it;
    // a TCP end without one may be anybody's cut, in the middle of a line of the reply.
    CXTestTrustStore trust;
    CXTestIdentity identity = trust.Issue("h.test", {"DNS:h.test"});
    CXTestLoopbackServer server(
        [&](CXTestConnection& connection) {
            std::string head = connection.ReadRequestHead();
            connection.Write("HTTP/1.1 200 OK\r\n\r\ngood 1\rdefault-stream li");
            if (head.find("GET /whole ") == 0)
                connection.SendCloseNotify();
        },
        &identity);
    CXString reply;
    EXPECT_EQ(m_context.PerformGET(Address("https", "h.test", server.GetPort(), "/whole"), reply), CXResultCode::OK);
    EXPECT_EQ(S(reply), "good 1\rdefault-stream li");
    EXPECT_EQ(m_context.PerformGET(Address("https", "h.test", server.GetPort(), "/cut"), reply), CXResultCode::DataLost);
    CXStreamDynamicBuffer output;
    EXPECT_EQ(m_context.PerformGET(Address("https", "h.test", server.GetPort(), "/cut"), &output), CXResultCode::DataLost);
}

TEST_F(CXHTTPContextTest, ClientCertificateKeepsTheHostCheck)
{
    CXTestTrustStore trust;
    // The client's certificate file is trusted as a server certificate too: a server presenting that
    // very certificate verifies, but only for the host it names.
    CXTestIdentity leaf = CXTestIdentity::Make("right.test", {"DNS:right.test"}, nullptr, false);
    std::string file = trust.WriteFile("client.pem", leaf.GetCertificatePEM());
    CXTestLoopbackServer server(
        [](CXTestConnection& connection) {
            connection.ReadRequestHead();
            connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        },
        &leaf);
    ASSERT_EQ(m_context.LoadCertificateFile(CXFilePath(file.c_str()), 0), CXResultCode::OK);
    CXString reply;
    CXDebugCapture capture;
    EXPECT_EQ(m_context.PerformGET(Address("https", "right.test", server.GetPort(), "/"), reply), CXResultCode::OK);
    EXPECT_EQ(m_context.PerformGET(Address("https", "wrong.test", server.GetPort(), "/"), reply),
              CXResultCode::AccessDenied);
    EXPECT_EQ(m_context.LoadCertificateFile(CXFilePath(), 0), CXResultCode::OK);
}

// A proxy that answers CONNECT by relaying bytes to the target port, and plain requests itself.
class RelayProxy {
public:
    explicit RelayProxy(const char* status = "200 Connection established")
        : m_status(status), m_server([this](CXTestConnection& connection) { Serve(connection); })
    {
    }
    unsigned short GetPort() const { return m_server.GetPort(); }
    std::string m_head;

private:
    void Serve(CXTestConnection& connection)
    {
        m_head = connection.ReadRequestHead();
        if (m_head.rfind("CONNECT ", 0) != 0) {
            connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nproxy");
            return;
        }
        connection.Write(std::string("HTTP/1.0 ") + m_status + "\r\n\r\n");
        if (m_status.rfind("200", 0) != 0)
            return;
        size_t colon = m_head.find(':', 8);
        int port = atoi(m_head.c_str() + colon + 1);
        int target = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<unsigned short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(target, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            close(target);
            return;
        }
        int client = connection.GetDescriptor();
        char buffer[16384];
        for (;;) {
            pollfd fds[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
            if (poll(fds, 2, 5000) <= 0)
                break;
            int from = (fds[0].revents & (POLLIN | POLLHUP)) ? client : target;
            int to = from == client ? target : client;
            ssize_t n = recv(from, buffer, sizeof(buffer), 0);
            if (n <= 0 || send(to, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                break;
        }
        close(target);
    }

    std::string m_status;
    CXTestLoopbackServer m_server;
};

TEST_F(CXHTTPContextTest, Proxy)
{
    CXString reply;
    {
        RelayProxy proxy;
        m_context.SetHTTPProxyAddress(CXString::Fromf("proxy.test:%d", proxy.GetPort()));
        ASSERT_EQ(m_context.PerformGET(CXURI("http://u!p@example.test/x?q=1"), reply), CXResultCode::OK);
        EXPECT_EQ(S(reply), "proxy");
        // The absolute form, without user information, and the Host line without the default port.
        EXPECT_EQ(proxy.m_head.substr(0, proxy.m_head.find("\r\nConnection")),
                  "GET http://example.test/x?q=1 HTTP/1.1\r\nHost: example.test");
        ASSERT_EQ(m_context.PerformGET(CXURI("http://example.test:8080/x"), reply), CXResultCode::OK);
        EXPECT_EQ(proxy.m_head.substr(0, proxy.m_head.find("\r\nConnection")),
                  "GET http://example.test:8080/x HTTP/1.1\r\nHost: example.test:8080");
    }
    {
        CXTestTrustStore trust;
        CXTestIdentity identity = trust.Issue("secure.test", {"DNS:secure.test"});
        CXTestLoopbackServer target(
            [](CXTestConnection& connection) {
                connection.ReadRequestHead();
                connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret");
            },
            &identity);
        RelayProxy proxy;
        CXHTTPContext context;
        context.SetResolver(&m_resolver);
        context.SetHTTPProxyAddress(CXString::Fromf("127.0.0.1:%d", proxy.GetPort()));
        ASSERT_EQ(context.PerformGET(CXURI(CXString::Fromf("https://secure.test:%d/s", target.GetPort())), reply),
                  CXResultCode::OK);
        EXPECT_EQ(S(reply), "secret");
        EXPECT_EQ(proxy.m_head, CXString::Fromf("CONNECT secure.test:%d HTTP/1.0 \r\n\r\n", target.GetPort()).GetCString());

        RelayProxy refusing("407 Proxy Authentication Required");
        CXHTTPContext refused;
        refused.SetResolver(&m_resolver);
        refused.SetHTTPProxyAddress(CXString::Fromf("127.0.0.1:%d", refusing.GetPort()));
        CXDebugCapture capture;
        EXPECT_EQ(refused.PerformGET(CXURI(CXString::Fromf("https://secure.test:%d/s", target.GetPort())), reply),
                  CXResultCode::AccessDenied);
    }
    const char* badProxies[] = {":8080", "proxy.test:0", "proxy.test:70000", "proxy.test:-1", "unknown.test:8080"};
    for (const char* text : badProxies) {
        CXHTTPContext context;
        context.SetResolver(&m_resolver);
        context.SetHTTPProxyAddress(text);
        EXPECT_EQ(context.PerformGET(CXURI("http://example.test/"), reply), CXResultCode::ParamErr) << text;
    }
}

// Servers that take the request and then answer nothing, each stalling the client at another step.
// The handler raises reached once the client waits, and holds the connection until the client hangs up.
struct StallRow {
    const char* name;
    const char* scheme;
    bool tlsServer;   // the server speaks TLS (else a https client waits for its handshake)
    bool viaProxy;    // the request goes through a proxy that never answers CONNECT
    const char* sent; // what the server writes before it stalls
};

void PrintTo(const StallRow& row, std::ostream* out) { *out << row.name; }

class CXHTTPAbort : public CXHTTPContextTest, public testing::WithParamInterface<StallRow> {
};

TEST_P(CXHTTPAbort, EndsAStalledRequestAtOnce)
{
    const StallRow& row = GetParam();
    CXTestTrustStore trust;
    CXTestIdentity identity = trust.Issue("h.test", {"DNS:h.test"});
    const bool waitsForHandshake = std::string(row.scheme) == "https" && !row.tlsServer && !row.viaProxy;
    std::atomic<bool> reached{false};
    CXTestLoopbackServer server(
        [&](CXTestConnection& connection) {
            if (waitsForHandshake) {
                char hello[64];
                connection.ReadSome(hello, sizeof(hello)); // the client's first handshake bytes
            } else {
                connection.ReadRequestHead();
            }
            connection.Write(row.sent);
            reached.store(true);
            HoldOpen(connection);
        },
        row.tlsServer ? &identity : nullptr);
    if (row.viaProxy)
        m_context.SetHTTPProxyAddress(CXString::Fromf("127.0.0.1:%d", server.GetPort()));
    // A long time-out: only the abort can end the request within the bound below.
    m_context.SetTimeoutsForTesting(30000, 30000);

    std::thread aborter([&] {
        while (!reached.load())
            usleep(1000);
        usleep(100000); // let the client settle into its wait
        m_context.Abort();
    });
    const auto start = std::chrono::steady_clock::now();
    CXString reply;
    CXDebugCapture capture;
    EXPECT_EQ(m_context.PerformGET(Address(row.scheme, "h.test", server.GetPort(), "/"), reply), CXResultCode::Cancelled);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    aborter.join();
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    EXPECT_TRUE(m_context.IsAborted());
    // The context stays aborted: the next request fails before it connects.
    EXPECT_EQ(m_context.PerformGET(Address(row.scheme, "h.test", server.GetPort(), "/"), reply), CXResultCode::Cancelled);
    EXPECT_EQ(server.GetConnectionCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, CXHTTPAbort,
    testing::Values(StallRow{"ReplyHead", "http", false, false, ""},
                    StallRow{"ReplyHeadOverTLS", "https", true, false, ""},
                    StallRow{"TLSHandshake", "https", false, false, ""},
                    StallRow{"ProxyTunnel", "https", false, true, ""},
                    // A body that only the end of the connection delimits: the closed socket must not
                    // pass for its end.
                    StallRow{"BodyToTheEnd", "http", false, false, "HTTP/1.0 200 OK\r\n\r\npart of it"},
                    StallRow{"ChunkedBodyOverTLS", "https", true, false,
                             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\npart\r\n"}),
    [](const testing::TestParamInfo<StallRow>& info) { return std::string(info.param.name); });

// A name service that never answers holds no request past its deadline or its Abort: the lookup is
// left behind on its own thread, still unanswered when the request has ended.
TEST_F(CXHTTPContextTest, AnUnansweredLookupEndsAtTheDeadlineOrAbort)
{
    CXTestHeldLookup lookup("127.0.0.1");
    CXTestLoopbackServer server([](CXTestConnection& connection) {
        connection.ReadRequestHead();
        connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    for (const bool abort : {false, true}) {
        CXHTTPContext context; // no resolver of its own: the system's, through the seam
        context.SetTimeoutsForTesting(5000, 5000);
        std::thread aborter;
        if (abort) {
            aborter = std::thread([&] {
                // The first lookup is still held; a request that waited for it never starts a second.
                (void)lookup.WaitForRunning(2, std::chrono::seconds(10));
                context.Abort();
            });
        } else {
            context.SetDeadline(300);
        }
        CXString reply;
        EXPECT_EQ(context.PerformGET(Address("http", "never.test", server.GetPort(), "/"), reply),
                  abort ? CXResultCode::Cancelled : CXResultCode::TimeOut);
        EXPECT_EQ(lookup.Running(), abort ? 2 : 1) << "the request waited for the lookup";
        if (aborter.joinable())
            aborter.join();
    }
    EXPECT_EQ(server.GetConnectionCount(), 0);
    lookup.Release();
}

// What the system resolver answered is the request's cause: a name service that gave no answer in
// time is not a name that does not exist, and neither is a server that answered nothing.
TEST_F(CXHTTPContextTest, TheLookupsAnswerNamesTheCause)
{
    CXTestLoopbackServer server([](CXTestConnection& connection) {
        connection.ReadRequestHead();
        connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    const struct {
        const char* name;
        int code;
        CXResultCode result;
        const char* detail;
    } rows[] = {
        {"Answered", 0, CXResultCode::OK, ""},
        {"NoSuchName", EAI_NONAME, CXResultCode::NotFound, "the host name 'h.test' does not exist"},
        {"NoAddressForTheName", EAI_NODATA, CXResultCode::NotFound, "the host name 'h.test' does not exist"},
        {"NoAnswerInTime", EAI_AGAIN, CXResultCode::TimeOut, "the name lookup of 'h.test' timed out"},
        {"NameServiceFailed", EAI_FAIL, CXResultCode::InternalFailure, "the name lookup of 'h.test' failed"},
    };
    for (const auto& row : rows) {
        DNSResolverCore::SetSystemLookupForTesting([&row](const CXString&, CXString& result) {
            result = row.code == 0 ? "127.0.0.1" : "";
            return row.code;
        });
        CXHTTPContext context; // no resolver of its own: the system's, through the seam
        CXString reply;
        EXPECT_EQ(context.PerformGET(Address("http", "h.test", server.GetPort(), "/"), reply), row.result) << row.name;
        EXPECT_EQ(S(context.GetLastFailureDetail()).find(row.detail), 0u)
            << row.name << ": " << S(context.GetLastFailureDetail());
    }
    DNSResolverCore::SetSystemLookupForTesting(nullptr);
    EXPECT_EQ(server.GetConnectionCount(), 1);
}

TEST_F(CXHTTPContextTest, AbortBeforeTheRequest)
{
    CXTestLoopbackServer server([](CXTestConnection& connection) {
        connection.ReadRequestHead();
        connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    CXString reply;
    ASSERT_EQ(m_context.PerformGET(Address("http", "h.test", server.GetPort(), "/"), reply), CXResultCode::OK);
    m_context.Abort();
    m_context.Abort(); // a second abort changes nothing
    CXDebugCapture capture;
    CXStreamDynamicBuffer output;
    EXPECT_EQ(m_context.PerformGET(Address("http", "h.test", server.GetPort(), "/"), &output), CXResultCode::Cancelled);
    EXPECT_EQ(output.GetSize(), 0u);
    EXPECT_EQ(server.GetConnectionCount(), 1);
}

// An abort at any moment of a request that would succeed: the answer is the whole body or
// Cancelled, never a cut body passed off as OK, and the request never waits for a time-out.
TEST_F(CXHTTPContextTest, AbortRacesARequest)
{
    const std::string body = Pattern(20000);
    // Every fourth round the server holds the rest of the body back far longer than the abort waits,
    // so some aborts land inside a transfer however late a loaded machine runs the aborting thread.
    std::atomic<bool> holdBack{false};
    CXTestLoopbackServer server([&](CXTestConnection& connection) {
        connection.ReadRequestHead();
        connection.Write("HTTP/1.0 200 OK\r\n\r\n" + body.substr(0, 10000));
        usleep(holdBack ? 100000 : 200);
        connection.Write(body.substr(10000));
    });
    std::mt19937 random(7);
    int cancelled = 0;
    CXDebugCapture capture;
    for (int i = 0; i < 40; ++i) {
        CXHTTPContext context;
        context.SetResolver(&m_resolver);
        context.SetTimeoutsForTesting(30000, 30000);
        const int delayUs = static_cast<int>(random() % 3000);
        holdBack = i % 4 == 0;
        std::thread aborter([&] {
            usleep(static_cast<useconds_t>(delayUs));
            context.Abort();
        });
        const auto start = std::chrono::steady_clock::now();
        CXString reply;
        CXResultCode result = context.PerformGET(Address("http", "h.test", server.GetPort(), "/"), reply);
        aborter.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "delay " << delayUs;
        if (result == CXResultCode::Cancelled)
            ++cancelled;
        else
            EXPECT_TRUE(result == CXResultCode::OK && S(reply) == body) << result.GetName() << " delay " << delayUs;
    }
    EXPECT_GT(cancelled, 0);
}

} // namespace

namespace {

// The sentence the context gives for its last request.
std::string Cause(CXHTTPContext& context, CXResultCode result)
{
    return S(CXHTTPContext::DescribeFailure(context.GetLastFailure(result)));
}

} // namespace

// A reply whose status cannot be used is a connection made: the sentence names the status and what it
// means, never a connection that failed.
TEST_F(CXHTTPContextTest, EachStatusNamesItself)
{
    const struct {
        int status;
        const char* cause;
    } rows[] = {
        {204, "the server answered HTTP status 204: a reply without content"},
        {301, "the server answered HTTP status 301: a redirect, which is not followed"},
        {302, "the server answered HTTP status 302: a redirect, which is not followed"},
        {307, "the server answered HTTP status 307: a redirect, which is not followed"},
        {308, "the server answered HTTP status 308: a redirect, which is not followed"},
        {401, "the server answered HTTP status 401: access refused"},
        {403, "the server answered HTTP status 403: access refused"},
        {404, "the server answered HTTP status 404: the address is not there"},
        {410, "the server answered HTTP status 410: it refused the request"},
        {500, "the server answered HTTP status 500: a failure on the server"},
        {503, "the server answered HTTP status 503: a failure on the server"},
        {101, "the server answered HTTP status 101, which is no final reply"},
        {999, "the server answered HTTP status 999, which is not a status this program knows"},
    };
    for (const auto& row : rows) {
        CXTestLoopbackServer server([&](CXTestConnection& connection) {
            connection.ReadRequestHead();
            connection.Write("HTTP/1.1 " + std::to_string(row.status) + " Whatever\r\nContent-Length: 0\r\n\r\n");
        });
        CXString reply;
        const CXResultCode result = m_context.PerformGET(Address("http", "h.test", server.GetPort(), "/"), reply);
        EXPECT_EQ(result, row.status == 404 ? CXResultCode::NotFound : CXResultCode::ParamErr) << row.status;
        EXPECT_EQ(Cause(m_context, result), row.cause) << row.status;
    }
    // No status line at all: the result is the same, the sentence says what came.
    CXTestLoopbackServer hello([](CXTestConnection& connection) {
        connection.ReadRequestHead();
        connection.Write("HELLO THERE\r\nContent-Length: 2\r\n\r\nok");
    });
    CXString reply;
    const CXResultCode result = m_context.PerformGET(Address("http", "h.test", hello.GetPort(), "/"), reply);
    EXPECT_EQ(result, CXResultCode::ParamErr);
    EXPECT_EQ(Cause(m_context, result), "the server's reply has no HTTP status line");
}

namespace {

struct MalformedRow {
    const char* name;
    std::string reply;
    int32_t result;
    const char* cause;
    // What the reply string holds after the refusal: the chunks before a refused trailer stay.
    std::string taken;
};

const char* const kNoStatusLine = "the server's reply has no HTTP status line";
const char* const kFolded =
    "the reply is not well-formed HTTP: a header line starts with a space or a tab (a folded line)";

const MalformedRow kMalformedRows[] = {
    // A field line that starts with a blank continues the one before in the obsolete folding: one
    // reader joins the two, another takes it for a field of its own and frames the body by it.
    {"FoldedContentLength", "HTTP/1.1 200 OK\r\nX-A: a\r\n Content-Length: 5\r\n\r\n" + kBody27,
     CXResultCode::BadFormat, kFolded, ""},
    {"FoldedTransferEncoding",
     "HTTP/1.1 200 OK\r\nX-A: a\r\n Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
     CXResultCode::BadFormat, kFolded, ""},
    {"FoldedByATab", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-A: a\r\n\tb\r\n\r\nok", CXResultCode::BadFormat,
     kFolded, ""},
    {"ALineOfBlanksAfterTheStatusLine", "HTTP/1.1 200 OK\r\n \r\nContent-Length: 2\r\n\r\nok",
     CXResultCode::BadFormat, kFolded, ""},
    {"FoldedTrailer", kChunkedHead + "1b\r\n" + kBody27 + "\r\n0\r\nX-A: a\r\n b\r\n\r\n",
     CXResultCode::BadFormat, kFolded, kBody27},
    // A reply whose first bytes cannot open a status line has none, however its first line goes on.
    {"TextWithoutALineEnd", "hello", CXResultCode::ParamErr, kNoStatusLine, ""},
    {"BinaryBytes", std::string("\x16\x03\x01\x00\x02\x02\x28", 7), CXResultCode::ParamErr, kNoStatusLine, ""},
    {"ABareCRInTheFirstLine", "<html>\r<body>x</body>\r</html>\r", CXResultCode::ParamErr, kNoStatusLine, ""},
    {"AFirstLinePastTheLineBound", std::string(70000, 'x'), CXResultCode::ParamErr, kNoStatusLine, ""},
    {"AnotherProtocolsStatusLine", "HTTP/2 200\r\n\r\n", CXResultCode::ParamErr, kNoStatusLine, ""},
};

void PrintTo(const MalformedRow& row, std::ostream* out) { *out << row.name; }

class CXHTTPMalformed : public CXHTTPContextTest, public testing::WithParamInterface<std::tuple<MalformedRow, bool>> {
protected:
    CXTestTrustStore m_trust;
};

// A reply that is not well-formed is refused, plain and over TLS, and its cause says what was wrong
// with it: nothing of a refused head is taken as the body.
TEST_P(CXHTTPMalformed, NamesItsCause)
{
    const MalformedRow& row = std::get<0>(GetParam());
    const bool tls = std::get<1>(GetParam());
    CXTestIdentity identity = m_trust.Issue("h.test", {"DNS:h.test"});
    CXTestLoopbackServer server(
        [&](CXTestConnection& connection) {
            connection.ReadRequestHead();
            connection.Write(row.reply);
            connection.SendCloseNotify();
        },
        tls ? &identity : nullptr);
    CXString reply;
    const CXResultCode result = m_context.PerformGET(Address(tls ? "https" : "http", "h.test", server.GetPort(), "/"), reply);
    EXPECT_EQ(result.GetCode(), row.result);
    EXPECT_EQ(Cause(m_context, result), row.cause);
    EXPECT_EQ(S(reply), row.taken);
}

INSTANTIATE_TEST_SUITE_P(Table, CXHTTPMalformed, testing::Combine(testing::ValuesIn(kMalformedRows), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<MalformedRow, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "OverTLS" : "");
                         });

} // namespace

// The connections are IPv4 only: an address whose host is an IPv6 address is refused before any
// lookup or connection, and the cause names the host whole, never a piece of it.
TEST_F(CXHTTPContextTest, AnIPv6HostIsRefusedNamed)
{
    CXTestLoopbackServer server([](CXTestConnection& connection) {
        connection.ReadRequestHead();
        connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    for (const char* host : {"[::1]", "[::ffff:127.0.0.1]"}) {
        for (const char* scheme : {"http", "https"}) {
            CXHTTPContext context;
            CXString reply;
            const CXResultCode result = context.PerformGET(Address(scheme, host, server.GetPort(), "/x?p=secret"), reply);
            EXPECT_EQ(result, CXResultCode::NotImplemented) << host;
            EXPECT_EQ(Cause(context, result), std::string("the host '") + host +
                                                  "' is an IPv6 address, and this program connects over IPv4 only")
                << host;
        }
    }
    EXPECT_EQ(server.GetConnectionCount(), 0);
}

// Nothing listening: the connection could not be made, which is not a reply cut short.
TEST_F(CXHTTPContextTest, NothingListeningCannotConnect)
{
    CXString reply;
    const CXResultCode result =
        m_context.PerformGET(Address("https", "h.test", CXTestUnusedLoopbackPort(), "/"), reply);
    EXPECT_EQ(result, CXResultCode::Eof);
    EXPECT_EQ(Cause(m_context, result), "could not connect to the server (nothing answers at its address and port)");
}

// Each certificate fault is named as OpenSSL gives it; only a certificate nothing in the trust store
// vouches for is said to be one the trust store does not vouch for.
TEST_F(CXHTTPContextTest, EachCertificateFaultNamesItself)
{
    CXTestTrustStore trust;
    typedef CXTestIdentity::Options Options;
    Options sha1;
    sha1.digest = EVP_sha1();
    Options rsa1024;
    rsa1024.rsaBits = 1024;
    Options clientOnly;
    clientOnly.extendedKeyUsage = "clientAuth";
    Options huge;
    huge.commentBytes = 2500 * 1024;
    const CXTestIdentity& root = trust.GetAuthority();
    // An intermediate that is no certificate authority, and a server certificate it signed.
    const CXTestIdentity notCA = CXTestIdentity::Make("Not A CA", {"DNS:ca.test"}, &root, false);
    const CXTestIdentity other = CXTestIdentity::Make("Other CA", {}, nullptr, true);
    struct Row {
        const char* name;
        CXTestIdentity identity;
        const CXTestIdentity* chain; // sent after the server's own certificate
        int maximumVersion;          // 0: any
        const char* cause;
    } rows[] = {
        {"AnotherHost", trust.Issue("other.test", {"DNS:other.test"}), nullptr, 0,
         "the server's certificate was refused: it names another host than 'h.test'"},
        {"AnotherNameOnly", trust.Issue("h.test", {"DNS:www.h.test"}), nullptr, 0,
         "the server's certificate was refused: it names another host than 'h.test'"},
        {"ClientAuthOnly", CXTestIdentity::MakeWith("h.test", {"DNS:h.test"}, &root, false, clientOnly), nullptr, 0,
         "the server's certificate was refused: it is not made for a server"},
        {"SignedWithSha1", CXTestIdentity::MakeWith("h.test", {"DNS:h.test"}, &root, false, sha1), nullptr, 0,
         "the server's certificate was refused: its key is too small or its signature's digest too weak"},
        {"Rsa1024", CXTestIdentity::MakeWith("h.test", {"DNS:h.test"}, &root, false, rsa1024), nullptr, 0,
         "the server's certificate was refused: its key is too small or its signature's digest too weak"},
        {"IssuedByNoCA", CXTestIdentity::Make("h.test", {"DNS:h.test"}, &notCA, false), &notCA, 0,
         "the server's certificate was refused: a certificate that signed it is no certificate authority"},
        {"HugeChain", CXTestIdentity::MakeWith("h.test", {"DNS:h.test"}, &root, false, huge), nullptr, 0,
         "the server sent more certificates than a secure connection may hold"},
        {"OnlyTls10", trust.Issue("h.test", {"DNS:h.test"}), nullptr, TLS1_VERSION,
         "the server speaks only an old TLS version, which this program does not accept (TLS 1.2 or later is needed)"},
        {"OnlyTls11", trust.Issue("h.test", {"DNS:h.test"}), nullptr, TLS1_1_VERSION,
         "the server speaks only an old TLS version, which this program does not accept (TLS 1.2 or later is needed)"},
        {"UnknownIssuer", CXTestIdentity::Make("h.test", {"DNS:h.test"}, &other, false), nullptr, 0,
         "the server's certificate was refused (data/openssl.crt does not vouch for it)"},
    };
    for (const Row& row : rows) {
        CXTestLoopbackServer server(
            [](CXTestConnection& connection) {
                connection.ReadRequestHead();
                connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            },
            &row.identity);
        // The server offers whatever it is given: its own checks would refuse a weak key first.
        SSL_CTX_set_security_level(server.GetTLSContext(), 0);
        SSL_CTX_use_certificate(server.GetTLSContext(), row.identity.GetCertificate());
        SSL_CTX_use_PrivateKey(server.GetTLSContext(), row.identity.GetKey());
        if (row.chain)
            SSL_CTX_add1_chain_cert(server.GetTLSContext(), row.chain->GetCertificate());
        if (row.maximumVersion) {
            SSL_CTX_set_min_proto_version(server.GetTLSContext(), row.maximumVersion);
            SSL_CTX_set_max_proto_version(server.GetTLSContext(), row.maximumVersion);
        }
        CXHTTPContext context;
        context.SetResolver(&m_resolver);
        context.SetTimeoutsForTesting(5000, 5000);
        CXString reply;
        const CXResultCode result = context.PerformGET(Address("https", "h.test", server.GetPort(), "/"), reply);
        EXPECT_NE(result, CXResultCode::OK) << row.name;
        EXPECT_EQ(Cause(context, result), row.cause) << row.name;
    }
}
