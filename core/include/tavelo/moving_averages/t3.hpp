// T3: six chained exponential averages of one period, answering a weighted sum
// of the third to the sixth with coefficients that depend on the volume factor.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/error.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct T3State {
    OptDouble value;  // the last answer; absent before the first
    EmaState stage1;              // average of the inputs
    EmaState stage2;              // each later stage averages the one before
    EmaState stage3;
    EmaState stage4;
    EmaState stage5;
    EmaState stage6;
    std::uint64_t period = 1;     // n
    double volume_factor = 0.7;   // v, 0 <= v <= 1
    double c1 = 0.0;              // -v^3
    double c2 = 0.0;              // 3 v^2 + 3 v^3
    double c3 = 0.0;              // -6 v^2 - 3 v - 3 v^3
    double c4 = 0.0;              // 1 + 3 v + v^3 + 3 v^2

    T3State(std::uint64_t n, double v);
    void reset();
};

OptDouble t3_update(T3State& s, double x);

class T3 {
public:
    static Result<T3> create(std::uint64_t period, double v = 0.7);

    OptDouble update(double x) { return t3_update(s_, x); }
    // The warm-up through the step, then the seeded chain with its stages in locals.
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() { s_.reset(); }
    const char* name() const { return "T3"; }
    bool is_ready() const { return s_.value.has_value(); }
    // 6n - 5: the finite input that gives the first value.
    std::uint64_t warmup_period() const { return 6 * s_.period - 5; }

    std::uint64_t period() const { return s_.period; }
    double volume_factor() const { return s_.volume_factor; }
    OptDouble value() const { return s_.value; }
    const T3State& state() const { return s_; }

private:
    explicit T3(T3State s) : s_(s) {}
    T3State s_;
};

}  // namespace tavelo
