#if TAVELO_HAVE_TLS

#include "tavelo/data/feed.hpp"

#include <charconv>
#include <utility>

#include "tavelo/data/http.hpp"
#include "tavelo/data/json.hpp"
#include "tavelo/data/klines.hpp"
#include "tavelo/data/net.hpp"
#include "tavelo/data/websocket.hpp"

namespace tavelo::data {

namespace {

using Clock = std::chrono::steady_clock;
using json::Value;

using net::later;

// ---------------------------------------------------------------- symbols

// The code point at `i` of UTF-8 text and its length; invalid bytes count as
// one byte that is never white space.
std::pair<char32_t, std::size_t> code_point(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, n};
}

// Unicode's White_Space property.
bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white(std::string_view s) {
    std::size_t a = 0;
    while (a < s.size()) {
        auto [cp, n] = code_point(s, a);
        if (!white_space(cp)) break;
        a += n;
    }
    // The end: the last non-white code point found scanning forward.
    std::size_t end = a, i = a;
    while (i < s.size()) {
        auto [cp, n] = code_point(s, i);
        i += n;
        if (!white_space(cp)) end = i;
    }
    return s.substr(a, end - a);
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// ---------------------------------------------------------------- records

DataError json_error(std::string m) { return DataError{DataError::Kind::Json, std::move(m)}; }

// A message is read as UTF-8 whose invalid sequences (a binary message may
// hold some) each stand for U+FFFD, as http::repair_utf8 writes them; its
// tree keeps them as they came, and only what an event or an error shows is
// repaired, so no repaired copy of the whole message is ever made.
std::string repaired(std::string_view text) {
    return http::valid_utf8(text) ? std::string(text) : http::repair_utf8(text);
}

// The repaired text as an error quotes it. Each sequence, valid or not, is
// one character of the repaired text, and the quote shows at most
// MAX_QUOTED_CHARS of them: the sequences up to one past those decide it.
std::string quoted(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t end = 0;
    for (std::size_t k = 0; k <= MAX_QUOTED_CHARS && end < text.size(); ++k) {
        bool valid = true;
        end += http::utf8_sequence(s, text.size(), end, valid);
    }
    return quoted_peer_text(repaired(text.substr(0, end)));
}

// The length of the repaired text, counted in place.
std::size_t repaired_size(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t size = 0;
    for (std::size_t i = 0; i < text.size();) {
        bool valid = true;
        const std::size_t n = http::utf8_sequence(s, text.size(), i, valid);
        size += valid ? n : 3;
        i += n;
    }
    return size;
}

std::string describe(const Value& v) {
    switch (v.type) {
        case Value::Type::Null: return "null";
        case Value::Type::Bool: return std::string("boolean `") + (v.boolean ? "true" : "false") + "`";
        case Value::Type::Number:
            return std::string(v.integral ? "integer `" : "floating point `") +
                   quoted_peer_text(v.text) + "`";
        case Value::Type::String: return "string \"" + quoted(v.text) + "\"";
        case Value::Type::Array: return "sequence";
        case Value::Type::Object: return "map";
    }
    return "value";
}

std::unexpected<DataError> invalid_type(const Value& v, const char* expected) {
    return data_fail(json_error("invalid type: " + describe(v) + ", expected " + expected));
}

std::unexpected<DataError> missing(std::string_view key) {
    return data_fail(json_error("missing field `" + std::string(key) + "`"));
}

// A string field: a view of the text the tree holds.
DataResult<std::string_view> read_string(const Value& v) {
    if (v.type != Value::Type::String) return invalid_type(v, "a string");
    return v.text;
}

DataResult<std::int64_t> read_i64(const Value& v) {
    if (v.type != Value::Type::Number || !v.integral) return invalid_type(v, "i64");
    std::int64_t out = 0;
    const char* b = v.text.data();
    const char* e = b + v.text.size();
    auto [p, ec] = std::from_chars(b, e, out);
    if (ec == std::errc() && p == e) return out;
    // Above the i64 range: an unsigned 64-bit integer is a wrong value, anything
    // larger is read as a floating-point number.
    std::uint64_t u = 0;
    auto [pu, ecu] = std::from_chars(b, e, u);
    if (ecu == std::errc() && pu == e)
        return data_fail(json_error("invalid value: integer `" + quoted_peer_text(v.text) +
                                    "`, expected i64"));
    return data_fail(json_error("invalid type: floating point `" + quoted_peer_text(v.text) +
                                "`, expected i64"));
}

DataResult<bool> read_bool(const Value& v) {
    if (v.type != Value::Type::Bool) return invalid_type(v, "a boolean");
    return v.boolean;
}

// The kline's fields, its texts viewed in the message's tree.
struct RawKline {
    std::int64_t t = 0;
    std::string_view o, c, h, l, v;
    bool x = false;
};

// The parts of a message that the gate and the records read, and all the
// parser builds: the rest is checked and dropped as it is read, so a message
// costs little more than its own text whatever it holds.
constexpr json::Pattern::Member KLINE_KEYS[10] = {
    {"t", nullptr}, {"T", nullptr}, {"s", nullptr}, {"i", nullptr}, {"o", nullptr},
    {"c", nullptr}, {"h", nullptr}, {"l", nullptr}, {"v", nullptr}, {"x", nullptr}};
constexpr json::Pattern KLINE{KLINE_KEYS, 10};
constexpr json::Pattern::Member PAYLOAD_KEYS[] = {
    {"e", nullptr}, {"E", nullptr}, {"s", nullptr}, {"k", &KLINE}};
constexpr json::Pattern PAYLOAD{PAYLOAD_KEYS, 0};
constexpr json::Pattern::Member ENVELOPE_KEYS[] = {{"stream", nullptr}, {"data", &PAYLOAD}};
constexpr json::Pattern ENVELOPE{ENVELOPE_KEYS, 0};

// The kline, as an object by key or an array of its ten values by position.
DataResult<RawKline> read_kline(const Value& k) {
    const Value* f[10] = {};
    if (k.type == Value::Type::Object) {
        for (int i = 0; i < 10; ++i) f[i] = k.find(KLINE_KEYS[i].key);
    } else if (k.type == Value::Type::Array) {
        for (std::size_t i = 0; i < 10; ++i) {
            if (i >= k.length)
                return data_fail(json_error("invalid length " + std::to_string(k.length) +
                                            ", expected struct RawKline with 10 elements"));
            f[i] = &k.items[i];
        }
        if (k.length > 10) return data_fail(json_error("fewer elements in array"));
    } else {
        return invalid_type(k, "struct RawKline");
    }
    RawKline r;
    std::string_view* texts[7] = {nullptr, nullptr, &r.o, &r.c, &r.h, &r.l, &r.v};
    for (int i = 0; i < 10; ++i) {
        if (!f[i]) return missing(KLINE_KEYS[i].key);
        if (i <= 1) {
            auto n = read_i64(*f[i]);
            if (!n) return data_fail(std::move(n.error()));
            if (i == 0) r.t = *n;
        } else if (i <= 8) {
            auto s = read_string(*f[i]);
            if (!s) return data_fail(std::move(s.error()));
            if (i >= 4) *texts[i - 2] = *s;
        } else {
            auto b = read_bool(*f[i]);
            if (!b) return data_fail(std::move(b.error()));
            r.x = *b;
        }
    }
    return r;
}

DataResult<KlineEvent> kline_to_candle(std::string_view symbol, const RawKline& k,
                                       Interval interval) {
    const std::pair<const char*, const std::string_view*> fields[5] = {
        {"open", &k.o}, {"high", &k.h}, {"low", &k.l}, {"close", &k.c}, {"volume", &k.v}};
    double vals[5] = {};
    for (int i = 0; i < 5; ++i) {
        const auto d = parse_decimal(*fields[i].second);
        if (!d)
            return data_fail(DataError::malformed(std::string("bad ") + fields[i].first + " '" +
                                                  quoted(*fields[i].second) + "'"));
        vals[i] = *d;
    }
    auto candle = candle_new(vals[0], vals[1], vals[2], vals[3], vals[4], k.t);
    if (!candle) return data_fail(DataError::from_core(candle.error()));
    return KlineEvent{lower_ascii(repaired(symbol)), *candle, k.x, interval};
}

DataResult<std::optional<KlineEvent>> read_ws_message(std::string_view text, Interval interval) {
    auto tree = json::parse_value(text, ENVELOPE);
    if (!tree) return data_fail(std::move(tree.error()));
    // The gate: only {"data": {"e": "kline", ...}, ...} is a kline event.
    const Value& root = *tree;
    if (root.type != Value::Type::Object) return std::nullopt;
    const Value* data = root.find("data");
    if (!data || data->type != Value::Type::Object) return std::nullopt;
    const Value* e = data->find("e");
    if (!e || e->type != Value::Type::String || e->text != "kline") return std::nullopt;

    // The envelope, then the payload, then the kline, keys in declared order.
    const Value* stream = root.find("stream");
    if (!stream) return missing("stream");
    if (auto s = read_string(*stream); !s) return data_fail(std::move(s.error()));
    if (auto s = read_string(*e); !s) return data_fail(std::move(s.error()));
    const Value* ev_time = data->find("E");
    if (!ev_time) return missing("E");
    if (auto n = read_i64(*ev_time); !n) return data_fail(std::move(n.error()));
    const Value* sym = data->find("s");
    if (!sym) return missing("s");
    auto symbol = read_string(*sym);
    if (!symbol) return data_fail(std::move(symbol.error()));
    const Value* k = data->find("k");
    if (!k) return missing("k");
    auto kline = read_kline(*k);
    if (!kline) return data_fail(std::move(kline.error()));
    auto ev = kline_to_candle(*symbol, *kline, interval);
    if (!ev) return data_fail(std::move(ev.error()));
    return std::optional<KlineEvent>(std::move(*ev));
}

}  // namespace

std::vector<std::string> split_symbols(std::string_view symbols) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = symbols.find(',', start);
        const std::string_view piece =
            trim_white(symbols.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                             : comma - start));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

std::string stream_url(std::string_view base_url, const std::vector<std::string>& symbols,
                       Interval interval) {
    std::string url(base_url);
    url += "/stream?streams=";
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        if (i) url += '/';
        url += symbols[i];
        url += "@kline_";
        url += interval_text(interval);
    }
    return url;
}

DataResult<std::optional<KlineEvent>> parse_ws_message(std::string_view text, Interval interval) {
    // Out of memory: a MemoryError that says for what, not an empty one.
    try {
        return read_ws_message(text, interval);
    } catch (const std::bad_alloc&) {
        throw AllocationFailure("could not allocate memory to parse a stream message of " +
                                std::to_string(repaired_size(text)) + " bytes");
    }
}

// ---------------------------------------------------------------- the stream

namespace {

ws::Limits client_limits(const BinanceConfig& config) {
    return ws::Limits{config.max_message_size, config.max_frame_size};
}

DataResult<std::unique_ptr<ws::Connection>> connect_once(const BinanceConfig& config,
                                                         const std::vector<std::string>& symbols,
                                                         Interval interval,
                                                         Clock::time_point deadline) {
    const std::string url = stream_url(config.base_url, symbols, interval);
    return ws::Connection::connect(url, client_limits(config), deadline);
}

}  // namespace

BinanceKlineStream::~BinanceKlineStream() = default;

DataResult<std::unique_ptr<BinanceKlineStream>> BinanceKlineStream::connect_with_config(
    BinanceConfig config, const std::vector<std::string>& symbols, Interval interval,
    Clock::time_point deadline) {
    if (symbols.empty())
        return data_fail(DataError::malformed("BinanceKlineStream requires at least one symbol"));
    if (config.max_reconnect_attempts == 0)
        return data_fail(
            DataError::malformed("BinanceConfig::max_reconnect_attempts must be at least 1"));
    std::vector<std::string> lowered;
    lowered.reserve(symbols.size());
    for (const auto& s : symbols) lowered.push_back(lower_ascii(s));
    auto conn = connect_once(config, lowered, interval, deadline);
    if (!conn) return data_fail(std::move(conn.error()));
    std::unique_ptr<BinanceKlineStream> s(new BinanceKlineStream());
    s->connection_ = std::move(*conn);
    s->symbols_ = std::move(lowered);
    s->config_ = std::move(config);
    s->interval_ = interval;
    s->silence_deadline_ = later(Clock::now(), s->config_.read_timeout);
    return s;
}

void BinanceKlineStream::start_episode() {
    reconnecting_ = true;
    connecting_.reset();
    attempt_ = 0;
    backoff_ = config_.initial_backoff;
    attempt_at_ = later(Clock::now(), backoff_);
}

BinanceKlineStream::Outcome BinanceKlineStream::next_event(Clock::time_point deadline) {
    Outcome out;
    auto stop = [&](Step step) {
        out.step = step;
        return std::move(out);
    };
    if (closed_) return stop(Step::Closed);
    for (;;) {
        if (reconnecting_) {
            std::optional<DataError> failure;
            if (!connecting_) {
                // The wait before the next attempt; a caller whose limit ends
                // first leaves the episode where it stands for the next call.
                if (Clock::now() < attempt_at_) {
                    if (!net::sleep_until(std::min(deadline, attempt_at_)))
                        return stop(Step::Interrupted);
                    if (Clock::now() < attempt_at_) return stop(Step::Deadline);
                }
                ++attempt_;
                auto c = ws::Connecting::start(
                    stream_url(config_.base_url, symbols_, interval_),
                    client_limits(config_),
                    later(Clock::now(), net::limits().connect));
                if (c)
                    connecting_ = std::move(*c);
                else
                    failure = std::move(c.error());
            }
            if (connecting_) {
                // The attempt goes on from where the last call left it.
                auto p = connecting_->advance(deadline);
                switch (p.status) {
                    case ws::Connecting::Status::Open:
                        connecting_.reset();
                        connection_ = std::move(p.connection);
                        reconnecting_ = false;
                        silence_deadline_ = later(Clock::now(), config_.read_timeout);
                        continue;
                    case ws::Connecting::Status::Paused: return stop(Step::Deadline);
                    case ws::Connecting::Status::Interrupted: return stop(Step::Interrupted);
                    case ws::Connecting::Status::Failed:
                        connecting_.reset();
                        failure = std::move(p.error);
                        break;
                }
            }
            if (attempt_ >= config_.max_reconnect_attempts) {
                // The episode gives up with its last attempt's error; the old
                // connection stays, and a silent one gets a fresh read limit.
                reconnecting_ = false;
                silence_deadline_ = later(Clock::now(), config_.read_timeout);
                out.error = std::move(failure);
                return stop(Step::Failed);
            }
            const auto doubled = backoff_ > std::chrono::nanoseconds::max() / 2
                                     ? std::chrono::nanoseconds::max()
                                     : backoff_ * 2;
            backoff_ = std::min(doubled, config_.max_backoff);
            attempt_at_ = later(Clock::now(), backoff_);
            if (Clock::now() >= deadline) return stop(Step::Deadline);
            continue;
        }

        ws::Message msg;
        const auto status = connection_->read(msg, std::min(deadline, silence_deadline_));
        if (status == ws::ReadStatus::Interrupted) return stop(Step::Interrupted);
        if (status == ws::ReadStatus::Deadline) {
            if (Clock::now() >= silence_deadline_) {
                start_episode();
                continue;
            }
            return stop(Step::Deadline);
        }
        if (status == ws::ReadStatus::Ended) {
            start_episode();
            continue;
        }
        silence_deadline_ = later(Clock::now(), config_.read_timeout);
        switch (msg.kind) {
            case ws::Kind::Text:
            case ws::Kind::Binary: {
                // Read in place: a copy would double what the message costs,
                // and a binary message's repaired copy (three bytes of U+FFFD
                // for an invalid byte) would hold up to three times its size.
                auto r = parse_ws_message(msg.data, interval_);
                if (!r) {
                    out.error = std::move(r.error());
                    return stop(Step::Failed);
                }
                if (*r) {
                    out.event = std::move(**r);
                    return stop(Step::Event);
                }
                break;
            }
            case ws::Kind::Ping:
                connection_->queue_pong(std::move(msg.data));
                break;
            case ws::Kind::Pong:
                break;
            case ws::Kind::Close:
                start_episode();
                break;
        }
        if (!reconnecting_ && Clock::now() >= deadline) return stop(Step::Deadline);
    }
}

DataResult<void> BinanceKlineStream::close_stream(Clock::time_point deadline) {
    closed_ = true;
    connecting_.reset();  // a half-made connection is closed with the stream
    reconnecting_ = false;
    return connection_->send(ws::Kind::Close, {}, deadline);
}

}  // namespace tavelo::data

#endif  // TAVELO_HAVE_TLS
