#include "tavelo/blocks/bollinger_state.hpp"

namespace tavelo {

// The steps of bollinger_update with every helper inlined into one loop (the
// rare re-centring included, so the hot part keeps its state in registers)
// and the rows written directly; the sums live in a local for the loop.
[[gnu::flatten]] void batch_bands(BollingerState& s, std::span<const double> x,
                                  std::span<double> out) {
    if (out.size() != 4 * x.size()) panic("batch_bands output must hold four values per input");
    const double n = static_cast<double>(s.period);
    const double multiplier = s.multiplier;
    RecenteredSums sums = s.sums;  // in registers for the loop, not behind `out`
    for (std::size_t i = 0; i < x.size(); ++i) {
        double* row = out.data() + 4 * i;
        const double v = x[i];
        if (!finite(v)) {
            row[0] = row[1] = row[2] = row[3] = MISSING;
            continue;
        }
        recentered_push<2>(sums, s.window, v);
        if (!s.window.full()) {
            row[0] = row[1] = row[2] = row[3] = MISSING;
            continue;
        }
        const double d = sums.s1 / n;
        const double stddev = bollinger_stddev(sums, n);
        const double middle = sums.reference + d;
        const double w = multiplier * stddev;
        row[0] = middle + w;
        row[1] = middle;
        row[2] = middle - w;
        row[3] = stddev;
    }
    s.sums = sums;
}

}  // namespace tavelo
