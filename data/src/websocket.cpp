/*
 * Implements the client side of WebSocket over a net::Connection. Connecting::start checks the
 * URL, and advance then dials, runs TLS for wss, sends the upgrade request and checks the reply;
 * it can be called again to go on where it paused. Success yields a Connection that owns the
 * transport and any bytes read past the response head. From then on, read parses frames out of
 * in_, while send and the pongs share out_, where a frame once begun must be finished before
 * another starts. A protocol violation or a failed read ends the connection for good.
 */
#if TAVELO_HAVE_TLS

#include "tavelo/data/websocket.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <utility>

namespace tavelo::data::ws {

namespace {

constexpr const char* ACCEPT_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// Tested before each read of up to 4096 bytes, so the buffer can exceed it by one such read.
constexpr std::size_t MAX_RESPONSE_HEAD = 64 * 1024;

DataError ws_error(std::string m) { return DataError{DataError::Kind::WebSocket, std::move(m)}; }

// Touches A to Z only and ignores the locale, so header names and schemes compare the same
// everywhere.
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

// Hashes the key in its base64 text form, as it went out in the request, not the 16 raw bytes. The
// 20-byte digest gives 28 characters of base64, which the server's reply must match exactly.
std::string accept_for(const std::string& key) {
    const std::string joined = key + ACCEPT_GUID;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    return base64(digest, sizeof digest);
}

// Supplies the text for the error message, so the wording does not depend on what the server wrote
// after the code.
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
    // `token` must be given in lower case, since only the list items are lowered. For "keep-alive,
    // Upgrade" the first item ends at the comma at 10, the second starts at 11, and after trimming
    // and lowering it equals "upgrade". An empty value is one empty item and matches no real
    // token.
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
    // The top bit marks the final frame, so each message leaves as a single frame; a text frame
    // starts with 0x81.
    frame += static_cast<char>(0x80 | op);
    const std::size_t n = payload.size();
    // The length takes the shortest of three forms. 5 fits in the second byte, giving 0x85 with
    // the mask bit; 300 is written as 0xFE, 0x01, 0x2C; anything above 65535 takes eight bytes,
    // highest first.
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
    // A client has to mask each frame, and the four mask bytes travel ahead of the payload so that
    // the server can undo the XOR.
    unsigned char mask[4];
    random_bytes(mask, sizeof mask);
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < n; ++i)
        frame += static_cast<char>(static_cast<unsigned char>(payload[i]) ^ mask[i % 4]);
    return frame;
}

}  // namespace

// `leftover` seeds the input buffer, so frames that arrived together with the response head are
// parsed before the socket is read.
Connection::Connection(std::unique_ptr<net::Connection> t, Limits limits, std::string leftover)
    : t_(std::move(t)), limits_(limits), in_(std::move(leftover)) {}

Connection::~Connection() = default;

// ------------------------------------------------------------ connecting

struct Connecting::State {
    // Moves forward only, and advance saves it here, so a later call resumes at the unfinished
    // step. Over is reached by success and failure alike.
    enum class Phase { Dial, Tls, Send, Receive, Over };
    Limits limits;
    // Limits the whole attempt, whereas the deadline given to advance limits one call.
    Clock::time_point attempt_deadline;
    bool secure = false;
    http::Url url;
    Phase phase = Phase::Dial;
    // Used in the Dial phase only; once it has produced `t`, it is released.
    std::unique_ptr<net::Dialer> dialer;
    std::unique_ptr<net::Connection> t;
    std::string key;      // the handshake key, drawn once the TLS library is loaded
    std::string request;  // the upgrade request; `sent` bytes of it are written
    std::size_t sent = 0;
    std::string response;  // the response head read so far
};

Connecting::~Connecting() = default;

// Only checks the URL and sets up the state; the dialling happens in advance.
DataResult<std::unique_ptr<Connecting>> Connecting::start(std::string_view url, Limits limits,
                                                          Clock::time_point attempt_deadline) {
    // The scheme: letters, digits, "+", "-", "." after a leading letter.
    const std::size_t colon = url.find(':');
    bool scheme_ok = colon != std::string_view::npos && colon > 0 && alpha(url[0]);
    // Stops at the first character that does not fit, so a URL such as "exa mple:80" is refused as
    // having no scheme.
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
    // Swapping ws for http and wss for https lets the HTTP URL parser do the splitting; `secure`
    // has already recorded which one it was.
    const auto u = http::parse_url(std::string(secure ? "https://" : "http://") + std::string(rest),
                                   &why);
    if (!u) return data_fail(DataError::malformed(why.empty() ? "invalid URL" : why));
    if (u->host.empty()) return data_fail(ws_error("URL error: URL contains empty host name"));
    if (u->target.size() > MAX_TARGET_BYTES)
        return data_fail(ws_error("HTTP format error: uri too long"));

    std::unique_ptr<Connecting> c(new Connecting());
    c->s_ = std::make_unique<State>();
    State& st = *c->s_;
    st.limits = limits;
    st.attempt_deadline = attempt_deadline;
    st.secure = secure;
    st.url = *u;
    st.dialer = std::make_unique<net::Dialer>(u->host, u->port);
    return c;
}

// Runs as many phases as fit before the deadline, falling from one into the next. Paused and
// Interrupted keep all state, so the caller may call again; after Open or Failed any further call
// returns Failed.
Connecting::Progress Connecting::advance(Clock::time_point deadline) {
    State& c = *s_;
    Progress p;
    auto failed = [&](DataError e) {
        // The half-made connection goes now; the attempt is over.
        c.phase = State::Phase::Over;
        c.dialer.reset();
        c.t.reset();
        p.status = Status::Failed;
        p.error = std::move(e);
        return std::move(p);
    };
    const auto timed_out = [] { return io_failure(net::Error{net::Error::Kind::TimedOut, 0, {}}); };
    // A wait that ended early: at an interrupt or at the caller's deadline
    // the attempt stands where it is; at its own deadline it has failed.
    auto stopped = [&](const net::Error& e) {
        if (e.kind == net::Error::Kind::Interrupted) {
            p.status = Status::Interrupted;
            return std::move(p);
        }
        if (Clock::now() >= c.attempt_deadline) return failed(timed_out());
        p.status = Status::Paused;
        return std::move(p);
    };
    if (c.phase == State::Phase::Over)
        return failed(ws_error("IO error: the connection attempt is over"));
    // The attempt's limit counts from its start, however the calls were spread.
    if (Clock::now() >= c.attempt_deadline) return failed(timed_out());
    // Whichever limit comes first ends a wait; `stopped` then finds out which one it was.
    const auto until = std::min(deadline, c.attempt_deadline);
    net::Error ne;

    if (c.phase == State::Phase::Dial) {
        // No connection may mean a wait cut short or a real failure, and `ne` tells them apart.
        // The dialer survives a pause, so the next call continues the same dial.
        c.t = c.dialer->step(until, ne);
        if (!c.t) return net::paused(ne) ? stopped(ne) : failed(io_failure(ne));
        c.dialer.reset();
        // Runs once, since the phase changes below before the handshake starts. A paused handshake
        // therefore resumes without a second begin_tls.
        if (c.secure && !c.t->begin_tls(c.url.host, ne)) return failed(io_failure(ne));
        // The key is drawn now that the dial has loaded the TLS library.
        unsigned char raw_key[16];
        random_bytes(raw_key, sizeof raw_key);
        c.key = base64(raw_key, sizeof raw_key);
        // Built once and kept along with the key: the reply is checked against the key in this
        // very request, so a resumed attempt must not draw a new one.
        c.request = "GET " + c.url.target + " HTTP/1.1\r\nHost: " + c.url.authority() +
                    "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
                    c.key + "\r\n\r\n";
        c.phase = c.secure ? State::Phase::Tls : State::Phase::Send;
    }
    if (c.phase == State::Phase::Tls) {
        if (!c.t->handshake(until, ne)) return net::paused(ne) ? stopped(ne) : failed(io_failure(ne));
        c.phase = State::Phase::Send;
    }
    if (c.phase == State::Phase::Send) {
        while (c.sent < c.request.size()) {
            const long n = c.t->write_some(std::string_view(c.request).substr(c.sent), until, ne);
            if (n < 0) return net::paused(ne) ? stopped(ne) : failed(io_failure(ne));
            // If 150 bytes of a 200-byte request are out when the call pauses, the next call
            // starts at byte 150.
            c.sent += static_cast<std::size_t>(n);
        }
        c.phase = State::Phase::Receive;
    }

    // The response head; bytes after it already belong to the frame stream.
    std::string& buf = c.response;
    std::size_t head_end = std::string::npos;
    std::size_t scanned = 0;
    // The search comes before the read because an earlier call may have paused with part of the
    // head in the buffer.
    while ((head_end = buf.find("\r\n\r\n", scanned)) == std::string::npos) {
        if (buf.size() > MAX_RESPONSE_HEAD)
            return failed(ws_error("WebSocket protocol error: response head too large"));
        // Steps back three bytes because the four-byte end mark can be split between reads. If 100
        // bytes end in the first three of its bytes, the next search starts at 97 and finds it
        // there.
        scanned = buf.size() < 3 ? 0 : buf.size() - 3;
        char tmp[4096];
        const long n = c.t->read(tmp, sizeof tmp, until, ne);
        if (n < 0) return net::paused(ne) ? stopped(ne) : failed(io_failure(ne));
        if (n == 0)
            return failed(ws_error(
                "WebSocket protocol error: connection closed before the handshake completed"));
        buf.append(tmp, static_cast<std::size_t>(n));
    }
    // Copied out before the head is parsed; dropping it would lose the first frames of a server
    // that starts sending at once.
    std::string leftover = buf.substr(head_end + 4);
    const std::string_view head(buf.data(), head_end);

    std::size_t line_end = head.find("\r\n");
    const std::string_view status_line = head.substr(0, line_end);
    // The length test comes first, so the fixed positions up to 11 can be read. In "HTTP/1.1 101
    // Switching Protocols", the version is at 5 to 7, a space at 8 and the code at 9 to 11.
    if (status_line.size() < 12 || status_line.substr(0, 5) != "HTTP/" || status_line[8] != ' ' ||
        !digit(status_line[9]) || !digit(status_line[10]) || !digit(status_line[11]))
        return failed(ws_error("WebSocket protocol error: invalid HTTP response"));
    const std::string_view version = status_line.substr(5, 3);
    // A text comparison is enough for three characters: "1.0" sorts below "1.1" and is refused.
    if (version < std::string_view("1.1"))
        return failed(ws_error("WebSocket protocol error: HTTP version must be 1.1 or higher"));
    const int status = (status_line[9] - '0') * 100 + (status_line[10] - '0') * 10 +
                       (status_line[11] - '0');
    // Redirects are not followed; any code but 101 ends the attempt.
    if (status != 101)
        return failed(ws_error("HTTP error: " + std::to_string(status) + " " +
                               reason_phrase(status)));

    std::string upgrade, connection, accept;
    bool extension = false, protocol = false;
    // `head` stops before the blank line, so its last line has no line break and ends the loop. A
    // reply without headers skips the loop and fails the Upgrade check.
    while (line_end != std::string_view::npos) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, line_end == std::string_view::npos
                                                             ? std::string_view::npos
                                                             : line_end - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = lower(trim(line.substr(0, colon)));
        const std::string value = trim(line.substr(colon + 1));
        // If one of the first three headers is repeated, the last value counts. For extensions and
        // subprotocols a single non-empty value is enough, and a later empty one does not undo it.
        if (name == "upgrade") upgrade = value;
        else if (name == "connection") connection = value;
        else if (name == "sec-websocket-accept") accept = value;
        else if (name == "sec-websocket-extensions") extension = extension || !value.empty();
        else if (name == "sec-websocket-protocol") protocol = protocol || !value.empty();
    }
    if (!has_token(upgrade, "websocket"))
        return failed(ws_error(
            "WebSocket protocol error: No \"Upgrade: websocket\" in server reply"));
    if (!has_token(connection, "upgrade"))
        return failed(ws_error(
            "WebSocket protocol error: No \"Connection: upgrade\" in server reply"));
    // The comparison is case-sensitive, as base64 needs. A match shows that the reply was made for
    // this request and not, say, replayed from a cache.
    if (accept != accept_for(c.key))
        return failed(ws_error("WebSocket protocol error: Key mismatch in \"Sec-WebSocket-Accept\" header"));

    // Nothing was offered, so nothing may be chosen (RFC 6455 section 4.1).
    if (extension)
        return failed(ws_error(
            "WebSocket protocol error: the server chose an extension the client did not offer"));
    if (protocol)
        return failed(ws_error(
            "WebSocket protocol error: the server chose a subprotocol the client did not offer"));

    // Set before the transport is moved out, so a later advance stops at the phase check and does
    // not touch the empty `t`.
    c.phase = State::Phase::Over;
    p.status = Status::Open;
    p.connection.reset(new Connection(std::move(c.t), c.limits, std::move(leftover)));
    return p;
}

DataResult<std::unique_ptr<Connection>> Connection::connect(std::string_view url, Limits limits,
                                                            Clock::time_point deadline) {
    // The same deadline goes to both calls, leaving the attempt no time beyond this call.
    auto c = Connecting::start(url, limits, deadline);
    if (!c) return data_fail(std::move(c.error()));
    auto p = (*c)->advance(deadline);
    switch (p.status) {
        case Connecting::Status::Open: return std::move(p.connection);
        case Connecting::Status::Failed: return data_fail(std::move(*p.error));
        case Connecting::Status::Interrupted: return data_fail(DataError::interrupted());
        case Connecting::Status::Paused: break;
    }
    // The attempt's deadline is the call's: stopping there is its time-out.
    return data_fail(io_failure(net::Error{net::Error::Kind::TimedOut, 0, {}}));
}

// ------------------------------------------------------------ frames

int Connection::take_frame(Message& out, Clock::time_point deadline) {
    // Returns 1 with a message in `out`, 0 when more bytes are needed, -1 on a protocol violation
    // or an exceeded limit, and 2 when the deadline has passed. Frames that only add to an
    // unfinished message go round the loop again.
    for (std::size_t frames = 1;; ++frames) {
        // A long run of frames that make no message (empty fragments, say)
        // looks at the clock now and then.
        if (frames % 1024 == 0 && Clock::now() >= deadline) return 2;
        const std::size_t avail = in_.size() - in_pos_;
        // Nothing is consumed on a return of 0, so the same header is parsed again once more bytes
        // have come.
        if (avail < 2) return 0;
        const char* f = in_.data() + in_pos_;
        const auto b0 = static_cast<unsigned char>(f[0]);
        const auto b1 = static_cast<unsigned char>(f[1]);
        const bool fin = (b0 & 0x80) != 0;
        const unsigned op = b0 & 0x0F;
        if ((b0 & 0x70) != 0) return -1;  // no extension was negotiated
        if ((b1 & 0x80) != 0) return -1;  // a server never masks its frames
        std::size_t hdr = 2;
        std::uint64_t len = b1 & 0x7F;
        // 126 and 127 announce a longer length field. Bytes 0x81 0x7E 0x01 0x00 mean a text frame
        // of 256 bytes behind a 4-byte header, so 260 bytes must be buffered.
        if (len == 126) {
            if (avail < 4) return 0;
            len = (std::uint64_t{static_cast<unsigned char>(f[2])} << 8) |
                  static_cast<unsigned char>(f[3]);
            hdr = 4;
        } else if (len == 127) {
            if (avail < 10) return 0;
            len = 0;
            for (int i = 2; i < 10; ++i) len = (len << 8) | static_cast<unsigned char>(f[i]);
            if (len >> 63) return -1;
            hdr = 10;
        }
        // Tested before waiting for the payload, so an oversized frame is refused on its header
        // alone and is not buffered.
        if (len > limits_.max_frame_size) return -1;
        const bool control = op >= 8;
        // Control frames may be neither fragmented nor longer than 125 bytes.
        if (control && (!fin || len > 125)) return -1;
        // Written as a subtraction because hdr + len could overflow for a huge length; `avail` is
        // at least `hdr` here.
        if (avail - hdr < len) return 0;
        const std::string_view payload(f + hdr, static_cast<std::size_t>(len));
        // Consumed by moving the offset: the buffer is compacted only now
        // and then (before a read), so a message costs time linear in its bytes.
        in_pos_ += hdr + static_cast<std::size_t>(len);

        // Control frames may arrive between the fragments of a message. They return at once and
        // leave partial_ untouched, so the message carries on at the next call.
        switch (op) {
            case 0x8: out = {Kind::Close, std::string(payload)}; return 1;
            case 0x9: out = {Kind::Ping, std::string(payload)}; return 1;
            case 0xA: out = {Kind::Pong, std::string(payload)}; return 1;
            case 0x1:
            case 0x2: {
                // A new message may not begin while another is still in fragments.
                if (in_fragments_) return -1;
                const Kind k = op == 0x1 ? Kind::Text : Kind::Binary;
                if (payload.size() > limits_.max_message_size) return -1;
                if (!fin) {
                    in_fragments_ = true;
                    fragments_ = 1;
                    partial_kind_ = k;
                    partial_.assign(payload);
                    continue;
                }
                if (k == Kind::Text && !valid_utf8(payload)) return -1;
                out = {k, std::string(payload)};
                return 1;
            }
            case 0x0: {
                if (!in_fragments_) return -1;
                // The count covers empty fragments as well, which the size limit alone would let
                // through without end.
                if (++fragments_ > MAX_FRAGMENTS) return -1;
                // partial_ is never larger than the limit, so the subtraction cannot wrap.
                if (payload.size() > limits_.max_message_size - partial_.size()) return -1;
                partial_ += payload;
                if (!fin) continue;
                in_fragments_ = false;
                fragments_ = 0;
                // Checked on the joined text only, since a multi-byte character may be split
                // between two fragments.
                if (partial_kind_ == Kind::Text && !valid_utf8(partial_)) return -1;
                out = {partial_kind_, std::move(partial_)};
                // A moved-from string has no guaranteed content, so it is emptied explicitly.
                partial_.clear();
                return 1;
            }
            default: return -1;
        }
    }
}

// Writes what the socket takes right now and does not wait. True means that everything is out or
// the socket is full; false means that the write failed.
bool Connection::flush() {
    for (;;) {
        // A waiting pong becomes a frame only once out_ is empty, so it cannot land in the middle
        // of another frame.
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
    try {
        return receive(out, deadline);
    } catch (const std::bad_alloc&) {
        // A frame is consumed before its payload is copied, so a failed allocation may already
        // have lost data; the stream cannot be resumed from there.
        ended_ = true;
        throw AllocationFailure("could not allocate memory to receive a stream message");
    }
}

ReadStatus Connection::receive(Message& out, Clock::time_point deadline) {
    if (ended_) return ReadStatus::Ended;
    bool read_late = false;  // the one read still made once the deadline has passed
    for (;;) {
        // Buffered frames come first, so a message already received is delivered without touching
        // the socket, even if the deadline has passed.
        const int r = take_frame(out, deadline);
        if (r == 1) return ReadStatus::Message;
        if (r < 0) {
            ended_ = true;
            return ReadStatus::Ended;
        }
        if (r == 2) return ReadStatus::Deadline;
        // Moves a pending pong along while the caller only reads.
        flush();
        if (net::interrupted()) return ReadStatus::Interrupted;
        if (Clock::now() >= deadline) {
            if (read_late) return ReadStatus::Deadline;
            read_late = true;
        }
        // Data the transport already holds does not make the socket readable again, so waiting on
        // it then could stall with bytes at hand.
        if (!t_->pending()) {
            // Asks for writability only while output is pending; an idle socket is nearly always
            // writable and would turn this loop into a busy one.
            const int w = t_->wait(!out_.empty(), deadline);
            if (w == 0) return ReadStatus::Deadline;
            if (w == net::Connection::WAIT_INTERRUPTED) return ReadStatus::Interrupted;
            if (w < 0) {
                ended_ = true;
                return ReadStatus::Ended;
            }
            if (!(w & 1)) continue;  // writable only: the pending pong goes on
        }
        // Consumed bytes are dropped once they are at least half the buffer
        // (and not few): each byte is moved a bounded number of times.
        if (in_pos_ == in_.size()) {
            in_.clear();
            in_pos_ = 0;
        } else if (in_pos_ >= 64 * 1024 && in_pos_ >= in_.size() / 2) {
            // With 100000 of 150000 bytes consumed, the 50000 left over are moved. The rest is
            // never larger than the part dropped, which keeps the copying in proportion to the
            // input.
            in_.erase(0, in_pos_);
            in_pos_ = 0;
        }
        char buf[16384];
        net::Error ne;
        // The earliest possible time as the deadline makes this take only what is there; the
        // waiting was done above.
        const long n = t_->read(buf, sizeof buf, Clock::time_point::min(), ne);
        if (n < 0 && ne.kind == net::Error::Kind::TimedOut) continue;  // no whole TLS record yet
        if (n < 0 && ne.kind == net::Error::Kind::Interrupted) return ReadStatus::Interrupted;
        // Zero is the end of the stream. Ended is final: later reads return it at once.
        if (n <= 0) {
            ended_ = true;
            return ReadStatus::Ended;
        }
        in_.append(buf, static_cast<std::size_t>(n));
    }
}

// Returns once the whole frame is written, or on the deadline, an interrupt or a failure. After a
// time-out or an interrupt the unsent rest stays in out_ and leaves with a later send or flush, so
// sending the same payload again would deliver it twice.
DataResult<void> Connection::send(Kind kind, std::string_view payload, Clock::time_point deadline) {
    // A frame already begun goes out whole first; a pong still waiting is dropped.
    pong_.reset();
    // Appended, not assigned: out_ may still hold the tail of an earlier frame, and cutting that
    // off would garble the stream for the server.
    out_ += make_frame(kind, payload);
    net::Error ne;
    while (!out_.empty()) {
        const long n = t_->write_some(out_, deadline, ne);
        if (n < 0) {
            // Cut short by the deadline or an interrupt, the rest stays first
            // in line; after a failed write the connection is not used again.
            if (ne.kind == net::Error::Kind::Interrupted) return data_fail(DataError::interrupted());
            if (ne.kind != net::Error::Kind::TimedOut) {
                out_.clear();
                ended_ = true;
            }
            return data_fail(io_failure(ne));
        }
        // A write may take only part of the data; the rest moves to the front for the next round.
        out_.erase(0, static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace tavelo::data::ws

#endif  // TAVELO_HAVE_TLS
