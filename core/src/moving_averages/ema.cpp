#include "tavelo/moving_averages/ema.hpp"

namespace tavelo {

Result<Ema> Ema::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Ema(period);
}

// The vectorised kernel takes over here once it lands; until then the exact batch.
void Ema::batch_fast(std::span<const double> x, std::span<double> out) {
    ema_batch_exact(s_, x, out);
}

}  // namespace tavelo
