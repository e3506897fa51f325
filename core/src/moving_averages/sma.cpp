#include "tavelo/moving_averages/sma.hpp"

namespace tavelo {

Result<Sma> Sma::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Sma(period);
}

// The vectorised kernel takes over here once it lands; until then the exact batch.
void Sma::batch_fast(std::span<const double> x, std::span<double> out) {
    sma_batch_exact(s_, x, out);
}

}  // namespace tavelo
