// OpenSSL on demand: the program's definitions of the OpenSSL functions the streams library calls,
// each of which loads the system's libssl and libcrypto at its first call and forwards to the real
// function from then on.
//
// Why: linked the usual way, the two libraries are mapped and relocated (some five thousand symbol
// look-ups) at every start, long before the first page is painted, although only a download or a
// call to the publisher's web service uses them. Linked into the program in their place (see
// app/CMakeLists.txt, with --as-needed), these definitions take the streams library's calls, and a
// run that never goes on line never loads OpenSSL. The declarations come from OpenSSL's own headers,
// so a definition that does not match its function does not compile; a call the streams library
// makes that is not defined here leaves the program unlinked, never wrong.
//
// Loading happens once, whichever thread calls first (a function-local static). Where the libraries
// cannot be loaded, one line says so on the standard error and every function answers its zero
// value (no library start, no context, no connection): the caller's own error path then reports a
// failed secure connection, and nothing that needs OpenSSL can have been made before.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <dlfcn.h>
#include <type_traits>

namespace {

#define ORVANE_STRINGIFY2(x) #x
#define ORVANE_STRINGIFY(x) ORVANE_STRINGIFY2(x)
// The sonames of the OpenSSL the program was built against: the ABI its headers describe.
constexpr const char* kCryptoLibrary = "libcrypto.so." ORVANE_STRINGIFY(OPENSSL_VERSION_MAJOR);
constexpr const char* kSSLLibrary = "libssl.so." ORVANE_STRINGIFY(OPENSSL_VERSION_MAJOR);

struct Libraries {
    void* crypto = nullptr;
    void* ssl = nullptr;
};

const Libraries& Load()
{
    static const Libraries s_libraries = [] {
        Libraries libraries;
        // libssl needs libcrypto; loading it first gives the clearer message when it is missing.
        libraries.crypto = dlopen(kCryptoLibrary, RTLD_NOW | RTLD_LOCAL);
        libraries.ssl = libraries.crypto ? dlopen(kSSLLibrary, RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (!libraries.ssl) {
            const char* why = dlerror();
            fprintf(stderr, "orvane-patcher: secure connections are not available: %s\n", why ? why : "not loaded");
            fflush(stderr);
        }
        return libraries;
    }();
    return s_libraries;
}

// The real function of that name, or null when OpenSSL could not be loaded.
template <typename Function>
Function Resolve(const char* name)
{
    const Libraries& libraries = Load();
    if (!libraries.ssl)
        return nullptr;
    void* address = dlsym(libraries.ssl, name);
    if (!address)
        address = dlsym(libraries.crypto, name);
    if (!address) {
        fprintf(stderr, "orvane-patcher: OpenSSL lacks %s\n", name);
        fflush(stderr);
    }
    return reinterpret_cast<Function>(address);
}

template <typename Result>
Result Missing()
{
    if constexpr (!std::is_void_v<Result>)
        return Result{};
}

} // namespace

// One forwarding definition: the result type, the name, the parameters as the header declares them
// and the arguments passed on.
#define ORVANE_OPENSSL_FORWARD(Result, name, parameters, arguments)                                     \
    Result name parameters                                                                               \
    {                                                                                                    \
        static const auto s_real = Resolve<decltype(&name)>(#name);                                     \
        if (!s_real)                                                                                     \
            return Missing<Result>();                                                                    \
        return s_real arguments;                                                                         \
    }

// libcrypto
ORVANE_OPENSSL_FORWARD(int, ASN1_TIME_to_tm, (const ASN1_TIME* s, struct tm* tm), (s, tm))
ORVANE_OPENSSL_FORWARD(const unsigned char*, ASN1_STRING_get0_data, (const ASN1_STRING* x), (x))
ORVANE_OPENSSL_FORWARD(int, ASN1_STRING_length, (const ASN1_STRING* x), (x))
ORVANE_OPENSSL_FORWARD(int, ASN1_STRING_to_UTF8, (unsigned char** out, const ASN1_STRING* in), (out, in))
ORVANE_OPENSSL_FORWARD(size_t, BIO_ctrl_pending, (BIO* b), (b))
ORVANE_OPENSSL_FORWARD(int, BIO_free, (BIO* a), (a))
ORVANE_OPENSSL_FORWARD(BIO*, BIO_new, (const BIO_METHOD* type), (type))
ORVANE_OPENSSL_FORWARD(int, BIO_read, (BIO* b, void* data, int dlen), (b, data, dlen))
ORVANE_OPENSSL_FORWARD(const BIO_METHOD*, BIO_s_mem, (void), ())
ORVANE_OPENSSL_FORWARD(int, BIO_write, (BIO* b, const void* data, int dlen), (b, data, dlen))
ORVANE_OPENSSL_FORWARD(void, CRYPTO_free, (void* ptr, const char* file, int line), (ptr, file, line))
ORVANE_OPENSSL_FORWARD(void, ERR_clear_error, (void), ())
ORVANE_OPENSSL_FORWARD(void, ERR_error_string_n, (unsigned long e, char* buf, size_t len), (e, buf, len))
ORVANE_OPENSSL_FORWARD(unsigned long, ERR_get_error, (void), ())
ORVANE_OPENSSL_FORWARD(unsigned long, ERR_peek_error, (void), ())
ORVANE_OPENSSL_FORWARD(void, GENERAL_NAMES_free, (GENERAL_NAMES* a), (a))
ORVANE_OPENSSL_FORWARD(int, OPENSSL_sk_num, (const OPENSSL_STACK* stack), (stack))
ORVANE_OPENSSL_FORWARD(void*, OPENSSL_sk_value, (const OPENSSL_STACK* stack, int index), (stack, index))
ORVANE_OPENSSL_FORWARD(unsigned long, OpenSSL_version_num, (void), ())
ORVANE_OPENSSL_FORWARD(ASN1_STRING*, X509_NAME_ENTRY_get_data, (const X509_NAME_ENTRY* ne), (ne))
ORVANE_OPENSSL_FORWARD(X509_NAME_ENTRY*, X509_NAME_get_entry, (const X509_NAME* name, int loc), (name, loc))
ORVANE_OPENSSL_FORWARD(int, X509_NAME_get_index_by_NID, (const X509_NAME* name, int nid, int lastpos),
                       (name, nid, lastpos))
ORVANE_OPENSSL_FORWARD(X509*, X509_STORE_CTX_get_current_cert, (const X509_STORE_CTX* ctx), (ctx))
ORVANE_OPENSSL_FORWARD(int, X509_STORE_CTX_get_error, (const X509_STORE_CTX* ctx), (ctx))
ORVANE_OPENSSL_FORWARD(void*, X509_STORE_CTX_get_ex_data, (const X509_STORE_CTX* ctx, int idx), (ctx, idx))
ORVANE_OPENSSL_FORWARD(void, X509_free, (X509* a), (a))
ORVANE_OPENSSL_FORWARD(const ASN1_TIME*, X509_get0_notAfter, (const X509* x), (x))
ORVANE_OPENSSL_FORWARD(const ASN1_TIME*, X509_get0_notBefore, (const X509* x), (x))
ORVANE_OPENSSL_FORWARD(void*, X509_get_ext_d2i, (const X509* x, int nid, int* crit, int* idx), (x, nid, crit, idx))
ORVANE_OPENSSL_FORWARD(X509_NAME*, X509_get_subject_name, (const X509* a), (a))

// libssl
ORVANE_OPENSSL_FORWARD(int, OPENSSL_init_ssl, (uint64_t opts, const OPENSSL_INIT_SETTINGS* settings), (opts, settings))
ORVANE_OPENSSL_FORWARD(int, SSL_CTX_check_private_key, (const SSL_CTX* ctx), (ctx))
ORVANE_OPENSSL_FORWARD(long, SSL_CTX_ctrl, (SSL_CTX* ctx, int cmd, long larg, void* parg), (ctx, cmd, larg, parg))
ORVANE_OPENSSL_FORWARD(void, SSL_CTX_free, (SSL_CTX* ctx), (ctx))
ORVANE_OPENSSL_FORWARD(int, SSL_CTX_load_verify_file, (SSL_CTX* ctx, const char* CAfile), (ctx, CAfile))
ORVANE_OPENSSL_FORWARD(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* meth), (meth))
ORVANE_OPENSSL_FORWARD(void, SSL_CTX_set_verify, (SSL_CTX* ctx, int mode, SSL_verify_cb callback), (ctx, mode, callback))
ORVANE_OPENSSL_FORWARD(void, SSL_CTX_set_verify_depth, (SSL_CTX* ctx, int depth), (ctx, depth))
ORVANE_OPENSSL_FORWARD(int, SSL_CTX_use_PrivateKey_file, (SSL_CTX* ctx, const char* file, int type), (ctx, file, type))
ORVANE_OPENSSL_FORWARD(int, SSL_CTX_use_certificate_chain_file, (SSL_CTX* ctx, const char* file), (ctx, file))
ORVANE_OPENSSL_FORWARD(long, SSL_ctrl, (SSL* ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg))
ORVANE_OPENSSL_FORWARD(int, SSL_do_handshake, (SSL* s), (s))
ORVANE_OPENSSL_FORWARD(void, SSL_free, (SSL* ssl), (ssl))
ORVANE_OPENSSL_FORWARD(X509*, SSL_get1_peer_certificate, (const SSL* s), (s))
ORVANE_OPENSSL_FORWARD(int, SSL_get_error, (const SSL* s, int ret_code), (s, ret_code))
ORVANE_OPENSSL_FORWARD(void*, SSL_get_ex_data, (const SSL* ssl, int idx), (ssl, idx))
ORVANE_OPENSSL_FORWARD(int, SSL_get_ex_data_X509_STORE_CTX_idx, (void), ())
ORVANE_OPENSSL_FORWARD(int, SSL_get_verify_mode, (const SSL* s), (s))
ORVANE_OPENSSL_FORWARD(long, SSL_get_verify_result, (const SSL* ssl), (ssl))
ORVANE_OPENSSL_FORWARD(SSL*, SSL_new, (SSL_CTX* ctx), (ctx))
ORVANE_OPENSSL_FORWARD(int, SSL_pending, (const SSL* s), (s))
ORVANE_OPENSSL_FORWARD(int, SSL_read, (SSL* ssl, void* buf, int num), (ssl, buf, num))
ORVANE_OPENSSL_FORWARD(void, SSL_set_accept_state, (SSL* s), (s))
ORVANE_OPENSSL_FORWARD(void, SSL_set_bio, (SSL* s, BIO* rbio, BIO* wbio), (s, rbio, wbio))
ORVANE_OPENSSL_FORWARD(void, SSL_set_connect_state, (SSL* s), (s))
ORVANE_OPENSSL_FORWARD(int, SSL_set_ex_data, (SSL* ssl, int idx, void* data), (ssl, idx, data))
ORVANE_OPENSSL_FORWARD(void, SSL_set_verify, (SSL* s, int mode, SSL_verify_cb callback), (s, mode, callback))
ORVANE_OPENSSL_FORWARD(int, SSL_write, (SSL* ssl, const void* buf, int num), (ssl, buf, num))
ORVANE_OPENSSL_FORWARD(const SSL_METHOD*, TLS_method, (void), ())
