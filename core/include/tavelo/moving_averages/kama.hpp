// KAMA: an exponential-style average whose smoothing constant slides between a
// fast and a slow one by the efficiency ratio (net change over path length) of
// the last `er_period` changes.
#pragma once

#include <optional>
#include <span>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class Kama {
public:
    static Result<Kama> create(std::uint64_t er_period, std::uint64_t fast, std::uint64_t slow);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() {
        value_.reset();
        window_.clear();
    }
    const char* name() const { return "KAMA"; }
    bool is_ready() const { return value_.has_value(); }
    std::uint64_t warmup_period() const { return er_period_ + 1; }

private:
    Kama(std::uint64_t er_period, double fast_sc, double slow_sc)
        : window_(er_period + 1), er_period_(er_period), fast_sc_(fast_sc), slow_sc_(slow_sc) {}

    OptDouble value_;
    FixedRing<double> window_;  // the last er_period + 1 finite inputs
    std::uint64_t er_period_;
    double fast_sc_;  // 2 / (fast + 1)
    double slow_sc_;  // 2 / (slow + 1)
};

}  // namespace tavelo
