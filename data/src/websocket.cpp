#if TAVELO_HAVE_TLS

#include "tavelo/data/websocket.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>

namespace tavelo::data::ws {

namespace {

constexpr const char* ACCEPT_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::size_t MAX_RESPONSE_HEAD = 64 * 1024;

DataError ws_error(std::string m) { return DataError{DataError::Kind::WebSocket, std::move(m)}; }

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower_ascii(c);
    return out;
}

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

std::string base64(const unsigned char* data, std::size_t n) {
    return net::base64(std::string_view(reinterpret_cast<const char*>(data), n));
}

// Random bytes for the handshake key and the frame masks.
void random_bytes(unsigned char* out, std::size_t n) {
    if (RAND_bytes(out, static_cast<int>(n)) == 1) return;
    static thread_local std::mt19937 fallback{std::random_device{}()};
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(fallback());
}

std::string accept_for(const std::string& key) {
    const std::string joined = key + ACCEPT_GUID;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    return base64(digest, sizeof digest);
}

const char* reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 426: return "Upgrade Required";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "<unknown status code>";
    }
}

std::string trim(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return std::string(s.substr(a, b - a));
}

// Whether the comma-separated header value names `token` (case-insensitive).
bool has_token(std::string_view value, std::string_view token) {
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string_view::npos) comma = value.size();
        if (lower(trim(value.substr(start, comma - start))) == token) return true;
        start = comma + 1;
    }
    return false;
}

bool valid_utf8(std::string_view s) { return http::valid_utf8(s); }

// A transport failure of the connection step: TLS failures as "TLS error",
// everything else (the time-out included) as "IO error".
DataError io_failure(const net::Error& e) {
    const bool tls = e.kind == net::Error::Kind::Tls || e.kind == net::Error::Kind::TlsInit;
    return ws_error((tls ? "TLS error: " : "IO error: ") + e.describe());
}

// One unfragmented, masked frame.
std::string make_frame(Kind kind, std::string_view payload) {
    unsigned op = 0x1;
    switch (kind) {
        case Kind::Text: op = 0x1; break;
        case Kind::Binary: op = 0x2; break;
        case Kind::Close: op = 0x8; break;
        case Kind::Ping: op = 0x9; break;
        case Kind::Pong: op = 0xA; break;
    }
    std::string frame;
    frame += static_cast<char>(0x80 | op);
    const std::size_t n = payload.size();
    if (n < 126) {
        frame += static_cast<char>(0x80 | n);
    } else if (n <= 0xFFFF) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>((n >> 8) & 0xFF);
        frame += static_cast<char>(n & 0xFF);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int s = 56; s >= 0; s -= 8)
            frame += static_cast<char>((static_cast<std::uint64_t>(n) >> s) & 0xFF);
    }
    unsigned char mask[4];
    random_bytes(mask, sizeof mask);
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < n; ++i)
        frame += static_cast<char>(static_cast<unsigned char>(payload[i]) ^ mask[i % 4]);
    return frame;
}

}  // namespace

Connection::Connection(std::unique_ptr<net::Connection> t, Limits limits, std::string leftover)
    : t_(std::move(t)), limits_(limits), in_(std::move(leftover)) {}

Connection::~Connection() = default;

DataResult<std::unique_ptr<Connection>> Connection::connect(std::string_view url, Limits limits,
                                                            Clock::time_point deadline) {
    // The scheme: letters, digits, "+", "-", "." after a leading letter.
    const std::size_t colon = url.find(':');
    bool scheme_ok = colon != std::string_view::npos && colon > 0 && alpha(url[0]);
    for (std::size_t i = 1; scheme_ok && i < colon; ++i) {
        const char c = url[i];
        scheme_ok = alpha(c) || digit(c) || c == '+' || c == '-' || c == '.';
    }
    if (!scheme_ok) return data_fail(DataError::malformed("relative URL without a base"));
    const std::string scheme = lower(url.substr(0, colon));
    if (scheme != "ws" && scheme != "wss")
        return data_fail(ws_error("URL error: URL scheme not supported"));
    const bool secure = scheme == "wss";
    std::string_view rest = url.substr(colon + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    if (rest.empty() || rest.front() == '?' || rest.front() == '#')
        return data_fail(DataError::malformed("empty host"));
    std::string why;
    const auto u = http::parse_url(std::string(secure ? "https://" : "http://") + std::string(rest),
                                   &why);
    if (!u) return data_fail(DataError::malformed(why.empty() ? "invalid URL" : why));
    if (u->host.empty()) return data_fail(ws_error("URL error: URL contains empty host name"));
    if (u->target.size() > MAX_TARGET_BYTES)
        return data_fail(ws_error("HTTP format error: uri too long"));

    net::Error ne;
    auto t = net::Connection::connect(u->host, u->port, deadline, ne);
    if (!t) return data_fail(io_failure(ne));
    if (secure && !t->start_tls(u->host, deadline, ne)) return data_fail(io_failure(ne));

    unsigned char raw_key[16];
    random_bytes(raw_key, sizeof raw_key);
    const std::string key = base64(raw_key, sizeof raw_key);
    const std::string request = "GET " + u->target + " HTTP/1.1\r\nHost: " + u->authority() +
                                "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
                                key + "\r\n\r\n";
    if (!t->write_all(request, deadline, ne)) return data_fail(io_failure(ne));

    // The response head; bytes after it already belong to the frame stream.
    std::string buf;
    std::size_t head_end = std::string::npos;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
        if (buf.size() > MAX_RESPONSE_HEAD)
            return data_fail(ws_error("WebSocket protocol error: response head too large"));
        char tmp[4096];
        const long n = t->read(tmp, sizeof tmp, deadline, ne);
        if (n < 0) return data_fail(io_failure(ne));
        if (n == 0)
            return data_fail(ws_error(
                "WebSocket protocol error: connection closed before the handshake completed"));
        buf.append(tmp, static_cast<std::size_t>(n));
    }
    std::string leftover = buf.substr(head_end + 4);
    const std::string_view head(buf.data(), head_end);

    std::size_t line_end = head.find("\r\n");
    const std::string_view status_line = head.substr(0, line_end);
    if (status_line.size() < 12 || status_line.substr(0, 5) != "HTTP/" || status_line[8] != ' ' ||
        !digit(status_line[9]) || !digit(status_line[10]) || !digit(status_line[11]))
        return data_fail(ws_error("WebSocket protocol error: invalid HTTP response"));
    const std::string_view version = status_line.substr(5, 3);
    if (version < std::string_view("1.1"))
        return data_fail(ws_error("WebSocket protocol error: HTTP version must be 1.1 or higher"));
    const int status = (status_line[9] - '0') * 100 + (status_line[10] - '0') * 10 +
                       (status_line[11] - '0');
    if (status != 101)
        return data_fail(ws_error("HTTP error: " + std::to_string(status) + " " +
                                  reason_phrase(status)));

    std::string upgrade, connection, accept;
    bool extension = false, protocol = false;
    while (line_end != std::string_view::npos) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, line_end == std::string_view::npos
                                                             ? std::string_view::npos
                                                             : line_end - start);
        const std::size_t c = line.find(':');
        if (c == std::string_view::npos) continue;
        const std::string name = lower(trim(line.substr(0, c)));
        const std::string value = trim(line.substr(c + 1));
        if (name == "upgrade") upgrade = value;
        else if (name == "connection") connection = value;
        else if (name == "sec-websocket-accept") accept = value;
        else if (name == "sec-websocket-extensions") extension = extension || !value.empty();
        else if (name == "sec-websocket-protocol") protocol = protocol || !value.empty();
    }
    if (!has_token(upgrade, "websocket"))
        return data_fail(ws_error(
            "WebSocket protocol error: No \"Upgrade: websocket\" in server reply"));
    if (!has_token(connection, "upgrade"))
        return data_fail(ws_error(
            "WebSocket protocol error: No \"Connection: upgrade\" in server reply"));
    if (accept != accept_for(key))
        return data_fail(ws_error("WebSocket protocol error: Key mismatch in \"Sec-WebSocket-Accept\" header"));

    // Nothing was offered, so nothing may be chosen (RFC 6455 section 4.1).
    if (extension)
        return data_fail(ws_error(
            "WebSocket protocol error: the server chose an extension the client did not offer"));
    if (protocol)
        return data_fail(ws_error(
            "WebSocket protocol error: the server chose a subprotocol the client did not offer"));

    return std::unique_ptr<Connection>(new Connection(std::move(t), limits, std::move(leftover)));
}

int Connection::take_frame(Message& out) {
    for (;;) {
        if (in_.size() < 2) return 0;
        const auto b0 = static_cast<unsigned char>(in_[0]);
        const auto b1 = static_cast<unsigned char>(in_[1]);
        const bool fin = (b0 & 0x80) != 0;
        const unsigned op = b0 & 0x0F;
        if ((b0 & 0x70) != 0) return -1;  // no extension was negotiated
        if ((b1 & 0x80) != 0) return -1;  // a server never masks its frames
        std::size_t hdr = 2;
        std::uint64_t len = b1 & 0x7F;
        if (len == 126) {
            if (in_.size() < 4) return 0;
            len = (std::uint64_t{static_cast<unsigned char>(in_[2])} << 8) |
                  static_cast<unsigned char>(in_[3]);
            hdr = 4;
        } else if (len == 127) {
            if (in_.size() < 10) return 0;
            len = 0;
            for (int i = 2; i < 10; ++i) len = (len << 8) | static_cast<unsigned char>(in_[i]);
            if (len >> 63) return -1;
            hdr = 10;
        }
        if (len > limits_.max_frame_size) return -1;
        const bool control = op >= 8;
        if (control && (!fin || len > 125)) return -1;
        if (in_.size() - hdr < len) return 0;
        std::string payload = in_.substr(hdr, static_cast<std::size_t>(len));
        in_.erase(0, hdr + static_cast<std::size_t>(len));

        switch (op) {
            case 0x8: out = {Kind::Close, std::move(payload)}; return 1;
            case 0x9: out = {Kind::Ping, std::move(payload)}; return 1;
            case 0xA: out = {Kind::Pong, std::move(payload)}; return 1;
            case 0x1:
            case 0x2: {
                if (in_fragments_) return -1;
                const Kind k = op == 0x1 ? Kind::Text : Kind::Binary;
                if (payload.size() > limits_.max_message_size) return -1;
                if (!fin) {
                    in_fragments_ = true;
                    partial_kind_ = k;
                    partial_ = std::move(payload);
                    continue;
                }
                if (k == Kind::Text && !valid_utf8(payload)) return -1;
                out = {k, std::move(payload)};
                return 1;
            }
            case 0x0: {
                if (!in_fragments_) return -1;
                if (payload.size() > limits_.max_message_size - partial_.size()) return -1;
                partial_ += payload;
                if (!fin) continue;
                in_fragments_ = false;
                if (partial_kind_ == Kind::Text && !valid_utf8(partial_)) return -1;
                out = {partial_kind_, std::move(partial_)};
                partial_.clear();
                return 1;
            }
            default: return -1;
        }
    }
}

bool Connection::flush() {
    for (;;) {
        if (out_.empty()) {
            if (!pong_) return true;
            out_ = make_frame(Kind::Pong, *pong_);
            pong_.reset();
        }
        net::Error ne;
        const long n = t_->write_now(out_, ne);
        if (n < 0) {
            // The failure shows at the next read; nothing more is sent.
            out_.clear();
            pong_.reset();
            return false;
        }
        if (n == 0) return true;
        out_.erase(0, static_cast<std::size_t>(n));
    }
}

void Connection::queue_pong(std::string payload) {
    // Only the latest pong waits; a frame already begun is finished first.
    pong_ = std::move(payload);
    flush();
}

ReadStatus Connection::read(Message& out, Clock::time_point deadline) {
    if (ended_) return ReadStatus::Ended;
    for (;;) {
        const int r = take_frame(out);
        if (r > 0) return ReadStatus::Message;
        if (r < 0) {
            ended_ = true;
            return ReadStatus::Ended;
        }
        flush();
        if (!t_->pending()) {
            const int w = t_->wait(!out_.empty(), deadline);
            if (w == 0) return ReadStatus::Deadline;
            if (w < 0) {
                ended_ = true;
                return ReadStatus::Ended;
            }
            if (!(w & 1)) continue;  // writable only: the pending pong goes on
        }
        char buf[16384];
        net::Error ne;
        const long n = t_->read(buf, sizeof buf, Clock::time_point::min(), ne);
        if (n < 0 && ne.kind == net::Error::Kind::TimedOut) continue;  // no whole TLS record yet
        if (n <= 0) {
            ended_ = true;
            return ReadStatus::Ended;
        }
        in_.append(buf, static_cast<std::size_t>(n));
    }
}

DataResult<void> Connection::send(Kind kind, std::string_view payload, Clock::time_point deadline) {
    // A frame already begun goes out whole first; a pong still waiting is dropped.
    pong_.reset();
    net::Error ne;
    if (!out_.empty()) {
        const bool ok = t_->write_all(out_, deadline, ne);
        out_.clear();
        if (!ok) return data_fail(io_failure(ne));
    }
    if (!t_->write_all(make_frame(kind, payload), deadline, ne)) return data_fail(io_failure(ne));
    return {};
}

}  // namespace tavelo::data::ws

#endif  // TAVELO_HAVE_TLS
