#include "tavelo/oscillators/cmo.hpp"

namespace tavelo {

Result<Cmo> Cmo::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Cmo(period);
}

void Cmo::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
