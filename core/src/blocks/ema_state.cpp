#include "tavelo/blocks/ema_state.hpp"

#include "tavelo/fast/exact.hpp"

namespace tavelo {

void ema_batch_exact(EmaState& s, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t len = x.size();
    // The seed inputs through the step itself, then the seeded recurrence in
    // the processor level's loop (non-finite inputs skipped there as here).
    std::size_t i = 0;
    for (; i < len && !s.seeded; ++i) {
        const auto v = ema_stage_update(s, x[i]);
        out[i] = v ? *v : MISSING;
    }
    if (i < len) {
        s.value = ema_exact_steady(x.data(), out.data(), i, len, s.value, s.alpha,
                                   s.one_minus_alpha);
    }
}

}  // namespace tavelo
