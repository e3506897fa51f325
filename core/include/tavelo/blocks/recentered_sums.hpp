// Running sums of the powers of a window's offsets from a reference K, made exact
// again by re-summing the window about its mean every n accepted values.
//
// The offsets keep the sums small for series far from zero; the periodic
// re-centring stops rounding from drifting for longer than one window. Users keep
// the window of their last n values beside the sums (a FixedRing<double>) and choose how
// many powers they keep: 2 (s1, s2), 3 (s1..s3) or 4 (s1..s4), as the template
// argument P of the steps below. A user with further sums (the regression's
// position-weighted sum) shares K and the re-centring.
//
// A window of equal values has exactly zero variance, but sums that followed it
// since the last re-centring may keep a tiny residue of the values that left.
// The run of equal inputs is counted, and the input with which it first covers
// the window re-centres at once; a re-centring over equal values takes that value
// itself as K, so every offset and every sum is exactly 0.0.
//
// Between re-centrings the sums lose precision when a term far larger than the
// window's spread leaves (a bad print), or when the window has moved far from K
// (a level move): what is left is the difference of large sums. Beside each
// kept sum runs an estimate of its rounding error, the magnitudes of the terms
// added and removed since the last re-centring, and once that estimate
// outgrows a small fraction of the central moment the answer divides by
// (precision_lost), the window is re-centred at once. Such early re-centrings
// are budgeted per lap of n inputs; once the budget is spent the sums are
// marked `lost`, and their users answer NaN until the next re-centring makes
// them exact again.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "tavelo/blocks/fixed_ring.hpp"

namespace tavelo {

struct RecenteredSums {
    double reference = 0.0;       // K, the shift of every offset
    bool reference_set = false;   // K set since construction or the last reset
    double s1 = 0.0;              // sum of (v - K) over the values held
    double s2 = 0.0;              // sum of (v - K)^2
    double s3 = 0.0;              // sum of (v - K)^3, kept only with P >= 3
    double s4 = 0.0;              // sum of (v - K)^4, kept only with P >= 4
    std::uint64_t updates_since_recentre = 0;  // accepted inputs since the last re-centring
    // Held values whose offset is not zero: when an input leaves none, every sum
    // is set to exactly 0.0 instead of the residue of cancelled additions.
    std::uint64_t nonzero_terms = 0;
    // Held values so large that their powers can overflow the sums (see
    // huge_value). Sums that overflowed are rebuilt from the window once none is
    // held: that rebuild is sure to be finite, and it happens once per episode
    // rather than on every input while such a value stays in the window.
    std::uint64_t huge_terms = 0;
    double last = 0.0;       // the newest accepted value
    std::uint64_t run = 0;   // accepted inputs in a row equal to `last`, it included
    // The rounding estimates: the sums of the magnitudes of the terms of s2
    // (and of s3, kept only with P == 3, or of s4, kept only with P == 4)
    // added and removed since the last re-centring.
    double e2 = 0.0, e3 = 0.0, e4 = 0.0;
    std::uint32_t early_recentres = 0;  // guard re-centrings since the last scheduled one
    bool lost = false;  // the guard fired with its budget spent: the sums are not to be used

    void reset() { *this = RecenteredSums{}; }
};

// A value beyond which the P-th powers of offsets within a window of up to
// MAX_PERIOD values could overflow; below it (and with K a held value or a mean
// of them) every kept sum stays finite.
template <int P>
inline bool huge_value(double v) {
    constexpr double limit = P == 2 ? 1e145 : (P == 3 ? 1e95 : 1e70);
    return !(std::fabs(v) <= limit);
}

namespace detail {
// Sums just made exact: nothing rounded since.
inline void rounding_cleared(RecenteredSums& s) {
    s.e2 = s.e3 = s.e4 = 0.0;
    s.lost = false;
}

template <int P>
inline void recentered_zero(RecenteredSums& s) {
    s.s1 = 0.0;
    s.s2 = 0.0;
    if constexpr (P >= 3) s.s3 = 0.0;
    if constexpr (P >= 4) s.s4 = 0.0;
    rounding_cleared(s);
}

// The terms of offset d added to (or taken from) the rounding estimates.
template <int P>
[[gnu::always_inline]] inline void count_rounding(RecenteredSums& s, double d) {
    s.e2 = s.e2 + d * d;
    if constexpr (P == 3) s.e3 = s.e3 + std::fabs((d * d) * d);
    if constexpr (P == 4) s.e4 = s.e4 + (d * d) * (d * d);
}

// Counts x into the run of equal accepted inputs (-0.0 equals 0.0; a first
// input equal to the initial `last` of 0.0 makes a run of 0 + 1).
inline void count_run(std::uint64_t& run, double& last, double x) {
    run = x == last ? run + 1 : 1;
    last = x;
}
}  // namespace detail


namespace detail {
// The sums' part of recentered_remove and recentered_add: the terms of the
// offset d out of (into) the kept sums and into the rounding estimates.
template <int P>
[[gnu::always_inline]] inline void remove_terms(RecenteredSums& s, double d) {
    s.s1 = s.s1 - d;
    s.s2 = s.s2 - d * d;
    if constexpr (P >= 3) s.s3 = s.s3 - (d * d) * d;
    if constexpr (P >= 4) s.s4 = s.s4 - (d * d) * (d * d);
    count_rounding<P>(s, d);
}

template <int P>
[[gnu::always_inline]] inline void add_terms(RecenteredSums& s, double d) {
    s.s1 = s.s1 + d;
    s.s2 = s.s2 + d * d;
    if constexpr (P >= 3) s.s3 = s.s3 + (d * d) * d;
    if constexpr (P >= 4) s.s4 = s.s4 + (d * d) * (d * d);
    count_rounding<P>(s, d);
}
}  // namespace detail

// Takes the terms of v (a held value leaving the window) out of the sums.
template <int P = 2>
inline void recentered_remove(RecenteredSums& s, double v) {
    static_assert(P >= 2 && P <= 4);
    const double d = v - s.reference;
    detail::remove_terms<P>(s, d);
    if (d != 0.0) s.nonzero_terms -= 1;
    if (huge_value<P>(v)) s.huge_terms -= 1;
}

// Adds the terms of x (a value entering the window); the first value accepted
// after construction or reset becomes K. Ends an accepted input: when no held
// value has a non-zero offset, the sums are set to exactly 0.0.
template <int P = 2>
inline void recentered_add(RecenteredSums& s, double x) {
    static_assert(P >= 2 && P <= 4);
    if (!s.reference_set) {
        s.reference = x;
        s.reference_set = true;
    }
    const double d = x - s.reference;
    detail::add_terms<P>(s, d);
    if (d != 0.0) s.nonzero_terms += 1;
    if (huge_value<P>(x)) s.huge_terms += 1;
    detail::count_run(s.run, s.last, x);
    if (s.nonzero_terms == 0) detail::recentered_zero<P>(s);
}

// n values of a column read as a window (the for_each, size, front and []
// of a FixedRing), for re-centring over inputs still in the caller's column.
struct ColumnWindow {
    const double* values;
    std::size_t count;
    std::size_t size() const { return count; }
    double front() const { return values[0]; }
    double operator[](std::size_t i) const { return values[i]; }
    template <class F>
    void for_each(F&& f) const {
        for (std::size_t i = 0; i < count; ++i) f(values[i]);
    }
};

// K becomes the mean of the window (summed oldest first from 0.0), or the value
// itself when every held value is equal, and the kept sums are re-summed about
// it, oldest first; the re-centring count is left alone. `each(d)` sees every
// held value's new offset in that pass, oldest first (a user's further sums).
// The window: a FixedRing<double> or a ColumnWindow.
template <int P = 2, class Window, class Each>
void recentered_refresh(RecenteredSums& s, const Window& window, Each&& each) {
    static_assert(P >= 2 && P <= 4);
    const std::uint64_t count = window.size();
    double sum = 0.0;
    bool flat = count != 0;
    if (count != 0) {
        const double first = window.front();
        window.for_each([&](double v) {
            sum += v;
            flat = flat && v == first;
        });
    }
    s.reference = flat ? window[count - 1] : sum / static_cast<double>(count);
    s.reference_set = true;
    const double k = s.reference;
    double a1 = 0.0, a2 = 0.0, a3 = 0.0, a4 = 0.0;
    std::uint64_t nonzero = 0;
    window.for_each([&](double v) {
        const double d = v - k;
        a1 += d;
        a2 += d * d;
        if constexpr (P >= 3) a3 += (d * d) * d;
        if constexpr (P >= 4) a4 += (d * d) * (d * d);
        if (d != 0.0) ++nonzero;
        each(d);
    });
    s.s1 = a1;
    s.s2 = a2;
    if constexpr (P >= 3) s.s3 = a3;
    if constexpr (P >= 4) s.s4 = a4;
    s.nonzero_terms = nonzero;
    detail::rounding_cleared(s);
}

template <int P = 2, class Window>
void recentered_refresh(RecenteredSums& s, const Window& window) {
    recentered_refresh<P>(s, window, [](double) {});
}

// The exact re-summation about the window mean that restarts the count.
template <int P = 2>
void recenter(RecenteredSums& s, const FixedRing<double>& window) {
    recentered_refresh<P>(s, window);
    s.updates_since_recentre = 0;
    s.early_recentres = 0;
}

// K and every kept sum are finite.
template <int P = 2>
inline bool recentered_finite(const RecenteredSums& s) {
    bool ok = std::isfinite(s.reference) && std::isfinite(s.s1) && std::isfinite(s.s2);
    if constexpr (P >= 3) ok = ok && std::isfinite(s.s3);
    if constexpr (P >= 4) ok = ok && std::isfinite(s.s4);
    return ok;
}

// The guard's scale: an estimate e of the rounding in a kept sum is too large
// once e * DBL_EPSILON passes PRECISION_FRACTION of the central moment the
// answer divides by. With Q = count * s2 - s1 * s1 (count times the central
// sum of squares C2): e2 against C2 (a variance), e3 against C2^1.5 / sqrt(count)
// (the skewness's denominator, scaled as the sum), e4 against C2^2 / count.
inline constexpr double PRECISION_FRACTION = 0x1p-34;
inline constexpr double PRECISION_GUARD = 0x1p-52 / PRECISION_FRACTION;
// Early re-centrings allowed between two scheduled ones.
inline constexpr std::uint32_t EARLY_RECENTRE_BUDGET = 4;

// The scale factors of precision_lost for a window of `count` values: e2
// (and e3, e4) times these are compared with Q (Q^1.5, Q^2).
//
// An estimate of at most `least` = count x 2^-1022 says nothing: times
// DBL_EPSILON it is at most count units of 2^-1074, the absolute step at
// which every sum of subnormal terms rounds, as a re-centring over the window
// itself would; the moment it is compared with is then as coarse (a
// subnormal Q or Q^2 of few bits, or 0.0), and no re-centring makes the
// answer more exact. Only an estimate above `least` fires the guard.
struct PrecisionScale {
    double g2, g3, g4, least;
    explicit PrecisionScale(double count)
        : g2(PRECISION_GUARD * count),
          g3(PRECISION_GUARD * count * count),
          g4(PRECISION_GUARD * count * count * count),
          least(count * 0x1p-1022) {}
};

// Q = count * s2 - s1 * s1, the guard's measure of the window's spread.
[[gnu::always_inline]] inline double spread_measure(double s1, double s2, double count) {
    return s2 * count - s1 * s1;
}

// Whether the rounding estimates have outgrown the window's spread: the kept
// sums may have lost too much of what the answer is made of.
template <int P>
[[gnu::always_inline]] inline bool precision_lost(const RecenteredSums& s, double count,
                                                  const PrecisionScale& g) {
    const double q = spread_measure(s.s1, s.s2, count);
    if (s.e2 * g.g2 > q && s.e2 > g.least) return true;
    if constexpr (P == 3) return s.e3 * g.g3 > q * std::sqrt(q) && s.e3 > g.least;
    if constexpr (P == 4) return s.e4 * g.g4 > q * q && s.e4 > g.least;
    return false;
}

template <int P>
[[gnu::always_inline]] inline bool precision_lost(const RecenteredSums& s, double count) {
    return precision_lost<P>(s, count, PrecisionScale(count));
}

// Where the guard fires after a step, on sums that are finite and hold no huge
// value: an early re-centring while the lap's budget lasts, else the sums are
// lost until the next re-centring. Answers whether to re-centre.
template <int P>
[[gnu::always_inline]] inline bool recentre_early(RecenteredSums& s, double count,
                                                  const PrecisionScale& scale) {
    if (s.lost || !precision_lost<P>(s, count, scale)) return false;
    if (s.early_recentres < EARLY_RECENTRE_BUDGET) {
        s.early_recentres += 1;
        return true;
    }
    s.lost = true;
    return false;
}

template <int P>
[[gnu::always_inline]] inline bool recentre_early(RecenteredSums& s, double count) {
    return recentre_early<P>(s, count, PrecisionScale(count));
}

// One accepted (finite) input x of a single-series user whose window holds up to
// n = window.capacity() values: evict the oldest, append x, add its terms, and
// re-centre after every n accepted inputs, and at once when a run of equal inputs
// first covers the window (the count is left alone). Sums that overflowed are
// rebuilt from the window, so they recover once the offending value has left.
template <int P = 2>
void recentered_push(RecenteredSums& s, FixedRing<double>& window, double x) {
    if (window.full()) {
        recentered_remove<P>(s, window.front());
        window.pop_front();
    }
    window.push_back(x);
    recentered_add<P>(s, x);
    s.updates_since_recentre += 1;
    if (s.updates_since_recentre >= window.capacity()) {
        recenter<P>(s, window);
    } else if (s.run == window.capacity()) {
        recentered_refresh<P>(s, window);
    } else if (s.huge_terms == 0 && !recentered_finite<P>(s)) {
        recentered_refresh<P>(s, window);
    } else if (s.huge_terms == 0 &&
               recentre_early<P>(s, static_cast<double>(window.size()))) [[unlikely]] {
        recentered_refresh<P>(s, window);
    }
}

// Population variance of the n held values from the sums:
// m = s1 / n; var = s2 / n - m * m, replaced by 0.0 unless it is positive.
inline double recentered_variance(const RecenteredSums& s, double n) {
    const double m = s.s1 / n;
    const double var = s.s2 / n - m * m;
    return var > 0.0 ? var : 0.0;
}

}  // namespace tavelo
