// A small WebSocket client (RFC 6455) for the live kline stream: ws and wss
// URLs, the HTTP/1.1 upgrade handshake with its Sec-WebSocket-Accept check,
// masked client frames, fragment reassembly, caps on the size of frames and
// messages and on the fragments of one message, and text, binary, ping, pong
// and close messages. Every wait (connecting, reading, writing) ends at a
// deadline given by the caller, also while data keeps arriving, or at an
// interrupt (net::InterruptScope); connecting can be left at a deadline and
// taken up again. Pongs are written only as far as the socket takes them
// without waiting, and a frame begun is always finished before the next.
#pragma once

#if TAVELO_HAVE_TLS

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavelo/data/error.hpp"
#include "tavelo/data/http.hpp"
#include "tavelo/data/net.hpp"

namespace tavelo::data::ws {

using Clock = net::Clock;

// Longest request target the handshake accepts, in bytes.
inline constexpr std::size_t MAX_TARGET_BYTES = 65'534;
// Most frames one message may come in; a message in more fails the
// connection as one above the size cap does.
inline constexpr std::size_t MAX_FRAGMENTS = 65'536;

struct Limits {
    std::size_t max_message_size = 8u * 1024u * 1024u;
    std::size_t max_frame_size = 2u * 1024u * 1024u;
};

enum class Kind { Text, Binary, Ping, Pong, Close };

struct Message {
    Kind kind = Kind::Text;
    std::string data;  // the payload; for Close the code and reason, if any
};

enum class ReadStatus {
    Message,      // `out` holds the next message
    Deadline,     // nothing complete arrived before the deadline
    Ended,        // the connection failed or was closed; every later read says so too
    Interrupted,  // a wait was interrupted; what was read stays for the next read
};

class Connection;

// One connection attempt on its way: TCP (name resolution included), TLS for
// wss, the upgrade request and its response, as a step that can be left at a
// caller's deadline and taken up again where it stood (a socket mid-connect,
// TLS mid-handshake, a request partly written, a response partly read).
// Dropping it closes the half-made connection.
class Connecting {
public:
    ~Connecting();

    // Parses `url` (a Malformed error when it does not parse, a WebSocket
    // error for a URL the client cannot use), touching no network. The
    // attempt has until `attempt_deadline` in all.
    static DataResult<std::unique_ptr<Connecting>> start(std::string_view url, Limits limits,
                                                         Clock::time_point attempt_deadline);

    enum class Status {
        Open,         // `connection` is the open connection
        Paused,       // `deadline` came first; call again to go on
        Interrupted,  // a wait was interrupted; call again to go on
        Failed,       // `error`: the attempt is over
    };
    struct Progress {
        Status status = Status::Paused;
        std::unique_ptr<Connection> connection;
        std::optional<DataError> error;
    };

    // Goes on until the connection is open, the attempt fails, `deadline`
    // passes or a wait is interrupted. Failures are WebSocket errors; the
    // attempt's own deadline passing is one, "IO error: Connection timed
    // out (os error 110)", however the calls were spread.
    Progress advance(Clock::time_point deadline);

private:
    Connecting() = default;
    struct State;
    std::unique_ptr<State> s_;
};

class Connection {
public:
    ~Connection();

    // One attempt made in one go, before `deadline`: Connecting::start, then
    // advance; an interrupt is DataError::interrupted().
    static DataResult<std::unique_ptr<Connection>> connect(std::string_view url, Limits limits,
                                                           Clock::time_point deadline);

    // The next complete message, waiting at most until `deadline`. Data
    // already received is examined before the deadline is, and one read of
    // what the socket holds is still made after it, so a message that is
    // there is taken even with a deadline already past; the clock is read
    // between reads and every 1,024 frames, so a peer that keeps sending
    // cannot hold the call. A pong that is waiting to be written goes out as
    // the socket takes it meanwhile. Out of memory while receiving, it
    // throws AllocationFailure and ends the connection (bytes taken off the
    // socket may have been lost with the failed allocation).
    ReadStatus read(Message& out, Clock::time_point deadline);

    // Answers a ping without waiting: the pong is written as far as the
    // socket takes it now, the rest while reading. Only the latest pong not
    // yet begun is kept, so a peer that floods pings and never reads costs
    // one frame of memory. A failed write is dropped (the next read shows it).
    void queue_pong(std::string payload);

    // Sends one unfragmented, masked message before `deadline` (after
    // finishing a frame already begun; a pong still waiting is dropped);
    // failures are WebSocket errors, an interrupt DataError::interrupted().
    // A frame cut short by the deadline or an interrupt stays first in line,
    // its rest written before any other frame (by later reads or sends); a
    // failed write ends the connection.
    DataResult<void> send(Kind kind, std::string_view payload, Clock::time_point deadline);

private:
    friend class Connecting;
    Connection(std::unique_ptr<net::Connection> t, Limits limits, std::string leftover);
    // Writes pending bytes as far as the socket takes them now; false when
    // the write failed (the pending bytes are then dropped).
    bool flush();
    // read, without the handling of a failed allocation.
    ReadStatus receive(Message& out, Clock::time_point deadline);
    // A complete frame from the buffer: 1 delivered a message, 0 needs more
    // bytes, 2 stopped at `deadline` with frames left, -1 a protocol, size
    // or fragment-count failure.
    int take_frame(Message& out, Clock::time_point deadline);

    std::unique_ptr<net::Connection> t_;
    Limits limits_;
    std::string in_;          // received bytes; those before `in_pos_` are consumed
    std::size_t in_pos_ = 0;
    std::string partial_;     // a fragmented message being reassembled
    Kind partial_kind_ = Kind::Text;
    bool in_fragments_ = false;
    std::size_t fragments_ = 0;  // frames of the message being reassembled
    bool ended_ = false;
    std::string out_;                  // the rest of a frame being written
    std::optional<std::string> pong_;  // the latest pong not yet begun
};

}  // namespace tavelo::data::ws

#endif  // TAVELO_HAVE_TLS
