#include "tavelo/blocks/trima_state.hpp"

namespace tavelo {

Result<TrimaState> trima_new(std::uint64_t n) {
    if (auto ok = check_period(n); !ok) return fail(ok.error());
    // Both inner windows lie in 1..n/2 + 1, so within MAX_PERIOD.
    return TrimaState{SmaState(n - n / 2), SmaState(n / 2 + 1), n};
}

// The first average over the inputs, then the second over its answers in
// place: an input the first refuses leaves NaN there, which the second refuses
// in turn, so the second sees exactly the values trima_update hands it (each
// slot is read before it is written).
void trima_batch_exact(TrimaState& s, std::span<const double> x, std::span<double> out) {
    sma_batch_exact(s.first_sma, x, out);
    sma_batch_exact(s.second_sma, out, out);
}

}  // namespace tavelo
