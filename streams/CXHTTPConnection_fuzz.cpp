// libFuzzer target: the HTTP client's reading of a reply (status line, headers, cookies, ranges,
// chunked bodies, announced lengths, bodies to the end of the connection) on arbitrary bytes from the
// server. The first byte chooses how the reply is taken: into memory or into an output stream, a
// resumed download (an output that already holds bytes), a small memory limit, and reads that come
// in small pieces.
//
// Besides the sanitizers' findings it checks what must hold for every reply:
//   - a body kept in memory never exceeds the memory limit;
//   - an output is left as it was by any status other than 200 and 206;
//   - a completed exchange of a plain reply (CR LF lines, one Content-Length of digits, neither chunks
//     nor a range) delivers exactly the announced number of bytes.
// Build and run: see cmake/Fuzz.cmake.
#include "foundation/CXDebug.h"
#include "streams/CXHTTPConnection.h"
#include "streams/CXStreamDynamicBuffer.h"

#include <algorithm>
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
    fprintf(stderr, "CXHTTPConnection_fuzz: %s\n", what);
    abort();
}

// The server's side: reads give the fuzzer's bytes (in pieces when asked), then the end; writes (the
// request) are swallowed.
class FuzzServer : public CXStream {
public:
    FuzzServer(const uint8_t* data, size_t size, size_t piece)
        : CXStream(CAPS_READ | CAPS_WRITE | STATE_OPEN), m_data(data), m_size(size), m_piece(piece)
    {
    }
    unsigned long long VirtualRead(void* dst, unsigned long long size) override
    {
        unsigned long long n = std::min<unsigned long long>(size, m_size - m_position);
        // Pieces only where the reader takes partial reads; otherwise a read waits for all it asks.
        if (m_piece && (LoadCaps() & CAPS_PARTIAL_READ))
            n = std::min<unsigned long long>(n, m_piece);
        memcpy(dst, m_data + m_position, n);
        m_position += n;
        if (n == 0 || (n < size && !(LoadCaps() & CAPS_PARTIAL_READ))) {
            AddCapsAtomically(STATE_EOF);
            SetLastResult(CXResultCode::Eof);
        }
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

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
    size_t m_piece;
};

// The length a plain reply announces: a head of CR LF lines only, ended by an empty line, with one
// status line, exactly one Content-Length line holding only digits, and neither chunks nor a range.
// False for every other reply, which this check leaves alone.
bool PlainAnnouncedLength(const std::string& reply, long long& announced)
{
    const size_t end = reply.find("\r\n\r\n");
    if (end == std::string::npos)
        return false;
    std::string head;
    for (char c : reply.substr(0, end))
        head += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    int lengths = 0;
    size_t at = 0;
    for (bool first = true;; first = false) {
        const size_t stop = head.find("\r\n", at);
        const std::string line = head.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
        if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            return false;
        if (first ? line.compare(0, 9, "http/1.1 ") != 0 && line.compare(0, 9, "http/1.0 ") != 0
                  : line.compare(0, 5, "http/") == 0 || line.compare(0, 18, "transfer-encoding:") == 0 ||
                        line.compare(0, 14, "content-range:") == 0)
            return false;
        if (line.compare(0, 15, "content-length:") == 0) {
            size_t digit = line.find_first_not_of(" \t", 15);
            if (digit == std::string::npos || line.find_first_not_of("0123456789", digit) != std::string::npos ||
                line.size() - digit > 15)
                return false;
            announced = std::stoll(line.substr(digit));
            ++lengths;
        }
        if (stop == std::string::npos)
            break;
        at = stop + 2;
    }
    return lengths == 1;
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
    if (size < 1)
        return 0;
    const uint8_t options = data[0];
    const bool toOutput = options & 1;
    const bool resume = options & 2;
    const bool smallLimit = options & 4;
    const size_t piece = (options >> 3) & 7; // 0: whole reads
    ++data;
    --size;

    CXHTTPConnection connection;
    if (smallLimit)
        connection.SetMaximumMemoryBody(1000);
    CXStreamDynamicBuffer output;
    const std::string held = resume ? std::string("partial download") : std::string();
    if (toOutput) {
        if (!held.empty())
            (void)output.Write(held.data(), held.size());
        connection.SetOutput(&output);
    }
    FuzzServer server(data, size, piece);
    const CXResultCode result = connection.PerformGET(&server, "h.test", "/file", nullptr, CXStreamProgressFunction());

    const int status = connection.GetResult();
    if (!toOutput && connection.GetBody().GetLength() > connection.GetMaximumMemoryBody())
        Fail("a body in memory grew past the limit");
    if (toOutput && status != 200 && status != 206) {
        const unsigned long long outputSize = output.GetSize();
        std::string now(static_cast<size_t>(outputSize), '\0');
        (void)output.Seek(0);
        if (outputSize && output.Read(now.data(), outputSize) != outputSize)
            Fail("the output cannot be read back");
        if (now != held)
            Fail("an error reply changed the output");
    }
    if (result == CXResultCode::OK && !toOutput && (status == 200 || status == 206)) {
        long long announced = -1;
        if (PlainAnnouncedLength(std::string(reinterpret_cast<const char*>(data), size), announced) &&
            static_cast<unsigned long long>(announced) != connection.GetBody().GetLength())
            Fail("a completed reply's body is not its announced length");
    }
    return 0;
}
