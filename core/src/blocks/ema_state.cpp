#include "tavelo/blocks/ema_state.hpp"

namespace tavelo {

void ema_batch_exact(EmaState& s, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t len = x.size();
    if (!(s.fresh() && all_finite(x))) {
        step_batch([&](double v) { return ema_stage_update(s, v); }, x, out);
        return;
    }
    // Fresh stage, clean input: a seed loop, then a tight recurrence loop.
    const std::uint64_t n = s.period;
    if (len < n) {
        double sum = s.seed_sum;
        for (std::size_t i = 0; i < len; ++i) {
            sum = sum + x[i];
            out[i] = MISSING;
        }
        s.seed_sum = sum;
        s.seed_count = len;
        return;
    }
    double sum = -0.0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        sum = sum + x[i];
        out[i] = MISSING;
    }
    sum = sum + x[n - 1];
    double value = sum / static_cast<double>(n);
    out[n - 1] = value;
    const double alpha = s.alpha;
    const double oma = s.one_minus_alpha;
    for (std::size_t i = n; i < len; ++i) {
        value = std::fma(alpha, x[i], value * oma);
        out[i] = value;
    }
    s.value = value;
    s.seed_sum = sum;
    s.seed_count = n;
    s.seeded = true;
}

}  // namespace tavelo
