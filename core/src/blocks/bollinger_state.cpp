#include "tavelo/blocks/bollinger_state.hpp"

#include "tavelo/blocks/recentered_stretches.hpp"

namespace tavelo {

// The steps of bollinger_update with the window's state in locals, whole
// stretches between re-centrings side by side (recentered_run_stretches), and
// the rows written directly.
void batch_bands(BollingerState& s, std::span<const double> x, std::span<double> out) {
    if (out.size() != 4 * x.size()) panic("batch_bands output must hold four values per input");
    const double n = static_cast<double>(s.period);
    const double multiplier = s.multiplier;
    double* const o = out.data();
    const f64x2 n2 = lanes::splat(n);
    const f64x2 mult2 = lanes::splat(multiplier);
    recentered_run_stretches<2>(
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
        [&](std::size_t i0, std::size_t i1, const LaneMoments& sums, f64x2) {
            const f64x2 d = sums.s1 / n2;
            const f64x2 stddev = lanes::vsqrt(lane_variance(sums, n2));
            const f64x2 middle = sums.k + d;
            const f64x2 w = mult2 * stddev;
            double* r0 = o + 4 * i0;
            double* r1 = o + 4 * i1;
            lanes::store(r0, r1, middle + w);
            lanes::store(r0 + 1, r1 + 1, middle);
            lanes::store(r0 + 2, r1 + 2, middle - w);
            lanes::store(r0 + 3, r1 + 3, stddev);
        },
        [&](std::size_t i) {
            double* row = o + 4 * i;
            row[0] = row[1] = row[2] = row[3] = MISSING;
        });
}

}  // namespace tavelo
