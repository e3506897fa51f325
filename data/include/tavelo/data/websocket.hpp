// A small WebSocket client (RFC 6455) for the live kline stream: ws and wss
// URLs, the HTTP/1.1 upgrade handshake with its Sec-WebSocket-Accept check,
// masked client frames, fragment reassembly, size caps on frames and
// messages, and text, binary, ping, pong and close messages. Reads wait with
// poll() up to a deadline on the calling thread; everything else blocks.
#pragma once

#if TAVELO_HAVE_TLS

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "tavelo/data/error.hpp"
#include "tavelo/data/http.hpp"

namespace tavelo::data::ws {

using Clock = std::chrono::steady_clock;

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
    // Parses `url` (a Malformed error when it does not parse), then opens
    // TCP, TLS for wss, and performs the opening handshake; any failure past
    // the parse is a WebSocket error.
    static DataResult<std::unique_ptr<Connection>> connect(std::string_view url, Limits limits);

    // The next complete message, waiting at most until `deadline`. Data
    // already received is examined before the deadline is.
    ReadStatus read(Message& out, Clock::time_point deadline);

    // Sends one unfragmented, masked message; failures are WebSocket errors.
    DataResult<void> send(Kind kind, std::string_view payload);

private:
    Connection(std::unique_ptr<http::Transport> t, Limits limits, std::string leftover);
    // A complete frame from the buffer: 1 delivered a message, 0 needs more
    // bytes, -1 a protocol or size failure.
    int take_frame(Message& out);

    std::unique_ptr<http::Transport> t_;
    Limits limits_;
    std::string in_;          // received bytes not yet consumed
    std::string partial_;     // a fragmented message being reassembled
    Kind partial_kind_ = Kind::Text;
    bool in_fragments_ = false;
    bool ended_ = false;
};

}  // namespace tavelo::data::ws

#endif  // TAVELO_HAVE_TLS
