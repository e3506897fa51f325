// The ATR kernel.
#include "tavelo/fast/atr.hpp"

#include "tavelo/blocks/hlc_columns.hpp"
#include "tavelo/fast/framework.hpp"

#include "levels.hpp"

namespace tavelo {

bool atr_batch_fast(AtrState& s, std::span<const double> high, std::span<const double> low,
                    std::span<const double> close, std::span<double> out) {
    const std::size_t n = out.size();
    if (high.size() != n || low.size() != n || close.size() != n)
        panic("high, low, close and the output must be equal length");
    // The exact road: the whole input checked first (false refuses it), then
    // the exact batch.
    const auto exact_road = [&] {
        if (!hlc_columns_valid(high, low, close)) return false;
        atr_batch(s, high, low, close, out);
        return true;
    };
    const std::uint64_t p = s.period;
    const std::size_t m = static_cast<std::size_t>(p);
    if (!s.fresh() || n < p) return exact_road();
    // The seed's bars are checked here, the others as the body reads them: a
    // bar with low <= close <= high and |high|, |low| within the limit is
    // valid, and its close is within the limit too.
    bool seed_ok = true;
    for (std::size_t i = 0; i < m; ++i) {
        const double h = high[i], l = low[i], c = close[i];
        seed_ok = seed_ok & (l <= c) & (c <= h) & (h <= FAST_ABS_LIMIT) & (h >= -FAST_ABS_LIMIT) &
                  (l <= FAST_ABS_LIMIT) & (l >= -FAST_ABS_LIMIT);
    }
    if (!seed_ok) return exact_road();
    const double sum = atr_batch_seed(s, high, low, close, out);
    double atr = out[m - 1];
    if (n > m) {
        const double alpha = s.inv_period;
        const double beta = s.inv_period * s.period_minus_one;
        const auto body =
            fast::body_for_level(cpu_level(), fast::portable::atr_body, fast::avx2::atr_body);
        if (!body(high.data(), low.data(), close.data(), out.data(), m, n, &atr, alpha, beta)) {
            return exact_road();
        }
    }
    s.prev_close = close[n - 1];
    s.seed_sum = sum;
    s.seed_count = p;
    s.atr = atr;
    s.seeded = true;
    return true;
}

}  // namespace tavelo
