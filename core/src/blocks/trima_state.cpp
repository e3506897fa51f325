#include "tavelo/blocks/trima_state.hpp"

namespace tavelo {

Result<TrimaState> trima_new(std::uint64_t n) {
    if (auto ok = check_period(n); !ok) return fail(ok.error());
    // Both inner windows lie in 1..n/2 + 1, so within MAX_PERIOD.
    return TrimaState{SmaState(n - n / 2), SmaState(n / 2 + 1), n};
}

}  // namespace tavelo
