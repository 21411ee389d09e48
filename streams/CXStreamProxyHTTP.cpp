#include "streams/CXStreamProxyHTTP.h"

#include "foundation/CXDebug.h"
#include "foundation/CXStringEdit.h"

CXResultCode CXStreamProxyHTTP::Open(const char* host, unsigned short port, const CXInetAddress& proxy,
                                     int connectTimeoutMs, int ioTimeoutMs)
{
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

    // The reply ends at the first empty line: a run of line-end bytes with as many CRs as LFs, two
    // of each at least. The status line is kept to check the proxy's answer.
    CXStringEdit statusLine;
    bool inStatusLine = true;
    int returns = 0;
    int feeds = 0;
    unsigned long total = 0;
    for (;;) {
        char c;
        if (Read(&c, 1) != 1 || GetLastResult().IsFailure()) {
            CXResultCode failure = GetLastResult().IsFailure() ? GetLastResult() : CXResultCode(CXResultCode::Eof);
            Close();
            return failure;
        }
        if (++total > kMaxReplyBytes) {
            CXDebugPrint("CXStreamProxyHTTP::Open> reply of proxy %s too long", proxy.GetAddressString().GetCString());
            Close();
            SetLastResult(CXResultCode::BadFormat);
            return CXResultCode::BadFormat;
        }
        if (c == '\r' || c == '\n') {
            inStatusLine = false;
            if (c == '\r')
                ++returns;
            else
                ++feeds;
            if (returns == feeds && returns >= 2)
                break;
        } else {
            returns = 0;
            feeds = 0;
            if (inStatusLine)
                statusLine.Add(c);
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
        Close();
        SetLastResult(CXResultCode::AccessDenied);
        return CXResultCode::AccessDenied;
    }
    return CXResultCode::OK;
}
