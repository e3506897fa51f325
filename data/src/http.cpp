#include "tavelo/data/http.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if TAVELO_HAVE_TLS
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tavelo::data::http {

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower_ascii(c);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

// Bytes that never go into a request line as they are.
bool must_escape(unsigned char c) {
    return c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
           c == '}' || c == '\\' || c == '^' || c == '|';
}

std::string escape_target(std::string_view s) {
    static const char* HEX = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (must_escape(c)) {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool valid_host_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// Splits "host[:port]" (host possibly a bracketed IPv6 literal).
bool parse_authority(std::string_view auth, std::uint16_t default_port, Url& u, std::string* why) {
    auto fail = [&](const char* m) {
        if (why) *why = m;
        return false;
    };
    if (auth.find('@') != std::string_view::npos) return fail("credentials in the URL are not supported");
    std::string_view host, port;
    if (!auth.empty() && auth[0] == '[') {
        const auto close = auth.find(']');
        if (close == std::string_view::npos) return fail("invalid IPv6 address");
        host = auth.substr(1, close - 1);
        auto rest = auth.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return fail("invalid authority");
            port = rest.substr(1);
        }
        if (host.empty()) return fail("invalid IPv6 address");
        for (char c : host)
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return fail("invalid IPv6 address");
    } else {
        const auto colon = auth.rfind(':');
        if (colon != std::string_view::npos) {
            host = auth.substr(0, colon);
            port = auth.substr(colon + 1);
        } else {
            host = auth;
        }
        if (host.empty()) return fail("empty host");
        for (char c : host)
            if (!valid_host_char(c)) return fail("invalid domain character");
    }
    u.host = lower(host);
    u.port = default_port;
    if (!port.empty()) {
        unsigned v = 0;
        auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
        if (ec != std::errc() || p != port.data() + port.size() || v == 0 || v > 65535)
            return fail("invalid port number");
        u.port = static_cast<std::uint16_t>(v);
    }
    return true;
}

}  // namespace

std::string Url::authority() const {
    std::string h = ipv6_literal() ? "[" + host + "]" : host;
    if (port != (https ? 443 : 80)) h += ":" + std::to_string(port);
    return h;
}

std::string Url::str() const { return std::string(https ? "https://" : "http://") + authority() + target; }

std::optional<Url> parse_url(std::string_view text, std::string* why) {
    Url u;
    const auto sep = text.find("://");
    if (sep == std::string_view::npos) {
        if (why) *why = "relative URL without a base";
        return std::nullopt;
    }
    const auto scheme = text.substr(0, sep);
    if (iequals(scheme, "https")) {
        u.https = true;
    } else if (!iequals(scheme, "http")) {
        if (why) *why = "URL scheme is not allowed";
        return std::nullopt;
    }
    auto rest = text.substr(sep + 3);
    const auto hash = rest.find('#');
    if (hash != std::string_view::npos) rest = rest.substr(0, hash);
    const auto end = rest.find_first_of("/?");
    const auto auth = rest.substr(0, end);
    if (!parse_authority(auth, u.https ? 443 : 80, u, why)) return std::nullopt;
    std::string target = end == std::string_view::npos ? std::string() : std::string(rest.substr(end));
    if (target.empty() || target[0] != '/') target.insert(0, "/");
    u.target = escape_target(target);
    return u;
}

std::optional<Url> proxy_from_env() {
    static const char* const NAMES[] = {"ALL_PROXY",  "all_proxy",  "HTTPS_PROXY",
                                        "https_proxy", "HTTP_PROXY", "http_proxy"};
    for (const char* name : NAMES) {
        const char* v = std::getenv(name);
        if (!v || !*v) continue;
        std::string_view s(v);
        std::string text = s.find("://") == std::string_view::npos ? "http://" + std::string(s)
                                                                   : std::string(s);
        auto u = parse_url(text);
        // Only plain-HTTP proxies qualify (parse_url refuses socks and others).
        if (u && !u->https) return u;
    }
    return std::nullopt;
}

std::string repair_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::size_t got = 0;
        while (got < need && j < n) {
            const unsigned char b = s[j];
            const unsigned char l = got == 0 ? lo : 0x80, h = got == 0 ? hi : 0xBF;
            if (b < l || b > h) break;
            ++j;
            ++got;
        }
        if (got == need) {
            out.append(in.substr(i, j - i));
        } else {
            out += "\xEF\xBF\xBD";  // the maximal invalid subpart becomes one replacement
        }
        i = j;
    }
    return out;
}

#if TAVELO_HAVE_TLS

namespace {

using Clock = std::chrono::steady_clock;

DataError http_error(std::string m) { return DataError{DataError::Kind::Http, std::move(m)}; }
DataError io_error(std::string m) { return DataError{DataError::Kind::Io, std::move(m)}; }

std::string errno_text(int e) { return std::strerror(e); }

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

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// TCP connection to host:port within the connection time-out, tried address by
// address; the socket is left in blocking mode.
DataResult<Fd> tcp_connect(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string port_text = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), port_text.c_str(), &hints, &res);
    if (rc != 0) {
        return data_fail(http_error("error trying to connect: dns error: " +
                                    std::string(rc == EAI_SYSTEM ? errno_text(errno) : gai_strerror(rc))));
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(res, &::freeaddrinfo);
    const auto deadline = Clock::now() + std::chrono::milliseconds(CONNECT_TIMEOUT_MS);
    std::string last = "no address to connect to";
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        Fd s(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
        if (s.fd < 0) {
            last = errno_text(errno);
            continue;
        }
        const int flags = ::fcntl(s.fd, F_GETFL, 0);
        ::fcntl(s.fd, F_SETFL, flags | O_NONBLOCK);
        int r = ::connect(s.fd, ai->ai_addr, ai->ai_addrlen);
        if (r < 0 && errno != EINPROGRESS) {
            last = errno_text(errno);
            continue;
        }
        if (r < 0) {
            bool done = false;
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - Clock::now())
                                      .count();
                if (left <= 0) break;
                pollfd p{s.fd, POLLOUT, 0};
                const int pr = ::poll(&p, 1, static_cast<int>(left));
                if (pr < 0 && errno == EINTR) continue;
                if (pr > 0) done = true;
                break;
            }
            if (!done) return data_fail(http_error("error trying to connect: operation timed out"));
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                last = errno_text(err);
                continue;
            }
        }
        ::fcntl(s.fd, F_SETFL, flags & ~O_NONBLOCK);
        int one = 1;
        ::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return s;
    }
    return data_fail(http_error("error trying to connect: " + last));
}

// One connection: a socket, with TLS on top for https.
class Conn {
public:
    Conn(Fd fd) : fd_(std::move(fd)) {}
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    ~Conn() {
        if (ssl_) SSL_free(ssl_);
        if (ctx_) SSL_CTX_free(ctx_);
    }

    // Starts TLS towards `host`, verifying the peer's chain against the
    // default trust store and its name (or IP address) against `host`.
    DataResult<void> start_tls(const Url& u) {
        ERR_clear_error();
        ctx_ = SSL_CTX_new(TLS_client_method());
        if (!ctx_) {
            return data_fail(DataError::malformed("the TLS backend could not be initialised: " +
                                                  ssl_errors("unknown error")));
        }
        SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
        SSL_CTX_set_default_verify_paths(ctx_);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        ssl_ = SSL_new(ctx_);
        if (!ssl_) {
            return data_fail(DataError::malformed("the TLS backend could not be initialised: " +
                                                  ssl_errors("unknown error")));
        }
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
        unsigned char addr[16];
        const bool is_ip = inet_pton(AF_INET, u.host.c_str(), addr) == 1 ||
                           inet_pton(AF_INET6, u.host.c_str(), addr) == 1;
        if (is_ip) {
            if (X509_VERIFY_PARAM_set1_ip_asc(param, u.host.c_str()) != 1)
                return data_fail(http_error("invalid IP address for verification"));
        } else {
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            if (SSL_set1_host(ssl_, u.host.c_str()) != 1 ||
                SSL_set_tlsext_host_name(ssl_, u.host.c_str()) != 1)
                return data_fail(http_error("invalid host name for verification"));
        }
        SSL_set_fd(ssl_, fd_.fd);
        if (SSL_connect(ssl_) != 1) {
            const long vr = SSL_get_verify_result(ssl_);
            std::string m = "error trying to connect: TLS handshake failed: ";
            if (vr != X509_V_OK) {
                m += "certificate verify failed: ";
                m += X509_verify_cert_error_string(vr);
                ERR_clear_error();
            } else {
                m += ssl_errors("connection closed during the handshake");
            }
            return data_fail(http_error(m));
        }
        return {};
    }

    bool write_all(std::string_view data, std::string& err) {
        std::size_t off = 0;
        while (off < data.size()) {
            if (ssl_) {
                const int n = SSL_write(ssl_, data.data() + off, static_cast<int>(data.size() - off));
                if (n <= 0) {
                    err = ssl_errors("write failed");
                    return false;
                }
                off += static_cast<std::size_t>(n);
            } else {
                const ssize_t n = ::send(fd_.fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    err = errno_text(errno);
                    return false;
                }
                off += static_cast<std::size_t>(n);
            }
        }
        return true;
    }

    // Bytes read, 0 at the end of the stream, -1 on failure (text in `err`).
    long read_some(char* buf, std::size_t cap, std::string& err) {
        if (ssl_) {
            const int n = SSL_read(ssl_, buf, static_cast<int>(std::min<std::size_t>(cap, 1 << 20)));
            if (n > 0) return n;
            const int e = SSL_get_error(ssl_, n);
            if (e == SSL_ERROR_ZERO_RETURN) return 0;
            if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
                // A peer that closes without close_notify: treated as the end.
                return 0;
            }
            err = ssl_errors("TLS read failed");
            return -1;
        }
        for (;;) {
            const ssize_t n = ::recv(fd_.fd, buf, cap, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) err = errno_text(errno);
            return static_cast<long>(n);
        }
    }

    int fd() const { return fd_.fd; }
    bool pending() const { return ssl_ && SSL_pending(ssl_) > 0; }

private:
    Fd fd_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
};

// Buffered reading of lines and bodies from a connection.
class Reader {
public:
    explicit Reader(Conn& c) : c_(c) {}

    // One line without its CR LF; false at the end of the stream or on failure.
    bool line(std::string& out, std::string& err) {
        out.clear();
        for (;;) {
            const auto nl = std::find(buf_.begin() + static_cast<long>(pos_), buf_.end(), '\n');
            if (nl != buf_.end()) {
                out.append(buf_.begin() + static_cast<long>(pos_), nl);
                pos_ = static_cast<std::size_t>(nl - buf_.begin()) + 1;
                if (!out.empty() && out.back() == '\r') out.pop_back();
                return true;
            }
            out.append(buf_.begin() + static_cast<long>(pos_), buf_.end());
            buf_.clear();
            pos_ = 0;
            if (out.size() > 64 * 1024) {
                err = "response header line too long";
                return false;
            }
            const int r = fill(err);
            if (r <= 0) {
                if (r == 0) err = "connection closed before the message completed";
                return false;
            }
        }
    }

    // Up to `n` bytes appended to `out`; the count read, 0 at the end, -1 on failure.
    long some(std::string& out, std::size_t n, std::string& err) {
        if (pos_ == buf_.size()) {
            buf_.clear();
            pos_ = 0;
            const int r = fill(err);
            if (r <= 0) return r;
        }
        const std::size_t take = std::min(n, buf_.size() - pos_);
        out.append(buf_.data() + pos_, take);
        pos_ += take;
        return static_cast<long>(take);
    }

private:
    int fill(std::string& err) {
        char tmp[16384];
        const long n = c_.read_some(tmp, sizeof tmp, err);
        if (n > 0) buf_.append(tmp, static_cast<std::size_t>(n));
        return n > 0 ? 1 : static_cast<int>(n);
    }

    Conn& c_;
    std::string buf_;
    std::size_t pos_ = 0;
};

struct Head {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    const std::string* find(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (iequals(k, name)) return &v;
        return nullptr;
    }
};

std::string trim(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return std::string(s.substr(a, b - a));
}

// The status line and headers of one response (interim 1xx answers skipped).
DataResult<Head> read_head(Reader& r) {
    std::string line, err;
    for (;;) {
        Head h;
        if (!r.line(line, err)) return data_fail(http_error("error reading the response: " + err));
        if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || line[8] != ' ')
            return data_fail(http_error("invalid HTTP status line"));
        int status = 0;
        auto [p, ec] = std::from_chars(line.data() + 9, line.data() + 12, status);
        if (ec != std::errc() || p != line.data() + 12 || status < 100 || status > 999 ||
            (line.size() > 12 && line[12] != ' '))
            return data_fail(http_error("invalid HTTP status code"));
        h.status = status;
        std::size_t total = 0;
        for (;;) {
            if (!r.line(line, err)) return data_fail(http_error("error reading the response: " + err));
            if (line.empty()) break;
            total += line.size();
            if (total > 256 * 1024 || h.headers.size() > 256)
                return data_fail(http_error("response headers too large"));
            const auto colon = line.find(':');
            if (colon == std::string::npos || colon == 0)
                return data_fail(http_error("invalid HTTP header"));
            h.headers.emplace_back(line.substr(0, colon), trim(std::string_view(line).substr(colon + 1)));
        }
        if (status >= 200 || status == 101) return h;
    }
}

DataError too_big() {
    return io_error("response body is too big (more than " + std::to_string(MAX_BODY_BYTES) +
                    " bytes)");
}

// The body according to the response's framing, at most MAX_BODY_BYTES.
DataResult<std::string> read_body(Reader& r, const Head& h) {
    std::string body, err;
    if (h.status == 204 || h.status == 304) return body;
    const std::string* te = h.find("Transfer-Encoding");
    if (te && lower(*te).find("chunked") != std::string::npos) {
        std::string line;
        for (;;) {
            if (!r.line(line, err)) return data_fail(io_error("error reading a body chunk: " + err));
            const auto semi = line.find(';');
            const std::string size_text = trim(std::string_view(line).substr(0, semi));
            std::uint64_t size = 0;
            auto [p, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(),
                                           size, 16);
            if (size_text.empty() || ec != std::errc() || p != size_text.data() + size_text.size())
                return data_fail(io_error("invalid chunk size line"));
            if (size == 0) {
                // Trailer fields up to the empty line.
                while (r.line(line, err) && !line.empty()) {
                }
                return body;
            }
            if (size > MAX_BODY_BYTES - body.size()) return data_fail(too_big());
            std::size_t want = static_cast<std::size_t>(size);
            while (want > 0) {
                const long n = r.some(body, want, err);
                if (n <= 0)
                    return data_fail(io_error(n == 0 ? "unexpected end of a body chunk"
                                                     : "error reading a body chunk: " + err));
                want -= static_cast<std::size_t>(n);
            }
            if (!r.line(line, err) || !line.empty())
                return data_fail(io_error("invalid chunk terminator"));
        }
    }
    if (const std::string* cl = h.find("Content-Length")) {
        std::uint64_t len = 0;
        auto [p, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), len);
        if (cl->empty() || ec != std::errc() || p != cl->data() + cl->size())
            return data_fail(http_error("invalid Content-Length header"));
        if (len > MAX_BODY_BYTES) return data_fail(too_big());
        std::size_t want = static_cast<std::size_t>(len);
        while (want > 0) {
            const long n = r.some(body, want, err);
            if (n <= 0)
                return data_fail(io_error(n == 0 ? "unexpected end of the response body"
                                                 : "error reading the response body: " + err));
            want -= static_cast<std::size_t>(n);
        }
        return body;
    }
    for (;;) {
        const long n = r.some(body, MAX_BODY_BYTES + 1 - body.size(), err);
        if (n < 0) return data_fail(io_error("error reading the response body: " + err));
        if (n == 0) return body;
        if (body.size() > MAX_BODY_BYTES) return data_fail(too_big());
    }
}

// The Location of a redirect resolved against the URL that was requested.
std::optional<Url> resolve_location(const Url& base, const std::string& loc) {
    if (loc.find("://") != std::string::npos && loc.find("://") < loc.find_first_of("/?#"))
        return parse_url(loc);
    if (loc.starts_with("//")) return parse_url(std::string(base.https ? "https:" : "http:") + loc);
    Url u = base;
    std::string target;
    if (loc.starts_with("/")) {
        target = loc;
    } else {
        std::string path = base.target.substr(0, base.target.find('?'));
        if (loc.starts_with("?")) {
            target = path + loc;
        } else {
            path = path.substr(0, path.rfind('/') + 1);
            target = path + loc;
        }
    }
    const auto hash = target.find('#');
    if (hash != std::string::npos) target.resize(hash);
    u.target = escape_target(target);
    return u;
}

// One request/response exchange; the body is read only for a final answer.
struct Exchange {
    Head head;
    std::string body;
};

DataResult<Exchange> round_trip(const Url& url, const std::optional<Url>& proxy) {
    const Url& hop = proxy ? *proxy : url;
    auto fd = tcp_connect(hop.host, hop.port);
    if (!fd) return data_fail(std::move(fd.error()));
    Conn conn(std::move(*fd));
    std::string err;
    if (proxy && url.https) {
        // A tunnel through the proxy, then TLS end to end.
        const std::string hp = (url.ipv6_literal() ? "[" + url.host + "]" : url.host) + ":" +
                               std::to_string(url.port);
        const std::string req = "CONNECT " + hp + " HTTP/1.1\r\nHost: " + hp + "\r\nUser-Agent: " +
                                USER_AGENT + "\r\n\r\n";
        if (!conn.write_all(req, err))
            return data_fail(http_error("error trying to connect: proxy: " + err));
        Reader pr(conn);
        auto h = read_head(pr);
        if (!h) return data_fail(std::move(h.error()));
        if (h->status != 200)
            return data_fail(http_error("error trying to connect: proxy refused the tunnel with status " +
                                        std::to_string(h->status)));
    }
    if (url.https) {
        auto t = conn.start_tls(url);
        if (!t) return data_fail(std::move(t.error()));
    }
    const std::string target = (proxy && !url.https) ? url.str() : url.target;
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: " + url.authority() +
                            "\r\nUser-Agent: " + USER_AGENT +
                            "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    if (!conn.write_all(req, err)) return data_fail(http_error("error sending the request: " + err));
    Reader r(conn);
    auto h = read_head(r);
    if (!h) return data_fail(std::move(h.error()));
    Exchange ex{std::move(*h), {}};
    const int s = ex.head.status;
    const bool redirect = (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) &&
                          ex.head.find("Location");
    if (s >= 400 || redirect) return ex;
    auto body = read_body(r, ex.head);
    if (!body) return data_fail(std::move(body.error()));
    ex.body = std::move(*body);
    return ex;
}

}  // namespace

struct Transport::Impl {
    explicit Impl(Fd f) : conn(std::move(f)) {}
    Conn conn;
};

Transport::Transport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Transport::~Transport() = default;

DataResult<std::unique_ptr<Transport>> Transport::connect(const std::string& host,
                                                          std::uint16_t port) {
    auto fd = tcp_connect(host, port);
    if (!fd) return data_fail(std::move(fd.error()));
    return std::unique_ptr<Transport>(new Transport(std::make_unique<Impl>(std::move(*fd))));
}
DataResult<void> Transport::start_tls(const Url& u) { return impl_->conn.start_tls(u); }
bool Transport::write_all(std::string_view data, std::string& err) {
    return impl_->conn.write_all(data, err);
}
long Transport::read_some(char* buf, std::size_t cap, std::string& err) {
    return impl_->conn.read_some(buf, cap, err);
}
int Transport::fd() const { return impl_->conn.fd(); }
bool Transport::pending() const { return impl_->conn.pending(); }

DataResult<std::string> get(std::string_view url_text) {
    std::string why;
    auto first = parse_url(url_text, &why);
    if (!first) return data_fail(http_error("builder error: " + why));
    const auto proxy = proxy_from_env();
    Url url = *first;
    int redirects = 0;
    for (;;) {
        auto ex = round_trip(url, proxy);
        if (!ex) return data_fail(std::move(ex.error()));
        const int s = ex->head.status;
        const std::string* loc = ex->head.find("Location");
        if ((s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && loc) {
            auto next = resolve_location(url, *loc);
            if (!next) return data_fail(http_error(url.str() + ": invalid redirect location"));
            if (redirects == MAX_REDIRECTS)
                return data_fail(http_error(url.str() + ": too many redirects"));
            ++redirects;
            url = std::move(*next);
            continue;
        }
        if (s >= 400) {
            std::string m = url.str() + ": status code " + std::to_string(s);
            if (redirects > 0) m += " (redirected from " + first->str() + ")";
            return data_fail(http_error(std::move(m)));
        }
        return repair_utf8(ex->body);
    }
}

#endif  // TAVELO_HAVE_TLS

}  // namespace tavelo::data::http
