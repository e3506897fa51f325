/*
 * Feeds each value through six chained EMA stages and mixes the outputs of the last four with
 * coefficients fixed by the volume factor. A batch steps through t3_update until the sixth stage
 * is seeded, then runs the rest on local copies of the stage values, which must be stored back for
 * later calls to continue from them.
 */
#include "tavelo/moving_averages/t3.hpp"

#include <cmath>

#include "tavelo/fast/exact.hpp"

namespace tavelo {

T3State::T3State(std::uint64_t n, double v)
    : stage1(n), stage2(n), stage3(n), stage4(n), stage5(n), stage6(n),
      period(n), volume_factor(v) {
    const double v2 = v * v;
    const double v3 = v2 * v;
    // The four coefficients sum to 1, so a constant input keeps its level: v = 0.5 gives -0.125,
    // 1.125, -3.375 and 3.375.
    c1 = -v3;
    c2 = 3.0 * v2 + 3.0 * v3;
    c3 = ((-6.0 * v2) - 3.0 * v) - 3.0 * v3;
    c4 = ((3.0 * v + 1.0) + v3) + 3.0 * v2;
}

void T3State::reset() {
    value.reset();
    stage1.reset();
    stage2.reset();
    stage3.reset();
    stage4.reset();
    stage5.reset();
    stage6.reset();
}

OptDouble t3_update(T3State& s, double x) {
    if (!finite(x)) return std::nullopt;
    EmaState* const chain[6] = {&s.stage1, &s.stage2, &s.stage3,
                                &s.stage4, &s.stage5, &s.stage6};
    double e[6];
    double in = x;
    for (int k = 0; k < 6; ++k) {
        const auto v = ema_stage_update(*chain[k], in);
        // A stage with no value yet ends the step, so the later stages are not advanced until this
        // one answers.
        if (!v) return std::nullopt;
        // A stage passes on only finite values; the last one is used as it is.
        if (k < 5 && !finite(*v)) return std::nullopt;
        e[k] = *v;
        in = *v;
    }
    const double r = ((s.c1 * e[5] + s.c2 * e[4]) + s.c3 * e[3]) + s.c4 * e[2];
    s.value = r;
    return r;
}

void T3::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t len = x.size();
    std::size_t i = 0;
    for (; i < len && !s_.stage6.seeded; ++i) {
        const auto v = t3_update(s_, x[i]);
        out[i] = v ? *v : MISSING;
    }
    if (i == len) return;
    EmaState* const chain[6] = {&s_.stage1, &s_.stage2, &s_.stage3,
                                &s_.stage4, &s_.stage5, &s_.stage6};
    double e[6];
    for (int k = 0; k < 6; ++k) e[k] = chain[k]->value;
    const double c[4] = {s_.c1, s_.c2, s_.c3, s_.c4};
    double last = 0.0;
    // The last result is taken over only when the call returns true; otherwise value keeps what it
    // held before.
    if (t3_exact_steady(x.data(), out.data(), i, len, e, s_.stage1.alpha,
                        s_.stage1.one_minus_alpha, c, &last))
        s_.value = last;
    for (int k = 0; k < 6; ++k) chain[k]->value = e[k];
}

Result<T3> T3::create(std::uint64_t period, double v) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    if (!std::isfinite(v) || v < 0.0 || v > 1.0)
        return fail(CoreError::invalid_period("T3 volume factor must be a finite value in [0.0, 1.0]"));
    return T3(T3State(period, v));
}

}  // namespace tavelo
