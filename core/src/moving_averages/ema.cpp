#include "tavelo/moving_averages/ema.hpp"

#include "tavelo/fast/moving_averages.hpp"

namespace tavelo {

Result<Ema> Ema::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Ema(period);
}

// The vectorised kernel; the exact batch wherever it cannot take its fast road.
void Ema::batch_fast(std::span<const double> x, std::span<double> out) {
    ema_batch_fast(s_, x, out);
}

}  // namespace tavelo
