// The network plumbing shared by the HTTP and WebSocket clients: the time
// limits, name resolution and TCP connection under a deadline, and one
// connection (TCP, with TLS on top once started) whose every wait ends at a
// deadline. Sockets stay in non-blocking mode; waits are poll() calls.
#pragma once

#if TAVELO_HAVE_TLS

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tavelo::data::net {

using Clock = std::chrono::steady_clock;

// The clients' fixed time limits.
struct TimeLimits {
    Clock::duration connect;   // resolution, TCP and TLS of one connection (30 s)
    Clock::duration read;      // one wait for incoming data (30 s)
    Clock::duration exchange;  // one HTTP request/response exchange in all (120 s)
};

// The limits in force. A test-only switch, TAVELO_TEST_NET_LIMIT_MS=N read
// once, shortens the 30-second limits to N milliseconds and the exchange
// limit to 4N.
const TimeLimits& limits();

// `now` plus `d`, or 30 years ahead when that cannot be represented.
Clock::time_point later(Clock::time_point now, Clock::duration d);

// An operating-system error as "{description} (os error {number})".
std::string os_error_text(int err);

// Base64 (standard alphabet, padded).
std::string base64(std::string_view bytes);

// Why a connection step failed.
struct Error {
    enum class Kind : std::uint8_t {
        Os,         // an operating-system error: `code` is its number
        Resolve,    // the resolver failed: `text` is its description
        NoAddress,  // the resolver answered no address
        TimedOut,   // the deadline passed
        Tls,        // the TLS handshake or a TLS read or write failed: `text`
        TlsInit,    // the TLS library could not be set up: `text`
    };
    Kind kind = Kind::Os;
    int code = 0;
    std::string text;

    // The error's own text (an Os error through os_error_text, a time-out as
    // the operating system's ETIMEDOUT).
    std::string describe() const;
};

class Connection {
public:
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Resolves `host` (an IP literal directly; a name on a helper thread that
    // is left behind when the deadline passes) and connects to the addresses
    // in the resolver's order, all before `deadline`.
    static std::unique_ptr<Connection> connect(const std::string& host, std::uint16_t port,
                                               Clock::time_point deadline, Error& err);

    // TLS towards `host` (a name, or an IP literal without brackets), the
    // certificate chain verified against the default trust store and the
    // name or address checked, the handshake done before `deadline`.
    bool start_tls(const std::string& host, Clock::time_point deadline, Error& err);

    // Bytes read (> 0), 0 at the end of the stream, -1 on failure or when
    // nothing arrives before `deadline` (err.kind TimedOut).
    long read(char* buf, std::size_t cap, Clock::time_point deadline, Error& err);

    // Writes all of `data` before `deadline`.
    bool write_all(std::string_view data, Clock::time_point deadline, Error& err);

    // Writes what can go out now without waiting: the count written, or -1
    // on failure. After a partial write the caller offers the rest again,
    // unchanged at its start.
    long write_now(std::string_view data, Error& err);

    // Waits until the socket is readable (or, with `want_write`, writable),
    // or the deadline passes. Answers 1 readable, 2 writable, 3 both, 0 at
    // the deadline, -1 on a poll failure.
    int wait(bool want_write, Clock::time_point deadline);

    // Whether decrypted bytes are already buffered (readable without waiting).
    bool pending() const;

private:
    struct Impl;
    explicit Connection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavelo::data::net

#endif  // TAVELO_HAVE_TLS
