#include "tavelo/moving_averages/trima.hpp"

namespace tavelo {

Result<Trima> Trima::create(std::uint64_t period) {
    auto s = trima_new(period);
    if (!s) return fail(s.error());
    return Trima(std::move(*s));
}

// The vectorised kernel takes over here once it lands; until then the step loop.
void Trima::batch_fast(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
