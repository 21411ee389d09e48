// CXStreamProxyHTTP: a TCP stream that reaches its destination through an HTTP proxy. Open connects
// to the proxy, asks it for a tunnel with a CONNECT request and, once the proxy has agreed (a 2xx
// status), carries the tunnelled connection like any TCP stream; TLS runs on top of it.
//
// The proxy's answer is read with the HTTP client's time-outs and at most 64 KB of it, so a proxy
// that stalls or talks without end cannot hold the caller forever.
#pragma once

#include "streams/CXStreamTCP.h"

class CXStreamProxyHTTP : public CXStreamTCP {
public:
    CXStreamProxyHTTP() = default;

    // OK when the tunnel to host:port stands. A failed connection answers the TCP stream's result
    // (Eof, or TimeOut for a proxy that says nothing within the time-out); a refused tunnel closes the
    // stream and answers AccessDenied.
    CXResultCode Open(const char* host, unsigned short port, const CXInetAddress& proxy,
                      int connectTimeoutMs = kConnectTimeoutMs, int ioTimeoutMs = kIOTimeoutMs);
    using CXStreamTCP::Open;

    static constexpr unsigned long kMaxReplyBytes = 65536;
};
