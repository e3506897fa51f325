// The live kline feed: Binance's combined WebSocket kline streams for a list
// of symbols and one interval. `BinanceKlineStream` connects once when built,
// then yields kline events one receive step at a time, reconnecting with a
// doubling back-off when the connection fails, closes or stays silent.
//
// The stream runs on the thread that calls it: every wait (reads, pongs,
// reconnect attempts) ends at the caller's deadline, also while data keeps
// arriving, or at an interrupt (net::InterruptScope). What a call leaves
// unfinished stays with the stream for the next one: the read-inactivity
// deadline, and a reconnect episode with its attempt count, the instant its
// back-off wait ends and the attempt under way with its half-made connection
// (socket, TLS state, upgrade progress), each attempt limited to the
// connection time-out from its own start. So a caller polling with short
// time limits still sees the connection given up and re-made.
#pragma once

#if TAVELO_HAVE_TLS

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavelo/candle.hpp"
#include "tavelo/data/error.hpp"
#include "tavelo/data/interval.hpp"

namespace tavelo::data {

inline constexpr const char* BINANCE_WS_BASE = "wss://stream.binance.com:9443";

struct BinanceConfig {
    std::string base_url = BINANCE_WS_BASE;
    std::chrono::nanoseconds read_timeout = std::chrono::seconds(300);
    std::chrono::nanoseconds initial_backoff = std::chrono::seconds(1);
    std::chrono::nanoseconds max_backoff = std::chrono::seconds(30);
    std::size_t max_message_size = 8u * 1024u * 1024u;
    std::size_t max_frame_size = 2u * 1024u * 1024u;
    std::uint32_t max_reconnect_attempts = 6;
};

struct KlineEvent {
    std::string symbol;  // lower-cased (ASCII letters; the binding maps the rest)
    Candle candle;
    bool is_closed = false;
    Interval interval = Interval{};
};

// The symbols of a comma-separated list, each trimmed of Unicode white space,
// empty pieces dropped; order and duplicates kept.
std::vector<std::string> split_symbols(std::string_view symbols);

// One message of the stream: an event, nothing (not a kline event), or an
// error. A message that is not valid UTF-8 (a binary one) reads as its
// repaired copy would (http::repair_utf8: U+FFFD for each invalid sequence),
// error positions and quoted texts included, without that copy being made.
DataResult<std::optional<KlineEvent>> parse_ws_message(std::string_view text, Interval interval);

// The stream URL for the symbols and interval: "{base}/stream?streams=a@kline_1m/...".
std::string stream_url(std::string_view base_url, const std::vector<std::string>& symbols,
                       Interval interval);

namespace ws {
class Connection;
class Connecting;
}

class BinanceKlineStream {
public:
    using Clock = std::chrono::steady_clock;

    ~BinanceKlineStream();

    // Checks the arguments, lower-cases the symbols and makes the first
    // connection: one attempt, no retry, abandoned at `deadline` (a time-out
    // error) or at an interrupt (DataError::interrupted()).
    static DataResult<std::unique_ptr<BinanceKlineStream>> connect_with_config(
        BinanceConfig config, const std::vector<std::string>& symbols, Interval interval,
        Clock::time_point deadline);

    enum class Step { Event, Deadline, Closed, Failed, Interrupted };
    struct Outcome {
        Step step = Step::Deadline;
        KlineEvent event;                // for Event
        std::optional<DataError> error;  // for Failed
    };

    // One receive step, abandoned (its progress kept) when `deadline` passes
    // or a wait is interrupted; every wait inside it, reconnect attempts
    // included, ends by then.
    Outcome next_event(Clock::time_point deadline);

    // Marks the stream closed and drops an attempt under way (closing its
    // half-made connection), then sends a close frame with an empty body,
    // giving up the write at `deadline` or at an interrupt
    // (DataError::interrupted()); a frame cut short is finished first by a
    // later close.
    DataResult<void> close_stream(Clock::time_point deadline);

private:
    BinanceKlineStream() = default;
    void start_episode();

    std::unique_ptr<ws::Connection> connection_;
    std::vector<std::string> symbols_;
    BinanceConfig config_;
    bool closed_ = false;
    Interval interval_ = Interval{};

    // The read-inactivity deadline, re-armed by every message and reconnect.
    Clock::time_point silence_deadline_{};
    // A reconnect episode in progress, carried over between receive steps.
    bool reconnecting_ = false;
    std::uint32_t attempt_ = 0;
    std::chrono::nanoseconds backoff_{};
    Clock::time_point attempt_at_{};  // when the back-off wait before the next attempt ends
    // The attempt under way: its half-made connection, taken up again by the
    // next call, and failed only by its own connection time-out.
    std::unique_ptr<ws::Connecting> connecting_;
};

}  // namespace tavelo::data

#endif  // TAVELO_HAVE_TLS
