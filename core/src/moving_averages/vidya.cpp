#include "tavelo/moving_averages/vidya.hpp"

#include <cmath>

#include "tavelo/blocks/fma_run.hpp"

namespace tavelo {

namespace {

// The average's step for momentum c. One out-of-line copy for update and
// batch alike: with a NaN on both sides of an operation the result's payload
// depends on the operand order the compiler picks, so both take the same code.
[[gnu::noinline]] double vidya_step(double prev, double x, double c, double alpha) {
    const double k = (std::fabs(c) / 100.0) * alpha;
    return (1.0 - k) * prev + x * k;
}

}  // namespace

Result<Vidya> Vidya::create(std::uint64_t period, std::uint64_t cmo_period) {
    if (period == 0) return fail(CoreError::period_zero());
    if (auto ok = check_period(cmo_period); !ok) return fail(ok.error());
    // period allocates nothing and has no upper bound; in double precision so
    // period + 1 cannot wrap.
    const double alpha = 2.0 / (static_cast<double>(period) + 1.0);
    return Vidya(period, cmo_period, alpha);
}

OptDouble Vidya::update(double x) {
    if (!finite(x)) return std::nullopt;
    const auto c = cmo_update(momentum_, x);
    if (!c) return std::nullopt;
    const double prev = value_ ? *value_ : x;
    const double v = vidya_step(prev, x, *c, alpha_);
    value_ = v;
    return v;
}

// Chunk by chunk: one whose momentum may take CmoLocal's short steps (every
// input finite and small, the window full) runs them with the average's steps
// two at a time beside them, the divisions of a pair of bars in one vector
// operation; any other chunk runs update's steps. In a short chunk the
// momentum is finite, so at most the average itself is NaN and the inline
// steps give the bits of vidya_step.
void Vidya::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    fma_run([&] {
        using detail::f64x2;
        const double* const xp = x.data();
        double* const o = out.data();
        const std::size_t n = x.size();
        CmoLocal momentum(momentum_);
        bool has_value = value_.has_value();
        double value = value_.value_or(0.0);
        const double alpha = alpha_;
        const auto full_steps = [&](std::size_t a, std::size_t b) {
            for (std::size_t i = a; i < b; ++i) {
                const double xi = xp[i];
                double c = 0.0;
                if (!finite(xi) || !momentum.step(xi, c)) {
                    o[i] = MISSING;
                    continue;
                }
                value = vidya_step(has_value ? value : xi, xi, c, alpha);
                has_value = true;
                o[i] = value;
            }
        };
        // A short chunk: the average's steps run one pair behind the
        // momentum's, so that the divisions of a pair are done before its
        // steps need them. The average, the pending pair and its factors are
        // the chunk's own locals (in registers through the loop).
        const auto short_chunk = [&](std::size_t a, std::size_t b) __attribute__((always_inline)) {
            double v = value;
            f64x2 keep = {}, pull = {};
            std::size_t pending = b;  // the first bar of the pair waiting for its steps
            const auto settle_pending = [&]() __attribute__((always_inline)) {
                v = keep[0] * v + pull[0];
                o[pending] = v;
                v = keep[1] * v + pull[1];
                o[pending + 1] = v;
            };
            const auto pair = [&](std::size_t j, f64x2 first, f64x2 second)
                                  __attribute__((always_inline)) {
                const f64x2 hundred = {100.0, 100.0}, one = {1.0, 1.0};
                const f64x2 c = cmo_ratio_pair(first, second);
                const f64x2 k = (detail::lanes_abs(c) / hundred) * f64x2{alpha, alpha};
                if (pending != b) settle_pending();
                keep = one - k;
                pull = bar_col(xp, BarPair{j}) * k;
                pending = j;
            };
            const auto last = [&](std::size_t j, f64x2 sums) __attribute__((always_inline)) {
                if (pending != b) settle_pending();
                pending = b;
                v = vidya_step(v, xp[j], cmo_ratio(sums[0], sums[1]), alpha);
                o[j] = v;
            };
            momentum.short_steps(xp, a, b, pair, last);
            if (pending != b) settle_pending();
            value = v;
        };
        for (std::size_t c0 = 0; c0 < n;) {
            const std::size_t c1 = n - c0 > BAR_CHUNK ? c0 + BAR_CHUNK : n;
            if (has_value && momentum.short_applies(xp, c0, c1))
                short_chunk(c0, c1);
            else
                full_steps(c0, c1);
            c0 = c1;
        }
        momentum.store();
        if (has_value) value_ = value;
    });
}

}  // namespace tavelo
