#include "tavelo/moving_averages/hma.hpp"

#include "tavelo/fast/moving_averages.hpp"

namespace tavelo {

Result<Hma> Hma::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Hma(period);
}

// The vectorised kernel; the exact batch wherever it cannot take its fast road.
void Hma::batch_fast(std::span<const double> x, std::span<double> out) {
    hma_batch_fast(s_, x, out);
}

}  // namespace tavelo
