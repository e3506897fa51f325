// Forwarders for the OpenSSL and libidn2 functions the data layer calls: the
// module does not link the libraries, so their symbols resolve here, and each
// forwarder calls the library's own function, found by dlsym once the library
// is loaded (tls_library_ready, idn_library_ready). The definitions repeat the
// libraries' own declarations, which the compiler holds them to.
#include "tavelo/data/tls_library.hpp"

#include "tavelo/error.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <initializer_list>
#include <utility>

#if TAVELO_HAVE_TLS
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#endif
#if TAVELO_HAVE_IDN2
#include <idn2.h>
#endif

namespace tavelo::data {

namespace {

// The values index the handles array in load(), so a further library also needs a larger array
// there.
enum Lib { LIB_CRYPTO, LIB_SSL, LIB_IDN2 };

// Every forwarded function: its library and name; its address once found.
struct Sym {
    Lib lib;
    // Spelled by the preprocessor from the same token that names the forwarder, so the two cannot
    // drift apart. Null only in the closing entry of g_syms.
    const char* name;
    // Stays null until load() finds the function; address() panics on a null one.
    void* addr;
};

// Expanded twice, once into SymIndex and once into g_syms. A function added here also needs a
// TAVELO_FORWARD line below, and a forwarder without an entry here does not compile, because its
// SYM_ name is missing. SSL_ctrl and SSL_CTX_ctrl are listed because several OpenSSL calls, such
// as SSL_set_tlsext_host_name, are macros over them.
#define TAVELO_TLS_SYMBOLS(X)                                                   \
    X(LIB_CRYPTO, ERR_clear_error)                                                  \
    X(LIB_CRYPTO, ERR_error_string_n)                                               \
    X(LIB_CRYPTO, ERR_get_error)                                                    \
    X(LIB_CRYPTO, ERR_peek_error)                                                   \
    X(LIB_CRYPTO, RAND_bytes)                                                       \
    X(LIB_CRYPTO, SHA1)                                                             \
    X(LIB_CRYPTO, X509_VERIFY_PARAM_set1_ip_asc)                                    \
    X(LIB_CRYPTO, X509_VERIFY_PARAM_set_hostflags)                                  \
    X(LIB_CRYPTO, X509_verify_cert_error_string)                                    \
    X(LIB_SSL, SSL_CTX_ctrl)                                                    \
    X(LIB_SSL, SSL_CTX_free)                                                    \
    X(LIB_SSL, SSL_CTX_new)                                                     \
    X(LIB_SSL, SSL_CTX_set_default_verify_paths)                                \
    X(LIB_SSL, SSL_CTX_set_verify)                                              \
    X(LIB_SSL, SSL_connect)                                                     \
    X(LIB_SSL, SSL_ctrl)                                                        \
    X(LIB_SSL, SSL_free)                                                        \
    X(LIB_SSL, SSL_get0_param)                                                  \
    X(LIB_SSL, SSL_get_error)                                                   \
    X(LIB_SSL, SSL_get_verify_result)                                           \
    X(LIB_SSL, SSL_new)                                                         \
    X(LIB_SSL, SSL_pending)                                                     \
    X(LIB_SSL, SSL_read)                                                        \
    X(LIB_SSL, SSL_set1_host)                                                   \
    X(LIB_SSL, SSL_set_fd)                                                      \
    X(LIB_SSL, SSL_write)                                                       \
    X(LIB_SSL, TLS_client_method)

#define TAVELO_IDN2_SYMBOLS(X) \
    X(LIB_IDN2, idn2_free)         \
    X(LIB_IDN2, idn2_lookup_u8)

#define TAVELO_SYM_INDEX(lib, name) SYM_##name,
// With both libraries built in, the 27 TLS functions take 0 to 26, idn2_free is 27, idn2_lookup_u8
// is 28 and SYM_COUNT is 29. With neither, SYM_COUNT is 0.
enum SymIndex {
#if TAVELO_HAVE_TLS
    TAVELO_TLS_SYMBOLS(TAVELO_SYM_INDEX)
#endif
#if TAVELO_HAVE_IDN2
    TAVELO_IDN2_SYMBOLS(TAVELO_SYM_INDEX)
#endif
    SYM_COUNT
};

// In SymIndex order (the last entry only keeps the array from being empty).
#define TAVELO_SYM_ENTRY(lib, name) {lib, #name, nullptr},
// The #if blocks must stand in the same order as in SymIndex, or address() would return another
// function's address. The closing entry has no name, which makes load() skip it.
Sym g_syms[SYM_COUNT + 1] = {
#if TAVELO_HAVE_TLS
    TAVELO_TLS_SYMBOLS(TAVELO_SYM_ENTRY)
#endif
#if TAVELO_HAVE_IDN2
    TAVELO_IDN2_SYMBOLS(TAVELO_SYM_ENTRY)
#endif
    {LIB_CRYPTO, nullptr, nullptr},
};

// The libraries' file names (their sonames, found by the build).
#ifndef TAVELO_LIBCRYPTO_NAME
#define TAVELO_LIBCRYPTO_NAME "libcrypto.so.3"
#endif
#ifndef TAVELO_LIBSSL_NAME
// The number in a soname stands for the binary interface, so it has to match the headers the
// forwarders were compiled against.
#define TAVELO_LIBSSL_NAME "libssl.so.3"
#endif
#ifndef TAVELO_LIBIDN2_NAME
#define TAVELO_LIBIDN2_NAME "libidn2.so.0"
#endif

// The outcome of one load() call; `why` is filled only when `ok` is false.
struct Loaded {
    bool ok = false;
    std::string why;
};

// Opens the libraries in `libs` and finds the functions of those libraries.
Loaded load(std::initializer_list<std::pair<Lib, const char*>> libs) {
    // The first failure ends the work. Addresses found before it stay in g_syms, so `ok`, not a
    // non-null address, tells whether a library can be used. The handles are not closed, since
    // dlclose could unmap the code that g_syms points to.
    Loaded r;
    // Indexed by Lib. A null handle means the library was not asked for in this call, so loading
    // libidn2 leaves the TLS entries alone.
    void* handles[3] = {};
    for (const auto& [lib, file] : libs) {
        // RTLD_NOW makes unresolved function references fail here instead of at some later call.
        // RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded
        // after it.
        handles[lib] = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
        if (!handles[lib]) {
            // Called once and kept, because reading dlerror also clears it; it may return null,
            // and then the file name serves as the reason.
            const char* e = ::dlerror();
            r.why = e ? e : file;
            return r;
        }
    }
    for (Sym& s : g_syms) {
        if (!s.name || !handles[s.lib]) continue;
        // The lookup goes through the handle because a search of the global scope could find the
        // forwarder of the same name, which would then call itself without end.
        s.addr = ::dlsym(handles[s.lib], s.name);
        if (!s.addr) {
            r.why = std::string(s.name) + " not found in the library";
            return r;
        }
    }
    r.ok = true;
    return r;
}

#if TAVELO_HAVE_TLS
// The static is initialised once, on the first call, and other threads wait for it. A failure is
// kept as well: later calls return the same reason without trying again.
const Loaded& tls_loaded() {
    // The test-only switch TAVELO_TEST_LIBSSL names another libssl file (a
    // missing one shows the error of a machine without the library).
    static const Loaded once = [] {
        const char* ssl = std::getenv("TAVELO_TEST_LIBSSL");
        // An empty variable counts as unset. The variable is read on the first call only, so
        // changing it afterwards has no effect.
        return load({{LIB_CRYPTO, TAVELO_LIBCRYPTO_NAME},
                     {LIB_SSL, ssl && *ssl ? ssl : TAVELO_LIBSSL_NAME}});
    }();
    return once;
}
#endif

#if TAVELO_HAVE_IDN2
const Loaded& idn_loaded() {
    // Kept apart from the TLS result, so a machine without libidn2 can still use TLS.
    static const Loaded once = load({{LIB_IDN2, TAVELO_LIBIDN2_NAME}});
    return once;
}
#endif

// The address of a forwarded function: a forwarder runs only after its
// library was loaded (the network code asks for it first).
void* address(SymIndex i) {
    void* a = g_syms[i].addr;
    // Stops with the function's name, for example SSL_new, instead of jumping to a null address.
    if (!a) panic(std::string("a TLS library function used before its library was loaded: ") +
                  g_syms[i].name);
    return a;
}

}  // namespace

// The first call does the loading. `why` is written only on failure, so a caller must go by the
// return value and not by the text.
bool tls_library_ready(std::string& why) {
#if TAVELO_HAVE_TLS
    const Loaded& l = tls_loaded();
    if (!l.ok) why = "TLS library unavailable: " + l.why;
    return l.ok;
#else
    why = "TLS library unavailable: built without it";
    return false;
#endif
}

// Gives no reason on failure, unlike tls_library_ready. It exists in builds without libidn2 too,
// so callers need no #if of their own.
bool idn_library_ready() {
#if TAVELO_HAVE_IDN2
    return idn_loaded().ok;
#else
    return false;
#endif
}

}  // namespace tavelo::data

// ------------------------------------------------------------ the forwarders

#define TAVELO_FORWARD(RET, NAME, PARAMS, ARGS)                                        \
    extern "C" RET NAME PARAMS {                                                       \
        using Fn = RET(*) PARAMS;                                                      \
        return reinterpret_cast<Fn>(::tavelo::data::address(::tavelo::data::SYM_##NAME)) \
            ARGS;                                                                      \
    }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#if TAVELO_HAVE_TLS
// Each line defines one function with C linkage. SSL_pending, for instance, fetches the address
// under SYM_SSL_pending, casts it to int (*)(const SSL*) and calls it with (s). The argument list
// must repeat the parameters in the same order; swapping two of the same type would still compile.
TAVELO_FORWARD(void, ERR_clear_error, (void), ())
TAVELO_FORWARD(void, ERR_error_string_n, (unsigned long e, char* buf, size_t len), (e, buf, len))
TAVELO_FORWARD(unsigned long, ERR_get_error, (void), ())
TAVELO_FORWARD(unsigned long, ERR_peek_error, (void), ())
TAVELO_FORWARD(int, RAND_bytes, (unsigned char* buf, int num), (buf, num))
TAVELO_FORWARD(unsigned char*, SHA1, (const unsigned char* d, size_t n, unsigned char* md),
               (d, n, md))
TAVELO_FORWARD(int, X509_VERIFY_PARAM_set1_ip_asc, (X509_VERIFY_PARAM* param, const char* ipasc),
               (param, ipasc))
TAVELO_FORWARD(void, X509_VERIFY_PARAM_set_hostflags, (X509_VERIFY_PARAM* param, unsigned int flags),
               (param, flags))
TAVELO_FORWARD(const char*, X509_verify_cert_error_string, (long n), (n))
TAVELO_FORWARD(long, SSL_CTX_ctrl, (SSL_CTX* ctx, int cmd, long larg, void* parg),
               (ctx, cmd, larg, parg))
TAVELO_FORWARD(void, SSL_CTX_free, (SSL_CTX* ctx), (ctx))
TAVELO_FORWARD(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* meth), (meth))
TAVELO_FORWARD(int, SSL_CTX_set_default_verify_paths, (SSL_CTX* ctx), (ctx))
TAVELO_FORWARD(void, SSL_CTX_set_verify, (SSL_CTX* ctx, int mode, SSL_verify_cb callback),
               (ctx, mode, callback))
TAVELO_FORWARD(int, SSL_connect, (SSL* ssl), (ssl))
TAVELO_FORWARD(long, SSL_ctrl, (SSL* ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg))
TAVELO_FORWARD(void, SSL_free, (SSL* ssl), (ssl))
TAVELO_FORWARD(X509_VERIFY_PARAM*, SSL_get0_param, (SSL* ssl), (ssl))
TAVELO_FORWARD(int, SSL_get_error, (const SSL* s, int ret_code), (s, ret_code))
TAVELO_FORWARD(long, SSL_get_verify_result, (const SSL* ssl), (ssl))
TAVELO_FORWARD(SSL*, SSL_new, (SSL_CTX* ctx), (ctx))
TAVELO_FORWARD(int, SSL_pending, (const SSL* s), (s))
TAVELO_FORWARD(int, SSL_read, (SSL* ssl, void* buf, int num), (ssl, buf, num))
TAVELO_FORWARD(int, SSL_set1_host, (SSL* s, const char* hostname), (s, hostname))
TAVELO_FORWARD(int, SSL_set_fd, (SSL* s, int fd), (s, fd))
TAVELO_FORWARD(int, SSL_write, (SSL* ssl, const void* buf, int num), (ssl, buf, num))
TAVELO_FORWARD(const SSL_METHOD*, TLS_client_method, (void), ())
#endif

#if TAVELO_HAVE_IDN2
TAVELO_FORWARD(void, idn2_free, (void* ptr), (ptr))
TAVELO_FORWARD(int, idn2_lookup_u8, (const uint8_t* src, uint8_t** lookupname, int flags),
               (src, lookupname, flags))
#endif

#pragma GCC diagnostic pop
