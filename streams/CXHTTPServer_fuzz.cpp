// libFuzzer target: the HTTP server's request reading on arbitrary bytes (a connection's whole input),
// with small limits so that every cap is reached, and handlers that answer with text bodies, sized
// body streams (so that ranges are served) and bodies of unknown length.
//
// Besides the sanitizers' findings it checks what must hold for every input:
//   - the handler never sees a body larger than the body cap, nor a method or a header name with an
//     upper-case letter;
//   - the connection is closed when Serve returns;
//   - every reply starts with a status line.
// Build and run: see cmake/Fuzz.cmake.
#include "foundation/CXDebug.h"
#include "streams/CXHTTPServer.h"
#include "streams/CXStreamDynamicBuffer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Quiet(const char*) {}
bool QuietBreak(const char*) { return true; }

void Fail(const char* what)
{
    fprintf(stderr, "CXHTTPServer_fuzz: %s\n", what);
    abort();
}

// The connection: reads the fuzzer's bytes (and then the end), keeps what the server writes.
class FuzzConnection : public CXStream {
public:
    FuzzConnection(const uint8_t* data, size_t size) : CXStream(CAPS_READ | CAPS_WRITE | STATE_OPEN), m_data(data), m_size(size) {}
    unsigned long long VirtualRead(void* dst, unsigned long long size) override
    {
        unsigned long long n = std::min<unsigned long long>(size, m_size - m_position);
        memcpy(dst, m_data + m_position, n);
        m_position += n;
        if (n < size) {
            m_caps |= STATE_EOF;
            SetLastResult(CXResultCode::Eof);
        }
        return n;
    }
    unsigned long long VirtualWrite(const void* src, unsigned long long size) override
    {
        if (m_written.size() < 1024 * 1024)
            m_written.append(static_cast<const char*>(src), size);
        return size;
    }
    void Close() override { m_caps &= ~STATE_OPEN; }

    std::string m_written;

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

// A body stream without a size.
class UnsizedBody : public CXStream {
public:
    UnsizedBody() : CXStream(CAPS_READ | STATE_OPEN) {}
    unsigned long long VirtualRead(void* dst, unsigned long long size) override
    {
        unsigned long long n = std::min<unsigned long long>(size, 13 - m_position);
        memset(dst, 'u', n);
        m_position += n;
        if (n < size)
            SetLastResult(CXResultCode::Eof);
        return n;
    }

private:
    unsigned long long m_position = 0;
};

bool HasUpperCase(const CXString& text)
{
    for (unsigned long i = 0; i < text.GetLength(); ++i)
        if (text.GetCString()[i] >= 'A' && text.GetCString()[i] <= 'Z')
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_CXDebugConsoleOutputCallback = &Quiet;
    g_CXDebugAssertCallback = &QuietBreak;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CXHTTPServer server;
    CXHTTPServer::Limits limits;
    limits.m_maxRequestLine = 256;
    limits.m_maxHeaderLine = 128;
    limits.m_maxHeaderBytes = 512;
    limits.m_maxBody = 300;
    server.SetLimits(limits);
    FuzzConnection connection(data, size);
    server.Serve(&connection, [&](const CXHTTPServer::HTTPRequest* request, CXHTTPServer::HTTPReply* reply) {
        if (request->m_body && request->m_body->GetSize() > limits.m_maxBody)
            Fail("a body larger than the cap reached the handler");
        if (HasUpperCase(request->m_method))
            Fail("a method with an upper-case letter");
        for (const auto& header : request->m_headers)
            if (HasUpperCase(header.first))
                Fail("a header name with an upper-case letter");
        (void)request->GetHeader("range");
        const CXString& path = request->m_uri.GetPath();
        reply->m_status = 200;
        if (path.Pos('s') != ~0ul) {
            auto* body = new CXStreamDynamicBuffer;
            (void)body->Write("0123456789abcdefghijklmnopqrstuvwxyz", 36);
            (void)body->Seek(path.GetLength() % 36);
            reply->m_bodyStream = body;
        } else if (path.Pos('u') != ~0ul) {
            reply->m_bodyStream = new UnsizedBody;
        } else if (path.Pos('n') != ~0ul) {
            reply->m_status = 404;
        } else {
            reply->m_textBody.Set(CXStringArgument("text body"));
        }
    }, CXInetAddress());
    if (connection.HasCaps(CXStream::STATE_OPEN))
        Fail("the connection was left open");
    if (!connection.m_written.empty() && connection.m_written.compare(0, 9, "HTTP/1.1 ") != 0)
        Fail("a reply without a status line");
    return 0;
}
