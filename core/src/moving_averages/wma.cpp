#include "tavelo/moving_averages/wma.hpp"

namespace tavelo {

Result<Wma> Wma::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Wma(period);
}

// The vectorised kernel takes over here once it lands; until then the exact batch.
void Wma::batch_fast(std::span<const double> x, std::span<double> out) {
    wma_batch_exact(s_, x, out);
}

}  // namespace tavelo
