// CXHTTPContext: the system's synchronous HTTP and HTTPS client. PerformGET takes a CXURI, resolves
// the host, opens a TCP connection (directly or through an HTTP proxy), layers TLS over it for
// https, runs one exchange through its CXHTTPConnection and maps the reply's status to a result:
// 200 and 206 are OK, 404 is NotFound, every other status is ParamErr. Redirects are not followed
// and every request has a connection of its own.
//
// Guarantees:
//  - HTTPS servers are verified against the trust store "openssl.crt" in the data folder and must
//    name the address's host; the host check stays on even when a client certificate is loaded.
//  - Credentials in the address (user!password@) are sent, as Basic authorisation, only over https.
//  - An address with a control byte never reaches the network, nor one whose host is an IPv6
//    address ("[::1]"): names, addresses and sockets are IPv4 only, so it is refused (NotImplemented)
//    and DescribeFailure names it.
//  - Log lines show the address without user information and query.
//  - A download into a stream that already holds bytes resumes with a Range request; the output
//    ends up holding the whole body whether the server resumes or starts over.
//  - Abort, from any thread, ends the request under way at once, wherever it waits: in connecting,
//    in the TLS exchange, in sending or in reading the reply. The request answers Cancelled, and so
//    does every later request of the context.
//  - With a deadline set, a request ends within it however slowly the server answers (a byte now and
//    then resets no clock): past it the request is ended as Abort ends one and answers TimeOut; the
//    context stays usable. The per-operation time-outs (connect, send, receive) hold besides it.
//  - The host name lookup is part of the request: without a resolver of the caller's, it runs on a
//    thread of its own that the deadline and Abort abandon (it finishes in the background and its
//    answer is dropped), so a name service that never answers holds no request past its deadline.
//  - A server that accepts and then says nothing, in the TLS exchange or in the reply, ends the
//    request at the receive time-out with TimeOut.
// Not guaranteed: the integrity of a body that only the end of the connection delimits (the caller
// checks a digest); a lookup by a resolver set with SetResolver runs on the request's thread and ends
// only at that resolver's own time-out.
//
// A context serves one request at a time, on one thread; the caller usually makes one per request.
// Abort is the one call another thread may make meanwhile.
#pragma once

#include "concurrency/CXMutex.h"
#include "foundation/CXString.h"
#include "streams/CXHTTPConnection.h"
#include "streams/CXInetAddress.h"
#include "streams/CXStreamCopy.h"
#include "streams/CXStreamSSL.h"
#include "streams/CXURI.h"
#include "system/CXFilePath.h"

#include <atomic>
#include <memory>

class CXSSLContext;
class CXStreamTCP;
class DNSResolverCore;

class CXHTTPContext {
public:
    CXHTTPContext();
    ~CXHTTPContext();
    CXHTTPContext(const CXHTTPContext&) = delete;
    CXHTTPContext& operator=(const CXHTTPContext&) = delete;

    // One request. The reply body goes to out (or into the connection's body buffer when out is
    // null); a non-null body stream makes the request a POST whose body is the rest of that stream.
    [[nodiscard]] CXResultCode PerformGET(const CXURI& uri, CXStream* out, CXStream* body = nullptr,
                                          const CXStreamProgressFunction& progress = CXStreamProgressFunction());
    // The same into a string: reply receives what arrived, whatever the result. At most 64 MiB.
    [[nodiscard]] CXResultCode PerformGET(const CXURI& uri, CXString& reply, CXStream* body = nullptr,
                                          const CXStreamProgressFunction& progress = CXStreamProgressFunction());

    // A client certificate (PEM) for servers that ask for one; the file is also trusted as a server
    // certificate. OK for an empty path.
    [[nodiscard]] CXResultCode LoadCertificateFile(const CXFilePath& path, int type);
    // An HTTP proxy as "host:port" (port 8080 when missing); empty: none.
    void SetHTTPProxyAddress(const CXString& proxy);
    // Not owned; null: a temporary resolver per request.
    void SetResolver(DNSResolverCore* resolver) { m_resolver = resolver; }
    void SetSendHeader(const CXString& name, const CXString& value) { m_connection.SetSendHeader(name, value); }
    void ClearSendHeaders() { m_connection.ClearSendHeaders(); }

    // Any thread, at any time, also while PerformGET runs on another: the request under way fails at
    // once with Cancelled (its socket is closed, which wakes a blocked connect, send or receive), and
    // so does every later one. There is no undoing it: a caller that goes on makes a new context.
    void Abort();
    bool IsAborted() const { return m_aborted.load(); }

    CXHTTPConnection& GetConnection() { return m_connection; }
    // What the last request's failure was beyond its result code (a certificate outside its dates, a
    // host name that does not exist or whose lookup timed out), in the user's language; empty when
    // there is nothing more to say.
    CXString GetLastFailureDetail() const { return m_lastFailureDetail; }

    // Where a request failed: before the network (the address), in the name lookup, in connecting, in
    // the TLS exchange, in the exchange of request and reply, or at the reply's status.
    // kOutput: the reply came, but the stream it was written into refused it (a full disk).
    enum class Stage { kNone, kAddress, kLookup, kConnect, kTLS, kExchange, kStatus, kOutput };
    // What is known of one request's failure: the result, where it arose, the reply's status (0 when
    // none came or it had no status line), the TLS refusal and the detail.
    struct Failure {
        CXResultCode result;
        Stage stage = Stage::kNone;
        int status = 0;
        CXStreamSSL::Refusal refusal = CXStreamSSL::Refusal::kNone;
        CXString detail;
        CXString host;
        // The reply's body carried more than the length it announced (announcedLength).
        bool longerThanAnnounced = false;
        long long announcedLength = -1;
        // The reply's head (or its trailers) held a folded line.
        bool folded = false;
        // The errno value the output answered when it refused the reply (kOutput), else 0.
        int error = 0;
    };
    // The last request's failure, for its result.
    Failure GetLastFailure(CXResultCode result) const;
    // The cause of a failure in the user's language: one clause that names what happened (a status
    // and what it means, a certificate's fault as OpenSSL gave it, a connection that could not be
    // made, a reply that was cut or not HTTP), to follow "failed: " in a sentence or a log line. The
    // one table of causes: every page, the headless check and the logs say it in these words.
    static CXString DescribeFailure(const Failure& failure);
    // The detail of a request whose deadline came while the name lookup of host was still under way,
    // in the user's language.
    static CXString DescribeUnansweredLookup(const CXString& host);
    const CXHTTPConnection& GetConnection() const { return m_connection; }

    // The most each later request may take as a whole, in milliseconds; 0 (the default) for none.
    void SetDeadline(int totalMs) { m_deadlineMs = totalMs > 0 ? totalMs : 0; }
    // The request under way (or the last one) ran past its deadline.
    bool HasTimedOut() const { return m_timedOut.load(); }

    // Test seam: shorter connect and send/receive time-outs than the product's 10 s and 45 s.
    void SetTimeoutsForTesting(int connectMs, int ioMs);

private:
    CXResultCode ResolveProxy();
    // The address text of host; NotFound when the name does not exist, TimeOut when the name service
    // gave no answer in time, InternalFailure when it failed otherwise; Cancelled when the context was
    // aborted or the request ran past its deadline before the answer came.
    CXResultCode ResolveHost(const CXString& host, CXString& answer);
    CXResultCode Exchange(const CXURI& uri, CXStream* out, CXStream* body, const CXStreamProgressFunction& progress);
    // Makes transport (null: none) the stream Abort closes; false when the context is aborted or the
    // request has run past its deadline.
    bool SetCurrentTransport(CXStreamTCP* transport);
    // Ends the request under way as Abort would, for its deadline, without aborting the context.
    void ExpireRequest();

    CXHTTPConnection m_connection;
    CXSSLContext* m_sslContext;
    CXString m_proxyText;
    CXInetAddress m_proxyAddress;
    DNSResolverCore* m_resolver;
    bool m_checkHost;
    CXString m_lastFailureDetail;
    Stage m_lastStage = Stage::kNone;
    CXStreamSSL::Refusal m_lastRefusal = CXStreamSSL::Refusal::kNone;
    int m_lastOutputError = 0;
    CXString m_lastHost;
    int m_connectTimeoutMs;
    int m_ioTimeoutMs;
    std::atomic<bool> m_aborted;
    int m_deadlineMs;
    std::atomic<bool> m_timedOut;
    // The socket of the exchange under way, for Abort. Set and cleared under the mutex, so Abort
    // never closes a stream that is being made or freed.
    CXMutex m_transportMutex;
    CXStreamTCP* m_currentTransport;
    // The lookup under way, for Abort and the deadline to wake its waiter. Set and cleared under
    // m_transportMutex.
    struct Lookup;
    std::shared_ptr<Lookup> m_currentLookup;
};
