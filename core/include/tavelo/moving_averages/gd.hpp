// GD: the generalised double exponential average e1 (1 + v) - e2 v, blending
// the plain exponential average (v = 0) and DEMA (v = 1).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/error.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct GdState {
    std::uint64_t period = 1;    // n
    double volume_factor = 0.7;  // v, 0 <= v <= 1
    EmaState stage1;             // average of the inputs
    EmaState stage2;             // average of stage1's values

    GdState(std::uint64_t n, double v) : period(n), volume_factor(v), stage1(n), stage2(n) {}
};

inline OptDouble gd_update(GdState& s, double x) {
    if (!finite(x)) return std::nullopt;
    const auto e1 = ema_stage_update(s.stage1, x);
    if (!e1 || !finite(*e1)) return std::nullopt;
    const auto e2 = ema_stage_update(s.stage2, *e1);
    if (!e2) return std::nullopt;
    const double v = s.volume_factor;
    return *e1 * (1.0 + v) - *e2 * v;
}

class Gd {
public:
    static Result<Gd> create(std::uint64_t period, double v = 0.7);

    OptDouble update(double x) { return gd_update(s_, x); }
    void batch(std::span<const double> x, std::span<double> out) { batch_driver(*this, x, out); }
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() {
        s_.stage1.reset();
        s_.stage2.reset();
    }
    const char* name() const { return "GD"; }
    bool is_ready() const { return s_.stage2.seeded; }
    // 2n - 1: the finite input that gives the first value.
    std::uint64_t warmup_period() const { return 2 * s_.period - 1; }

    std::uint64_t period() const { return s_.period; }
    double volume_factor() const { return s_.volume_factor; }
    const GdState& state() const { return s_; }

private:
    explicit Gd(GdState s) : s_(s) {}
    GdState s_;
};

}  // namespace tavelo
