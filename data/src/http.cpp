/*
 * Parses http and https URLs, picks a proxy from the environment, repairs UTF-8 and, when TLS
 * support is built in, fetches a URL with GET. `get` parses the URL, reads the proxy setting once
 * and then calls round_trip for each hop, resolving redirects in between. round_trip opens a new
 * connection, tunnels through the proxy if needed, starts TLS for https, sends the request and
 * reads the reply through a Reader. Time limits and header caps run across a whole exchange rather
 * than per line. Failures travel back as values.
 */
#include "tavelo/data/http.hpp"

#include "tavelo/data/host.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if TAVELO_HAVE_TLS
#include "tavelo/data/net.hpp"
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
    // Control bytes and the space are in this set, so a target cannot end the request line early.
    // "%" is not, so existing escapes pass unchanged and escaping a target twice gives the same
    // text; resolve_location relies on that for the parts it takes from the base URL.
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

// Splits "host[:port]" at the first ":" outside brackets and parses the host
// as the URL Standard does (IPv4 and IPv6 literals, international names).
bool parse_authority(std::string_view auth, std::uint16_t default_port, Url& u, std::string* why) {
    auto fail = [&](const char* m) {
        if (why) *why = m;
        return false;
    };
    // proxy_from_env cuts user and password off before it calls parse_url, because they would be
    // refused here.
    if (auth.find('@') != std::string_view::npos) return fail("credentials in the URL are not supported");
    // Colons inside brackets belong to the IPv6 literal: in "[::1]:8080" the one found is at index
    // 5.
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t i = 0; i < auth.size() && colon == std::string_view::npos; ++i) {
        if (auth[i] == '[') in_brackets = true;
        else if (auth[i] == ']') in_brackets = false;
        else if (auth[i] == ':' && !in_brackets) colon = i;
    }
    const std::string_view port = colon == std::string_view::npos ? std::string_view()
                                                                  : auth.substr(colon + 1);
    auto host = parse_host(auth.substr(0, colon), why);
    if (!host) return false;
    u.host = std::move(host->text);
    u.port = default_port;
    if (!port.empty()) {
        unsigned v = 0;
        auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
        // from_chars stops at the first byte that is no digit, so `p` has to reach the end: "80a"
        // is refused although 80 was read. Values too large for `unsigned` come back as an error
        // in `ec`.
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

// Splits the text at "://", takes the host up to the first "/" or "?", and leaves the target
// escaped and starting with "/". On failure `why`, which may be null, gets the reason. Dot
// segments stay as they are; resolve_location removes them for redirects.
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

// Has three outcomes: an error for a value that cannot be used, an empty optional when none of the
// variables holds text, and a Proxy otherwise. The requested URL plays no part in it, so the order
// of NAMES alone decides.
ProxyResult proxy_from_env() {
    static const char* const NAMES[] = {"ALL_PROXY",  "all_proxy",  "HTTPS_PROXY",
                                        "https_proxy", "HTTP_PROXY", "http_proxy"};
    for (const char* name : NAMES) {
        const char* v = std::getenv(name);
        if (!v || !*v) continue;
        // The first variable that is set decides: a value the client cannot
        // use fails the request rather than letting it go around the proxy.
        // No text here ever shows the value itself, which may hold a password.
        auto refuse = [&](const std::string& why) {
            return ProxyResult(std::unexpected(std::string("invalid proxy in ") + name + ": " + why));
        };
        std::string_view s(v);
        const auto sep = s.find("://");
        if (sep != std::string_view::npos) {
            const auto scheme = s.substr(0, sep);
            if (!iequals(scheme, "http")) {
                bool plain = !scheme.empty();
                for (char c : scheme)
                    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '+' ||
                                      c == '-' || c == '.');
                return refuse(plain ? "the scheme " + lower(scheme) +
                                          " is not supported (only http:// proxies are)"
                                    : "not a proxy address");
            }
            s.remove_prefix(sep + 3);
        }
        Proxy p;
        const auto end = s.find_first_of("/?#");
        auto auth = s.substr(0, end);
        // The last "@" ends the credentials, so a password may hold one unescaped:
        // "u:p@q@proxy:3128" gives user "u", password "p@q" and host "proxy".
        const auto at = auth.rfind('@');
        if (at != std::string_view::npos) {
            const auto info = auth.substr(0, at);
            // Splitting comes before decoding, so an escaped ":" in the user name does not count
            // as the separator.
            const auto colon = info.find(':');
            p.user = percent_decode(info.substr(0, colon));
            if (colon != std::string_view::npos) p.password = percent_decode(info.substr(colon + 1));
            p.has_credentials = true;
            auth.remove_prefix(at + 1);
        }
        std::string why;
        const auto tail = end == std::string_view::npos ? std::string_view() : s.substr(end);
        // The value goes through the same checks as a request URL, and a missing port becomes 80.
        auto u = parse_url("http://" + std::string(auth) + std::string(tail), &why);
        if (!u) return refuse(why);
        p.url = std::move(*u);
        return p;
    }
    return std::nullopt;
}

// Length of the UTF-8 sequence at `i`, which must be below `n`. For bad input it is the part that
// could still have begun a character, at least one byte, so the callers' loops move forward. E2 82
// 41 gives 2 and invalid: 41 is left to be read as "A".
std::size_t utf8_sequence(const unsigned char* s, std::size_t n, std::size_t i, bool& valid) {
    const unsigned char c = s[i];
    valid = true;
    if (c < 0x80) return 1;
    std::size_t need = 0;
    // Bounds for the second byte. The changes below exclude overlong forms (E0, F0), surrogates
    // (ED) and values above U+10FFFF (F4); the bytes after it use the full 80 to BF.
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
        valid = false;
        return 1;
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
    valid = got == need;
    return j - i;
}

// Each bad sequence becomes one U+FFFD, however many bytes it has, and the rest is copied as it
// is. Since one byte may turn into three, the result can be longer than the input.
std::string repair_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    for (std::size_t i = 0; i < in.size();) {
        bool valid = true;
        const std::size_t len = utf8_sequence(s, in.size(), i, valid);
        if (valid) {
            out.append(in.data() + i, len);
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += len;
    }
    return out;
}

// Uses the same scan as repair_utf8, so it is true exactly when that would change nothing, and for
// empty input.
bool valid_utf8(std::string_view in) {
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    for (std::size_t i = 0; i < in.size();) {
        bool valid = true;
        i += utf8_sequence(s, in.size(), i, valid);
        if (!valid) return false;
    }
    return true;
}

#if TAVELO_HAVE_TLS

namespace {

using Clock = net::Clock;

DataError http_error(std::string m) { return DataError{DataError::Kind::Http, std::move(m)}; }
DataError io_error(std::string m) { return DataError{DataError::Kind::Io, std::move(m)}; }

constexpr const char* TIMED_OUT = "operation timed out";

// Caps on everything of a response that is not its body: the status lines
// and fields of the interim answers, the final head and the trailer fields
// after the last chunk all draw on one budget.
constexpr std::size_t MAX_HEAD_BYTES = 256 * 1024;
constexpr std::size_t MAX_HEAD_FIELDS = 256;
constexpr int MAX_INTERIM = 16;
constexpr std::size_t MAX_LINE = 64 * 1024;

// One object is passed to read_head and then to read_body, so interim answers and trailers draw on
// what is left. The proxy's reply to CONNECT gets its own.
struct HeadBudget {
    std::size_t bytes = 0;
    std::size_t fields = 0;
    // Counts one line of a head; false once the caps are passed.
    bool take(const std::string& line, bool field) {
        bytes += line.size() + 2;
        if (field) ++fields;
        return bytes <= MAX_HEAD_BYTES && fields <= MAX_HEAD_FIELDS;
    }
};

// Buffered reading of lines and bodies from a connection. Every wait for
// data ends after the read limit, and all of them by the exchange deadline,
// which is also looked at before every read, so a peer that never lets the
// socket run dry cannot stretch it; a read that ends so is marked timed out,
// one stopped by the interrupt check marked interrupted.
class Reader {
public:
    Reader(net::Connection& c, Clock::time_point exchange_deadline)
        : c_(c), exchange_deadline_(exchange_deadline) {}

    bool timed_out() const { return timed_out_; }
    bool interrupted() const { return interrupted_; }

    // One line without its CR LF; false at the end of the stream or on failure,
    // `too_long` the text for a line of more than MAX_LINE bytes.
    bool line(std::string& out, std::string& err,
              const char* too_long = "response header line too long") {
        out.clear();
        for (;;) {
            const auto nl = std::find(buf_.begin() + static_cast<long>(pos_), buf_.end(), '\n');
            if (nl != buf_.end()) {
                out.append(buf_.begin() + static_cast<long>(pos_), nl);
                pos_ = static_cast<std::size_t>(nl - buf_.begin()) + 1;
                if (!out.empty() && out.back() == '\r') out.pop_back();
                return true;
            }
            // No line end yet: the partial line moves to `out` and the buffer is emptied before
            // more is read. `out` thus survives the refill, and the length test runs before each
            // new wait.
            out.append(buf_.begin() + static_cast<long>(pos_), buf_.end());
            buf_.clear();
            pos_ = 0;
            if (out.size() > MAX_LINE) {
                err = too_long;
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
        // Bytes buffered behind the last line are handed out before the connection is read again,
        // which is how a body that arrived with the head is kept. The result may be fewer than
        // `n`, so callers loop, and `n` must be above 0, as a result of 0 means the end.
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
    // Adds up to 16384 bytes to the buffer and gives 1 for data, 0 when the peer closed, or -1
    // with `err` set. Both callers empty the buffer first.
    int fill(std::string& err) {
        net::Error e;
        if (net::interrupted()) {
            e.kind = net::Error::Kind::Interrupted;
        } else if (Clock::now() >= exchange_deadline_) {
            e.kind = net::Error::Kind::TimedOut;
        } else {
            char tmp[16384];
            const auto deadline =
                std::min(net::later(Clock::now(), net::limits().read), exchange_deadline_);
            const long n = c_.read(tmp, sizeof tmp, deadline, e);
            if (n > 0) {
                buf_.append(tmp, static_cast<std::size_t>(n));
                return 1;
            }
            if (n == 0) return 0;
        }
        // These flags outlast the error text: callers wrap `err` in messages of their own, and
        // read_failure asks the flags afterwards what really happened.
        if (e.kind == net::Error::Kind::TimedOut) timed_out_ = true;
        if (e.kind == net::Error::Kind::Interrupted) interrupted_ = true;
        err = e.describe();
        return -1;
    }

    net::Connection& c_;
    Clock::time_point exchange_deadline_;
    std::string buf_;
    std::size_t pos_ = 0;
    bool timed_out_ = false;
    bool interrupted_ = false;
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

DataError too_large_head() { return http_error("response headers too large"); }

// Header fields up to the empty line, appended to `fields`.
DataResult<void> read_fields(Reader& r, HeadBudget& budget,
                             std::vector<std::pair<std::string, std::string>>& fields,
                             const char* what) {
    std::string line, err;
    for (;;) {
        if (!r.line(line, err)) return data_fail(http_error(std::string(what) + err));
        if (line.empty()) return {};
        if (!budget.take(line, true)) return data_fail(too_large_head());
        // A line without a colon or with nothing before it fails the whole response. Repeated
        // names are kept in order, which content_length needs.
        const auto colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            return data_fail(http_error("invalid HTTP header"));
        fields.emplace_back(line.substr(0, colon), trim(std::string_view(line).substr(colon + 1)));
    }
}

// The status line and headers of one response; interim 1xx answers (at most
// MAX_INTERIM in a row) are read and skipped.
DataResult<Head> read_head(Reader& r, HeadBudget& budget) {
    std::string line, err;
    for (int interim = 0;; ++interim) {
        Head h;
        if (!r.line(line, err)) return data_fail(http_error("error reading the response: " + err));
        if (!budget.take(line, false)) return data_fail(too_large_head());
        // "HTTP/1.1 200" is just 12 characters long: the space is at index 8 and the code at 9 to
        // 11. The character at index 7, the minor version, may be anything.
        if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || line[8] != ' ')
            return data_fail(http_error("invalid HTTP status line"));
        int status = 0;
        auto [p, ec] = std::from_chars(line.data() + 9, line.data() + 12, status);
        if (ec != std::errc() || p != line.data() + 12 || status < 100 || status > 999 ||
            (line.size() > 12 && line[12] != ' '))
            return data_fail(http_error("invalid HTTP status code"));
        h.status = status;
        if (auto f = read_fields(r, budget, h.headers, "error reading the response: "); !f)
            return data_fail(std::move(f.error()));
        // 101 is returned like a final answer, since the connection leaves HTTP/1 after it and no
        // further response would follow.
        if (status >= 200 || status == 101) return h;
        // `interim` counts those skipped before this one, so 16 are allowed and the 17th fails.
        if (interim == MAX_INTERIM)
            return data_fail(http_error("too many interim (1xx) responses"));
    }
}

DataError too_big() {
    return io_error("response body is too big (more than " + std::to_string(MAX_BODY_BYTES) +
                    " bytes)");
}

// The length the Content-Length fields give: nullopt when there is none,
// an error when one is not a number or two of them differ.
DataResult<std::optional<std::uint64_t>> content_length(const Head& h) {
    std::optional<std::uint64_t> out;
    // A field may hold a list, and repeats are fine if they agree: "5, 5" gives 5, while "5, 6"
    // and "5," are errors, the last for its empty item. Head::find would give just the first
    // field, hence the loop over all of them.
    for (const auto& [k, v] : h.headers) {
        if (!iequals(k, "Content-Length")) continue;
        std::size_t start = 0;
        for (;;) {
            const auto comma = v.find(',', start);
            const std::string item =
                trim(std::string_view(v).substr(start, comma == std::string::npos ? std::string::npos
                                                                                  : comma - start));
            std::uint64_t len = 0;
            auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), len);
            if (item.empty() || ec != std::errc() || p != item.data() + item.size() ||
                (out && *out != len))
                return data_fail(http_error("invalid Content-Length header"));
            out = len;
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return out;
}

// The body according to the response's framing, at most MAX_BODY_BYTES.
DataResult<std::string> read_body(Reader& r, const Head& h, HeadBudget& budget) {
    std::string body, err;
    // These two have no body whatever their headers say, so reading on would wait for bytes that
    // do not come.
    if (h.status == 204 || h.status == 304) return body;
    // Looked at before Content-Length, so chunked framing wins when both are present.
    const std::string* te = h.find("Transfer-Encoding");
    if (te && lower(*te).find("chunked") != std::string::npos) {
        std::string line;
        for (;;) {
            if (!r.line(line, err, "chunk-size line too long"))
                return data_fail(io_error("error reading a body chunk: " + err));
            // Whatever follows ";" is an extension and is ignored: "1a;x=1" starts a chunk of 26
            // bytes.
            const auto semi = line.find(';');
            const std::string size_text = trim(std::string_view(line).substr(0, semi));
            std::uint64_t size = 0;
            auto [p, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(),
                                           size, 16);
            if (size_text.empty() || ec != std::errc() || p != size_text.data() + size_text.size())
                return data_fail(io_error("invalid chunk size line"));
            if (size == 0) {
                // Trailer fields up to the empty line, under the head's caps.
                std::vector<std::pair<std::string, std::string>> trailers;
                if (auto f = read_fields(r, budget, trailers, "error reading the trailer: "); !f)
                    return data_fail(std::move(f.error()));
                return body;
            }
            // body.size() stays at or below the cap, so the subtraction cannot wrap, while adding
            // a huge `size` to it could.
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
    auto cl = content_length(h);
    if (!cl) return data_fail(std::move(cl.error()));
    if (*cl) {
        const std::uint64_t len = **cl;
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
        // With no length given, the body runs until the peer closes. Asking for one byte above the
        // cap tells a body of exactly MAX_BODY_BYTES from a larger one, and keeps the count passed
        // to `some` above 0.
        const long n = r.some(body, MAX_BODY_BYTES + 1 - body.size(), err);
        if (n < 0) return data_fail(io_error("error reading the response body: " + err));
        if (n == 0) return body;
        if (body.size() > MAX_BODY_BYTES) return data_fail(too_big());
    }
}

bool is_redirect(int s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// `path` with its "." and ".." segments taken out, as RFC 3986 (5.2.4) does
// it: a ".." takes the segment before it with it, and one above the root is
// dropped.
std::string remove_dot_segments(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    const auto drop_last = [&out] {
        const auto slash = out.rfind('/');
        out.resize(slash == std::string::npos ? 0 : slash);
    };
    // "/a/b/../c" goes like this: "/a" and "/b" move to `out`, "/../c" becomes "/c" and drops
    // "/b", then "/c" is added, giving "/a/c". Each pass shortens `in`, so the loop ends.
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./") || in.starts_with("/./")) {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../")) {
            in.remove_prefix(3);
            drop_last();
        } else if (in == "/..") {
            in = "/";
            drop_last();
        } else if (in == "." || in == "..") {
            in = {};
        } else {  // the first segment, with the "/" before it
            const auto end = std::min(in.find('/', 1), in.size());
            out.append(in.substr(0, end));
            in.remove_prefix(end);
        }
    }
    return out;
}

// A target ("path?query") with its path's dot segments removed.
std::string without_dot_segments(std::string_view target) {
    const auto q = std::min(target.find('?'), target.size());
    std::string out = remove_dot_segments(target.substr(0, q));
    if (!out.starts_with('/')) out.insert(0, "/");
    out.append(target.substr(q));
    return out;
}

// The Location of a redirect resolved against the URL that was requested, as
// RFC 3986 (5.2) resolves a reference: an absolute http(s) URL, a
// network-path reference ("//host/..."), an absolute or relative path, a
// query alone, or nothing (the request URL itself), dot segments removed,
// the fragment dropped. Any other scheme (javascript:, ftp:, ...) gives
// nothing.
std::optional<Url> resolve_location(const Url& base, std::string_view loc) {
    loc = loc.substr(0, loc.find('#'));
    const auto absolute = [](std::optional<Url> u) {
        if (u) u->target = without_dot_segments(u->target);
        return u;
    };
    // A scheme is letters, digits, "+", "-", "." after a leading letter, then ":".
    std::size_t i = 0;
    if (!loc.empty() && std::isalpha(static_cast<unsigned char>(loc[0]))) {
        i = 1;
        while (i < loc.size() && (std::isalnum(static_cast<unsigned char>(loc[i])) || loc[i] == '+' ||
                                  loc[i] == '-' || loc[i] == '.'))
            ++i;
        // The scan stops at "/" or "?", so "page?x=a:b" is a path. "a:b" is taken for a scheme and
        // refused.
        if (i < loc.size() && loc[i] == ':') {
            const std::string_view scheme(loc.data(), i);
            if (!iequals(scheme, "http") && !iequals(scheme, "https")) return std::nullopt;
            if (loc.compare(i + 1, 2, "//") != 0) return std::nullopt;
            return absolute(parse_url(loc));
        }
    }
    if (loc.starts_with("//"))
        return absolute(parse_url(std::string(base.https ? "https:" : "http:") + std::string(loc)));
    const auto q = std::min(loc.find('?'), loc.size());
    const std::string_view path = loc.substr(0, q), query = loc.substr(q);
    const std::string_view base_target = base.target;
    const std::string_view base_path = base_target.substr(0, base_target.find('?'));
    std::string target;
    if (path.empty()) {  // the request's own path, and its query unless one is given
        // Against "/a/b?p=1", "?p=2" gives "/a/b?p=2" and an empty reference gives the base target
        // unchanged.
        target = std::string(query.empty() ? base_target : base_path) + std::string(query);
    } else {
        std::string merged;
        // The base path starts with "/", so rfind finds one: "c" against "/a/b" becomes "/a/"
        // followed by "c".
        if (!path.starts_with('/')) merged = base_path.substr(0, base_path.rfind('/') + 1);
        merged += path;
        target = remove_dot_segments(merged) + std::string(query);
    }
    Url u = base;
    u.target = escape_target(target);
    return u;
}

// One request/response exchange; the body is read only for a final answer.
struct Exchange {
    Head head;
    std::string body;
};

// Interrupts keep their own kind, so callers can tell a stop that was asked for from a failed
// connection. A TLS library that cannot start is reported as malformed rather than as an HTTP
// error.
DataError connect_error(const net::Error& e) {
    switch (e.kind) {
        case net::Error::Kind::Interrupted: return DataError::interrupted();
        case net::Error::Kind::TimedOut:
            return http_error(std::string("error trying to connect: ") + TIMED_OUT);
        case net::Error::Kind::Resolve:
            return http_error("error trying to connect: dns error: " + e.text);
        case net::Error::Kind::Tls:
            return http_error("error trying to connect: TLS handshake failed: " + e.text);
        case net::Error::Kind::TlsInit:
            return DataError::malformed("the TLS backend could not be initialised: " + e.text);
        default: return http_error("error trying to connect: " + e.describe());
    }
}

// A failed read of a response as the exchange reports it: an interrupt, a
// time-out, or `e` itself.
DataError read_failure(const Reader& r, DataError e) {
    // The interrupt is tested first, and both flags win over the text of `e`, which only says
    // where reading stopped.
    if (r.interrupted()) return DataError::interrupted();
    if (r.timed_out()) return http_error(TIMED_OUT);
    return e;
}

// Makes one connection for one request. The order is fixed: connect, tunnel, TLS, request, reply.
// The tunnel has to exist before the handshake, because the proxy reads CONNECT in plain text.
DataResult<Exchange> round_trip(const Url& url, const std::optional<Proxy>& proxy) {
    const auto start = Clock::now();
    const auto& lim = net::limits();
    const auto exchange_deadline = net::later(start, lim.exchange);
    // Resolution, TCP, the proxy tunnel and the TLS handshake all fall
    // within the connection time-out.
    const auto connect_deadline = std::min(net::later(start, lim.connect), exchange_deadline);
    // Begins with a line break and ends without one, so it can be put behind a header value, and
    // stays empty when there are no credentials.
    std::string proxy_auth;
    if (proxy && proxy->has_credentials)
        proxy_auth = "\r\nProxy-Authorization: Basic " +
                     net::base64(proxy->user + ":" + proxy->password);

    const Url& hop = proxy ? proxy->url : url;
    net::Error ne;
    auto conn = net::Connection::connect(hop.host, hop.port, connect_deadline, ne);
    if (!conn) return data_fail(connect_error(ne));
    std::string err;
    if (proxy && url.https) {
        // A tunnel through the proxy, then TLS end to end.
        const std::string hp = (url.ipv6_literal() ? "[" + url.host + "]" : url.host) + ":" +
                               std::to_string(url.port);
        // CONNECT names the port even when it is the default, which is why url.authority() is not
        // used. Credentials for the proxy go here and are left out of the request sent through the
        // tunnel, where the target server would see them.
        const std::string req = "CONNECT " + hp + " HTTP/1.1\r\nHost: " + hp + "\r\nUser-Agent: " +
                                USER_AGENT + proxy_auth + "\r\n\r\n";
        if (!conn->write_all(req, connect_deadline, ne))
            return data_fail(net::paused(ne)
                                 ? connect_error(ne)
                                 : http_error("error trying to connect: proxy: " + ne.describe()));
        // The tunnel counts as part of connecting, so this reader ends with connect_deadline and
        // its time-out is reported as a failed connection.
        Reader pr(*conn, connect_deadline);
        HeadBudget budget;
        auto h = read_head(pr, budget);
        if (!h) {
            if (pr.interrupted()) return data_fail(DataError::interrupted());
            if (pr.timed_out()) return data_fail(connect_error(net::Error{net::Error::Kind::TimedOut}));
            return data_fail(std::move(h.error()));
        }
        if (h->status != 200)
            return data_fail(http_error("error trying to connect: proxy refused the tunnel with status " +
                                        std::to_string(h->status)));
    }
    // The handshake is given the host of the URL, not the proxy's.
    if (url.https && !conn->start_tls(url.host, connect_deadline, ne))
        return data_fail(connect_error(ne));

    // A proxy that forwards plain http needs the full URL to know the server; a direct or
    // tunnelled request sends just path and query.
    const std::string target = (proxy && !url.https) ? url.str() : url.target;
    // No second request follows on this connection, and closing it is what ends a body without a
    // stated length.
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: " + url.authority() +
                            "\r\nUser-Agent: " + USER_AGENT +
                            "\r\nAccept: */*\r\nConnection: close" +
                            (proxy && !url.https ? proxy_auth : std::string()) + "\r\n\r\n";
    const auto write_deadline = std::min(net::later(Clock::now(), lim.read), exchange_deadline);
    if (!conn->write_all(req, write_deadline, ne)) {
        if (ne.kind == net::Error::Kind::Interrupted) return data_fail(DataError::interrupted());
        return data_fail(http_error(ne.kind == net::Error::Kind::TimedOut
                                        ? std::string(TIMED_OUT)
                                        : "error sending the request: " + ne.describe()));
    }
    Reader r(*conn, exchange_deadline);
    HeadBudget budget;
    auto h = read_head(r, budget);
    if (!h) return data_fail(read_failure(r, std::move(h.error())));
    Exchange ex{std::move(*h), {}};
    const int s = ex.head.status;
    // These bodies are not used by `get`, so they are left unread. A redirect without Location
    // falls through and its body counts as the answer.
    if (s >= 400 || (is_redirect(s) && ex.head.find("Location"))) return ex;
    auto body = read_body(r, ex.head, budget);
    if (!body) return data_fail(read_failure(r, std::move(body.error())));
    ex.body = std::move(*body);
    return ex;
}

}  // namespace

// Returns the body of the final answer as valid UTF-8. Error statuses, broken framing and refused
// redirects come back as errors, and no part of a body is handed out with them.
DataResult<std::string> get(std::string_view url_text) {
    std::string why;
    auto first = parse_url(url_text, &why);
    if (!first) return data_fail(http_error("builder error: " + why));
    auto proxy = proxy_from_env();
    if (!proxy) return data_fail(http_error(std::move(proxy.error())));
    Url url = *first;
    int redirects = 0;
    for (;;) {
        auto ex = round_trip(url, *proxy);
        if (!ex) return data_fail(std::move(ex.error()));
        const int s = ex->head.status;
        const std::string* loc = ex->head.find("Location");
        if (is_redirect(s) && loc) {
            auto next = resolve_location(url, *loc);
            if (!next) return data_fail(http_error(url.str() + ": invalid redirect location"));
            if (url.https && !next->https)
                return data_fail(http_error(url.str() + ": redirect from https to http refused"));
            // Tested before counting, so MAX_REDIRECTS hops are followed and the next one fails.
            if (redirects == MAX_REDIRECTS)
                return data_fail(http_error(url.str() + ": too many redirects"));
            ++redirects;
            // Replaced last, since the messages above and resolve_location need the URL that was
            // requested.
            url = std::move(*next);
            continue;
        }
        if (s >= 400) {
            std::string m = url.str() + ": status code " + std::to_string(s);
            if (redirects > 0) m += " (redirected from " + first->str() + ")";
            return data_fail(http_error(std::move(m)));
        }
        // Runs on the whole body, because a character may be split between two reads or chunks.
        return repair_utf8(ex->body);
    }
}

#endif  // TAVELO_HAVE_TLS

}  // namespace tavelo::data::http
