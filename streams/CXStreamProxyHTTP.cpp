#include "streams/CXStreamProxyHTTP.h"

#include "foundation/CXDebug.h"
#include "foundation/CXStringEdit.h"
#include "streams/CXHTTPHeadReader.h"

#include <cstring>

CXResultCode CXStreamProxyHTTP::Open(const char* host, unsigned short port, const CXInetAddress& proxy,
                                     int connectTimeoutMs, int ioTimeoutMs)
{
    m_early.clear();
    m_earlyTaken = 0;
    CXResultCode result = CXStreamTCP::Open(proxy, connectTimeoutMs);
    if (result != CXResultCode::OK)
        return result;
    // Without these a proxy that accepts the connection and then says nothing would hold the thread
    // for good.
    (void)SetReceiveTimeout(ioTimeoutMs); // cannot fail on an open stream
    (void)SetSendTimeout(ioTimeoutMs);

    CXStringEdit request;
    request.Setf("CONNECT %s:%d HTTP/1.0 \r\n\r\n", host ? host : "", port);
    if (Write(request.GetBuffer(), request.GetLength()) != request.GetLength()) {
        Close();
        return GetLastResult().IsFailure() ? GetLastResult() : CXResultCode(CXResultCode::Eof);
    }

    // The answer's lines up to the first empty one; the first is the status line, kept to check the
    // proxy's answer. The reader reads this stream, whose own early bytes are still none.
    CXStringEdit statusLine;
    {
        CXHTTPHeadReader reader(*this);
        unsigned long budget = kMaxReplyBytes;
        for (bool first = true;; first = false) {
            CXStringEdit line;
            bool ended = false;
            const CXResultCode read = first ? reader.ReadLine(line, kMaxReplyBytes, budget, ended)
                                            : reader.ReadFieldLine(line, kMaxReplyBytes, budget, ended);
            if (read != CXResultCode::OK) {
                if (reader.WasFolded())
                    CXDebugPrint("CXStreamProxyHTTP::Open> a folded line in the reply of proxy %s",
                                 proxy.GetAddressString().GetCString());
                else if (reader.WasBareCR())
                    CXDebugPrint("CXStreamProxyHTTP::Open> a CR without its LF in the reply of proxy %s",
                                 proxy.GetAddressString().GetCString());
                else
                    CXDebugPrint("CXStreamProxyHTTP::Open> reply of proxy %s too long",
                                 proxy.GetAddressString().GetCString());
                Close();
                SetLastResult(CXResultCode::BadFormat);
                return CXResultCode::BadFormat;
            }
            if (!ended) {
                const CXResultCode failure =
                    GetLastResult().IsFailure() ? GetLastResult() : CXResultCode(CXResultCode::Eof);
                Close();
                SetLastResult(failure);
                return failure;
            }
            if (line.GetLength() == 0)
                break;
            if (first)
                statusLine = CXStringArgument(line.AsString());
        }
        // What came past the empty line is the tunnelled peer's: kept for this stream's reads.
        const unsigned long long held = reader.GetHeldCount();
        if (held > 0) {
            m_early.resize(static_cast<size_t>(held));
            (void)reader.Read(m_early.data(), held); // held bytes: a copy that cannot come short
        }
    }

    // "HTTP/1.x 200 Connection established": anything but 2xx means there is no tunnel, and what
    // follows would be the proxy's own error page.
    unsigned int status = 0;
    const char* line = statusLine.GetCString();
    const char* blank = strchr(line, ' ');
    if (strncmp(line, "HTTP/", 5) == 0 && blank) {
        while (*blank == ' ')
            ++blank;
        for (int i = 0; i < 3 && blank[i] >= '0' && blank[i] <= '9'; ++i)
            status = status * 10 + static_cast<unsigned int>(blank[i] - '0');
    }
    if (status < 200 || status > 299) {
        CXDebugPrint("CXStreamProxyHTTP::Open> proxy %s refused the tunnel to %s:%d (status %u)",
                     proxy.GetAddressString().GetCString(), host ? host : "", port, status);
        m_early.clear();
        Close();
        SetLastResult(CXResultCode::AccessDenied);
        return CXResultCode::AccessDenied;
    }
    return CXResultCode::OK;
}

unsigned long long CXStreamProxyHTTP::TakeEarlyBytes(void* dst, unsigned long long size)
{
    // A closed stream reads nothing, these bytes included.
    if (m_earlyTaken == m_early.size() || !IsOpen())
        return 0;
    unsigned long long count = m_early.size() - m_earlyTaken;
    if (count > size)
        count = size;
    memcpy(dst, m_early.data() + m_earlyTaken, static_cast<size_t>(count));
    m_earlyTaken += static_cast<size_t>(count);
    if (m_earlyTaken == m_early.size()) {
        m_early.clear();
        m_early.shrink_to_fit();
        m_earlyTaken = 0;
    }
    return count;
}

unsigned long long CXStreamProxyHTTP::VirtualRead(void* dst, unsigned long long size)
{
    const unsigned long long count = TakeEarlyBytes(dst, size);
    // A partial read answers with what is there rather than wait for the socket.
    if (count == size || (count > 0 && HasCaps(CAPS_PARTIAL_READ)))
        return count;
    return count + CXStreamTCP::VirtualRead(static_cast<unsigned char*>(dst) + count, size - count);
}

unsigned long long CXStreamProxyHTTP::ReadWithoutWaiting(void* dst, unsigned long long size)
{
    const unsigned long long count = TakeEarlyBytes(dst, size);
    return count > 0 ? count : CXStreamTCP::ReadWithoutWaiting(dst, size);
}

bool CXStreamProxyHTTP::HasData()
{
    return (m_earlyTaken < m_early.size() && IsOpen()) || CXStreamTCP::HasData();
}

bool CXStreamProxyHTTP::WaitForData(int timeoutMs)
{
    return (m_earlyTaken < m_early.size() && IsOpen()) || CXStreamTCP::WaitForData(timeoutMs);
}
