#include "tavelo/moving_averages/dema.hpp"

namespace tavelo {

Result<Dema> Dema::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Dema(period);
}

// The vectorised kernel takes over here once it lands; until then the step loop.
void Dema::batch_fast(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
