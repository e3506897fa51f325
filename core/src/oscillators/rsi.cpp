#include "tavelo/oscillators/rsi.hpp"

namespace tavelo {

Result<Rsi> Rsi::create(std::uint64_t period) {
    auto s = rsi_new(period);
    if (!s) return fail(s.error());
    return Rsi(std::move(*s));
}

// The vectorised kernel takes over here once it lands; until then the exact batch.
void Rsi::batch_fast(std::span<const double> x, std::span<double> out) {
    rsi_batch_exact(s_, x, out);
}

}  // namespace tavelo
