#include "streams/CXStreamSSL.h"

#include "foundation/CXDebug.h"
#include "system/CXLocalisedString.h"

#include <arpa/inet.h>
#include <climits>
#include <ctime>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualsIgnoringAsciiCase(const char* a, const char* b, unsigned long length)
{
    for (unsigned long i = 0; i < length; ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

// True for text that is an IPv4 or IPv6 address rather than a host name.
bool IsAddressLiteral(const CXString& host)
{
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.GetCString(), buffer) == 1 || host.Pos(':') != ~0ul;
}

} // namespace

class CXStreamSSL::SSLScope {
public:
    explicit SSLScope(const CXRecursiveMutex& lock) : m_lock(lock) { m_lock.LockMutex(); }
    ~SSLScope() { m_lock.UnlockMutex(); }
    SSLScope(const SSLScope&) = delete;
    SSLScope& operator=(const SSLScope&) = delete;

private:
    const CXRecursiveMutex& m_lock;
};

CXStreamSSL::CXStreamSSL()
    : CXStream(CAPS_READ | CAPS_WRITE | CAPS_SIZE_REMAINING),
      m_context(nullptr),
      m_transport(nullptr),
      m_ssl(nullptr),
      m_receiveBIO(nullptr),
      m_sendBIO(nullptr),
      m_wantRead(false),
      m_sendBuffer(new unsigned char[kPieceSize]),
      m_receiveBuffer(new unsigned char[kPieceSize])
{
}

CXStreamSSL::~CXStreamSSL() { Detach(); }

void CXStreamSSL::SetDomainFilter(const CXString& host) { m_domainFilter = host; }

void CXStreamSSL::SetServerName(const CXString& host) { m_serverName = host; }

bool CXStreamSSL::CertificateNameMatchesHost(const CXStringArgument& certificateName, const CXStringArgument& host)
{
    const char* name = certificateName.text;
    unsigned long nameLength = certificateName.length;
    if (nameLength == 0 || host.length == 0)
        return false;
    // A NUL inside a certificate name is a classic way to make "bank.com\0.evil.com" look like
    // "bank.com" to C string code.
    if (memchr(name, 0, nameLength) || memchr(host.text, 0, host.length))
        return false;
    if (name[0] != '*') {
        if (memchr(name, '*', nameLength))
            return false;
        return nameLength == host.length && EqualsIgnoringAsciiCase(name, host.text, nameLength);
    }
    // "*.rest": the wildcard is the whole left-most label, and rest holds at least two labels, so
    // neither "*" nor "*.com" can vouch for every host of a top-level domain.
    if (nameLength < 3 || name[1] != '.')
        return false;
    const char* rest = name + 2;
    unsigned long restLength = nameLength - 2;
    if (memchr(rest, '*', restLength))
        return false;
    const char* inner = static_cast<const char*>(memchr(rest, '.', restLength));
    if (!inner || inner == rest || inner == rest + restLength - 1)
        return false;
    const char* dot = static_cast<const char*>(memchr(host.text, '.', host.length));
    if (!dot || dot == host.text)
        return false;
    unsigned long hostRestLength = host.length - static_cast<unsigned long>(dot + 1 - host.text);
    return hostRestLength == restLength && EqualsIgnoringAsciiCase(dot + 1, rest, restLength);
}

void CXStreamSSL::TakeTransportFailure()
{
    CXResultCode result = m_transport ? m_transport->GetLastResult() : CXResultCode(CXResultCode::Eof);
    if (result.IsFailure()) {
        // Only the peer's close notification ends a TLS stream in order (SSL_ERROR_ZERO_RETURN below).
        // A connection that just stops was cut, by the peer or by anyone on the way, and what came
        // before it may be a part of what was sent: a cut, not an end.
        SetLastResult(result == CXResultCode::Eof ? CXResultCode(CXResultCode::DataLost) : result);
        if (m_transport && (m_transport->LoadCaps() & STATE_EOF))
            AddCapsAtomically(STATE_EOF);
    } else {
        // A transport that yields nothing without saying why has nothing more to give, and gave no
        // close notification either.
        SetLastResult(CXResultCode::DataLost);
    }
}

bool CXStreamSSL::FlushSSL(bool wantRead)
{
    // Sending: each piece is taken out of OpenSSL under the SSL and the send lock and written under
    // the send lock alone, so pieces leave in order while other threads use OpenSSL. The send lock
    // is given up before the SSL lock is taken back: a thread holding the SSL lock may wait for it.
    for (;;) {
        size_t pending = BIO_ctrl_pending(m_sendBIO);
        if (pending == 0)
            break;
        m_sendLock.LockMutex();
        int n = BIO_read(m_sendBIO, m_sendBuffer.get(), static_cast<int>(pending < kPieceSize ? pending : kPieceSize));
        if (n <= 0) {
            m_sendLock.UnlockMutex();
            break;
        }
        m_sslLock.UnlockMutex();
        unsigned long long written = m_transport->Write(m_sendBuffer.get(), static_cast<unsigned long long>(n));
        m_sendLock.UnlockMutex();
        m_sslLock.LockMutex();
        if (written < static_cast<unsigned long long>(n)) {
            TakeTransportFailure();
            return false;
        }
    }
    if (!wantRead || !m_wantRead.load())
        return false;

    // Receiving: the receive lock is taken before the SSL lock (never while holding it), and held
    // until the piece is inside OpenSSL, so pieces enter in the order they arrived.
    m_sslLock.UnlockMutex();
    m_receiveLock.LockMutex();
    unsigned long long got = 0;
    bool tried = false;
    if (m_wantRead.load()) {
        tried = true;
        got = m_transport->Read(m_receiveBuffer.get(), kPieceSize);
    }
    m_sslLock.LockMutex();
    m_wantRead.store(false);
    if (got > 0)
        BIO_write(m_receiveBIO, m_receiveBuffer.get(), static_cast<int>(got));
    else if (tried)
        TakeTransportFailure();
    m_receiveLock.UnlockMutex();
    return got > 0;
}

bool CXStreamSSL::PumpForRetry(int error)
{
    if (error == SSL_ERROR_WANT_READ) {
        m_wantRead.store(true);
        FlushSSL(true);
        return true;
    }
    if (error == SSL_ERROR_WANT_WRITE) {
        FlushSSL(false);
        return true;
    }
    return false;
}

bool CXStreamSSL::ReceiveWithoutWaiting()
{
    // The locks in FlushSSL's order: the receive lock before the SSL lock, never while holding it.
    m_sslLock.UnlockMutex();
    m_receiveLock.LockMutex();
    unsigned long long got = m_transport->ReadWithoutWaiting(m_receiveBuffer.get(), kPieceSize);
    m_sslLock.LockMutex();
    if (got > 0)
        BIO_write(m_receiveBIO, m_receiveBuffer.get(), static_cast<int>(got));
    else if (m_transport->GetLastResult().IsFailure())
        TakeTransportFailure();
    m_receiveLock.UnlockMutex();
    return got > 0;
}

CXString CXStreamSSL::GetFailureDetail() const
{
    // Said when it is asked for, in the language of the texts loaded then.
    if (m_dateFault.kind == DateFault::kNone)
        return CXString();
    return DescribeDateFault(m_dateFault.kind == DateFault::kNotYetValid, m_dateFault.validFrom, m_dateFault.validTo,
                             m_dateFault.clock);
}

CXString CXStreamSSL::DescribeDateFault(bool notYetValid, const CXString& validFrom, const CXString& validTo,
                                        const CXString& clock)
{
    if (notYetValid)
        return CXLocalisedStringOr("$tls_certificate_not_yet_valid",
                                   "the certificate is not valid yet (valid from $1 to $2; this computer's clock says $3)",
                                   validFrom, validTo, clock);
    return CXLocalisedStringOr("$tls_certificate_no_longer_valid",
                               "the certificate is no longer valid (valid from $1 to $2; this computer's clock says $3)",
                               validFrom, validTo, clock);
}

// The text of a certificate date, "2030-01-31 12:00 UTC".
static CXString DateText(const ASN1_TIME* time)
{
    struct tm parts = {};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return CXString("?");
    char text[32];
    strftime(text, sizeof(text), "%Y-%m-%d %H:%M UTC", &parts);
    return CXString(text);
}

// What a verification error of OpenSSL says, in the few kinds a user can act on.
static CXStreamSSL::Refusal RefusalOfVerifyError(int error)
{
    switch (error) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return CXStreamSSL::Refusal::kDates;
    case X509_V_ERR_HOSTNAME_MISMATCH:
        return CXStreamSSL::Refusal::kHostMismatch;
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_CA_MD_TOO_WEAK:
        return CXStreamSSL::Refusal::kWeakKeyOrDigest;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
        return CXStreamSSL::Refusal::kNotACA;
    case X509_V_ERR_INVALID_PURPOSE:
        return CXStreamSSL::Refusal::kWrongPurpose;
    default:
        return CXStreamSSL::Refusal::kUntrusted;
    }
}

// What a handshake error of OpenSSL's own library says; kOther for the rest.
static CXStreamSSL::Refusal RefusalOfHandshakeError(unsigned long error)
{
    if (ERR_GET_LIB(error) != ERR_LIB_SSL)
        return CXStreamSSL::Refusal::kOther;
    switch (ERR_GET_REASON(error)) {
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_VERSION_TOO_LOW:
    case SSL_R_WRONG_SSL_VERSION:
    // The signature of TLS 1.0 and 1.1 (MD5 and SHA-1 together), which only those versions use.
    case SSL_R_LEGACY_SIGALG_DISALLOWED_OR_UNSUPPORTED:
        return CXStreamSSL::Refusal::kProtocolVersion;
    case SSL_R_EE_KEY_TOO_SMALL:
    case SSL_R_CA_KEY_TOO_SMALL:
    case SSL_R_CA_MD_TOO_WEAK:
        return CXStreamSSL::Refusal::kWeakKeyOrDigest;
    case SSL_R_EXCESSIVE_MESSAGE_SIZE:
        return CXStreamSSL::Refusal::kChainTooLarge;
    default:
        return CXStreamSSL::Refusal::kOther;
    }
}

int CXStreamSSL::NoteVerifyFailure(int preverified, X509_STORE_CTX* store)
{
    if (preverified)
        return preverified;
    const int error = X509_STORE_CTX_get_error(store);
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    CXStreamSSL* stream = ssl ? static_cast<CXStreamSSL*>(SSL_get_app_data(ssl)) : nullptr;
    // The first reason OpenSSL gives is the one the user reads.
    if (stream && stream->m_refusal == Refusal::kNone)
        stream->m_refusal = RefusalOfVerifyError(error);
    if (error != X509_V_ERR_CERT_NOT_YET_VALID && error != X509_V_ERR_CERT_HAS_EXPIRED)
        return preverified;
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    if (stream && certificate && stream->m_dateFault.kind == DateFault::kNone) {
        const time_t now = time(nullptr);
        struct tm parts = {};
        char clock[32] = "?";
        if (gmtime_r(&now, &parts))
            strftime(clock, sizeof(clock), "%Y-%m-%d %H:%M UTC", &parts);
        stream->m_dateFault.kind = error == X509_V_ERR_CERT_NOT_YET_VALID ? DateFault::kNotYetValid : DateFault::kExpired;
        stream->m_dateFault.validFrom = DateText(X509_get0_notBefore(certificate));
        stream->m_dateFault.validTo = DateText(X509_get0_notAfter(certificate));
        stream->m_dateFault.clock = CXString(clock);
    }
    return preverified;
}

bool CXStreamSSL::PerformSSLHandshake()
{
    m_handshakeFailure = HandshakeFailure::kNone;
    for (;;) {
        ERR_clear_error();
        int result = SSL_do_handshake(m_ssl);
        if (result > 0)
            return true;
        int error = SSL_get_error(m_ssl, result);
        if (error == SSL_ERROR_NONE)
            return true;
        if (!PumpForRetry(error)) {
            // A peer that answers the hello with something other than TLS (a plain HTTP server's
            // "HTTP/1.1 400") is no TLS server at all: not a refused certificate.
            const unsigned long reason = ERR_peek_error();
            const bool notTLS = ERR_GET_LIB(reason) == ERR_LIB_SSL &&
                                (ERR_GET_REASON(reason) == SSL_R_WRONG_VERSION_NUMBER ||
                                 ERR_GET_REASON(reason) == SSL_R_PACKET_LENGTH_TOO_LONG ||
                                 ERR_GET_REASON(reason) == SSL_R_UNKNOWN_PROTOCOL ||
                                 ERR_GET_REASON(reason) == SSL_R_HTTP_REQUEST);
            m_handshakeFailure = notTLS ? HandshakeFailure::kNotTLS : HandshakeFailure::kRefused;
            if (!notTLS && m_refusal == Refusal::kNone)
                m_refusal = RefusalOfHandshakeError(reason);
            CXSSLContext::LogSSLError();
            // Let the peer see the alert that says why.
            FlushSSL(false);
            SetLastResult(CXResultCode::Eof);
            AddCapsAtomically(STATE_EOF);
            return false;
        }
        if (m_lastResult.IsFailure()) {
            m_handshakeFailure = HandshakeFailure::kTransport;
            return false;
        }
    }
}

bool CXStreamSSL::CheckDomainFilter()
{
    if (m_domainFilter.IsEmpty())
        return true;
    while (FlushSSL(true)) {
    }
    if (!m_transport) {
        SetLastResult(CXResultCode::WrongState);
        return false;
    }
    X509* certificate = SSL_get1_peer_certificate(m_ssl);
    if (!certificate) {
        CXDebugPrint("OpenSSL certificate missing.");
        return false;
    }
    CXStringArgument host(m_domainFilter);
    bool matched = false;
    bool sawDNSName = false;
    GENERAL_NAMES* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (names) {
        for (int i = sk_GENERAL_NAME_num(names) - 1; i >= 0 && !matched; --i) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
            if (name->type != GEN_DNS)
                continue;
            sawDNSName = true;
            const ASN1_STRING* text = name->d.dNSName;
            matched = CertificateNameMatchesHost(
                CXStringArgument(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                 static_cast<unsigned long>(ASN1_STRING_length(text))),
                host);
        }
        GENERAL_NAMES_free(names);
    }
    if (!sawDNSName) {
        // Only a certificate without DNS alternative names is matched by its common names.
        X509_NAME* subject = X509_get_subject_name(certificate);
        int index = -1;
        while (!matched && subject && (index = X509_NAME_get_index_by_NID(subject, NID_commonName, index)) >= 0) {
            ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
            unsigned char* text = nullptr;
            int length = ASN1_STRING_to_UTF8(&text, data);
            if (length >= 0 && text)
                matched = CertificateNameMatchesHost(
                    CXStringArgument(reinterpret_cast<const char*>(text), static_cast<unsigned long>(length)), host);
            OPENSSL_free(text);
        }
    }
    X509_free(certificate);
    if (!matched) {
        CXDebugPrint("OpenSSL certificate does not match domain.");
        m_refusal = Refusal::kHostMismatch;
        return false;
    }
    long verifyResult = SSL_get_verify_result(m_ssl);
    if (verifyResult == X509_V_OK)
        return true;
    if (verifyResult == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT || verifyResult == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN)
        CXDebugPrint("OpenSSL rejected self-signed certificate.");
    else
        CXDebugPrint("OpenSSL failed to verify certificate: %ld", verifyResult);
    if (m_refusal == Refusal::kNone)
        m_refusal = RefusalOfVerifyError(static_cast<int>(verifyResult));
    return false;
}

bool CXStreamSSL::Open(CXSSLContext* context, CXStream* transport, EndpointEnum endpoint)
{
    CXReadWriteLockScope io(m_ioLock, CXReadWriteLock::kShareWrite);
    SSLScope ssl(m_sslLock);
    if (m_transport)
        Close();
    if (!transport || !context || !context->GetContext()) {
        SetLastResult(CXResultCode::ParamErr);
        return false;
    }
    ResetLastResult();
    RemoveCapsAtomically(STATE_EOF);
    m_context = context;
    m_transport = transport;
    m_ssl = SSL_new(context->GetContext());
    m_receiveBIO = BIO_new(BIO_s_mem());
    m_sendBIO = BIO_new(BIO_s_mem());
    if (!m_ssl || !m_receiveBIO || !m_sendBIO) {
        CXSSLContext::LogSSLError();
        if (m_ssl)
            SSL_free(m_ssl);
        if (m_receiveBIO)
            BIO_free(m_receiveBIO);
        if (m_sendBIO)
            BIO_free(m_sendBIO);
        m_ssl = nullptr;
        m_receiveBIO = nullptr;
        m_sendBIO = nullptr;
        m_context = nullptr;
        m_transport = nullptr;
        SetLastResult(CXResultCode::InternalFailure);
        return false;
    }
    SSL_set_bio(m_ssl, m_receiveBIO, m_sendBIO);
    m_dateFault = DateFault();
    m_refusal = Refusal::kNone;
    SSL_set_app_data(m_ssl, this);
    SSL_set_verify(m_ssl, SSL_get_verify_mode(m_ssl), &CXStreamSSL::NoteVerifyFailure);
    if (endpoint == kEndpointServer) {
        SSL_set_accept_state(m_ssl);
    } else {
        // Without the name many servers present a default certificate that names another host.
        const CXString& name = m_serverName.IsEmpty() ? m_domainFilter : m_serverName;
        if (!name.IsEmpty() && !IsAddressLiteral(name))
            (void)SSL_set_tlsext_host_name(m_ssl, name.GetCString()); // a name OpenSSL refuses is simply not sent
        SSL_set_connect_state(m_ssl);
    }
    m_transport->SetCaps(CAPS_PARTIAL_READ, CAPS_PARTIAL_READ);
    AddCapsAtomically(STATE_OPEN);
    if (PerformSSLHandshake() && CheckDomainFilter())
        return true;
    // Only a refusal by TLS is a refused certificate. A handshake that the transport's time-out
    // ended timed out; one the peer ended (or reset) was ended; a peer that spoke no TLS is named so.
    CXResultCode failure = CXResultCode::AccessDenied;
    if (m_handshakeFailure == HandshakeFailure::kNotTLS) {
        failure = CXResultCode::WrongFormat;
    } else if (m_handshakeFailure == HandshakeFailure::kTransport || GetLastResult() == CXResultCode::TimeOut) {
        failure = GetLastResult() == CXResultCode::DataLost ? CXResultCode(CXResultCode::Eof) : GetLastResult();
        if (failure.IsOK())
            failure = CXResultCode::Eof;
    }
    Close();
    ResetLastResult();
    SetLastResult(failure);
    return false;
}

void CXStreamSSL::Close()
{
    {
        CXReadWriteLockScope io(m_ioLock, CXReadWriteLock::kShareRead);
        SSLScope ssl(m_sslLock);
        if (m_transport) {
            FlushSSL(false);
            m_transport->Close();
        }
    }
    Detach();
}

void CXStreamSSL::Detach()
{
    CXReadWriteLockScope io(m_ioLock, CXReadWriteLock::kShareWrite);
    SSLScope ssl(m_sslLock);
    DetachLocked();
}

void CXStreamSSL::DetachLocked()
{
    if (!m_transport)
        return;
    FlushSSL(false);
    RemoveCapsAtomically(STATE_OPEN);
    SSL_free(m_ssl); // frees both memory buffers too
    m_transport->SetCaps(0, CAPS_PARTIAL_READ);
    m_context = nullptr;
    m_transport = nullptr;
    m_ssl = nullptr;
    m_receiveBIO = nullptr;
    m_sendBIO = nullptr;
    m_wantRead.store(false);
}

void CXStreamSSL::Flush(Flags<unsigned int>)
{
    CXReadWriteLockScope io(m_ioLock, CXReadWriteLock::kShareRead);
    SSLScope ssl(m_sslLock);
    if (!m_transport) {
        SetLastResult(CXResultCode::WrongState);
        return;
    }
    FlushSSL(false);
}

void CXStreamSSL::SetCaps(const Flags<unsigned int>& value, const Flags<unsigned int>& mask)
{
    if (mask.GetValue() & CAPS_PARTIAL_READ) {
        RemoveCapsAtomically(CAPS_PARTIAL_READ);
        if (value.GetValue() & CAPS_PARTIAL_READ)
            AddCapsAtomically(CAPS_PARTIAL_READ);
    }
}

unsigned long long CXStreamSSL::VirtualWrite(const void* src, unsigned long long size)
{
    CXReadWriteLockScope io(m_ioLock, CXReadWriteLock::kShareRead);
    SSLScope ssl(m_sslLock);
    if (!m_transport) {
        SetLastResult(CXResultCode::WrongState);
        return 0;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(src);
    unsigned long long count = 0;
    while (count < size) {
        if (m_lastResult.IsFailure())
            break;
        unsigned long long rest = size - count;
        ERR_clear_error();
        int result = SSL_write(m_ssl, bytes + count, static_cast<int>(rest < INT_MAX ? rest : INT_MAX));
        if (result > 0) {
            count += static_cast<unsigned long long>(result);
            continue;
        }
        int error = SSL_get_error(m_ssl, result);
        if (!PumpForRetry(error)) {
            CXSSLContext::LogSSLError();
            SetLastResult(CXResultCode::Eof);
        }
    }
    // Small writes wait for the next flush or read; a long body is sent as it goes rather than
    // piling up in memory.
    if (m_sendBIO && BIO_ctrl_pending(m_sendBIO) >= kWriteFlushThreshold)
        FlushSSL(false);
    return count;
}

unsigned long long CXStreamSSL::VirtualRead(void* dst, unsigned long long size)
{
    CXReadWriteLockScope io(m_ioLock, CXReadWriteLock::kShareRead);
    SSLScope ssl(m_sslLock);
    if (!m_transport) {
        SetLastResult(CXResultCode::WrongState);
        return 0;
    }
    if (size == 0)
        return 0;
    // What was written goes out before we wait for the answer.
    if (BIO_ctrl_pending(m_sendBIO) > 0)
        FlushSSL(false);
    unsigned char* bytes = static_cast<unsigned char*>(dst);
    bool partial = (LoadCaps() & CAPS_PARTIAL_READ) != 0;
    unsigned long long count = 0;
    while (count < size) {
        if (m_lastResult.IsFailure())
            break;
        unsigned long long rest = size - count;
        ERR_clear_error();
        int result = SSL_read(m_ssl, bytes + count, static_cast<int>(rest < INT_MAX ? rest : INT_MAX));
        if (result > 0) {
            count += static_cast<unsigned long long>(result);
            if (partial)
                break;
            continue;
        }
        int error = SSL_get_error(m_ssl, result);
        if (PumpForRetry(error))
            continue;
        if (error == SSL_ERROR_ZERO_RETURN) {
            SetLastResult(CXResultCode::Eof);
            AddCapsAtomically(STATE_EOF);
            break;
        }
        CXSSLContext::LogSSLError();
        SetLastResult(CXResultCode::Eof);
    }
    return count;
}

bool CXStreamSSL::HoldsReceivedBytes() const
{
    SSLScope ssl(m_sslLock);
    return m_ssl && (SSL_pending(m_ssl) > 0 || (m_receiveBIO && BIO_ctrl_pending(m_receiveBIO) > 0));
}

unsigned long long CXStreamSSL::ReadWithoutWaiting(void* dst, unsigned long long size)
{
    if (size == 0)
        return 0;
    CXReadWriteLockScope io(m_ioLock, CXReadWriteLock::kShareRead);
    SSLScope ssl(m_sslLock);
    if (!m_transport) {
        SetLastResult(CXResultCode::WrongState);
        return 0;
    }
    // OpenSSL reads its memory buffer, which never waits: a record it cannot finish from what it
    // holds answers WANT_READ, and only what the transport has already received is added to it.
    while (m_lastResult.IsOK()) {
        ERR_clear_error();
        int result = SSL_read(m_ssl, dst, static_cast<int>(size < INT_MAX ? size : INT_MAX));
        if (result > 0)
            return static_cast<unsigned long long>(result);
        int error = SSL_get_error(m_ssl, result);
        if (error == SSL_ERROR_WANT_READ) {
            if (!ReceiveWithoutWaiting())
                break;
        } else if (error == SSL_ERROR_WANT_WRITE) {
            FlushSSL(false);
        } else if (error == SSL_ERROR_ZERO_RETURN) {
            SetLastResult(CXResultCode::Eof);
            AddCapsAtomically(STATE_EOF);
        } else {
            CXSSLContext::LogSSLError();
            SetLastResult(CXResultCode::Eof);
        }
    }
    return 0;
}
