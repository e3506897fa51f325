#include "tavelo/blocks/trima_state.hpp"

#include <algorithm>
#include <vector>

namespace tavelo {

Result<TrimaState> trima_new(std::uint64_t n) {
    if (auto ok = check_period(n); !ok) return fail(ok.error());
    // Both inner windows lie in 1..n/2 + 1, so within MAX_PERIOD.
    return TrimaState{SmaState(n - n / 2), SmaState(n / 2 + 1), n};
}

// Chunk by chunk: the first average over the inputs into a scratch column,
// then the second over its answers into out. An input the first refuses
// leaves NaN there, which the second refuses in turn, so the second sees
// exactly the values trima_update hands it. The scratch column is long enough
// for the averages' side-by-side stretches between re-sums (which a batch
// written in place would not take) and short enough to stay in the cache. A
// chunk is read whole before its answers are written, so x and out may be the
// same column.
void trima_batch_exact(TrimaState& s, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    constexpr std::size_t CHUNK = 16384;
    const std::size_t len = x.size();
    std::vector<double> scratch(std::min(CHUNK, len));
    double* const first = scratch.data();
    for (std::size_t i = 0; i < len; i += CHUNK) {
        const std::size_t m = std::min(CHUNK, len - i);
        sma_batch_exact(s.first_sma, x.subspan(i, m), {first, m});
        sma_batch_exact(s.second_sma, {first, m}, out.subspan(i, m));
    }
}

}  // namespace tavelo
