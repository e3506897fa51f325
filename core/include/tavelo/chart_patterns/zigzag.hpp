// ZigZag: alternating rising and falling legs; a leg ends when the price comes
// back from its extreme by at least the fraction `threshold`, and the bar that
// confirms it reports (swing price, direction): +1.0 for a swing high, -1.0 for
// a swing low. The legs are the swing tracker's, with `threshold` as its
// reversal fraction; only the newest pivot is kept.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/swing_tracker.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/error.hpp"

namespace tavelo {

class ZigZag {
public:
    static constexpr const char* THRESHOLD_MESSAGE =
        "ZigZag threshold must be a finite fraction in (0, 1)";
    static constexpr const char* LENGTH_MESSAGE = "high and low must be equal length";

    // threshold: finite and strictly between 0 and 1 (else InvalidPeriod).
    static Result<ZigZag> create(double threshold);

    // The candle is validated by the caller; only its high and low are read.
    std::optional<std::array<double, 2>> update(const Candle& c) { return step(c.high, c.low); }
    std::optional<std::array<double, 2>> step(double high, double low);

    // Rows (swing price, direction) or (NaN, NaN), row-major in `out` (2 n
    // values). Each bar needs finite prices and high >= low; the first bad bar
    // ends the call with InvalidCandle after the bars before it were fed.
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<double> out);

    void reset() {
        tracker_.reset();
        ready_ = false;
    }
    const char* name() const { return "ZigZag"; }
    bool is_ready() const { return ready_; }
    // The first bar only starts a leg; the second can already confirm a swing.
    std::uint64_t warmup_period() const { return 2; }

    double threshold() const { return tracker_.reversal; }

private:
    explicit ZigZag(double threshold) : tracker_(threshold, 1) {}

    SwingTracker tracker_;
    bool ready_ = false;  // a swing has been confirmed since construction or reset
};

}  // namespace tavelo
