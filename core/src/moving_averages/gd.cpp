/*
 * Accepts a period and a finite volume factor from 0 to 1, then builds the average's state from
 * them.
 */
#include "tavelo/moving_averages/gd.hpp"

#include <cmath>

namespace tavelo {

Result<Gd> Gd::create(std::uint64_t period, double v) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    if (!std::isfinite(v) || v < 0.0 || v > 1.0)
        return fail(CoreError::invalid_period("GD volume factor must be a finite value in [0.0, 1.0]"));
    return Gd(GdState(period, v));
}

}  // namespace tavelo
