#include "tavelo/blocks/smma_state.hpp"

namespace tavelo {

void smma_batch_exact(SmmaState& s, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t len = x.size();
    // The seed inputs through the step itself, then the seeded recurrence with
    // the average in a local (a non-finite input answers NaN, changes nothing).
    std::size_t i = 0;
    for (; i < len && !s.value; ++i) {
        const auto v = smma_update(s, x[i]);
        out[i] = v ? *v : MISSING;
    }
    if (i == len) return;
    const double n = static_cast<double>(s.period);
    const double n1 = n - 1.0;
    double value = *s.value;
    for (; i < len; ++i) {
        const double v = x[i];
        if (!finite(v)) {
            out[i] = MISSING;
            continue;
        }
        value = smma_step(value, v, n, n1);
        out[i] = value;
    }
    s.value = value;
}

}  // namespace tavelo
