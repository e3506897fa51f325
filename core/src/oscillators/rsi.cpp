#include "tavelo/oscillators/rsi.hpp"

#include "tavelo/fast/rsi.hpp"

namespace tavelo {

Result<Rsi> Rsi::create(std::uint64_t period) {
    auto s = rsi_new(period);
    if (!s) return fail(s.error());
    return Rsi(std::move(*s));
}

// The vectorised kernel; the exact batch wherever it cannot take its fast road.
void Rsi::batch_fast(std::span<const double> x, std::span<double> out) {
    rsi_batch_fast(s_, x, out);
}

}  // namespace tavelo
