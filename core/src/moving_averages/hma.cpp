#include "tavelo/moving_averages/hma.hpp"

namespace tavelo {

Result<Hma> Hma::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Hma(period);
}

// The vectorised kernel takes over here once it lands; until then the exact batch.
void Hma::batch_fast(std::span<const double> x, std::span<double> out) {
    hma_batch_exact(s_, x, out);
}

}  // namespace tavelo
