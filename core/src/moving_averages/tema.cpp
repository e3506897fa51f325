#include "tavelo/moving_averages/tema.hpp"

#include "tavelo/fast/moving_averages.hpp"

namespace tavelo {

Result<Tema> Tema::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Tema(period);
}

// The vectorised kernel; the exact batch wherever it cannot take its fast road.
void Tema::batch_fast(std::span<const double> x, std::span<double> out) {
    tema_batch_fast(s_, x, out);
}

}  // namespace tavelo
