// A small WebSocket client (RFC 6455) for the live kline stream: ws and wss
// URLs, the HTTP/1.1 upgrade handshake with its Sec-WebSocket-Accept check,
// masked client frames, fragment reassembly, size caps on frames and
// messages, and text, binary, ping, pong and close messages. Every wait
// (connecting, reading, writing) ends at a deadline given by the caller;
// pongs are written only as far as the socket takes them without waiting.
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
    Message,   // `out` holds the next message
    Deadline,  // nothing complete arrived before the deadline
    Ended,     // the connection failed or was closed; every later read says so too
};

class Connection {
public:
    ~Connection();

    // Parses `url` (a Malformed error when it does not parse), then opens
    // TCP, TLS for wss, and performs the opening handshake, all before
    // `deadline`; any failure past the parse is a WebSocket error, the
    // deadline's as "IO error: Connection timed out (os error 110)".
    static DataResult<std::unique_ptr<Connection>> connect(std::string_view url, Limits limits,
                                                           Clock::time_point deadline);

    // The next complete message, waiting at most until `deadline`. Data
    // already received is examined before the deadline is. A pong that is
    // waiting to be written goes out as the socket takes it meanwhile.
    ReadStatus read(Message& out, Clock::time_point deadline);

    // Answers a ping without waiting: the pong is written as far as the
    // socket takes it now, the rest while reading. Only the latest pong not
    // yet begun is kept, so a peer that floods pings and never reads costs
    // one frame of memory. A failed write is dropped (the next read shows it).
    void queue_pong(std::string payload);

    // Sends one unfragmented, masked message before `deadline` (after
    // finishing a frame already begun; a pong still waiting is dropped);
    // failures are WebSocket errors.
    DataResult<void> send(Kind kind, std::string_view payload, Clock::time_point deadline);

private:
    Connection(std::unique_ptr<net::Connection> t, Limits limits, std::string leftover);
    // Writes pending bytes as far as the socket takes them now; false when
    // the write failed (the pending bytes are then dropped).
    bool flush();
    // A complete frame from the buffer: 1 delivered a message, 0 needs more
    // bytes, -1 a protocol or size failure.
    int take_frame(Message& out);

    std::unique_ptr<net::Connection> t_;
    Limits limits_;
    std::string in_;          // received bytes not yet consumed
    std::string partial_;     // a fragmented message being reassembled
    Kind partial_kind_ = Kind::Text;
    bool in_fragments_ = false;
    bool ended_ = false;
    std::string out_;                  // the rest of a frame being written
    std::optional<std::string> pong_;  // the latest pong not yet begun
};

}  // namespace tavelo::data::ws

#endif  // TAVELO_HAVE_TLS
