// The double exponential average: two chained stages of one period answer
// 2 e1 - e2. A later stage sees only the finite answers of the one before.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct DemaState {
    std::uint64_t period = 1;  // n, validated by the caller (1..MAX_PERIOD)
    EmaState stage1;           // average of the inputs
    EmaState stage2;           // average of stage1's values

    explicit DemaState(std::uint64_t n = 1) : period(n), stage1(n), stage2(n) {}

    bool fresh() const { return stage1.fresh() && stage2.fresh(); }
    bool ready() const { return stage2.seeded; }
    // 2n - 1: the finite input that gives the first value.
    std::uint64_t warmup() const { return 2 * period - 1; }
    void reset() {
        stage1.reset();
        stage2.reset();
    }
};

inline OptDouble dema_update(DemaState& s, double x) {
    if (!finite(x)) return std::nullopt;
    const auto e1 = ema_stage_update(s.stage1, x);
    if (!e1 || !finite(*e1)) return std::nullopt;
    const auto e2 = ema_stage_update(s.stage2, *e1);
    if (!e2) return std::nullopt;
    return (*e1 + *e1) - *e2;
}

// Whole-series run: out[i] is dema_update's answer for x[i], or NaN; bit for
// bit the outputs and final state of dema_update fed one input at a time.
void dema_batch_exact(DemaState& s, std::span<const double> x, std::span<double> out);

}  // namespace tavelo
