// The triple exponential average: three chained stages of one period answer
// 3 e1 - 3 e2 + e3. A later stage sees only the finite answers of the one
// before; the first value comes on the (3n - 2)-th finite input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct TemaState {
    std::uint64_t period = 1;  // n, validated by the caller (1..MAX_PERIOD)
    EmaState stage1;           // average of the inputs
    EmaState stage2;           // average of stage1's values
    EmaState stage3;           // average of stage2's values

    explicit TemaState(std::uint64_t n = 1) : period(n), stage1(n), stage2(n), stage3(n) {}

    bool fresh() const { return stage1.fresh() && stage2.fresh() && stage3.fresh(); }
    bool ready() const { return stage3.seeded; }
    // 3n - 2: the finite input that gives the first value.
    std::uint64_t warmup() const { return 3 * period - 2; }
    void reset() {
        stage1.reset();
        stage2.reset();
        stage3.reset();
    }
};

inline OptDouble tema_update(TemaState& s, double x) {
    if (!finite(x)) return std::nullopt;
    const auto e1 = ema_stage_update(s.stage1, x);
    if (!e1 || !finite(*e1)) return std::nullopt;
    const auto e2 = ema_stage_update(s.stage2, *e1);
    if (!e2 || !finite(*e2)) return std::nullopt;
    const auto e3 = ema_stage_update(s.stage3, *e2);
    if (!e3) return std::nullopt;
    return (*e1 * 3.0 - *e2 * 3.0) + *e3;
}

// Whole-series run: out[i] is tema_update's answer for x[i], or NaN; bit for
// bit the outputs and final state of tema_update fed one input at a time.
void tema_batch_exact(TemaState& s, std::span<const double> x, std::span<double> out);

}  // namespace tavelo
