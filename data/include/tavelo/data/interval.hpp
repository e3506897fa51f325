// Kline intervals: the candle lengths of the exchange's klines, passed from
// Python as a small code (the position in this enumeration) and sent to the
// exchange as text. The program holds no duration for an interval.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace tavelo::data {

enum class Interval : std::uint8_t {
    S1, M1, M3, M5, M15, M30, H1, H2, H4, H6, H8, H12, D1, D3, W1, Mo1,
};

inline constexpr std::uint8_t INTERVAL_COUNT = 16;

inline constexpr const char* UNKNOWN_INTERVAL_MESSAGE = "unknown interval code (expected 0..=15)";

// The wire text of each code; letters are case-sensitive ("1m" a minute, "1M" a month).
inline constexpr std::array<const char*, INTERVAL_COUNT> INTERVAL_TEXTS = {
    "1s", "1m", "3m", "5m", "15m", "30m", "1h", "2h",
    "4h", "6h", "8h", "12h", "1d", "3d", "1w", "1M",
};

// The interval of a code, or none for a code of 16 and above.
inline std::optional<Interval> interval_from_code(std::uint8_t code) {
    if (code >= INTERVAL_COUNT) return std::nullopt;
    return static_cast<Interval>(code);
}

inline const char* interval_text(Interval i) {
    return INTERVAL_TEXTS[static_cast<std::uint8_t>(i)];
}

}  // namespace tavelo::data
