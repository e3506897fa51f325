#include "tavelo/moving_averages/tema.hpp"

namespace tavelo {

Result<Tema> Tema::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Tema(period);
}

// The vectorised kernel takes over here once it lands; until then the step loop.
void Tema::batch_fast(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
