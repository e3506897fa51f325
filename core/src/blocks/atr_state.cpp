#include "tavelo/blocks/atr_state.hpp"

namespace tavelo {

double atr_batch_seed(const AtrState& s, std::span<const double> high,
                      std::span<const double> low, std::span<const double> close,
                      std::span<double> out) {
    const std::size_t m = static_cast<std::size_t>(s.period);
    double sum = (high[0] - low[0]) + -0.0;
    for (std::size_t i = 1; i < m; ++i) {
        out[i - 1] = MISSING;
        sum = true_range(high[i], low[i], close[i - 1]) + sum;
    }
    out[m - 1] = sum / static_cast<double>(s.period);
    return sum;
}

void atr_batch(AtrState& s, std::span<const double> high, std::span<const double> low,
               std::span<const double> close, std::span<double> out) {
    const std::size_t n = out.size();
    if (high.size() != n || low.size() != n || close.size() != n)
        panic("high, low, close and the output must be equal length");
    const std::uint64_t p = s.period;
    const double pm1 = s.period_minus_one;
    const double inv = s.inv_period;
    // The seeded recurrence over bars i0 .. n - 1 from the average atr, each
    // true range against the bar before (the previous close prev for i0).
    const auto steady = [&](std::size_t i0, double atr, double prev) {
        for (std::size_t i = i0; i < n; ++i) {
            atr = std::fma(atr, pm1, true_range(high[i], low[i], prev)) * inv;
            prev = close[i];
            out[i] = atr;
        }
        s.prev_close = prev;
        s.atr = atr;
    };
    if (s.seeded && n != 0) {
        // A batch after a batch, or a later chunk of a long result: the
        // recurrence in locals, as the same updates step it.
        steady(0, s.atr, *s.prev_close);
        return;
    }
    if (!s.fresh() || n < p) {
        for (std::size_t i = 0; i < n; ++i) {
            const OptDouble v = s.update(high[i], low[i], close[i]);
            out[i] = v ? *v : MISSING;
        }
        return;
    }
    // Fresh, and the seed completes inside the input: the first true range is
    // h - l, each later one takes the previous bar's close.
    const std::size_t m = static_cast<std::size_t>(p);
    const double sum = atr_batch_seed(s, high, low, close, out);
    s.seed_sum = sum;
    s.seed_count = p;
    s.seeded = true;
    steady(m, out[m - 1], close[m - 1]);
}

}  // namespace tavelo
