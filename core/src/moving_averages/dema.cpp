#include "tavelo/moving_averages/dema.hpp"

#include "tavelo/fast/moving_averages.hpp"

namespace tavelo {

Result<Dema> Dema::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Dema(period);
}

// The vectorised kernel; the exact batch wherever it cannot take its fast road.
void Dema::batch_fast(std::span<const double> x, std::span<double> out) {
    dema_batch_fast(s_, x, out);
}

}  // namespace tavelo
