#include "tavelo/moving_averages/wma.hpp"

#include "tavelo/fast/moving_averages.hpp"

namespace tavelo {

Result<Wma> Wma::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Wma(period);
}

// The vectorised kernel; the exact batch wherever it cannot take its fast road.
void Wma::batch_fast(std::span<const double> x, std::span<double> out) {
    wma_batch_fast(s_, x, out);
}

}  // namespace tavelo
