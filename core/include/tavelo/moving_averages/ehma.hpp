// EHMA: the exponential Hull average, an exponential average over
// round(sqrt(period)) of 2 x EMA(period / 2) - EMA(period).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/error.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct EhmaState {
    std::uint64_t period = 1;  // n
    EmaState half;             // period n / 2, but 1 for n = 1
    EmaState full;             // period n
    EmaState smooth;           // period round(sqrt(n)), at least 1

    explicit EhmaState(std::uint64_t n);
    void reset() {
        half.reset();
        full.reset();
        smooth.reset();
    }
};

OptDouble ehma_update(EhmaState& s, double x);

class Ehma {
public:
    static Result<Ehma> create(std::uint64_t period = 9);

    OptDouble update(double x) { return ehma_update(s_, x); }
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() { s_.reset(); }
    const char* name() const { return "EHMA"; }
    bool is_ready() const { return s_.smooth.seeded; }
    // n + s - 1: the finite input that gives the first value.
    std::uint64_t warmup_period() const { return s_.period + s_.smooth.period - 1; }

    std::uint64_t period() const { return s_.period; }
    const EhmaState& state() const { return s_; }

private:
    explicit Ehma(std::uint64_t n) : s_(n) {}
    EhmaState s_;
};

}  // namespace tavelo
