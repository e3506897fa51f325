// Price movement weighed against volume bar by bar: KVO (the Klinger volume
// oscillator), DemandIndex (buying against selling pressure, from -100 to 100)
// and EaseOfMovement (the average midpoint move times range per unit of volume).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/blocks/resummed_window.hpp"
#include "tavelo/blocks/sum_order.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/volume/accumulation.hpp"

namespace tavelo {

class Kvo {
public:
    static constexpr const char* LENGTH_MESSAGE = HLCV_LENGTH_MESSAGE;
    static constexpr const char* ORDER_MESSAGE = "KVO needs fast < slow";
    static Result<Kvo> create(std::uint64_t fast, std::uint64_t slow);

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<const double> volume,
                       std::span<double> out);
    void reset();
    const char* name() const { return "KVO"; }
    bool is_ready() const { return fast_ema_.seeded && slow_ema_.seeded; }
    std::uint64_t warmup_period() const { return slow_ + 1; }

    std::pair<std::uint64_t, std::uint64_t> periods() const { return {fast_, slow_}; }

private:
    Kvo(std::uint64_t f, std::uint64_t s) : fast_ema_(f), slow_ema_(s), fast_(f), slow_(s) {}
    OptDouble step(double dm, int order, double volume);
    OptDouble prev_range_;
    EmaState fast_ema_;
    EmaState slow_ema_;
    std::uint64_t fast_, slow_;
    // The last bar's high, low and close: the trend is h + l + c's direction
    // against them, as their quotes order them (sum3_order).
    Sum3Key prev_key_{};
    double cumulative_range_ = 0.0;
    std::int8_t trend_ = 0;
};

class DemandIndex {
public:
    static constexpr const char* LENGTH_MESSAGE = HLCV_LENGTH_MESSAGE;
    static Result<DemandIndex> create(std::uint64_t period);

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<const double> volume,
                       std::span<double> out);
    void reset();
    const char* name() const { return "DemandIndex"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return period_ + 1; }

    std::uint64_t period() const { return period_; }

private:
    explicit DemandIndex(std::uint64_t n);
    std::optional<Candle> prev_;
    FixedRing<double> volumes_;  // volumes of the last `period` bars
    FixedRing<double> ranges_;   // two-bar ranges of the last `period` bars
    EmaState buying_;            // seeded by its first input, then alpha 2 / (period + 1)
    EmaState selling_;
    std::uint64_t period_;
    GuardedSum volume_sum_;
    GuardedSum range_sum_;
    double last_ = 0.0;
    bool ready_ = false;
};

class EaseOfMovement {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, volume must be equal length";
    static Result<EaseOfMovement> create(std::uint64_t period, double divisor);

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> volume, std::span<double> out);
    void reset() {
        prev_mid_.reset();
        window_.clear();
    }
    const char* name() const { return "EaseOfMovement"; }
    bool is_ready() const { return window_.full(); }
    std::uint64_t warmup_period() const { return period_ + 1; }

    std::uint64_t period() const { return period_; }
    double divisor() const { return divisor_; }

private:
    EaseOfMovement(std::uint64_t n, double d) : window_(n), period_(n), divisor_(d) {}
    OptDouble prev_mid_;
    ResummedWindow<1> window_;
    std::uint64_t period_;
    double divisor_;
};

}  // namespace tavelo
