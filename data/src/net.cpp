#if TAVELO_HAVE_TLS

#include "tavelo/data/net.hpp"
#include "tavelo/data/tls_library.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavelo::data::net {

namespace {

constexpr std::chrono::seconds FAR_AHEAD{946'080'000};  // 30 years of 365 days

TimeLimits read_limits() {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    TimeLimits l{seconds(30), seconds(30), seconds(120)};
    if (const char* v = std::getenv("TAVELO_TEST_NET_LIMIT_MS")) {
        char* end = nullptr;
        const long ms = std::strtol(v, &end, 10);
        if (end != v && *end == '\0' && ms > 0 && ms <= 30'000) {
            l.connect = milliseconds(ms);
            l.read = milliseconds(ms);
            l.exchange = milliseconds(4 * ms);
        }
    }
    return l;
}

// The OpenSSL error queue as text (emptied), or `fallback` when it is empty.
std::string ssl_errors(const char* fallback) {
    std::string out;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty()) out += "; ";
        out += buf;
    }
    return out.empty() ? std::string(fallback) : out;
}

Error os_error(int code) { return Error{Error::Kind::Os, code, {}}; }
Error timed_out() { return Error{Error::Kind::TimedOut, 0, {}}; }
Error interrupted_error() { return Error{Error::Kind::Interrupted, 0, {}}; }

// The end of the next wait slice: `deadline`, or WAIT_SLICE from `now` when
// that comes first.
Clock::time_point slice_end(Clock::time_point now, Clock::time_point deadline) {
    return deadline - now > WAIT_SLICE ? now + WAIT_SLICE : deadline;
}

// Milliseconds from `now` to the end of the next wait slice for poll(),
// rounded up, 0 when the deadline is past.
int poll_ms(Clock::time_point now, Clock::time_point deadline) {
    if (deadline <= now) return 0;
    const auto left = slice_end(now, deadline) - now;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    if (std::chrono::milliseconds(ms) < left) ++ms;
    return static_cast<int>(ms);
}

// Set when a wait (or a system call) of this thread was cut short by a
// signal: the next interrupted() asks the check at once, so that a Ctrl-C
// that woke a wait ends it without waiting for the check's next turn.
thread_local bool t_signal_woke = false;

void woken_by_signal() { t_signal_woke = true; }

// Waits for `events` on `fd` until `deadline` (with a deadline already past,
// looks once without waiting); false at the deadline (a TimedOut error), at
// an interrupt (an Interrupted error) or on a poll failure (an Os error).
bool wait_for(int fd, short events, Clock::time_point deadline, Error& err) {
    for (;;) {
        if (interrupted()) {
            err = interrupted_error();
            return false;
        }
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, poll_ms(Clock::now(), deadline));
        if (r < 0 && errno == EINTR) {
            woken_by_signal();
            continue;
        }
        if (r < 0) {
            err = os_error(errno);
            return false;
        }
        if (r > 0) return true;
        if (Clock::now() >= deadline) {
            err = timed_out();
            return false;
        }
    }
}

// Runs `call`, an OpenSSL call that may write to the socket (the handshake,
// a read, which can answer a key update or send an alert, and a write),
// without SIGPIPE. OpenSSL's socket BIO writes with write(2), which raises
// SIGPIPE on a connection the peer has reset: that kills a process whose
// SIGPIPE has its default action, where the plain path sends with
// MSG_NOSIGNAL and only fails. So SIGPIPE is blocked on this thread for the
// call, and when the call's own write failed with EPIPE, the one SIGPIPE that
// write raised (sent to the writing thread, and taken by sigtimedwait ahead of
// one sent to the process) is taken off before the old mask comes back. Any
// other SIGPIPE (another process's kill, say) stays pending for the program.
// This rather than a BIO of our own that sends with MSG_NOSIGNAL: OpenSSL's
// own socket BIO stays in use, so every outcome (errno, the end of the
// stream, the retry flags) stays exactly what it was, with nothing of the
// BIO's workings written again here, for two cheap system calls per call.
// errno is left as the call left it.
template <class F>
auto without_sigpipe(F&& call) -> std::invoke_result_t<F&> {
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    const bool caller_blocks = sigismember(&old, SIGPIPE) == 1;
    // Where the caller itself blocks SIGPIPE, one may already be pending for
    // this thread: a failed write then adds nothing to it, and it is left
    // as it is. Where it does not, none can be (it would have been handled).
    bool was_pending = false;
    if (caller_blocks) {
        sigset_t pending;
        was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    const int before = errno;
    errno = 0;
    auto r = call();
    const int saved = errno != 0 ? errno : before;  // a system call never sets 0
    if (errno == EPIPE && !was_pending) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    if (!caller_blocks) pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return r;
}

// The clock check of a loop that waits again and again while the peer keeps
// the socket ready: past the deadline, one more look is allowed (so a call
// with a deadline already past still takes what is ready), then the loop
// ends with a TimedOut error.
struct LoopClock {
    Clock::time_point deadline;
    bool looked = false;
    bool over(Error& err) {
        if (Clock::now() < deadline) return false;
        if (!looked) {
            looked = true;
            return false;
        }
        err = timed_out();
        return true;
    }
};

thread_local InterruptScope* t_interrupt_scope = nullptr;

// ------------------------------------------------------------ resolution

// One socket address the resolver answered.
struct Addr {
    int family = 0, socktype = 0, protocol = 0;
    sockaddr_storage addr{};
    socklen_t len = 0;
};

std::vector<Addr> copy_addrs(const addrinfo* ai) {
    std::vector<Addr> out;
    for (; ai; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Addr a;
        a.family = ai->ai_family;
        a.socktype = ai->ai_socktype;
        a.protocol = ai->ai_protocol;
        std::memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
        a.len = ai->ai_addrlen;
        out.push_back(a);
    }
    return out;
}

// One name lookup on a helper thread, shared by everyone who waits for it.
// A caller that gives up at its deadline leaves it running in the table of
// lookups under way, where the next caller for the same host and port picks
// it up (or its answer, when it came within the connection time-out): a
// resolver slower than the callers' limits still gets an answer through,
// and a stalled one costs one thread per host, not one per call.
struct Lookup {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    Clock::time_point finished{};
    int rc = 0;
    int sys_errno = 0;
    std::vector<Addr> addrs;
};

std::mutex g_lookups_mutex;
std::map<std::string, std::shared_ptr<Lookup>> g_lookups;

std::shared_ptr<Lookup> start_lookup(const std::string& host, const std::string& port) {
    auto job = std::make_shared<Lookup>();
    std::thread([job, host, port] {
        addrinfo h{};
        h.ai_family = AF_UNSPEC;
        h.ai_socktype = SOCK_STREAM;
        addrinfo* r = nullptr;
        const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &h, &r);
        const int e = errno;
        std::vector<Addr> addrs;
        if (rc == 0) {
            addrs = copy_addrs(r);
            ::freeaddrinfo(r);
        }
        std::lock_guard<std::mutex> lk(job->m);
        job->rc = rc;
        job->sys_errno = e;
        job->addrs = std::move(addrs);
        job->finished = Clock::now();
        job->done = true;
        job->cv.notify_all();
    }).detach();
    return job;
}

// The addresses of an IP literal, or nothing for a name.
std::optional<std::vector<Addr>> numeric_addrs(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return std::nullopt;
    auto out = copy_addrs(res);
    ::freeaddrinfo(res);
    return out;
}

// The lookup of host:port under way (or answered within the connection
// time-out), or a new one; nothing with `err` set when no thread starts.
std::shared_ptr<Lookup> acquire_lookup(const std::string& key, const std::string& host,
                                       const std::string& port, Error& err) {
    try {
        std::lock_guard<std::mutex> lk(g_lookups_mutex);
        auto it = g_lookups.find(key);
        if (it != g_lookups.end()) {
            std::lock_guard<std::mutex> jl(it->second->m);
            const bool stale = it->second->done &&
                               Clock::now() - it->second->finished > limits().connect;
            if (!stale) return it->second;
        }
        auto job = start_lookup(host, port);
        g_lookups[key] = job;
        return job;
    } catch (const std::system_error& e) {
        err = os_error(e.code().value() ? e.code().value() : EAGAIN);
        return nullptr;
    }
}

// Waits for `job` until `deadline`, in slices; false at the deadline or an
// interrupt, with `err` set.
bool await_lookup(Lookup& job, Clock::time_point deadline, Error& err) {
    for (;;) {
        if (interrupted()) {
            err = interrupted_error();
            return false;
        }
        const auto now = Clock::now();
        {
            std::unique_lock<std::mutex> lk(job.m);
            if (job.done) return true;
            if (now >= deadline) {
                err = timed_out();
                return false;
            }
            job.cv.wait_until(lk, slice_end(now, deadline), [&] { return job.done; });
            if (job.done) return true;
        }
    }
}

// The answer of a finished lookup, taken out of the table of lookups under
// way; nothing with `err` set when it failed.
std::optional<std::vector<Addr>> lookup_answer(const std::string& key,
                                               const std::shared_ptr<Lookup>& job, Error& err) {
    {
        std::lock_guard<std::mutex> gl(g_lookups_mutex);
        auto it = g_lookups.find(key);
        if (it != g_lookups.end() && it->second == job) g_lookups.erase(it);
    }
    if (job->rc != 0) {
        if (job->rc == EAI_SYSTEM && job->sys_errno != 0)
            err = os_error(job->sys_errno);
        else
            err = Error{Error::Kind::Resolve, 0, ::gai_strerror(job->rc)};
        return std::nullopt;
    }
    if (job->addrs.empty()) {
        err = Error{Error::Kind::NoAddress, 0, {}};
        return std::nullopt;
    }
    return job->addrs;
}

}  // namespace

InterruptScope::InterruptScope(Check check, void* ctx)
    : check_(check), ctx_(ctx), outer_(t_interrupt_scope) {
    t_interrupt_scope = this;
}

InterruptScope::~InterruptScope() { t_interrupt_scope = outer_; }

bool interrupted() {
    InterruptScope* s = t_interrupt_scope;
    const bool woke = std::exchange(t_signal_woke, false);
    if (!s) return false;
    if (s->fired_) return true;
    const auto now = Clock::now();
    if (!woke && s->asked_ != Clock::time_point{} && now - s->asked_ < INTERRUPT_CHECK_EVERY)
        return false;
    s->fired_ = s->check_(s->ctx_);
    s->asked_ = Clock::now();
    return s->fired_;
}

bool sleep_until(Clock::time_point until) {
    for (;;) {
        if (interrupted()) return false;
        const auto now = Clock::now();
        if (now >= until) return true;
        // poll() with no descriptor rather than a sleep that resumes by
        // itself: a signal ends the slice at once.
        if (::poll(nullptr, 0, poll_ms(now, until)) < 0 && errno == EINTR) woken_by_signal();
    }
}

const TimeLimits& limits() {
    static const TimeLimits l = read_limits();
    return l;
}

Clock::time_point later(Clock::time_point now, Clock::duration d) {
    if (d > Clock::time_point::max() - now) return now + FAR_AHEAD;
    return now + d;
}

std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string base64(std::string_view bytes) {
    // Written out here rather than taken from the TLS library: a proxy's
    // credentials are encoded before the first connection loads it.
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto byte = [&](std::size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[i]));
    };
    std::string out;
    out.reserve(4 * ((bytes.size() + 2) / 3));
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const unsigned v = (byte(i) << 16) | (rest == 2 ? byte(i + 1) << 8 : 0u);
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string Error::describe() const {
    switch (kind) {
        case Kind::Os: return os_error_text(code);
        case Kind::Resolve: return "failed to lookup address information: " + text;
        case Kind::NoAddress: return "could not resolve to any address";
        case Kind::TimedOut: return os_error_text(ETIMEDOUT);
        case Kind::Interrupted: return os_error_text(EINTR);
        case Kind::Tls:
        case Kind::TlsInit: return text;
    }
    return text;
}

// ------------------------------------------------------------ the connection

struct Connection::Impl {
    int fd = -1;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    short write_wants = POLLOUT;  // what the last write that could not go on waits for
    ~Impl() {
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
        if (fd >= 0) ::close(fd);
    }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

struct Dialer::State {
    std::string host;
    std::uint16_t port = 0;
    std::string port_text;
    bool ready = false;              // the TLS library checked
    bool resolved = false;           // `addrs` holds the answer
    bool failed = false;             // `last` is the final failure
    std::shared_ptr<Lookup> lookup;  // a name lookup under way
    std::vector<Addr> addrs;
    std::size_t next = 0;  // the next address to try
    int fd = -1;           // the socket of the address being tried, mid-connect
    Error last;            // the failure of the latest address
    ~State() {
        if (fd >= 0) ::close(fd);
    }
    void drop_socket() {
        ::close(fd);
        fd = -1;
    }
};

Dialer::Dialer(std::string host, std::uint16_t port) : s_(std::make_unique<State>()) {
    s_->host = std::move(host);
    s_->port = port;
    s_->port_text = std::to_string(port);
}

Dialer::~Dialer() = default;

std::unique_ptr<Connection> Dialer::step(Clock::time_point deadline, Error& err) {
    State& d = *s_;
    if (d.failed) {
        err = d.last;
        return nullptr;
    }
    auto fail = [&](Error e) {
        d.failed = true;
        d.last = e;
        err = std::move(e);
        return nullptr;
    };
    if (!d.ready) {
        // The TLS library is loaded at the first connection (plain ones too:
        // the WebSocket handshake hashes and draws its key with it).
        std::string why;
        if (!tls_library_ready(why)) return fail(Error{Error::Kind::TlsInit, 0, why});
        d.ready = true;
    }
    if (!d.resolved) {
        // An address literal needs no resolver.
        if (auto lit = numeric_addrs(d.host, d.port_text)) {
            d.addrs = std::move(*lit);
        } else {
            const std::string key = d.host + '\n' + d.port_text;
            if (!d.lookup) {
                Error e;
                d.lookup = acquire_lookup(key, d.host, d.port_text, e);
                if (!d.lookup) return fail(e);
            }
            if (!await_lookup(*d.lookup, deadline, err)) return nullptr;
            Error e;
            auto addrs = lookup_answer(key, d.lookup, e);
            d.lookup.reset();
            if (!addrs) return fail(e);
            d.addrs = std::move(*addrs);
        }
        d.resolved = true;
    }
    for (;;) {
        if (d.fd < 0) {
            if (d.next >= d.addrs.size()) return fail(d.last);
            const Addr& a = d.addrs[d.next++];
            d.fd = ::socket(a.family, a.socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.protocol);
            if (d.fd < 0) {
                d.last = os_error(errno);
                continue;
            }
            if (::connect(d.fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len) < 0) {
                if (errno != EINPROGRESS) {
                    d.last = os_error(errno);
                    d.drop_socket();
                    continue;
                }
            } else {
                break;
            }
        }
        Error e;
        if (!wait_for(d.fd, POLLOUT, deadline, e)) {
            if (paused(e)) {
                err = e;
                return nullptr;
            }
            d.last = e;
            d.drop_socket();
            continue;
        }
        int so = 0;
        socklen_t len = sizeof so;
        if (::getsockopt(d.fd, SOL_SOCKET, SO_ERROR, &so, &len) < 0) so = errno;
        if (so != 0) {
            d.last = os_error(so);
            d.drop_socket();
            continue;
        }
        break;
    }
    auto impl = std::make_unique<Connection::Impl>();
    impl->fd = std::exchange(d.fd, -1);
    d.failed = true;  // handed out: a further step has nothing to give
    d.last = Error{Error::Kind::Os, EISCONN, {}};
    return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

std::unique_ptr<Connection> Connection::connect(const std::string& host, std::uint16_t port,
                                                Clock::time_point deadline, Error& err) {
    Dialer d(host, port);
    return d.step(deadline, err);
}

bool Connection::start_tls(const std::string& host, Clock::time_point deadline, Error& err) {
    return begin_tls(host, err) && handshake(deadline, err);
}

bool Connection::begin_tls(const std::string& host, Error& err) {
    Impl& c = *impl_;
    ERR_clear_error();
    auto init_failed = [&] {
        err = Error{Error::Kind::TlsInit, 0, ssl_errors("unknown error")};
        return false;
    };
    c.ctx = SSL_CTX_new(TLS_client_method());
    if (!c.ctx) return init_failed();
    SSL_CTX_set_min_proto_version(c.ctx, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(c.ctx);
    SSL_CTX_set_verify(c.ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_mode(c.ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    c.ssl = SSL_new(c.ctx);
    if (!c.ssl) return init_failed();
    X509_VERIFY_PARAM* param = SSL_get0_param(c.ssl);
    unsigned char addr[16];
    const bool is_ip = inet_pton(AF_INET, host.c_str(), addr) == 1 ||
                       inet_pton(AF_INET6, host.c_str(), addr) == 1;
    if (is_ip) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
            err = Error{Error::Kind::Tls, 0, "invalid IP address for verification"};
            return false;
        }
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set1_host(c.ssl, host.c_str()) != 1 ||
            SSL_set_tlsext_host_name(c.ssl, host.c_str()) != 1) {
            err = Error{Error::Kind::Tls, 0, "invalid host name for verification"};
            return false;
        }
    }
    SSL_set_fd(c.ssl, c.fd);
    return true;
}

bool Connection::handshake(Clock::time_point deadline, Error& err) {
    Impl& c = *impl_;
    LoopClock clock{deadline};
    for (;;) {
        ERR_clear_error();
        const int r = without_sigpipe([&] { return SSL_connect(c.ssl); });
        if (r == 1) return true;
        const int e = SSL_get_error(c.ssl, r);
        short want = 0;
        if (e == SSL_ERROR_WANT_READ) want = POLLIN;
        else if (e == SSL_ERROR_WANT_WRITE) want = POLLOUT;
        if (want == 0) {
            const long vr = SSL_get_verify_result(c.ssl);
            if (vr != X509_V_OK) {
                ERR_clear_error();
                err = Error{Error::Kind::Tls, 0,
                            std::string("certificate verify failed: ") +
                                X509_verify_cert_error_string(vr)};
            } else {
                err = Error{Error::Kind::Tls, 0,
                            ssl_errors("connection closed during the handshake")};
            }
            return false;
        }
        if (clock.over(err) || !wait_for(c.fd, want, deadline, err)) return false;
    }
}

long Connection::read(char* buf, std::size_t cap, Clock::time_point deadline, Error& err) {
    Impl& c = *impl_;
    cap = std::min<std::size_t>(cap, 1 << 20);
    LoopClock clock{deadline};
    for (;;) {
        short want = POLLIN;
        if (c.ssl) {
            ERR_clear_error();
            const int n =
                without_sigpipe([&] { return SSL_read(c.ssl, buf, static_cast<int>(cap)); });
            if (n > 0) return n;
            const int e = SSL_get_error(c.ssl, n);
            if (e == SSL_ERROR_ZERO_RETURN) return 0;
            if (e == SSL_ERROR_WANT_WRITE) {
                want = POLLOUT;
            } else if (e != SSL_ERROR_WANT_READ) {
                // A peer that closes without close_notify: taken as the end.
                if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return 0;
                err = Error{Error::Kind::Tls, 0, ssl_errors("TLS read failed")};
                return -1;
            }
        } else {
            const ssize_t n = ::recv(c.fd, buf, cap, 0);
            if (n >= 0) return static_cast<long>(n);
            if (errno == EINTR) {
                woken_by_signal();
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                err = os_error(errno);
                return -1;
            }
        }
        if (clock.over(err) || !wait_for(c.fd, want, deadline, err)) return -1;
    }
}

long Connection::write_now(std::string_view data, Error& err) {
    Impl& c = *impl_;
    if (data.empty()) return 0;
    const std::size_t n = std::min<std::size_t>(data.size(), INT_MAX);
    if (c.ssl) {
        ERR_clear_error();
        const int r = without_sigpipe(
            [&] { return SSL_write(c.ssl, data.data(), static_cast<int>(n)); });
        if (r > 0) return r;
        const int e = SSL_get_error(c.ssl, r);
        if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
            c.write_wants = e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
            return 0;
        }
        if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno != 0) {
            err = os_error(errno);
        } else {
            err = Error{Error::Kind::Tls, 0, ssl_errors("TLS write failed")};
        }
        return -1;
    }
    for (;;) {
        const ssize_t r = ::send(c.fd, data.data(), n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0) return static_cast<long>(r);
        if (errno == EINTR) {
            woken_by_signal();
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            c.write_wants = POLLOUT;
            return 0;
        }
        err = os_error(errno);
        return -1;
    }
}

long Connection::write_some(std::string_view data, Clock::time_point deadline, Error& err) {
    if (data.empty()) return 0;
    LoopClock clock{deadline};
    for (;;) {
        const long n = write_now(data, err);
        if (n != 0) return n;
        if (clock.over(err) || !wait_for(impl_->fd, impl_->write_wants, deadline, err)) return -1;
    }
}

bool Connection::write_all(std::string_view data, Clock::time_point deadline, Error& err) {
    while (!data.empty()) {
        const long n = write_some(data, deadline, err);
        if (n < 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int Connection::wait(bool want_write, Clock::time_point deadline) {
    for (;;) {
        if (interrupted()) return WAIT_INTERRUPTED;
        const auto now = Clock::now();
        pollfd p{impl_->fd, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0};
        const int r = ::poll(&p, 1, poll_ms(now, deadline));
        if (r < 0 && errno == EINTR) {
            woken_by_signal();
            continue;
        }
        if (r < 0) return -1;
        if (r == 0) {
            if (Clock::now() >= deadline) return 0;
            continue;
        }
        int out = 0;
        if (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) out |= 1;
        if (p.revents & POLLOUT) out |= 2;
        return out ? out : 1;
    }
}

bool Connection::pending() const { return impl_->ssl && SSL_pending(impl_->ssl) > 0; }

}  // namespace tavelo::data::net

#endif  // TAVELO_HAVE_TLS
