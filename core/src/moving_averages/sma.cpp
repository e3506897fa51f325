#include "tavelo/moving_averages/sma.hpp"

#include "tavelo/fast/moving_averages.hpp"

namespace tavelo {

Result<Sma> Sma::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Sma(period);
}

// The vectorised kernel; the exact batch wherever it cannot take its fast road.
void Sma::batch_fast(std::span<const double> x, std::span<double> out) {
    sma_batch_fast(s_, x, out);
}

}  // namespace tavelo
