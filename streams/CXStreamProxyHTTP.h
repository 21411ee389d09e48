// CXStreamProxyHTTP: a TCP stream that reaches its destination through an HTTP proxy. Open connects
// to the proxy, asks it for a tunnel with a CONNECT request and, once the proxy has agreed (a 2xx
// status), carries the tunnelled connection like any TCP stream; TLS runs on top of it.
//
// The proxy's answer is read with the HTTP client's time-outs and at most 64 KB of it, so a proxy
// that stalls or talks without end cannot hold the caller forever. It is read in blocks, by the line
// rule of the HTTP client's own replies (CXHTTPHeadReader): lines end with CR LF or a lone LF, and a
// CR that no LF follows refuses the answer (BadFormat). The bytes that the last block brought past
// the answer's empty line belong to the tunnel: the stream's reads (Read, ReadWithoutWaiting,
// HasData, WaitForData) take them first, exactly where they stood, before the socket's own; none is
// dropped or read as part of the answer. Open again starts without them; a closed stream reads none of them.
#pragma once

#include "streams/CXStreamTCP.h"

#include <vector>

class CXStreamProxyHTTP : public CXStreamTCP {
public:
    CXStreamProxyHTTP() = default;

    // OK when the tunnel to host:port stands. A failed connection answers the TCP stream's result
    // (Eof, or TimeOut for a proxy that says nothing within the time-out); a refused tunnel closes the
    // stream and answers AccessDenied; an answer that is too long or holds a CR without its LF closes
    // it and answers BadFormat.
    CXResultCode Open(const char* host, unsigned short port, const CXInetAddress& proxy,
                      int connectTimeoutMs = kConnectTimeoutMs, int ioTimeoutMs = kIOTimeoutMs);
    using CXStreamTCP::Open;

    bool HasData() override;
    bool WaitForData(int timeoutMs) override;
    unsigned long long VirtualRead(void* dst, unsigned long long size) override;
    unsigned long long ReadWithoutWaiting(void* dst, unsigned long long size) override;

    static constexpr unsigned long kMaxReplyBytes = 65536;

private:
    // Copies up to size of the tunnel's bytes that came with the proxy's answer; the count copied.
    unsigned long long TakeEarlyBytes(void* dst, unsigned long long size);

    // The tunnel's first bytes, read with the proxy's answer and not yet taken. Only the reading
    // thread touches them after Open.
    std::vector<unsigned char> m_early;
    size_t m_earlyTaken = 0;
};
