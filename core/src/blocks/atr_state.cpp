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
    if (!s.fresh() || n < p) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::optional<double> v = s.update(high[i], low[i], close[i]);
            out[i] = v ? *v : MISSING;
        }
        return;
    }
    // Fresh, and the seed completes inside the input: the first true range is
    // h - l, each later one takes the previous bar's close.
    const std::size_t m = static_cast<std::size_t>(p);
    const double sum = atr_batch_seed(s, high, low, close, out);
    double atr = out[m - 1];
    const double pm1 = s.period_minus_one;
    const double inv = s.inv_period;
    for (std::size_t i = m; i < n; ++i) {
        atr = std::fma(atr, pm1, true_range(high[i], low[i], close[i - 1])) * inv;
        out[i] = atr;
    }
    s.prev_close = close[n - 1];
    s.seed_sum = sum;
    s.seed_count = p;
    s.atr = atr;
    s.seeded = true;
}

}  // namespace tavelo
