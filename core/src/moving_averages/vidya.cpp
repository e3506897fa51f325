#include "tavelo/moving_averages/vidya.hpp"

#include <cmath>

namespace tavelo {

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
    const double k = (std::fabs(*c) / 100.0) * alpha_;
    const double prev = value_ ? *value_ : x;
    const double v = (1.0 - k) * prev + x * k;
    value_ = v;
    return v;
}

}  // namespace tavelo
