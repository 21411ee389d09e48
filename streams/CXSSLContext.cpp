#include "streams/CXSSLContext.h"

#include "concurrency/CXMutex.h"
#include "foundation/CXDebug.h"
#include "system/CXDataFilePath.h"
#include "system/CXFileSystem.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

// Made by the file's static initialiser; serialises the one-time library start.
CXMutex s_sslContextLock;
bool s_bIsOpenSSLLibraryInitialised = false;

} // namespace

void CXSSLContext::InitialiseLibrary()
{
    CXScopeLock<CXMutex> guard(s_sslContextLock);
    if (s_bIsOpenSSLLibraryInitialised)
        return;
    // The system's OpenSSL configuration file could change protocols, ciphers or providers under
    // us: it is never read.
    // Nor does the library free itself at the process's exit (its own exit handler, which the first
    // start registers unless told not to): threads may still be at work with it then, or in their
    // own end, whose per-thread clean-up walks the library's lists, beside the exit's static
    // destruction. Freed under them, they crash or corrupt the heap; the system takes the memory
    // back anyway.
    constexpr uint64_t kStart = OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT;
    OPENSSL_init_ssl(kStart, nullptr);
    OPENSSL_init_ssl(kStart | OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    unsigned long version = OpenSSL_version_num();
    if (version >= 0x10001000ul && version <= 0x1000106Ful) {
        // 1.0.1 to 1.0.1f read past their heartbeat buffers and hand out server memory.
        CXDebugBreak("CXSSLContext> local system has OpenSSL heartbleed exploit");
        abort();
    }
    s_bIsOpenSSLLibraryInitialised = true;
}

CXSSLContext::CXSSLContext(int protocol) : m_context(nullptr)
{
    InitialiseLibrary();
    m_context = SSL_CTX_new(TLS_method());
    if (!m_context) {
        LogSSLError();
        return;
    }
    if (protocol == 1) {
        // The current form of a TLS 1.2-only method.
        (void)SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION); // cannot fail for a known version
        (void)SSL_CTX_set_max_proto_version(m_context, TLS1_2_VERSION);
    }
}

CXSSLContext::~CXSSLContext()
{
    if (m_context)
        SSL_CTX_free(m_context);
}

CXResultCode CXSSLContext::LoadDefaultVerifyPaths()
{
    if (!m_context)
        return CXResultCode::InternalFailure;
    CXResultCode result = CXResultCode::OK;
    CXFilePath path = GetDataFilePath("openssl.crt");
    // Opened without waiting and taken only as a regular file (a FIFO in its place would hold the
    // program for ever); OpenSSL then reads that same file through the descriptor's name.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    const bool regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char opened[64];
    snprintf(opened, sizeof(opened), "/proc/self/fd/%d", fd);
    if (!regular || SSL_CTX_load_verify_file(m_context, opened) != 1) {
        CXDebugPrint("CXSSLContext::LoadDefaultVerifyPaths> failed to load certificate at '%s'%s", path.c_str(),
                     fd >= 0 && !regular ? " (not a regular file)" : "");
        LogSSLError();
        result = CXResultCode::NotFound;
    }
    if (fd >= 0)
        close(fd);
    SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
    return result;
}

CXResultCode CXSSLContext::LoadCertificateFile(const CXFilePath& path, int, bool verifyPeer)
{
    DebugAssertCorrectThread();
    if (!m_context)
        return CXResultCode::InternalFailure;
    if (!CXFileSystem::Exists(path)) {
        CXDebugPrint("CXSSLContext::LoadCertificateFile> file not found: '%s'", path.c_str());
        return CXResultCode::NotFound;
    }
    int result = SSL_CTX_use_certificate_chain_file(m_context, path.c_str());
    if (result != 1) {
        CXDebugPrint("CXSSLContext::LoadCertificateFile> failed to load certificate at '%s' (result %d)", path.c_str(),
                     result);
        LogSSLError();
        return CXResultCode::BadFormat;
    }
    result = SSL_CTX_load_verify_file(m_context, path.c_str());
    if (result != 1) {
        CXDebugPrint("CXSSLContext::LoadCertificateFile> failed to load certificate(2) at '%s' (result %d)",
                     path.c_str(), result);
        LogSSLError();
        return CXResultCode::BadFormat;
    }
    if (verifyPeer) {
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_verify_depth(m_context, 0);
    }
    return CXResultCode::OK;
}

CXResultCode CXSSLContext::LoadPrivateKeyFile(const CXFilePath& path, int fileType, bool verifyPeer)
{
    DebugAssertCorrectThread();
    if (!m_context)
        return CXResultCode::InternalFailure;
    if (SSL_CTX_use_PrivateKey_file(m_context, path.c_str(), fileType) != 1) {
        CXDebugPrint("CXSSLContext::LoadPrivateKeyFile> failed to load private key at '%s'", path.c_str());
        LogSSLError();
        return CXResultCode::BadFormat;
    }
    if (SSL_CTX_check_private_key(m_context) != 1) {
        LogSSLError();
        return CXResultCode::AccessDenied;
    }
    if (verifyPeer) {
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_verify_depth(m_context, 0);
    }
    return CXResultCode::OK;
}

void CXSSLContext::LogSSLError()
{
    char text[256];
    unsigned long error = ERR_get_error();
    ERR_error_string_n(error, text, sizeof(text));
    text[sizeof(text) - 1] = 0;
    CXDebugPrint("OpenSSL error: \"%s\"", text);
    ERR_clear_error();
}
