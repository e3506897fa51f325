// Drawdown measures of a level series (an equity curve, an account value or a
// price): MaxDrawdown, UlcerIndex, PainIndex and AverageDrawdown over the last
// `period` levels, DrawdownDuration and RecoveryFactor since the first level.
// A drawdown is (peak - value) / peak; a peak at or below zero yields none.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/risk/common.hpp"

namespace tavelo {

// A level window of `period` values rescanned on every update.
#define TAVELO_LEVEL_WINDOW_CLASS(Cls, NAME)                                 \
public:                                                                      \
    static Result<Cls> create(std::uint64_t period);                         \
    OptDouble update(double x);                                  \
    TAVELO_RISK_SERIES_COMMON(NAME)                                          \
    void reset() { window_.clear(); }                                        \
    bool is_ready() const { return window_.full(); }                         \
    std::uint64_t warmup_period() const { return window_.capacity(); }       \
    std::uint64_t period() const { return window_.capacity(); }              \
                                                                             \
private:                                                                     \
    explicit Cls(std::uint64_t n) : window_(n) {}                            \
    FixedRing<double> window_;

// The largest peak-to-trough fall inside the window.
class MaxDrawdown {
    TAVELO_LEVEL_WINDOW_CLASS(MaxDrawdown, "MaxDrawdown")
};

// The mean drawdown over the window positions.
class PainIndex {
    TAVELO_LEVEL_WINDOW_CLASS(PainIndex, "PainIndex")
};

// The mean depth of the drawdown episodes in the window.
class AverageDrawdown {
    TAVELO_LEVEL_WINDOW_CLASS(AverageDrawdown, "AverageDrawdown")
};

#undef TAVELO_LEVEL_WINDOW_CLASS

// The root mean square of the percentage drawdowns from the rolling maximum of
// the last `period` levels, averaged over the last `period` drawdowns.
class UlcerIndex {
public:
    static Result<UlcerIndex> create(std::uint64_t period);
    OptDouble update(double x);
    TAVELO_RISK_SERIES_COMMON("UlcerIndex")
    void reset();
    bool is_ready() const { return last_.has_value(); }
    // 2 * period - 1 cannot wrap: period is at most MAX_PERIOD.
    std::uint64_t warmup_period() const { return 2 * period_ - 1; }
    std::uint64_t period() const { return period_; }
    OptDouble value() const { return last_; }

private:
    explicit UlcerIndex(std::uint64_t n);
    struct Entry {
        std::uint64_t index;
        double value;
    };
    std::uint64_t period_;
    std::uint64_t count_ = 0;       // finite inputs so far
    // The maximum deque over a fixed buffer: values strictly decreasing from
    // front to back; at most period + 1 entries are held at once.
    std::vector<Entry> deque_;
    std::size_t deque_head_ = 0;
    std::size_t deque_len_ = 0;
    FixedRing<double> squares_;     // the last `period` squared percentage drawdowns
    PeriodicWindowSum sum_;         // their running sum
    OptDouble last_;
};

// The number of inputs since the all-time peak (a value equal to it resets).
class DrawdownDuration {
public:
    static Result<DrawdownDuration> create() { return DrawdownDuration(); }
    std::optional<std::uint32_t> update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void reset() { *this = DrawdownDuration(); }
    const char* name() const { return "DrawdownDuration"; }
    bool is_ready() const { return started_; }
    std::uint64_t warmup_period() const { return 1; }

private:
    DrawdownDuration() = default;
    double peak_ = -std::numeric_limits<double>::infinity();
    std::uint32_t duration_ = 0;
    bool started_ = false;
};

// The net return since the first input over the largest drawdown since then.
class RecoveryFactor {
public:
    static Result<RecoveryFactor> create() { return RecoveryFactor(); }
    OptDouble update(double x);
    TAVELO_RISK_SERIES_COMMON("RecoveryFactor")
    void reset() { *this = RecoveryFactor(); }
    bool is_ready() const { return started_ && first_ != 0.0; }
    std::uint64_t warmup_period() const { return 1; }

private:
    RecoveryFactor() = default;
    double first_ = 0.0;
    double peak_ = -std::numeric_limits<double>::infinity();
    double max_drawdown_ = 0.0;
    bool started_ = false;
};

}  // namespace tavelo
