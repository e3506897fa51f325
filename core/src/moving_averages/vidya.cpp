#include "tavelo/moving_averages/vidya.hpp"

#include <cmath>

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

std::optional<double> Vidya::update(double x) {
    if (!finite(x)) return std::nullopt;
    const auto c = cmo_update(momentum_, x);
    if (!c) return std::nullopt;
    const double prev = value_ ? *value_ : x;
    const double v = vidya_step(prev, x, *c, alpha_);
    value_ = v;
    return v;
}

void Vidya::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    CmoLocal momentum(momentum_);
    bool has_value = value_.has_value();
    double value = value_.value_or(0.0);
    const double alpha = alpha_;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double xi = x[i];
        double c = 0.0;
        if (!finite(xi) || !momentum.step(xi, c)) {
            out[i] = MISSING;
            continue;
        }
        value = vidya_step(has_value ? value : xi, xi, c, alpha);
        has_value = true;
        out[i] = value;
    }
    momentum.store();
    if (has_value) value_ = value;
}

}  // namespace tavelo
