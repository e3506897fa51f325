#include "tavelo/blocks/bollinger_state.hpp"

#include "tavelo/blocks/recentered_run.hpp"

namespace tavelo {

// The steps of bollinger_update with the window's state in locals
// (recentered_run) and the rows written directly.
void batch_bands(BollingerState& s, std::span<const double> x, std::span<double> out) {
    if (out.size() != 4 * x.size()) panic("batch_bands output must hold four values per input");
    const double n = static_cast<double>(s.period);
    const double multiplier = s.multiplier;
    double* const o = out.data();
    recentered_run<2>(
        s.sums, s.window, x,
        [&](std::size_t i, const RecenteredSums& sums, double) {
            double* row = o + 4 * i;
            const double d = sums.s1 / n;
            const double stddev = bollinger_stddev(sums, n);
            const double middle = sums.reference + d;
            const double w = multiplier * stddev;
            row[0] = middle + w;
            row[1] = middle;
            row[2] = middle - w;
            row[3] = stddev;
        },
        [&](std::size_t i) {
            double* row = o + 4 * i;
            row[0] = row[1] = row[2] = row[3] = MISSING;
        });
}

}  // namespace tavelo
