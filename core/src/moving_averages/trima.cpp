#include "tavelo/moving_averages/trima.hpp"

#include "tavelo/fast/moving_averages.hpp"

namespace tavelo {

Result<Trima> Trima::create(std::uint64_t period) {
    auto s = trima_new(period);
    if (!s) return fail(s.error());
    return Trima(std::move(*s));
}

// The vectorised kernel; the exact batch wherever it cannot take its fast road.
void Trima::batch_fast(std::span<const double> x, std::span<double> out) {
    trima_batch_fast(s_, x, out);
}

}  // namespace tavelo
