// Single-series volatility oscillators:
// RVIVolatility, the relative volatility index (the relative-volatility step of
// blocks/rvi_volatility_state.hpp), from 0 to 100; WAVE_PM, the squared change
// over `length` inputs against a running average of such changes, mapped into
// [0, 1] by 1 - exp(-q / 2v), smoothed and answered in percent.
#pragma once

#include <optional>
#include <span>

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/rvi_volatility_state.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class RviVolatility {
public:
    static Result<RviVolatility> create(std::uint64_t period);

    OptDouble update(double x) { return rvi_volatility_update(s_, x); }
    void batch(std::span<const double> x, std::span<double> out) { rvi_volatility_batch(s_, x, out); }
    // No vectorised form: the exact batch.
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() { s_.reset(); }
    const char* name() const { return "RVIVolatility"; }
    bool is_ready() const { return s_.last.has_value(); }
    std::uint64_t warmup_period() const { return 2 * s_.period - 1; }
    std::uint64_t period() const { return s_.period; }
    OptDouble value() const { return s_.last; }

private:
    explicit RviVolatility(RviVolatilityState s) : s_(std::move(s)) {}
    RviVolatilityState s_;
};

class WavePm {
public:
    static Result<WavePm> create(std::uint64_t length, std::uint64_t smoothing);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    // No vectorised form: the exact batch.
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() {
        window_.clear();
        variance_.reset();
        output_.reset();
    }
    const char* name() const { return "WavePm"; }
    bool is_ready() const { return output_.seeded; }
    std::uint64_t warmup_period() const { return 2 * variance_.period + output_.period - 1; }
    std::uint64_t length() const { return variance_.period; }
    std::uint64_t smoothing() const { return output_.period; }

private:
    WavePm(std::uint64_t l, std::uint64_t s) : window_(l + 1), variance_(l), output_(s) {}
    FixedRing<double> window_;  // the last length + 1 inputs
    EmaState variance_;         // over the squared changes
    EmaState output_;           // over the transformed changes
};

}  // namespace tavelo
