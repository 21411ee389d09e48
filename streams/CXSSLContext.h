// CXSSLContext: one OpenSSL context for TLS connections. Its constructor starts the OpenSSL library
// once per process (without reading any OpenSSL configuration file); the context then carries the
// protocol choice, the trust store (the certificate bundle "openssl.crt" in the application's data
// folder) and, for mutual authentication, a certificate chain and private key of our own.
//
// Guarantees: once LoadDefaultVerifyPaths or a certificate load has run, peers are verified
// (SSL_VERIFY_PEER): a server whose chain does not lead to the trust store fails the handshake. The
// host name is checked by the TLS stream (CXStreamSSL), not here. A context is made and used by one
// thread; use from another is reported.
#pragma once

#include "foundation/CXResultCode.h"
#include "streams/CXOpenSSLThreadContext.h"
#include "system/CXFilePath.h"

#include <openssl/types.h>

class CXSSLContext : public CXOpenSSLThreadContext {
public:
    // Protocol 1: TLS 1.2 only; any other value: every TLS version the library offers.
    explicit CXSSLContext(int protocol);
    ~CXSSLContext();

    // Loads the trust store from the data folder's "openssl.crt". NotFound (after a report) when it
    // cannot be loaded; peer verification is switched on either way.
    CXResultCode LoadDefaultVerifyPaths();
    // Our certificate chain from a PEM file, which also becomes a trust anchor. NotFound for a
    // missing file, BadFormat when OpenSSL refuses it. The integer is not used.
    CXResultCode LoadCertificateFile(const CXFilePath& path, int type, bool verifyPeer);
    // Our private key (fileType: SSL_FILETYPE_PEM or _ASN1). BadFormat when it does not load,
    // AccessDenied when it does not belong to the loaded certificate.
    CXResultCode LoadPrivateKeyFile(const CXFilePath& path, int fileType, bool verifyPeer);

    // Prints the oldest OpenSSL error of the calling thread ("OpenSSL error: \"%s\"") and clears the
    // thread's error queue, so that the next TLS call starts clean.
    static void LogSSLError();

    SSL_CTX* GetContext() const { return m_context; }

private:
    static void InitialiseLibrary();

    SSL_CTX* m_context;
};
