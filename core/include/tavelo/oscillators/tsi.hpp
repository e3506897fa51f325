// TSI: the true strength index, the doubly smoothed price change over the
// doubly smoothed absolute change, times 100.
#pragma once

#include <utility>

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class Tsi {
public:
    static Result<Tsi> create(std::uint64_t long_period, std::uint64_t short_period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset();
    const char* name() const { return "TSI"; }
    bool is_ready() const { return value_.has_value(); }
    std::uint64_t warmup_period() const { return long_ + short_; }

    std::pair<std::uint64_t, std::uint64_t> periods() const { return {long_, short_}; }
    std::uint64_t long_period() const { return long_; }
    std::uint64_t short_period() const { return short_; }
    OptDouble value() const { return value_; }

private:
    Tsi(std::uint64_t long_period, std::uint64_t short_period)
        : mom_long_(long_period),
          mom_short_(short_period),
          abs_long_(long_period),
          abs_short_(short_period),
          long_(long_period),
          short_(short_period) {}

    OptDouble prev_;
    OptDouble value_;
    EmaState mom_long_;   // average of the price changes
    EmaState mom_short_;  // average of mom_long_'s answers
    EmaState abs_long_;   // average of the absolute price changes
    EmaState abs_short_;  // average of abs_long_'s answers
    std::uint64_t long_;
    std::uint64_t short_;
};

}  // namespace tavelo
