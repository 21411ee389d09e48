// Test support for the network tests and benchmarks (not part of the library): throw-away
// certificates made with OpenSSL's own API, and a loopback server on 127.0.0.1 that runs a handler per
// accepted connection, plain or over TLS. The server side is written against raw sockets and
// OpenSSL directly, so that it checks the framework's client rather than mirroring it.
//
// Everything here is for tests: keys are small elliptic-curve keys made fresh per process, nothing is
// written anywhere but where a test asks, and the server listens on loopback only.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <csignal>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A key and a certificate (owned).
class CXTestIdentity {
public:
    CXTestIdentity() = default;
    CXTestIdentity(EVP_PKEY* key, X509* certificate) : m_key(key, EVP_PKEY_free), m_certificate(certificate, X509_free) {}

    EVP_PKEY* GetKey() const { return m_key.get(); }
    X509* GetCertificate() const { return m_certificate.get(); }
    bool IsValid() const { return m_key && m_certificate; }

    std::string GetCertificatePEM() const
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, m_certificate.get());
        char* data = nullptr;
        long length = BIO_get_mem_data(bio, &data);
        std::string pem(data, static_cast<size_t>(length));
        BIO_free(bio);
        return pem;
    }
    std::string GetKeyPEM() const
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(bio, m_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        long length = BIO_get_mem_data(bio, &data);
        std::string pem(data, static_cast<size_t>(length));
        BIO_free(bio);
        return pem;
    }

    // A certificate for commonName with the given subject alternative names ("DNS:a.test",
    // "IP:127.0.0.1"), signed by issuer, or self-signed when issuer is null. isCA makes it a CA. It is
    // valid from notBefore to notAfter seconds from now.
    static CXTestIdentity Make(const char* commonName, const std::vector<std::string>& alternativeNames,
                               const CXTestIdentity* issuer, bool isCA, long notBefore = -3600, long notAfter = 86400)
    {
        return MakeWith(commonName, alternativeNames, issuer, isCA, Options(), notBefore, notAfter);
    }
    // What a certificate may have beyond the usual: an RSA key of rsaBits (0: P-256), a signature
    // digest other than SHA-256, an extended key usage ("clientAuth"), a comment extension of
    // commentBytes bytes (a certificate as large as one likes).
    struct Options {
        int rsaBits = 0;
        const EVP_MD* digest = nullptr;
        const char* extendedKeyUsage = nullptr;
        size_t commentBytes = 0;
    };
    static CXTestIdentity MakeWith(const char* commonName, const std::vector<std::string>& alternativeNames,
                                   const CXTestIdentity* issuer, bool isCA, const Options& options,
                                   long notBefore = -3600, long notAfter = 86400)
    {
        EVP_PKEY* key = options.rsaBits > 0 ? EVP_RSA_gen(static_cast<unsigned int>(options.rsaBits)) : EVP_EC_gen("P-256");
        X509* certificate = X509_new();
        X509_set_version(certificate, 2);
        static std::atomic<long> s_serial{1000};
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), s_serial++);
        X509_gmtime_adj(X509_getm_notBefore(certificate), notBefore);
        X509_gmtime_adj(X509_getm_notAfter(certificate), notAfter);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        if (commonName)
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName), -1,
                                       -1, 0);
        X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer->GetCertificate()) : name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, issuer ? issuer->GetCertificate() : certificate, certificate, nullptr, nullptr, 0);
        auto addExtension = [&](int nid, const std::string& value) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
            if (extension) {
                X509_add_ext(certificate, extension, -1);
                X509_EXTENSION_free(extension);
            }
        };
        addExtension(NID_basic_constraints, isCA ? "critical,CA:TRUE" : "CA:FALSE");
        if (isCA)
            addExtension(NID_key_usage, "critical,keyCertSign,cRLSign");
        if (!alternativeNames.empty()) {
            std::string joined;
            for (const std::string& entry : alternativeNames)
                joined += (joined.empty() ? "" : ",") + entry;
            addExtension(NID_subject_alt_name, joined);
        }
        if (options.extendedKeyUsage)
            addExtension(NID_ext_key_usage, options.extendedKeyUsage);
        if (options.commentBytes > 0)
            addExtension(NID_netscape_comment, std::string(options.commentBytes, 'x'));
        X509_sign(certificate, issuer ? issuer->GetKey() : key, options.digest ? options.digest : EVP_sha256());
        return CXTestIdentity(key, certificate);
    }

private:
    std::shared_ptr<EVP_PKEY> m_key;
    std::shared_ptr<X509> m_certificate;
};

// Writes text to a file (replacing it); true on success.
inline bool CXTestWriteFile(const std::string& path, const std::string& text)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
    return fclose(file) == 0 && ok;
}

// A loopback port on which nothing listens: bound once, then released (for a refused connection, or
// for a child process that takes the port itself).
inline unsigned short CXTestUnusedLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// One accepted connection, plain or TLS, as the server's handler sees it.
class CXTestConnection {
public:
    CXTestConnection(int fd, SSL* ssl) : m_fd(fd), m_ssl(ssl) {}

    int GetDescriptor() const { return m_fd; }
    SSL* GetSSL() const { return m_ssl; }

    // Up to size bytes; 0 at the end or on failure.
    size_t ReadSome(void* buffer, size_t size)
    {
        if (m_ssl) {
            int n = SSL_read(m_ssl, buffer, static_cast<int>(size));
            return n > 0 ? static_cast<size_t>(n) : 0;
        }
        for (;;) {
            ssize_t n = recv(m_fd, buffer, size, 0);
            if (n < 0 && errno == EINTR)
                continue;
            return n > 0 ? static_cast<size_t>(n) : 0;
        }
    }
    bool WriteAll(const void* data, size_t size)
    {
        const char* bytes = static_cast<const char*>(data);
        while (size > 0) {
            size_t n;
            if (m_ssl) {
                int written = SSL_write(m_ssl, bytes, static_cast<int>(size));
                if (written <= 0)
                    return false;
                n = static_cast<size_t>(written);
            } else {
                ssize_t written = send(m_fd, bytes, size, MSG_NOSIGNAL);
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0)
                    return false;
                n = static_cast<size_t>(written);
            }
            bytes += n;
            size -= n;
        }
        return true;
    }
    bool Write(const std::string& text) { return WriteAll(text.data(), text.size()); }

    // The request head up to and including the empty line; what arrived past it is kept for
    // ReadBody. Empty when the connection ended first.
    std::string ReadRequestHead()
    {
        char buffer[4096];
        for (;;) {
            size_t end = m_pending.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::string head = m_pending.substr(0, end + 4);
                m_pending.erase(0, end + 4);
                return head;
            }
            size_t n = ReadSome(buffer, sizeof(buffer));
            if (n == 0)
                return std::string();
            m_pending.append(buffer, n);
        }
    }
    // Exactly size bytes of body (fewer when the connection ends).
    std::string ReadBody(size_t size)
    {
        char buffer[4096];
        while (m_pending.size() < size) {
            size_t n = ReadSome(buffer, sizeof(buffer));
            if (n == 0)
                break;
            m_pending.append(buffer, n);
        }
        std::string body = m_pending.substr(0, size);
        m_pending.erase(0, body.size());
        return body;
    }
    // True when the peer has sent something (or closed) within timeoutMs.
    bool WaitReadable(int timeoutMs)
    {
        if (!m_pending.empty() || (m_ssl && SSL_pending(m_ssl) > 0))
            return true;
        pollfd p{m_fd, POLLIN, 0};
        return poll(&p, 1, timeoutMs) > 0;
    }
    // Sends a TLS close notification (TLS only).
    void SendCloseNotify()
    {
        if (m_ssl)
            SSL_shutdown(m_ssl);
    }
    // Ends the connection with a reset instead of an orderly close.
    void Reset()
    {
        linger option{1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
    }

private:
    int m_fd;
    SSL* m_ssl;
    std::string m_pending;
};

// A server on 127.0.0.1 (port chosen by the system) that accepts connections one after another on
// its own thread and runs the handler for each; with an identity it speaks TLS. The connection is
// closed when the handler returns.
class CXTestLoopbackServer {
public:
    typedef std::function<void(CXTestConnection&)> Handler;

    explicit CXTestLoopbackServer(Handler handler, const CXTestIdentity* identity = nullptr) : m_handler(std::move(handler))
    {
        // OpenSSL's socket layer on this side writes without MSG_NOSIGNAL: a client that hangs up
        // early must not end the test process.
        signal(SIGPIPE, SIG_IGN);
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(m_listen, 16);
        socklen_t length = sizeof(address);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        if (identity) {
            m_context = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate(m_context, identity->GetCertificate());
            SSL_CTX_use_PrivateKey(m_context, identity->GetKey());
            SSL_CTX_set_tlsext_servername_callback(m_context, &CXTestLoopbackServer::OnServerName);
            SSL_CTX_set_tlsext_servername_arg(m_context, this);
        }
        m_thread = std::thread([this] { Run(); });
    }
    ~CXTestLoopbackServer()
    {
        m_stopping.store(true);
        shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        close(m_listen);
        if (m_context)
            SSL_CTX_free(m_context);
    }
    CXTestLoopbackServer(const CXTestLoopbackServer&) = delete;
    CXTestLoopbackServer& operator=(const CXTestLoopbackServer&) = delete;

    unsigned short GetPort() const { return m_port; }
    // The TLS server's context (null without an identity), to set before the first connection.
    SSL_CTX* GetTLSContext() const { return m_context; }
    int GetConnectionCount() const { return m_connections.load(); }
    int GetHandshakeFailures() const { return m_handshakeFailures.load(); }
    // The host names the clients sent in their handshakes (SNI), "" for none.
    std::vector<std::string> GetServerNames() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_serverNames;
    }

private:
    static int OnServerName(SSL* ssl, int*, void* argument)
    {
        auto* self = static_cast<CXTestLoopbackServer*>(argument);
        const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        std::lock_guard<std::mutex> guard(self->m_mutex);
        self->m_serverNames.push_back(name ? name : "");
        return SSL_TLSEXT_ERR_OK;
    }

    void Run()
    {
        while (!m_stopping.load()) {
            int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            m_connections++;
            int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            SSL* ssl = nullptr;
            if (m_context) {
                ssl = SSL_new(m_context);
                SSL_set_fd(ssl, fd);
                if (SSL_accept(ssl) != 1) {
                    m_handshakeFailures++;
                    ERR_clear_error();
                    SSL_free(ssl);
                    close(fd);
                    continue;
                }
            }
            CXTestConnection connection(fd, ssl);
            m_handler(connection);
            if (ssl)
                SSL_free(ssl);
            close(fd);
        }
    }

    Handler m_handler;
    int m_listen = -1;
    unsigned short m_port = 0;
    SSL_CTX* m_context = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_handshakeFailures{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_serverNames;
};
