// The network plumbing shared by the HTTP and WebSocket clients: the time
// limits, name resolution and TCP connection under a deadline, and one
// connection (TCP, with TLS on top once started) whose every wait ends at a
// deadline. Sockets stay in non-blocking mode; waits are poll() calls made in
// slices of at most WAIT_SLICE, between which a caller's interrupt check
// (Ctrl-C) is asked. Connecting and the TLS handshake can be left at a
// deadline and taken up again where they stood.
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

// The longest single wait: every wait is cut into slices of at most this,
// and the interrupt check is asked between them.
inline constexpr std::chrono::milliseconds WAIT_SLICE{100};
// The interrupt check is asked at most this often (also while data flows
// and no wait is made at all), except right after a wait that a signal cut
// short: then it is asked at once, so a Ctrl-C that wakes a wait ends it.
inline constexpr std::chrono::milliseconds INTERRUPT_CHECK_EVERY{50};

// A request to stop waiting (Ctrl-C), checked for the waits made on this
// thread while the scope lives. `check(ctx)` answers true to stop; once it
// has, it is not asked again, and every wait in the scope ends at once with
// an Interrupted error. Scopes nest; the innermost one is asked.
class InterruptScope {
public:
    using Check = bool (*)(void* ctx);
    InterruptScope(Check check, void* ctx);
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

    // Whether the check has asked to stop.
    bool fired() const { return fired_; }

private:
    friend bool interrupted();
    Check check_;
    void* ctx_;
    bool fired_ = false;
    Clock::time_point asked_{};
    InterruptScope* outer_;
};

// Whether the current thread's interrupt check asks the wait under way to
// stop (false when none is installed). Asked at most every
// INTERRUPT_CHECK_EVERY, or at once after a wait of this thread was woken by
// a signal; a stop, once asked for, holds for the scope.
bool interrupted();

// Sleeps until `until` in slices (a signal ends a slice early); false when
// interrupted first.
bool sleep_until(Clock::time_point until);

// Why a connection step failed.
struct Error {
    enum class Kind : std::uint8_t {
        Os,         // an operating-system error: `code` is its number
        Resolve,    // the resolver failed: `text` is its description
        NoAddress,  // the resolver answered no address
        TimedOut,   // the deadline passed
        Interrupted,  // the interrupt check asked to stop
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

// Whether a failed step can be taken up again: it stopped at the caller's
// deadline or at an interrupt, its progress kept.
inline bool paused(const Error& e) {
    return e.kind == Error::Kind::TimedOut || e.kind == Error::Kind::Interrupted;
}

class Connection;

// Name resolution and the TCP connection, as a step that can be left at a
// deadline and taken up again: the lookup under way (or its answer), the
// address being tried and its socket mid-connect stay with the dialer. It
// has no time limit of its own.
class Dialer {
public:
    Dialer(std::string host, std::uint16_t port);
    ~Dialer();
    Dialer(const Dialer&) = delete;
    Dialer& operator=(const Dialer&) = delete;

    // Goes on until the connection is made (handed out once), or `deadline`
    // passes or a wait is interrupted (nullptr, `err` TimedOut or
    // Interrupted: call again to go on), or it fails (nullptr, any other
    // error: the failure of the last address tried). An IP literal is used
    // directly; a name is resolved on a helper thread that is left behind,
    // not abandoned, when the deadline passes. The addresses are tried in
    // the resolver's order.
    std::unique_ptr<Connection> step(Clock::time_point deadline, Error& err);

private:
    struct State;
    std::unique_ptr<State> s_;
};

class Connection {
public:
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A Dialer run to `deadline` in one go.
    static std::unique_ptr<Connection> connect(const std::string& host, std::uint16_t port,
                                               Clock::time_point deadline, Error& err);

    // TLS towards `host` (a name, or an IP literal without brackets), the
    // certificate chain verified against the default trust store and the
    // name or address checked, the handshake done before `deadline`
    // (begin_tls, then handshake).
    bool start_tls(const std::string& host, Clock::time_point deadline, Error& err);

    // Sets TLS up towards `host` without any I/O; false when it cannot be.
    bool begin_tls(const std::string& host, Error& err);

    // Goes on with the TLS handshake until it is done (true), or fails, or
    // stops at `deadline` or an interrupt (false, `err` TimedOut or
    // Interrupted: call again to go on from where it stood).
    bool handshake(Clock::time_point deadline, Error& err);

    // Bytes read (> 0), 0 at the end of the stream, -1 on failure, when
    // nothing arrives before `deadline` (err.kind TimedOut), or when
    // interrupted (Interrupted). Bytes that are ready are read even when
    // the deadline has passed; the deadline ends every wait for more.
    long read(char* buf, std::size_t cap, Clock::time_point deadline, Error& err);

    // Writes all of `data` before `deadline`.
    bool write_all(std::string_view data, Clock::time_point deadline, Error& err);

    // Writes a first part of `data` (not empty), waiting until the socket
    // takes some of it: the count written, or -1 on failure, at `deadline`
    // (TimedOut) or at an interrupt (Interrupted). The rest is offered again
    // unchanged at its start.
    long write_some(std::string_view data, Clock::time_point deadline, Error& err);

    // Writes what can go out now without waiting: the count written, or -1
    // on failure. After a partial write the caller offers the rest again,
    // unchanged at its start.
    long write_now(std::string_view data, Error& err);

    // Waits until the socket is readable (or, with `want_write`, writable),
    // or the deadline passes (with a deadline already past, looks once
    // without waiting). Answers 1 readable, 2 writable, 3 both, 0 at the
    // deadline, -1 on a poll failure, WAIT_INTERRUPTED when interrupted.
    static constexpr int WAIT_INTERRUPTED = -2;
    int wait(bool want_write, Clock::time_point deadline);

    // Whether decrypted bytes are already buffered (readable without waiting).
    bool pending() const;

private:
    friend class Dialer;
    struct Impl;
    explicit Connection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavelo::data::net

#endif  // TAVELO_HAVE_TLS
