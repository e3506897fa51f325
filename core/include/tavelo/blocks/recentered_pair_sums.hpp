// The pair form of RecenteredSums: running sums of the offsets of a window of
// pairs (u, v) from a reference (Ku, Kv), their squares and their product,
// re-summed exactly about the window means every n accepted pairs.
//
// Used by the two-series correlations and covariance and by the benchmark
// ratios (beta against a benchmark, Jensen's alpha). The owner keeps the window
// of its last n pairs beside the sums and rejects non-finite pairs first.
//
// As in the single-series form, a run of equal values of either series that
// first covers the window re-centres at once, and a re-centring takes a series
// whose held values are all equal at that value: its offset sums, squares and
// the product sum are then exactly 0.0.
//
// The precision guard of the single-series form watches each series: the
// magnitudes of the squared offsets added and removed since the last
// re-centring (eu, ev) against that series' central sum of squares.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/recentered_sums.hpp"

namespace tavelo {

struct RecenteredPairSums {
    double ku = 0.0, kv = 0.0;   // the reference, one shift per series
    bool reference_set = false;  // (Ku, Kv) set since construction or the last reset
    double su = 0.0;             // sum of (u - Ku)
    double sv = 0.0;             // sum of (v - Kv)
    double suu = 0.0;            // sum of (u - Ku)^2
    double svv = 0.0;            // sum of (v - Kv)^2
    double suv = 0.0;            // sum of (u - Ku)(v - Kv)
    std::uint64_t updates_since_recentre = 0;
    // Held pairs with a non-zero offset in either series: when none is held every
    // sum is exactly 0.0 rather than the residue of cancelled additions.
    std::uint64_t nonzero_terms = 0;
    // Held pairs with a value so large that its square can overflow a sum; sums
    // that overflowed are rebuilt from the window once none is held.
    std::uint64_t huge_terms = 0;
    double last_u = 0.0, last_v = 0.0;  // the newest accepted pair
    std::uint64_t run_u = 0, run_v = 0;  // accepted values in a row equal to last_u / last_v
    double eu = 0.0, ev = 0.0;  // rounding estimates of suu and svv (see RecenteredSums)
    std::uint32_t early_recentres = 0;  // guard re-centrings since the last scheduled one
    bool lost = false;  // the guard fired with its budget spent: the sums are not to be used

    void reset() { *this = RecenteredPairSums{}; }
};

namespace detail {
inline bool huge_pair(double u, double v) { return huge_value<2>(u) || huge_value<2>(v); }
}  // namespace detail

namespace detail {
// The sums' part of recentered_pair_remove and recentered_pair_add: the terms
// of the offsets (du, dv) out of (into) the five sums and into the estimates.
[[gnu::always_inline]] inline void pair_remove_terms(RecenteredPairSums& s, double du, double dv) {
    s.su = s.su - du;
    s.sv = s.sv - dv;
    s.suu = s.suu - du * du;
    s.svv = s.svv - dv * dv;
    s.suv = s.suv - du * dv;
    s.eu = s.eu + du * du;
    s.ev = s.ev + dv * dv;
}

[[gnu::always_inline]] inline void pair_add_terms(RecenteredPairSums& s, double du, double dv) {
    s.su = s.su + du;
    s.sv = s.sv + dv;
    s.suu = s.suu + du * du;
    s.svv = s.svv + dv * dv;
    s.suv = s.suv + du * dv;
    s.eu = s.eu + du * du;
    s.ev = s.ev + dv * dv;
}
}  // namespace detail

// Takes the terms of the pair (u, v) leaving the window out of the sums.
inline void recentered_pair_remove(RecenteredPairSums& s, double u, double v) {
    const double du = u - s.ku;
    const double dv = v - s.kv;
    detail::pair_remove_terms(s, du, dv);
    if (du != 0.0 || dv != 0.0) s.nonzero_terms -= 1;
    if (detail::huge_pair(u, v)) s.huge_terms -= 1;
}

// Adds the terms of the pair (u, v) entering the window; the first pair after
// construction or reset becomes the reference.
inline void recentered_pair_add(RecenteredPairSums& s, double u, double v) {
    if (!s.reference_set) {
        s.ku = u;
        s.kv = v;
        s.reference_set = true;
    }
    const double du = u - s.ku;
    const double dv = v - s.kv;
    detail::pair_add_terms(s, du, dv);
    if (du != 0.0 || dv != 0.0) s.nonzero_terms += 1;
    if (detail::huge_pair(u, v)) s.huge_terms += 1;
    detail::count_run(s.run_u, s.last_u, u);
    detail::count_run(s.run_v, s.last_v, v);
    if (s.nonzero_terms == 0) {
        s.su = s.sv = s.suu = s.svv = s.suv = 0.0;
        s.eu = s.ev = 0.0;
        s.lost = false;
    }
}

// Whether either series' rounding estimate has outgrown its spread
// (precision_lost of the single-series form, for both series).
[[gnu::always_inline]] inline bool pair_precision_lost(const RecenteredPairSums& s,
                                                       double count, const PrecisionScale& g) {
    return (s.eu * g.g2 > spread_measure(s.su, s.suu, count) && s.eu > g.least) ||
           (s.ev * g.g2 > spread_measure(s.sv, s.svv, count) && s.ev > g.least);
}

// recentre_early for the pair sums.
[[gnu::always_inline]] inline bool pair_recentre_early(RecenteredPairSums& s, double count,
                                                       const PrecisionScale& scale) {
    if (s.lost || !pair_precision_lost(s, count, scale)) return false;
    if (s.early_recentres < EARLY_RECENTRE_BUDGET) {
        s.early_recentres += 1;
        return true;
    }
    s.lost = true;
    return false;
}

[[gnu::always_inline]] inline bool pair_recentre_early(RecenteredPairSums& s, double count) {
    return pair_recentre_early(s, count, PrecisionScale(count));
}

// The reference becomes the window means (each summed oldest first from 0.0),
// or for a series whose held values are all equal that value, and the five sums
// are re-summed about it, oldest first.
void recentered_pair_refresh(RecenteredPairSums& s,
                             const FixedRing<std::pair<double, double>>& window);

// One accepted pair of an owner whose window holds up to n = window.capacity()
// pairs: evict the oldest, append, add its terms, and re-centre after every n
// accepted pairs and at once when a run of equal values of either series first
// covers the window. Sums that overflowed are rebuilt once the huge pair has left.
void recentered_pair_push(RecenteredPairSums& s, FixedRing<std::pair<double, double>>& window,
                          double u, double v);

}  // namespace tavelo
