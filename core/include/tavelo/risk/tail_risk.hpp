// Tail-risk ratios of the last `period` per-bar returns, read from the sorted
// order of a SortedWindow: ValueAtRisk, ConditionalValueAtRisk, TailRatio and
// CommonSenseRatio. Results are in the units of the input, with no scaling.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/sorted_window.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/risk/common.hpp"

namespace tavelo {

#define TAVELO_TAIL_COMMON(NAME)                                                   \
    TAVELO_RISK_SERIES_COMMON(NAME)                                                \
    bool is_ready() const { return sorted_window_is_full(window_); }               \
    std::uint64_t warmup_period() const { return window_.capacity; }               \
    std::uint64_t period() const { return window_.capacity; }

// The loss at the lower (1 - confidence) quantile, as a positive number.
class ValueAtRisk {
public:
    static Result<ValueAtRisk> create(std::uint64_t period, double confidence);
    OptDouble update(double x);
    TAVELO_TAIL_COMMON("ValueAtRisk")
    void reset() { sorted_window_clear(window_); }
    double confidence() const { return confidence_; }

private:
    ValueAtRisk(std::uint64_t n, double c) : window_(n), confidence_(c) {}
    SortedWindow window_;
    double confidence_;
};

// The mean loss of the worst floor(n * (1 - confidence)) values (at least one).
class ConditionalValueAtRisk {
public:
    static Result<ConditionalValueAtRisk> create(std::uint64_t period, double confidence);
    OptDouble update(double x);
    TAVELO_TAIL_COMMON("ConditionalValueAtRisk")
    void reset() { sorted_window_clear(window_); }
    double confidence() const { return confidence_; }

private:
    ConditionalValueAtRisk(std::uint64_t n, double c) : window_(n), confidence_(c) {}
    SortedWindow window_;
    double confidence_;
};

// The 95th percentile over the magnitude of the 5th.
class TailRatio {
public:
    static Result<TailRatio> create(std::uint64_t period);
    OptDouble update(double x);
    TAVELO_TAIL_COMMON("TailRatio")
    void reset() { sorted_window_clear(window_); }

private:
    explicit TailRatio(std::uint64_t n) : window_(n) {}
    SortedWindow window_;
};

// The tail ratio times the window's profit factor. While the window holds no
// loss the answer is 0.0 and the sorted order is left alone; it is rebuilt from
// the arrival order when a loss returns.
class CommonSenseRatio {
public:
    static Result<CommonSenseRatio> create(std::uint64_t period);
    OptDouble update(double x);
    TAVELO_TAIL_COMMON("CommonSenseRatio")
    void reset() {
        sorted_window_clear(window_);
        sorted_in_sync_ = true;
    }

private:
    explicit CommonSenseRatio(std::uint64_t n) : window_(n) {}
    SortedWindow window_;
    bool sorted_in_sync_ = true;
};

#undef TAVELO_TAIL_COMMON

}  // namespace tavelo
