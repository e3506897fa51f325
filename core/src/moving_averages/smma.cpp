#include "tavelo/moving_averages/smma.hpp"

#include "tavelo/fast/moving_averages.hpp"

namespace tavelo {

Result<Smma> Smma::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Smma(period);
}

// The vectorised kernel; the exact batch wherever it cannot take its fast road.
void Smma::batch_fast(std::span<const double> x, std::span<double> out) {
    smma_batch_fast(s_, x, out);
}

}  // namespace tavelo
