// The MACD kernel: the seeding exactly as the exact batch, then the three
// averages in blocks through the body of the processor level.
#include "tavelo/fast/macd.hpp"

#include <cmath>

#include "tavelo/error.hpp"
#include "tavelo/fast/framework.hpp"
#include "tavelo/indicator.hpp"

#include "levels.hpp"

namespace tavelo {

void macd_batch_fast(MacdState& s, std::span<const double> x, std::span<double> out) {
    if (out.size() != 3 * x.size()) panic("batch_macd output must hold three values per input");
    const std::size_t n = x.size();
    const std::size_t fast_n = s.fast_period;
    const std::size_t slow_n = s.slow_period;
    const std::size_t signal_n = s.signal_period;
    if (s.last_output || !s.fast.fresh() || !s.slow.fresh() || !s.signal.fresh() ||
        n < slow_n + signal_n - 1 || !fast_input_ok(x.first(slow_n + signal_n - 1))) {
        batch_macd(s, x, out);
        return;
    }
    // The seeds' inputs are scanned above, the others block by block in the body.
    const std::size_t r0 = slow_n + signal_n - 2;
    for (std::size_t i = 0; i < 3 * r0; ++i) out[i] = MISSING;

    const double af = s.fast.alpha, bf = 1.0 - af;
    const double as = s.slow.alpha, bs = 1.0 - as;
    const double ag = s.signal.alpha, bg = 1.0 - ag;

    // The seeds, operation for operation those of the exact batch.
    double fast_sum = -0.0;
    for (std::size_t i = 0; i < fast_n; ++i) fast_sum = fast_sum + x[i];
    double f = fast_sum / static_cast<double>(fast_n);
    for (std::size_t i = fast_n; i < slow_n; ++i) f = std::fma(af, x[i], f * bf);
    double slow_sum = -0.0;
    for (std::size_t i = 0; i < slow_n; ++i) slow_sum = slow_sum + x[i];
    double sl = slow_sum / static_cast<double>(slow_n);
    double g = -0.0 + (f - sl);
    for (std::size_t i = slow_n; i <= r0; ++i) {
        f = std::fma(af, x[i], f * bf);
        sl = std::fma(as, x[i], sl * bs);
        g = g + (f - sl);
    }
    const double signal_sum = g;
    g = g / static_cast<double>(signal_n);
    out[3 * r0] = f - sl;
    out[3 * r0 + 1] = g;
    out[3 * r0 + 2] = (f - sl) - g;

    if (n > r0 + 1) {
        double avg[3] = {f, sl, g};
        const double coef[6] = {af, bf, as, bs, ag, bg};
        const auto body =
            fast::body_for_level(cpu_level(), fast::portable::macd_body, fast::avx2::macd_body);
        if (!body(x.data(), out.data(), r0 + 1, n, avg, coef)) {
            batch_macd(s, x, out);
            return;
        }
        f = avg[0];
        sl = avg[1];
        g = avg[2];
    }

    // The averages continue from the last carried values; the seed sums and
    // counts are the ones the exact batch records.
    s.fast.seed_sum = fast_sum;
    s.fast.seed_count = fast_n;
    s.fast.value = f;
    s.fast.seeded = true;
    s.slow.seed_sum = slow_sum;
    s.slow.seed_count = slow_n;
    s.slow.value = sl;
    s.slow.seeded = true;
    s.signal.seed_sum = signal_sum;
    s.signal.seed_count = signal_n;
    s.signal.value = g;
    s.signal.seeded = true;
    s.last_output = std::array<double, 3>{out[3 * (n - 1)], out[3 * (n - 1) + 1],
                                          out[3 * (n - 1) + 2]};
}

}  // namespace tavelo
