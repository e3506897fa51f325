// Drawdown-based ratios of the last `period` per-bar returns: the mean return
// over a drawdown measure of the equity curve those returns compound into,
// starting at 1.0 before the oldest return of the window (also the first peak).
// CalmarRatio (maximum drawdown), MartinRatio (root mean square of the
// percentage drawdowns), SterlingRatio (mean episode depth) and BurkeRatio
// (root of the summed squared episode depths).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/risk/common.hpp"

namespace tavelo {

#define TAVELO_DRAWDOWN_RATIO_COMMON(Cls, NAME)                              \
public:                                                                      \
    static Result<Cls> create(std::uint64_t period);                         \
    OptDouble update(double x);                                  \
    TAVELO_RISK_SERIES_COMMON(NAME)                                          \
    bool is_ready() const { return window_.full(); }                         \
    std::uint64_t warmup_period() const { return window_.capacity(); }       \
    std::uint64_t period() const { return window_.capacity(); }              \
                                                                             \
private:                                                                     \
    explicit Cls(std::uint64_t n) : window_(n) {}                            \
    FixedRing<double> window_;

class CalmarRatio {
    TAVELO_DRAWDOWN_RATIO_COMMON(CalmarRatio, "CalmarRatio")
    PeriodicWindowSum sum_;  // S, the window's running sum

public:
    void reset() {
        window_.clear();
        sum_.reset();
    }
};

class MartinRatio {
    TAVELO_DRAWDOWN_RATIO_COMMON(MartinRatio, "MartinRatio")

public:
    void reset() { window_.clear(); }
};

class SterlingRatio {
    TAVELO_DRAWDOWN_RATIO_COMMON(SterlingRatio, "SterlingRatio")

public:
    void reset() { window_.clear(); }
};

class BurkeRatio {
    TAVELO_DRAWDOWN_RATIO_COMMON(BurkeRatio, "BurkeRatio")

public:
    void reset() { window_.clear(); }
};

#undef TAVELO_DRAWDOWN_RATIO_COMMON

}  // namespace tavelo
