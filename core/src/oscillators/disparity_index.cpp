/*
 * Returns the percentage distance of each input from a moving average that already includes it:
 * 102 against an average of 100 gives 2. A zero average answers 0.
 */
#include "tavelo/oscillators/disparity_index.hpp"

namespace tavelo {

Result<DisparityIndex> DisparityIndex::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return DisparityIndex(period);
}

OptDouble DisparityIndex::update(double x) {
    const OptDouble s = sma_update(sma_, x);
    if (!s) return std::nullopt;
    if (*s == 0.0) return 0.0;
    return ((x - *s) * 100.0) / *s;
}

void DisparityIndex::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
