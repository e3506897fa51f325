// McGinleyDynamic: after a simple-mean seed, each input moves the line by the
// gap divided by 0.6 N times the fourth power of input / line.
#pragma once

#include <optional>
#include <span>

#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class McGinleyDynamic {
public:
    static Result<McGinleyDynamic> create(std::uint64_t period);

    OptDouble update(double x);
    // The seed through update, then the line's step with the line in a local.
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() {
        value_.reset();
        seed_count_ = 0;
        seed_sum_ = 0.0;
    }
    const char* name() const { return "McGinleyDynamic"; }
    bool is_ready() const { return value_.has_value(); }
    std::uint64_t warmup_period() const { return period_; }

    std::uint64_t period() const { return period_; }

private:
    explicit McGinleyDynamic(std::uint64_t period) : period_(period) {}

    OptDouble value_;   // the line md, once seeded
    std::uint64_t seed_count_ = 0;  // finite inputs in the seed so far
    std::uint64_t period_;
    double seed_sum_ = 0.0;
};

}  // namespace tavelo
