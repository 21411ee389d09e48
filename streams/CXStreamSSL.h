// CXStreamSSL: a TLS connection over another, already connected CXStream (a TCP stream or a proxy
// tunnel). OpenSSL never touches a socket: it reads the peer's ciphertext from one memory buffer and
// leaves its own in another, and this stream pumps bytes between those buffers and the transport.
//
// Guarantees: a client-side Open sends the host name (SNI) and, when a domain filter is set, succeeds
// only when the server's chain verified against the context's trust store and its certificate names
// the host (ASCII letters compared without case; a wildcard stands for exactly one whole left-most
// label and is never honoured as a bare "*" or over a single-label domain such as "*.com"). A failed
// Open closes the transport and records AccessDenied, or TimeOut when the transport's time-out ended
// the handshake. More precisely, a failed Open records: AccessDenied for a refused certificate (with
// GetFailureDetail naming its dates when they were the reason), WrongFormat when the peer does not
// speak TLS at all (a plain HTTP server), Eof when the peer ended the connection during the
// handshake, TimeOut, or another failure of the transport. With CAPS_PARTIAL_READ a read returns as soon
// as some plaintext has arrived, so a reader that knows where a message ends (a chunked body) never
// waits for bytes that will not come; without it a read returns only when complete or failed.
// Ciphertext of writes is held until Flush, the next read, Close or Detach, or until 64 KB have
// collected. A transport failure is copied into this stream. The peer's TLS close notification ends
// the stream in order (Eof); a transport that ends without one was cut (DataLost), since anybody on
// the way can end a TCP connection. Both set STATE_EOF.
//
// Threads: one thread may read while another writes; attaching and detaching are exclusive. No TLS
// close notification is sent.
#pragma once

#include "concurrency/CXMutex.h"
#include "concurrency/CXReadWriteLock.h"
#include "foundation/CXString.h"
#include "streams/CXSSLContext.h"
#include "streams/CXStream.h"

#include <atomic>
#include <memory>
#include <openssl/types.h>

class CXStreamSSL : public CXStream {
public:
    // 0: the server side of the connection; any other value: the client side.
    typedef int EndpointEnum;
    static constexpr EndpointEnum kEndpointServer = 0;
    static constexpr EndpointEnum kEndpointClient = 1;

    CXStreamSSL();
    // Detaches (sends what is pending) but leaves the transport open.
    ~CXStreamSSL() override;

    // The host name the server's certificate must carry at the next Open; empty: no check.
    void SetDomainFilter(const CXString& host);
    // The host name sent in the handshake (SNI) at the next client-side Open; when empty the domain
    // filter is sent. An address literal is never sent.
    void SetServerName(const CXString& host);

    // Runs the handshake over transport; true when the connection is open. A second Open first
    // closes the connection (and the transport) it had.
    bool Open(CXSSLContext* context, CXStream* transport, EndpointEnum endpoint);
    // Ends the TLS connection; the transport stays open.
    void Detach();
    bool IsAttached() const { return m_transport != nullptr; }
    // The stream the ciphertext travels on; null when detached.
    CXStream* GetTransport() const { return m_transport; }
    // Why the last Open refused the certificate, when a plain result code does not say it (a
    // certificate outside its dates: both dates and this computer's time), in the user's language
    // (the "$tls_certificate_..." texts); empty otherwise.
    CXString GetFailureDetail() const;
    // The words for a certificate outside its dates (not valid yet, or no longer), with its dates and
    // this computer's time as written ("2030-01-31 12:00 UTC"), in the user's language.
    static CXString DescribeDateFault(bool notYetValid, const CXString& validFrom, const CXString& validTo,
                                      const CXString& clock);
    // Why the last Open refused the server, as OpenSSL or the domain filter gave it; kNone when it
    // did not refuse (or failed otherwise: the transport, a peer that spoke no TLS).
    enum class Refusal {
        kNone,
        kUntrusted,        // no certificate of the trust store vouches for it
        kHostMismatch,     // it names another host
        kDates,            // outside its dates (GetFailureDetail names them)
        kWeakKeyOrDigest,  // a key too small or a digest too weak for today's security level
        kNotACA,           // a certificate in its chain that signed it is no certificate authority
        kWrongPurpose,     // not made for a TLS server
        kProtocolVersion,  // the server speaks no TLS version this client accepts
        kChainTooLarge,    // the server sent more certificate data than a handshake may hold
        kOther,            // another TLS refusal
    };
    Refusal GetRefusal() const { return m_refusal; }

    void Close() override;
    // Sends the pending ciphertext; the transport itself is not flushed.
    void Flush(Flags<unsigned int> flags) override;
    // Only CAPS_PARTIAL_READ can change.
    void SetCaps(const Flags<unsigned int>& value, const Flags<unsigned int>& mask) override;
    unsigned long long VirtualWrite(const void* src, unsigned long long size) override;
    unsigned long long VirtualRead(void* dst, unsigned long long size) override;
    // The plaintext there without waiting: what OpenSSL holds decrypted, and what the records it
    // holds and the transport has received already decrypt to. A record only partly received
    // counts for nothing yet; a close notification ends the stream (Eof) and is no byte.
    unsigned long long ReadWithoutWaiting(void* dst, unsigned long long size) override;
    // True when OpenSSL holds received bytes not yet read: plaintext it decrypted, or ciphertext of
    // records (whole or in part) that the transport gave. False when only the transport's next
    // bytes can bring plaintext, so that a reader may wait on the transport before it reads.
    bool HoldsReceivedBytes() const;

    // The certificate-name rule of the domain filter (see the header's paragraph); names with a NUL
    // byte or an empty name never match.
    static bool CertificateNameMatchesHost(const CXStringArgument& certificateName, const CXStringArgument& host);

    // Ciphertext moves in pieces of this size; pending ciphertext of writes is sent once it passes
    // kWriteFlushThreshold.
    static constexpr unsigned long kPieceSize = 16384;
    static constexpr unsigned long kWriteFlushThreshold = 65536;

private:
    class SSLScope;

    bool PerformSSLHandshake();
    bool CheckDomainFilter();
    // OpenSSL's verification callback: notes a certificate outside its dates in m_dateFault.
    static int NoteVerifyFailure(int preverified, X509_STORE_CTX* store);
    // The pump. Called with the SSL lock held once: sends what OpenSSL produced and, with wantRead
    // while OpenSSL asked for input, receives one piece. True when bytes were received.
    bool FlushSSL(bool wantRead);
    // After an SSL call that could not finish (error from SSL_get_error): pumps the way OpenSSL
    // asked and answers true, so the caller tries again; false for any other error.
    bool PumpForRetry(int error);
    // Moves the ciphertext the transport has received into OpenSSL without waiting for more. Called
    // with the SSL lock held once, as FlushSSL is; true when bytes came.
    bool ReceiveWithoutWaiting();
    // Copies a failure of the transport into this stream; its orderly end also sets STATE_EOF.
    void TakeTransportFailure();
    void DetachLocked();

    CXSSLContext* m_context;
    CXStream* m_transport;
    SSL* m_ssl;
    BIO* m_receiveBIO;
    BIO* m_sendBIO;
    std::atomic<bool> m_wantRead;
    CXString m_domainFilter;
    CXString m_serverName;
    CXReadWriteLock m_ioLock;
    CXRecursiveMutex m_sslLock;
    CXMutex m_sendLock;
    CXMutex m_receiveLock;
    // Guarded by the send and the receive lock respectively.
    std::unique_ptr<unsigned char[]> m_sendBuffer;
    // A certificate outside its dates: which way, its dates and this computer's time, as text.
    struct DateFault {
        enum Kind { kNone, kNotYetValid, kExpired };
        Kind kind = kNone;
        CXString validFrom;
        CXString validTo;
        CXString clock;
    };
    DateFault m_dateFault;
    Refusal m_refusal = Refusal::kNone;
    // How the last handshake failed: the transport ended or failed, the peer spoke no TLS, or TLS
    // itself refused (a certificate, a protocol error).
    enum class HandshakeFailure { kNone, kTransport, kNotTLS, kRefused };
    HandshakeFailure m_handshakeFailure = HandshakeFailure::kNone;
    std::unique_ptr<unsigned char[]> m_receiveBuffer;
};
