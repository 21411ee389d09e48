// CXHTTPServer: a small synchronous HTTP/1.1 server. Serve answers the requests that arrive on one
// connected stream: it parses each request into an HTTPRequest, hands it with a fresh HTTPReply to
// the caller's handler, and writes the reply, with single byte ranges and keep-alive, until the
// connection ends. Listen and Start add the usual front: a TCP socket that accepts connections and
// serves each on a thread of its own.
//
// Guarantees:
//  - Bounded input: the request line, each header line, the whole head and a request body (with or
//    without a Content-Length) are capped (Limits) before a byte is kept; a request over a cap is
//    answered 414, 431 or 413 and the connection is closed without calling the handler. A body is
//    never allocated for more than has arrived.
//  - A request is read in blocks (CXHTTPHeadReader), and what a block brings past one request is
//    the next one's. Its lines end with CR LF or a lone LF; a CR that no LF follows, in the head or
//    in a body of lines, is answered 400 and ends the connection without calling the handler; so is
//    a folded header line (one that starts with a space or a tab).
//  - Idle connections end: on a TCP stream Serve sets receive and send time-outs (Limits), so a client
//    that stalls mid-request or stops reading the reply releases its connection. A full server
//    (Start) makes room for a new client by closing the kept connection that has waited longest
//    between two requests; a connection in the middle of a request is never closed for that. A new
//    client is turned away only when no slot can come free, every connection waiting for its client
//    in a request (or before its first). One that frees its slot without its client's help (it is
//    ending: its client left, its time ran out, its last reply is out; or its reply's last bytes are
//    going out and it waits to learn whether the client comes back) is waited for, kFreeSlotWaitMs
//    at most.
//  - Listen binds to 127.0.0.1 unless the caller asks for every interface.
//  - A byte range that starts at or beyond the end of the body is answered 416 with
//    "content-range: bytes */<size>"; a range is honoured only for a 200 reply whose body has a size.
//  - A connection persists as HTTP/1.1 says: an HTTP/1.1 one unless the request's Connection field
//    says close, an HTTP/1.0 one (or a request without a version) only when it says keep-alive.
//  - A reply goes out in one write with its body, or with the first 64 KiB of a body stream. A body
//    stream may give its bytes in pieces: only a read that gives nothing ends it.
//  - A reply whose length is not known ends the connection after it (the end is its delimiter).
// Not guaranteed: HTTP/1.1 in full. Only GET-like requests and POST bodies (by Content-Length or as
// lines up to an empty line) are read; chunked request bodies, multiple ranges and pipelining beyond
// one request at a time are not supported. Handlers run on the connection's thread and must be safe
// to call from several threads at once when Start serves several connections.
#pragma once

#include "concurrency/CXMutex.h"
#include "foundation/CXString.h"
#include "foundation/CXStringEdit.h"
#include "streams/CXInetAddress.h"
#include "streams/CXStream.h"
#include "streams/CXURI.h"

#include <functional>
#include <list>
#include <map>
#include <memory>

class CXStreamTCP;
class CXHTTPHeadReader;
class CXThreadDelegate;

class CXHTTPServer {
public:
    class HTTPRequest {
    public:
        HTTPRequest();
        ~HTTPRequest();
        HTTPRequest(const HTTPRequest&) = delete;
        HTTPRequest& operator=(const HTTPRequest&) = delete;

        // The value of the header with that name, else empty. Names are stored lower-case, so name
        // must be lower-case (another name is reported and looked up as given).
        CXString GetHeader(const CXString& name) const;

        // The peer.
        CXInetAddress m_remoteAddress;
        // The request target as "https://server" + target.
        CXURI m_uri;
        // Lower-cased ("get", "post", ...).
        CXString m_method;
        // Names lower-cased, values without leading white space; a later header replaces an earlier one.
        std::map<CXString, CXString> m_headers;
        // Owned. The body of a POST, positioned at its start; null for other methods.
        CXStream* m_body;
    };

    class HTTPReply {
    public:
        HTTPReply();
        ~HTTPReply();
        HTTPReply(const HTTPReply&) = delete;
        HTTPReply& operator=(const HTTPReply&) = delete;

        // 404 until the handler sets another.
        int m_status;
        // Preset with server, content-type, date and connection; written sorted by name.
        std::map<CXString, CXString> m_headers;
        // The body when there is no body stream.
        CXStringEdit m_textBody;
        // Owned (deleted after the reply is sent); when set it is the body, from its position.
        CXStream* m_bodyStream;
    };

    typedef std::function<void(const HTTPRequest*, HTTPReply*)> Handler;

    // The bounds of what a request may hold, and how long a connection may stay silent.
    struct Limits {
        unsigned long m_maxRequestLine = 8192;
        unsigned long m_maxHeaderLine = 8192;
        // The header lines together (line ends not counted).
        unsigned long m_maxHeaderBytes = 65536;
        unsigned long long m_maxBody = 16ull * 1024 * 1024;
        // Receive and send time-out on a TCP stream; 0 or less sets none.
        int m_idleTimeoutMs = 30000;
    };

    CXHTTPServer();
    // Stops listening and ends every connection Start is serving.
    ~CXHTTPServer();
    CXHTTPServer(const CXHTTPServer&) = delete;
    CXHTTPServer& operator=(const CXHTTPServer&) = delete;

    void SetLimits(const Limits& limits) { m_limits = limits; }
    const Limits& GetLimits() const { return m_limits; }

    // Serves the requests on stream until the connection ends, then closes the stream. The remote
    // address is the request's peer when it is valid, else the peer of a TCP stream.
    void Serve(CXStream* stream, const Handler& handler, const CXInetAddress& remote);

    // Listens on port (0 lets the system choose) on 127.0.0.1, or on every interface when
    // loopbackOnly is false. OK when listening.
    [[nodiscard]] CXResultCode Listen(unsigned short port, bool loopbackOnly = true);
    // The port listened on; 0 when not listening.
    unsigned short GetPort() const;
    // Accepts connections on a thread and serves each on a thread of its own with handler, at most
    // kMaxConnections at once. A connection beyond that takes the place of the kept connection that
    // has waited longest between two requests (that one is closed, as its client expects a kept
    // connection may be); a connection that may free its slot without its client (ASlotMayComeFree)
    // is waited for; when every connection is in a request (or before its first) with its reply not
    // yet going out, the new one is closed at once.
    void Start(Handler handler);
    // Stops accepting, ends the connections being served and waits for their threads.
    void Stop();

    static constexpr int kMaxConnections = 64;
    // How long a new client at a full server waits at most for a slot that may come free (a
    // connection's thread frees it, or makes the connection idle, without waiting for any client)
    // before it is turned away.
    static constexpr int kFreeSlotWaitMs = 2000;

    // Called on a connection's thread when Start's connection has ended and before its slot is
    // free (its stream still open), with every connection it serves: to hold that moment open.
    void SetBeforeAConnectionEndsForTesting(std::function<void()> hook)
    {
        m_beforeAConnectionEndsForTesting = std::move(hook);
    }

    // Called on a connection's thread when Start's connection has written a reply whole, before it
    // ends or waits for the next request: to hold that moment open.
    void SetAfterAReplyForTesting(std::function<void()> hook) { m_afterAReplyForTesting = std::move(hook); }

    // The connections Start serves that wait between two requests, and could make room.
    int CountIdleConnectionsForTesting();

private:
    struct Connection;

    // Serve's loop; connection is the record of a connection Start accepted, else null.
    void ServeConnection(CXStream* stream, const Handler& handler, const CXInetAddress& remote, Connection* connection);
    // Between two requests of a kept connection: unless the next request's first bytes came with the
    // last one, marks it idle and reads them (the idle time-out at most), then marks it busy again.
    // False when the connection is to end: the time ran out, the client left, or the accept loop
    // took the connection to make room.
    bool BeginTheNextRequest(CXHTTPHeadReader& reader, Connection& connection);
    // Under m_mutex: takes out of the list the idle connection that has waited longest, claimed so
    // that its thread no longer serves it; null when none is idle.
    std::shared_ptr<Connection> ClaimIdleConnection();
    // On the connection's thread, once Start's connection has ended and before its stream is closed:
    // its slot is being freed, and a full server's accept loop waits for it rather than turn a new
    // client away.
    void MarkEnding(Connection& connection);
    // On the connection's thread, before the last write of a reply (null: Serve's own stream): the
    // client may have the whole reply from then on and leave, so the connection counts as one that
    // may free its slot.
    void MarkReplied(Connection* connection);
    // Under m_mutex: a full server's rule for a new client. True when a connection may free its slot
    // without its client (it ends, its reply is going out, or it is idle); false when every one
    // waits for its client in a request or before its first.
    bool ASlotMayComeFree() const;

    // Reads one request into request; false when the connection is to end without a reply. A
    // request that cannot be served sets the reply's status (and reports whether to call the handler).
    bool ReadRequest(CXHTTPHeadReader& reader, HTTPRequest& request, HTTPReply& reply, bool& callHandler);
    // Reads a POST body (passes over another method's); 0 when it was read, -1 when the connection
    // is to end, else the status to refuse the request with.
    int ReadBody(CXHTTPHeadReader& reader, HTTPRequest& request);
    // Writes the reply, marking connection (when not null) before its last write; false when the
    // connection is to end.
    bool WriteReply(CXStream* stream, const HTTPRequest& request, HTTPReply& reply, Connection* connection);
    void AcceptLoop();
    void ReapFinished(bool all);

    Limits m_limits;
    CXStreamTCP* m_listener;
    CXThreadDelegate* m_acceptThread;
    Handler m_handler;
    // The connections being served; guarded by m_mutex.
    CXMutex m_mutex;
    std::list<std::shared_ptr<Connection>> m_connections;
    std::function<void()> m_beforeAConnectionEndsForTesting;
    std::function<void()> m_afterAReplyForTesting;
};
