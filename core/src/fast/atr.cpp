// The ATR kernel.
#include "tavelo/fast/atr.hpp"

#include "tavelo/fast/framework.hpp"

#include "levels.hpp"

namespace tavelo {

void atr_batch_fast(AtrState& s, std::span<const double> high, std::span<const double> low,
                    std::span<const double> close, std::span<double> out) {
    const std::size_t n = out.size();
    if (high.size() != n || low.size() != n || close.size() != n)
        panic("high, low, close and the output must be equal length");
    const std::uint64_t p = s.period;
    // The seed's bars are scanned here, the others block by block in the body.
    const std::size_t m = static_cast<std::size_t>(p);
    if (!s.fresh() || n < p || !fast_input_ok(high.first(m)) || !fast_input_ok(low.first(m)) ||
        !fast_input_ok(close.first(m))) {
        atr_batch(s, high, low, close, out);
        return;
    }
    const double sum = atr_batch_seed(s, high, low, close, out);
    double atr = out[m - 1];
    if (n > m) {
        const double alpha = s.inv_period;
        const double beta = s.inv_period * s.period_minus_one;
        const auto body =
            fast::body_for_level(cpu_level(), fast::portable::atr_body, fast::avx2::atr_body);
        if (!body(high.data(), low.data(), close.data(), out.data(), m, n, &atr, alpha, beta)) {
            atr_batch(s, high, low, close, out);
            return;
        }
    }
    s.prev_close = close[n - 1];
    s.seed_sum = sum;
    s.seed_count = p;
    s.atr = atr;
    s.seeded = true;
}

}  // namespace tavelo
