#include "streams/CXHTTPContext.h"

#include "foundation/CXDebug.h"
#include "foundation/CXSpinLock.h"
#include "foundation/CXStringUtils.h"
#include "streams/CXSSLContext.h"
#include "streams/CXStreamProxyHTTP.h"
#include "streams/CXStreamSSL.h"
#include "streams/CXStreamTCP.h"
#include "streams/DNSResolverCore.h"
#include "system/CXLocalisedString.h"
#include "system/CXMessageDigest.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace {

// A host written as an IPv6 address: in brackets, as an address writes it, or bare with its colons.
bool IsIPv6Literal(const CXString& host) { return host.Pos('[') != ~0ul || host.Pos(':') != ~0ul; }

bool HasControlByte(const CXString& text)
{
    for (unsigned long i = 0; i < text.GetLength(); ++i) {
        unsigned char c = static_cast<unsigned char>(text.GetCString()[i]);
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// A socket that moves no byte once its context is aborted. Abort closes the socket, which wakes a
// transfer already waiting on it; this covers the moment it cannot: an Abort between the stream's
// registration and its Open making the socket, when there was nothing to close yet. Without it a
// proxy that answers nothing to CONNECT would hold the request for the whole receive time-out.
template <class Transport>
class AbortableTransport : public Transport {
public:
    AbortableTransport(const std::atomic<bool>& aborted, const std::atomic<bool>& timedOut)
        : m_aborted(aborted), m_timedOut(timedOut)
    {
    }

    unsigned long long VirtualRead(void* dst, unsigned long long size) override
    {
        return Refuses() ? 0 : Transport::VirtualRead(dst, size);
    }
    unsigned long long ReadWithoutWaiting(void* dst, unsigned long long size) override
    {
        return Refuses() ? 0 : Transport::ReadWithoutWaiting(dst, size);
    }
    unsigned long long VirtualWrite(const void* src, unsigned long long size) override
    {
        return Refuses() ? 0 : Transport::VirtualWrite(src, size);
    }

private:
    bool Refuses()
    {
        if (!m_aborted.load() && !m_timedOut.load())
            return false;
        this->SetLastResult(CXResultCode::Cancelled);
        return true;
    }

    const std::atomic<bool>& m_aborted;
    const std::atomic<bool>& m_timedOut;
};

// Ends a request that runs past its deadline: a thread of its own waits for the deadline or for the
// request's end, whichever comes first, and at the deadline runs the expiry (which closes the
// request's socket). The destructor ends the wait and joins the thread, so nothing outlives the
// request.
class DeadlineWatch {
public:
    DeadlineWatch(int totalMs, std::function<void()> expire)
    {
        if (totalMs <= 0)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMs);
        m_thread = std::thread([this, deadline, expire = std::move(expire)] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_ended.wait_until(lock, deadline, [this] { return m_done; }))
                expire();
        });
    }
    ~DeadlineWatch()
    {
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_done = true;
        }
        m_ended.notify_one();
        m_thread.join();
    }
    DeadlineWatch(const DeadlineWatch&) = delete;
    DeadlineWatch& operator=(const DeadlineWatch&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace

// One lookup on its own thread. The thread holds it too, so it outlives a request that stopped waiting.
struct CXHTTPContext::Lookup {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::string answer;
    CXResultCode result = CXResultCode::OK;
};

CXHTTPContext::CXHTTPContext()
    : m_sslContext(nullptr),
      m_resolver(nullptr),
      m_checkHost(true),
      m_connectTimeoutMs(CXStreamTCP::kConnectTimeoutMs),
      m_ioTimeoutMs(CXStreamTCP::kIOTimeoutMs),
      m_aborted(false),
      m_deadlineMs(0),
      m_timedOut(false),
      m_currentTransport(nullptr)
{
}

CXHTTPContext::~CXHTTPContext() { delete m_sslContext; }

void CXHTTPContext::SetTimeoutsForTesting(int connectMs, int ioMs)
{
    m_connectTimeoutMs = connectMs;
    m_ioTimeoutMs = ioMs;
}

void CXHTTPContext::Abort()
{
    // The flag first: an exchange that registers its socket after the close below sees it there.
    m_aborted.store(true);
    CXScopeLock<CXMutex> guard(m_transportMutex);
    if (m_currentTransport)
        m_currentTransport->Close(); // wakes whatever waits on the socket; the exchange then ends
    if (m_currentLookup) {
        // Under the lookup's mutex: its waiter is either before its test of the flag or waiting.
        std::lock_guard<std::mutex> lookupGuard(m_currentLookup->mutex);
        m_currentLookup->answered.notify_all();
    }
}

void CXHTTPContext::ExpireRequest()
{
    // As in Abort: the flag first, then the socket and the lookup under the lock.
    m_timedOut.store(true);
    CXScopeLock<CXMutex> guard(m_transportMutex);
    if (m_currentTransport)
        m_currentTransport->Close();
    if (m_currentLookup) {
        std::lock_guard<std::mutex> lookupGuard(m_currentLookup->mutex);
        m_currentLookup->answered.notify_all();
    }
}

CXResultCode CXHTTPContext::ResolveHost(const CXString& host, CXString& answer)
{
    answer.Clear();
    if (m_resolver) {
        m_resolver->Resolve(host, answer);
        return answer.IsEmpty() ? CXResultCode(CXResultCode::NotFound) : CXResultCode(CXResultCode::OK);
    }
    auto lookup = std::make_shared<Lookup>();
    {
        CXScopeLock<CXMutex> guard(m_transportMutex);
        if (m_aborted.load() || m_timedOut.load())
            return CXResultCode::Cancelled;
        m_currentLookup = lookup;
    }
    struct LookupScope {
        CXHTTPContext& context;
        ~LookupScope()
        {
            CXScopeLock<CXMutex> guard(context.m_transportMutex);
            context.m_currentLookup.reset();
        }
    } scope{*this};
    // The thread gets its own copy of the name and a resolver of its own: nothing of this request is
    // left for it to touch once the request has stopped waiting.
    auto run = [lookup, name = std::string(host.GetCString(), host.GetLength())] {
        DNSResolverCore resolver;
        CXString result;
        const CXResultCode looked = resolver.Lookup(CXString(name.c_str(), static_cast<unsigned long>(name.size())), result);
        std::lock_guard<std::mutex> guard(lookup->mutex);
        lookup->answer.assign(result.GetCString(), result.GetLength());
        lookup->result = looked;
        lookup->done = true;
        lookup->answered.notify_all();
    };
    try {
        std::thread(run).detach();
    } catch (const std::system_error&) {
        run(); // no thread to be had: the lookup runs here, as a resolver of the caller's does
    }
    std::unique_lock<std::mutex> lock(lookup->mutex);
    lookup->answered.wait(lock, [&] { return lookup->done || m_aborted.load() || m_timedOut.load(); });
    if (!lookup->done)
        return CXResultCode::Cancelled;
    answer = CXString(lookup->answer.c_str(), static_cast<unsigned long>(lookup->answer.size()));
    if (lookup->result.IsOK() && answer.IsEmpty())
        return CXResultCode::NotFound;
    return lookup->result;
}

bool CXHTTPContext::SetCurrentTransport(CXStreamTCP* transport)
{
    CXScopeLock<CXMutex> guard(m_transportMutex);
    m_currentTransport = transport;
    return !m_aborted.load() && !m_timedOut.load();
}

void CXHTTPContext::SetHTTPProxyAddress(const CXString& proxy)
{
    m_proxyText = proxy;
    m_proxyAddress = CXInetAddress();
}

CXResultCode CXHTTPContext::LoadCertificateFile(const CXFilePath& path, int type)
{
    if (!m_sslContext)
        m_sslContext = new CXSSLContext(0);
    // A client certificate says who we are; it never excuses the server from naming the host, so
    // the host check stays on.
    if (!path)
        return CXResultCode::OK;
    return m_sslContext->LoadCertificateFile(path, type, true);
}

CXResultCode CXHTTPContext::ResolveProxy()
{
    CXStringEdit host;
    CXStringEdit portText;
    (void)Split(CXStringEdit(m_proxyText), CXStringArgument(":"), host, portText); // no ':' leaves the port empty
    if (host.GetLength() == 0)
        return CXResultCode::ParamErr;
    int port = 8080;
    if (IsInteger(CXStringArgument(portText), true))
        port = CXStringToInt(CXStringArgument(portText), -1);
    if (port < 1 || port > 65535)
        return CXResultCode::ParamErr;
    CXString answer;
    const CXResultCode looked = ResolveHost(host.AsString(), answer);
    if (looked == CXResultCode::Cancelled)
        return CXResultCode::Cancelled;
    if (looked != CXResultCode::OK)
        return CXResultCode::ParamErr;
    CXInetAddress address(answer.GetCString(), static_cast<unsigned short>(port));
    if (!address)
        return CXResultCode::ParamErr;
    m_proxyAddress = address;
    return CXResultCode::OK;
}

CXResultCode CXHTTPContext::PerformGET(const CXURI& uri, CXString& reply, CXStream* body,
                                       const CXStreamProgressFunction& progress)
{
    // Without an output the body is kept in the connection's buffer, which enforces the 64 MiB
    // bound on bodies held in memory.
    CXResultCode result = PerformGET(uri, static_cast<CXStream*>(nullptr), body, progress);
    reply = m_connection.GetBody();
    return result;
}

CXResultCode CXHTTPContext::PerformGET(const CXURI& uri, CXStream* out, CXStream* body,
                                       const CXStreamProgressFunction& progress)
{
    m_timedOut.store(false);
    m_lastFailureDetail = CXString();
    m_lastStage = Stage::kAddress;
    m_lastRefusal = CXStreamSSL::Refusal::kNone;
    m_lastOutputError = 0;
    m_lastHost = uri.GetHost();
    CXResultCode result;
    {
        DeadlineWatch watch(m_deadlineMs, [this] { ExpireRequest(); });
        result = Exchange(uri, out, body, progress);
    }
    // Whatever the closed socket looked like to the exchange (a reset, an early end), it was the
    // abort or the deadline; even a complete-looking body may be one cut short by it.
    if (m_aborted.load())
        result = CXResultCode::Cancelled;
    else if (m_timedOut.load())
        result = CXResultCode::TimeOut;
    if (result != CXResultCode::OK)
        CXDebugPrint("CXHTTPContext::PerformGET> '%s' failed: %s (status %d): %s", uri.GetStringForLog().GetCString(),
                     result.GetName(), m_connection.GetResult(), DescribeFailure(GetLastFailure(result)).GetCString());
    return result;
}

CXResultCode CXHTTPContext::Exchange(const CXURI& uri, CXStream* out, CXStream* body,
                                     const CXStreamProgressFunction& progress)
{
    if (m_aborted.load() || m_timedOut.load())
        return CXResultCode::Cancelled;
    bool https;
    if (uri.GetScheme().EqualsCaseInsensitive("http"))
        https = false;
    else if (uri.GetScheme().EqualsCaseInsensitive("https"))
        https = true;
    else
        return CXResultCode::WrongFormat;
    // A CR or LF in any part would end the request line early and let the address write headers of
    // its own. Parsed addresses never hold one; this guards addresses built any other way.
    if (HasControlByte(uri.GetHost()) || HasControlByte(uri.GetPath()) || HasControlByte(uri.GetQuery()) ||
        HasControlByte(uri.GetUser()) || HasControlByte(uri.GetPassword()))
        return CXResultCode::ParamErr;
    // Addresses, the name lookup and the sockets are IPv4 only: a host written as an IPv6 address is
    // refused here, named, rather than looked up as a name that cannot exist.
    if (IsIPv6Literal(uri.GetHost()))
        return CXResultCode::NotImplemented;

    if (!m_proxyAddress && !m_proxyText.IsEmpty()) {
        CXResultCode proxyResult = ResolveProxy();
        if (proxyResult != CXResultCode::OK)
            return proxyResult;
    }

    unsigned short defaultPort = https ? 443 : 80;
    unsigned short port = uri.GetPortNumber() ? uri.GetPortNumber() : defaultPort;
    CXString hostLine = uri.GetHost();
    if (port != defaultPort)
        hostLine = CXString::Fromf("%s:%d", uri.GetHost().GetCString(), port);

    // Declared before the TLS stream, so it is destroyed after it: the TLS stream detaches from a
    // transport that still exists.
    std::unique_ptr<CXStreamTCP> transport;
    // Declared after the transport, so Abort lets go of it before it is freed.
    struct TransportScope {
        CXHTTPContext& context;
        ~TransportScope() { (void)context.SetCurrentTransport(nullptr); } // letting go: the answer does not matter
    } transportScope{*this};
    CXString target = uri.GetFilePart();
    if (m_proxyAddress && https) {
        m_lastStage = Stage::kConnect;
        auto* tunnel = new AbortableTransport<CXStreamProxyHTTP>(m_aborted, m_timedOut);
        transport.reset(tunnel);
        if (!SetCurrentTransport(tunnel))
            return CXResultCode::Cancelled;
        if (tunnel->Open(uri.GetHost().GetCString(), port, m_proxyAddress, m_connectTimeoutMs, m_ioTimeoutMs) !=
            CXResultCode::OK)
            return tunnel->GetLastResult().IsFailure() ? tunnel->GetLastResult()
                                                       : CXResultCode(CXResultCode::InternalFailure);
    } else {
        CXInetAddress address = m_proxyAddress;
        if (!address) {
            m_lastStage = Stage::kLookup;
            CXString answer;
            const CXResultCode looked = ResolveHost(uri.GetHost(), answer);
            if (looked == CXResultCode::Cancelled) {
                if (m_timedOut.load())
                    m_lastFailureDetail = DescribeUnansweredLookup(uri.GetHost());
                return CXResultCode::Cancelled;
            }
            if (looked != CXResultCode::OK) {
                // In the words the failure is described with.
                Failure failure;
                failure.result = looked;
                failure.stage = Stage::kLookup;
                failure.host = uri.GetHost();
                m_lastFailureDetail = DescribeFailure(failure);
                return looked;
            }
            address = CXInetAddress(answer.GetCString(), port);
        } else {
            // A proxy takes the whole address in the request line (without user information).
            target = CXString::Fromf("http://%s%s", hostLine.GetCString(), uri.GetFilePart().GetCString());
        }
        m_lastStage = Stage::kConnect;
        transport.reset(new AbortableTransport<CXStreamTCP>(m_aborted, m_timedOut));
        if (!SetCurrentTransport(transport.get()))
            return CXResultCode::Cancelled;
        if (transport->Open(address, m_connectTimeoutMs) != CXResultCode::OK)
            return transport->GetLastResult().IsFailure() ? transport->GetLastResult()
                                                          : CXResultCode(CXResultCode::Eof);
    }
    (void)transport->SetReceiveTimeout(m_ioTimeoutMs); // cannot fail on an open stream
    (void)transport->SetSendTimeout(m_ioTimeoutMs);

    // Undone on every way out from here: the Authorization header added for this request, and the
    // output that the connection must not keep pointing at.
    struct RequestScope {
        CXHTTPConnection& connection;
        bool addedAuthorization = false;
        ~RequestScope()
        {
            connection.SetOutput(nullptr);
            if (addedAuthorization)
                connection.ClearSendHeader("Authorization");
        }
    } scope{m_connection};

    if ((!uri.GetUser().IsEmpty() || !uri.GetPassword().IsEmpty()) &&
        m_connection.GetSendHeader("Authorization").IsEmpty()) {
        if (https) {
            // In user information '+' is a plain character, not a blank.
            CXString user = CXURI::Decode(CXStringArgument(uri.GetUser()), false);
            CXString password = CXURI::Decode(CXStringArgument(uri.GetPassword()), false);
            CXString credentials = CXString::Fromf("%s:%s", user.GetCString(), password.GetCString());
            CXString code = CXMessageDigest::EncodeBase64(credentials, CXStringArgument());
            m_connection.SetSendHeader("Authorization", CXString::Fromf("Basic %s", code.GetCString()));
            scope.addedAuthorization = true;
        } else {
            // Basic authorisation is the password in clear: never over a plain connection.
            CXDebugPrint("CXHTTPContext::PerformGET> credentials of '%s' not sent over plain http",
                         uri.GetStringForLog().GetCString());
        }
    }

    std::unique_ptr<CXStreamSSL> tls;
    CXStream* stream = transport.get();
    if (https) {
        if (!m_sslContext) {
            m_sslContext = new CXSSLContext(0);
            if (m_sslContext->LoadDefaultVerifyPaths() != CXResultCode::OK) {
                delete m_sslContext;
                m_sslContext = nullptr;
                return CXResultCode::InternalFailure;
            }
        }
        m_lastStage = Stage::kTLS;
        tls.reset(new CXStreamSSL());
        tls->SetServerName(uri.GetHost());
        if (m_checkHost)
            tls->SetDomainFilter(uri.GetHost());
        if (!tls->Open(m_sslContext, transport.get(), CXStreamSSL::kEndpointClient)) {
            m_lastFailureDetail = tls->GetFailureDetail();
            m_lastRefusal = tls->GetRefusal();
            return tls->GetLastResult().IsFailure() ? tls->GetLastResult() : CXResultCode(CXResultCode::AccessDenied);
        }
        stream = tls.get();
    }

    m_lastStage = Stage::kExchange;
    m_connection.SetOutput(out);
    CXResultCode result = m_connection.PerformGET(stream, hostLine, target, body, progress);
    // A failure the transport recorded beneath the exchange counts; its end of data does not once the
    // exchange has taken the body whole.
    if (result == CXResultCode::OK && transport->GetLastResult().IsFailure() &&
        transport->GetLastResult() != CXResultCode::Eof)
        result = transport->GetLastResult();
    if (result != CXResultCode::OK) {
        // The reply was whole enough to be written, and the output refused it: the disk's cause.
        if (out && out->GetLastResult().IsFailure() && out->GetLastResult() == result) {
            m_lastStage = Stage::kOutput;
            m_lastOutputError = out->GetLastError();
        }
        return result;
    }

    m_lastStage = Stage::kStatus;
    int status = m_connection.GetResult();
    if (status == 200 || status == 206)
        return CXResultCode::OK;
    if (status == 404)
        return CXResultCode::NotFound;
    return CXResultCode::ParamErr;
}

CXHTTPContext::Failure CXHTTPContext::GetLastFailure(CXResultCode result) const
{
    Failure failure;
    failure.result = result;
    failure.stage = m_lastStage;
    failure.status = m_connection.GetResult();
    failure.refusal = m_lastRefusal;
    failure.detail = m_lastFailureDetail;
    failure.host = m_lastHost;
    failure.longerThanAnnounced = m_connection.WasLongerThanAnnounced();
    failure.announcedLength = m_connection.GetAnnouncedLength();
    failure.folded = m_connection.WasFolded();
    failure.error = m_lastOutputError;
    return failure;
}

namespace {

// What a status the client cannot use means, by its class.
CXString DescribeStatus(int status)
{
    if (status == 0)
        return CXLocalisedStringOr("$http_failure_no_status_line", "the server's reply has no HTTP status line");
    if (status == 404)
        return CXLocalisedStringOr("$http_failure_status_not_found",
                                   "the server answered HTTP status $1: the address is not there", status);
    if (status == 204)
        return CXLocalisedStringOr("$http_failure_status_no_content",
                                   "the server answered HTTP status $1: a reply without content", status);
    if (status == 401 || status == 403 || status == 407)
        return CXLocalisedStringOr("$http_failure_status_refused",
                                   "the server answered HTTP status $1: access refused", status);
    if (status >= 100 && status <= 199)
        return CXLocalisedStringOr("$http_failure_status_interim",
                                   "the server answered HTTP status $1, which is no final reply", status);
    if (status >= 300 && status <= 399)
        return CXLocalisedStringOr("$http_failure_status_redirect",
                                   "the server answered HTTP status $1: a redirect, which is not followed", status);
    if (status >= 400 && status <= 499)
        return CXLocalisedStringOr("$http_failure_status_client_error",
                                   "the server answered HTTP status $1: it refused the request", status);
    if (status >= 500 && status <= 599)
        return CXLocalisedStringOr("$http_failure_status_server_error",
                                   "the server answered HTTP status $1: a failure on the server", status);
    return CXLocalisedStringOr("$http_failure_status_unknown",
                               "the server answered HTTP status $1, which is not a status this program knows", status);
}

// Why TLS refused the server.
CXString DescribeRefusal(const CXHTTPContext::Failure& failure)
{
    switch (failure.refusal) {
    case CXStreamSSL::Refusal::kHostMismatch:
        return CXLocalisedStringOr("$http_failure_certificate_host",
                                   "the server's certificate was refused: it names another host than '$1'",
                                   failure.host);
    case CXStreamSSL::Refusal::kDates:
        if (!failure.detail.IsEmpty())
            return CXLocalisedStringOr("$http_failure_certificate_dates", "the server's certificate was refused: $1",
                                       failure.detail);
        return CXLocalisedStringOr("$http_failure_certificate_outside_dates",
                                   "the server's certificate was refused: it is outside its dates");
    case CXStreamSSL::Refusal::kWeakKeyOrDigest:
        return CXLocalisedStringOr("$http_failure_certificate_weak",
                                   "the server's certificate was refused: its key is too small or its signature's "
                                   "digest too weak");
    case CXStreamSSL::Refusal::kNotACA:
        return CXLocalisedStringOr("$http_failure_certificate_not_ca",
                                   "the server's certificate was refused: a certificate that signed it is no "
                                   "certificate authority");
    case CXStreamSSL::Refusal::kWrongPurpose:
        return CXLocalisedStringOr("$http_failure_certificate_purpose",
                                   "the server's certificate was refused: it is not made for a server");
    case CXStreamSSL::Refusal::kProtocolVersion:
        return CXLocalisedStringOr("$http_failure_tls_version",
                                   "the server speaks only an old TLS version, which this program does not accept "
                                   "(TLS 1.2 or later is needed)");
    case CXStreamSSL::Refusal::kChainTooLarge:
        return CXLocalisedStringOr("$http_failure_certificate_chain_too_large",
                                   "the server sent more certificates than a secure connection may hold");
    case CXStreamSSL::Refusal::kOther:
        return CXLocalisedStringOr("$http_failure_tls_refused",
                                   "the secure connection (TLS) with the server was refused");
    default:
        return CXLocalisedStringOr("$http_failure_certificate_untrusted",
                                   "the server's certificate was refused (data/openssl.crt does not vouch for it)");
    }
}

} // namespace

CXString CXHTTPContext::DescribeUnansweredLookup(const CXString& host)
{
    return CXLocalisedStringOr("$http_failure_lookup_unanswered", "the name lookup of '$1' had no answer yet", host);
}

CXString CXHTTPContext::DescribeFailure(const Failure& failure)
{
    const CXResultCode result = failure.result;
    if (result == CXResultCode::OK)
        return CXString();
    if (result == CXResultCode::Cancelled)
        return CXLocalisedStringOr("$http_failure_cancelled", "it was cancelled");
    if (failure.stage == Stage::kLookup) {
        if (result == CXResultCode::NotFound)
            return CXLocalisedStringOr("$http_failure_host_unknown", "the host name '$1' does not exist", failure.host);
        if (result == CXResultCode::TimeOut)
            return CXLocalisedStringOr("$http_failure_lookup_timeout",
                                       "the name lookup of '$1' timed out (the name service gave no answer in time)",
                                       failure.host);
        return CXLocalisedStringOr("$http_failure_lookup", "the name lookup of '$1' failed", failure.host);
    }
    if (result == CXResultCode::TimeOut)
        return CXLocalisedStringOr("$http_failure_timeout", "no whole reply came in time");
    switch (failure.stage) {
    case Stage::kNone:
    case Stage::kAddress:
        if (result == CXResultCode::WrongFormat)
            return CXLocalisedStringOr("$http_failure_scheme", "the address is neither http nor https");
        if (result == CXResultCode::NotImplemented)
            return CXLocalisedStringOr("$http_failure_ipv6",
                                       "the host '$1' is an IPv6 address, and this program connects over IPv4 only",
                                       failure.host);
        return CXLocalisedStringOr("$http_failure_address", "the address or the proxy is not usable");
    case Stage::kConnect:
        return CXLocalisedStringOr("$http_failure_connect",
                                   "could not connect to the server (nothing answers at its address and port)");
    case Stage::kTLS:
        if (result == CXResultCode::WrongFormat)
            return CXLocalisedStringOr("$http_failure_not_tls", "the server does not speak TLS (https)");
        if (result == CXResultCode::AccessDenied)
            return DescribeRefusal(failure);
        if (result == CXResultCode::InternalFailure)
            return CXLocalisedStringOr("$http_failure_trust_store",
                                       "the trust store data/openssl.crt cannot be read");
        return CXLocalisedStringOr("$http_failure_tls_closed",
                                   "the server closed the connection during the secure handshake");
    case Stage::kStatus:
        return DescribeStatus(failure.status);
    case Stage::kOutput:
        return CXLocalisedStringOr("$http_failure_output", "the reply could not be saved ($1)",
                                   CXLocalisedCauseText(result, failure.error));
    default:
        break;
    }
    if (result == CXResultCode::BadFormat && failure.longerThanAnnounced)
        return CXLocalisedStringOr("$http_failure_longer_than_announced",
                                   "the reply carries more than the $1 bytes it announced",
                                   CXString::Fromf("%lld", failure.announcedLength));
    if (result == CXResultCode::Eof)
        return CXLocalisedStringOr("$http_failure_cut",
                                   "the server closed the connection before its reply was whole");
    if (result == CXResultCode::DataLost)
        return CXLocalisedStringOr("$http_failure_length", "the reply was cut short or is too long");
    if (result == CXResultCode::BadFormat && failure.folded)
        return CXLocalisedStringOr("$http_failure_folded",
                                   "the reply is not well-formed HTTP: a header line starts with a space or a tab "
                                   "(a folded line)");
    if (result == CXResultCode::BadFormat)
        return CXLocalisedStringOr("$http_failure_not_http", "the reply is not well-formed HTTP");
    return CXLocalisedStringOr("$http_failure_other", "the exchange with the server failed ($1)",
                               CXLocalisedResultText(result));
}
