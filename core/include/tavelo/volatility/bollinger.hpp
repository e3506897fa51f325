// Bollinger bands and the measures built on them: BollingerBands, StdDev,
// BollingerBandwidth, PercentB, DoubleBollinger and TtmSqueeze. The step
// itself lives in blocks/bollinger_state.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/atr_state.hpp"
#include "tavelo/blocks/bollinger_state.hpp"
#include "tavelo/blocks/equal_run.hpp"
#include "tavelo/fast/statistics.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/recentered_sums.hpp"
#include "tavelo/blocks/sma_state.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class BollingerBands {
public:
    static Result<BollingerBands> create(std::uint64_t period, double multiplier);

    // (upper, middle, lower, stddev), none while warming up or for a non-finite value.
    std::optional<BollingerRow> update(double x) { return bollinger_update(s_, x); }
    // Four values per input, row-major [upper, middle, lower, stddev].
    void batch(std::span<const double> x, std::span<double> out) { batch_bands(s_, x, out); }
    // The vectorised kernel: rows equal to batch to rounding on a fresh object.
    void batch_fast(std::span<const double> x, std::span<double> out) {
        bollinger_batch_fast(s_, x, out);
    }
    void reset() { s_.reset(); }
    const char* name() const { return "BollingerBands"; }
    bool is_ready() const { return s_.full(); }
    std::uint64_t warmup_period() const { return s_.period; }

    std::uint64_t period() const { return s_.period; }
    double multiplier() const { return s_.multiplier; }

private:
    BollingerBands(std::uint64_t n, double m) : s_(n, m) {}
    BollingerState s_;
};

// The population standard deviation of the last `period` prices: the same
// operations as the Bollinger step, so it equals BollingerBands' stddev column.
class StdDev {
public:
    static Result<StdDev> create(std::uint64_t period);

    OptDouble update(double x) {
        if (!finite(x)) return std::nullopt;
        recentered_push<2>(sums_, window_, x);
        if (!window_.full() || sums_.lost) return std::nullopt;
        last_ = bollinger_stddev(sums_, static_cast<double>(period_));
        return last_;
    }
    void batch(std::span<const double> x, std::span<double> out);
    void reset() {
        window_.clear();
        sums_.reset();
        last_.reset();
    }
    const char* name() const { return "StdDev"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_; }

    std::uint64_t period() const { return period_; }
    OptDouble value() const { return last_; }

private:
    explicit StdDev(std::uint64_t n) : window_(n), period_(n) {}
    OptDouble last_;
    FixedRing<double> window_;
    RecenteredSums sums_;
    std::uint64_t period_;
};

// (upper - lower) / middle, 0.0 for a middle of zero.
class BollingerBandwidth {
public:
    static Result<BollingerBandwidth> create(std::uint64_t period, double multiplier);

    OptDouble update(double x) {
        const std::optional<BollingerRow> r = bollinger_update(s_, x);
        if (!r) return std::nullopt;
        const auto [upper, middle, lower, sd] = *r;
        last_ = middle == 0.0 ? 0.0 : (upper - lower) / middle;
        return last_;
    }
    void batch(std::span<const double> x, std::span<double> out) { batch_driver(*this, x, out); }
    void reset() {
        s_.reset();
        last_.reset();
    }
    const char* name() const { return "BollingerBandwidth"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return s_.period; }

    std::uint64_t period() const { return s_.period; }
    double multiplier() const { return s_.multiplier; }
    OptDouble value() const { return last_; }

private:
    BollingerBandwidth(std::uint64_t n, double m) : s_(n, m) {}
    OptDouble last_;
    BollingerState s_;
};

// (x - lower) / (upper - lower), exactly 0.5 for bands of zero width.
class PercentB {
public:
    static Result<PercentB> create(std::uint64_t period, double multiplier);

    OptDouble update(double x) {
        const std::optional<BollingerRow> r = bollinger_update(s_, x);
        if (!r) return std::nullopt;
        const double w = (*r)[0] - (*r)[2];
        last_ = w == 0.0 ? 0.5 : (x - (*r)[2]) / w;
        return last_;
    }
    void batch(std::span<const double> x, std::span<double> out) { batch_driver(*this, x, out); }
    void reset() {
        s_.reset();
        last_.reset();
    }
    const char* name() const { return "PercentB"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return s_.period; }

    std::uint64_t period() const { return s_.period; }
    double multiplier() const { return s_.multiplier; }
    OptDouble value() const { return last_; }

private:
    PercentB(std::uint64_t n, double m) : s_(n, m) {}
    OptDouble last_;
    BollingerState s_;
};

// Two band pairs around one middle line: the outer pair is the Bollinger step's
// own (multiplier k_outer), the inner pair is formed at k_inner.
class DoubleBollinger {
public:
    static constexpr const char* ORDER_MESSAGE = "double bollinger requires k_outer > k_inner";
    using Row = std::array<double, 5>;

    static Result<DoubleBollinger> create(std::uint64_t period, double k_inner, double k_outer);

    // (upper_outer, upper_inner, middle, lower_inner, lower_outer).
    std::optional<Row> update(double x) {
        const std::optional<BollingerRow> r = bollinger_update(s_, x);
        if (!r) return std::nullopt;
        const auto [upper, middle, lower, sd] = *r;
        return Row{upper, middle + sd * k_inner_, middle, middle - sd * k_inner_, lower};
    }
    void batch(std::span<const double> x, std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "DoubleBollinger"; }
    bool is_ready() const { return s_.full(); }
    std::uint64_t warmup_period() const { return s_.period; }

private:
    DoubleBollinger(std::uint64_t n, double k_inner, double k_outer)
        : k_inner_(k_inner), k_outer_(k_outer), s_(n, k_outer) {}
    double k_inner_;
    double k_outer_;
    BollingerState s_;
};

// The squeeze: 1.0 while the Bollinger bands of the closes lie inside a
// Keltner channel (SMA of the closes +- kc_mult ATRs, same period), with a
// momentum from the least-squares line through the closes' offsets from the
// midpoint of the SMA and the window's high-low midpoint. A window of bars
// whose high, low and close are one price answers (1.0, 0.0) exactly: bands
// of zero width at that price, inside a channel around it, and a line through
// offsets that are all 0 (the running sums of the bands and of the channel's
// average may land an ulp apart, which would decide the squeeze by rounding).
class TtmSqueeze {
public:
    static constexpr const char* PERIOD_MESSAGE =
        "TTM squeeze needs period >= 2 for the momentum regression";
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<TtmSqueeze> create(std::uint64_t period, double bb_mult, double kc_mult);

    // (squeeze, momentum); the candle is validated by the caller.
    std::optional<std::array<double, 2>> update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset();
    const char* name() const { return "TtmSqueeze"; }
    bool is_ready() const { return bb_.full() && sma_.full() && atr_.seeded; }
    std::uint64_t warmup_period() const { return period_; }

private:
    TtmSqueeze(std::uint64_t n, double bb_mult, double kc_mult);
    AtrState atr_;
    FixedRing<double> highs_;
    FixedRing<double> lows_;
    FixedRing<double> closes_;
    BollingerState bb_;
    SmaState sma_;
    std::uint64_t period_;
    double kc_mult_;
    double sum_x_;        // sum of the abscissae 0 .. n - 1
    double denominator_;  // n * sum x^2 - (sum x)^2
    EqualRun flat_;       // the latest bars with high = low = close, at one price
};

}  // namespace tavelo
