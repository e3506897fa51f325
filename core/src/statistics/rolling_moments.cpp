// The 256-bit vectors of the group batches (Variance, ZScore, the coefficient
// of variation) never cross a call boundary of baseline code (their AVX2
// bodies inline everything they call), so the warning about their argument
// passing does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "tavelo/statistics/rolling_moments.hpp"

#include <cfloat>
#include <cmath>

#include "tavelo/blocks/recentered_groups.hpp"
#include "tavelo/blocks/recentered_run.hpp"
#include "tavelo/blocks/recentered_stretches.hpp"
#include "tavelo/blocks/scaled_moments.hpp"
#include "tavelo/fast/statistics.hpp"

namespace tavelo {

namespace {

// The smallest window a class accepts above 1: below it (0 included) the class's
// own message, then the MAX_PERIOD bound.
Result<void> check_min_period(std::uint64_t period, std::uint64_t min, const char* message) {
    if (period < min) return fail(CoreError::invalid_period(message));
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return {};
}

// The answer of a full window from its sums (and the newest value x).
// (Function objects, so that the batch loops inline them.)
constexpr auto variance_of = [](const RecenteredSums& s, double n, double) {
    return recentered_variance(s, n);
};

constexpr auto zscore_of = [](const RecenteredSums& s, double n, double x) {
    const double var = recentered_variance(s, n);
    if (var == 0.0) return 0.0;
    // K is the current reference: the new one when this input re-centred.
    const double m = s.s1 / n;
    return (x - (m + s.reference)) / std::sqrt(var);
};

constexpr auto coefficient_of_variation_of = [](const RecenteredSums& s, double n, double) {
    const double mean = s.reference + s.s1 / n;
    if (mean == 0.0) return 0.0;
    // The signed mean: a window with a negative mean gives a negative coefficient.
    return std::sqrt(recentered_variance(s, n)) / mean;
};

constexpr auto kurtosis_of = [](const RecenteredSums& s, double n, double) {
    const double m1 = s.s1 / n;
    const double m2 = s.s2 / n;
    const double m1sq = m1 * m1;
    double var = m2 - m1sq;
    if (!(var > 0.0)) var = 0.0;
    if (var == 0.0) return 0.0;
    const double m3 = s.s3 / n;
    const double m4 = s.s4 / n;
    const double c4 = ((m1sq * -3.0) * m1sq) + ((m4 - m3 * (m1 * 4.0)) + m2 * (m1sq * 6.0));
    return c4 / (var * var) - 3.0;
};

// kurtosis_of for the lanes of two stretches or four (recentered_run_answers):
// the same operations, the branches as lane selections.
struct KurtosisLanes {
    template <class V>
    [[gnu::always_inline]] V operator()(const MomentLanes<V>& s, const V& n) const {
        using M = detail::WideMask<V>;
        const V zero = detail::wide_splat<V>(0.0);
        const V m1 = s.s1 / n;
        const V m2 = s.s2 / n;
        const V m1sq = m1 * m1;
        const V d = m2 - m1sq;
        const V var = reinterpret_cast<V>((d > zero) & reinterpret_cast<M>(d));
        const V m3 = s.s3 / n;
        const V m4 = s.s4 / n;
        const V c4 = ((m1sq * detail::wide_splat<V>(-3.0)) * m1sq) +
                     ((m4 - m3 * (m1 * detail::wide_splat<V>(4.0))) +
                      m2 * (m1sq * detail::wide_splat<V>(6.0)));
        // 0.0 where the variance is not positive.
        const V k = c4 / (var * var) - detail::wide_splat<V>(3.0);
        return reinterpret_cast<V>((var > zero) & reinterpret_cast<M>(k));
    }
};

// The skewness of a full window from its sums, as update answers it: the
// window's values (for_each, oldest first) where the sums lose it (a square
// overflowed, the variance underflowed, the moments left the float range).
// A window is flat when its last `n` inputs are equal (sums.run).
struct SkewnessOf {
    template <class Window>
    [[gnu::always_inline]] double operator()(const RecenteredSums& s, double n, double,
                                             const Window& window) const {
        const double m1 = s.s1 / n;
        const double m2 = s.s2 / n;
        const double m1sq = m1 * m1;
        double var = m2 - m1sq;
        if (std::isnan(var) || std::isinf(var)) return rescue(window, n);  // the squares overflowed
        if (!(var > 0.0)) var = 0.0;
        if (var == 0.0) {
            // No variance left in the sums of a window that is not flat: where its
            // values are so small that the squares underflowed, the window again.
            const auto top = [&] { return largest_magnitude(window); };
            return variance_lost(var, static_cast<double>(s.run) >= n, top) ? rescue(window, n)
                                                                              : 0.0;
        }
        const double m3 = s.s3 / n;
        const double den = std::sqrt(var) * var;
        const double v = ((m3 - (3.0 * m1) * m2) + ((m1 + m1) * m1) * m1) / den;
        // Values so small (or large) that the moments leave the float range: the
        // window again, at a scale where they stay in it.
        if (!(den >= SKEWNESS_DENOMINATOR_FLOOR && den <= DBL_MAX) || !std::isfinite(v))
            return rescue(window, n);
        return v;
    }

    // The rare answers from the window's values, out of line of the steps.
    template <class Window>
    [[gnu::noinline]] static double rescue(const Window& window, double n) {
        return rescaled_skewness([&](auto f) { window.for_each(f); }, n);
    }
    template <class Window>
    [[gnu::noinline]] static double largest_magnitude(const Window& window) {
        double t = 0.0;
        window.for_each([&](double v) { t = std::fmax(t, std::fabs(v)); });
        return t;
    }
};

// SkewnessOf for the lanes of two stretches or four (recentered_run_answers),
// x the lanes' newest inputs: the same operations in each lane. `usual` is
// cleared in the lanes it leaves to SkewnessOf: a variance not finite, a
// denominator or an answer outside the range where SkewnessOf answers from
// the sums, or no variance in a window whose newest value is so small that
// the window's squares may have underflowed (the newest value is a lower
// bound of the window's largest magnitude).
struct SkewnessLanes {
    template <class V>
    [[gnu::always_inline]] V operator()(const MomentLanes<V>& s, const V& n, const V& x,
                                        detail::WideMask<V>& usual) const {
        using M = detail::WideMask<V>;
        const V m1 = s.s1 / n;
        const V m2 = s.s2 / n;
        const V m1sq = m1 * m1;
        const V var = m2 - m1sq;  // before update's floor at zero
        const V m3 = s.s3 / n;
        // Used only where the variance is positive, which update's floor at
        // zero leaves as it is.
        const V den = wide_root(var) * var;
        const V v = ((m3 - (detail::wide_splat<V>(3.0) * m1) * m2) + ((m1 + m1) * m1) * m1) / den;
        // (A denominator of at least the floor has a positive variance.)
        const M answered = (den >= SKEWNESS_DENOMINATOR_FLOOR) & (den <= DBL_MAX) &
                           detail::wide_within(v, DBL_MAX);
        usual = answered | ((var <= detail::wide_splat<V>(0.0)) & (var >= -DBL_MAX) &
                            ~detail::wide_within(x, UNDERFLOW_SCALE));
        // 0.0 where the variance is not positive (the lanes usual there).
        return reinterpret_cast<V>(answered & reinterpret_cast<M>(v));
    }
};

// zscore_of and coefficient_of_variation_of for the lanes of two stretches
// or four (recentered_run_answers, through DeviationLanes): the same
// operations, the branches as lane selections.
struct ZScoreOf {
    template <class V>
    [[gnu::always_inline]] static V of(const MomentLanes<V>& s, const V& n, const V& var,
                                       const V& dev, const V& x) {
        const V m = s.s1 / n;
        return wide_unless_zero(var, (x - (m + s.k)) / dev);
    }
};

struct CoefficientOfVariationOf {
    template <class V>
    [[gnu::always_inline]] static V of(const MomentLanes<V>& s, const V& n, const V&,
                                       const V& dev) {
        const V mean = s.k + s.s1 / n;
        return wide_unless_zero(mean, dev / mean);
    }
};

// The update of a class whose answer comes from the sums alone.
template <int P, class Of>
OptDouble moment_update(MomentWindow<P>& w, double x, Of of) {
    if (!finite(x)) return std::nullopt;
    if (!w.push(x)) return std::nullopt;
    return of(w.sums, static_cast<double>(w.period), x);
}

}  // namespace

Result<Variance> Variance::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Variance(period);
}

OptDouble Variance::update(double x) { return moment_update(w_, x, variance_of); }
void Variance::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    recentered_run_answers<2>(w_.sums, w_.values, x, out.data(), static_cast<double>(w_.period),
                              variance_of, DeviationLanes<VarianceOf>{});
}

Result<ZScore> ZScore::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return ZScore(period);
}

OptDouble ZScore::update(double x) { return moment_update(w_, x, zscore_of); }
void ZScore::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    recentered_run_answers<2>(w_.sums, w_.values, x, out.data(), static_cast<double>(w_.period),
                              zscore_of, DeviationLanes<ZScoreOf>{});
}

Result<CoefficientOfVariation> CoefficientOfVariation::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return CoefficientOfVariation(period);
}

OptDouble CoefficientOfVariation::update(double x) {
    return moment_update(w_, x, coefficient_of_variation_of);
}
void CoefficientOfVariation::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    recentered_run_answers<2>(w_.sums, w_.values, x, out.data(), static_cast<double>(w_.period),
                              coefficient_of_variation_of,
                              DeviationLanes<CoefficientOfVariationOf>{});
}

Result<Skewness> Skewness::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 3, "skewness needs period >= 3"); !ok)
        return fail(ok.error());
    return Skewness(period);
}

void Skewness::batch_fast(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t n = w_.period;
    const bool fresh = w_.values.empty() && !w_.sums.reference_set;
    if (!fresh || x.size() < n || !skewness_fast_values(x, out, n)) {
        batch(x, out);
        return;
    }
    // Left as a fresh object fed the last n values.
    reset();
    for (double v : x.subspan(x.size() - n)) (void)update(v);
}

void Skewness::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    recentered_run_answers<3>(w_.sums, w_.values, x, out.data(), static_cast<double>(w_.period),
                              SkewnessOf{}, SkewnessLanes{});
}

OptDouble Skewness::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (!w_.push(x)) return std::nullopt;
    return SkewnessOf{}(w_.sums, static_cast<double>(w_.period), x, w_.values);
}

Result<Kurtosis> Kurtosis::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 4, "kurtosis needs period >= 4"); !ok)
        return fail(ok.error());
    return Kurtosis(period);
}

OptDouble Kurtosis::update(double x) { return moment_update(w_, x, kurtosis_of); }
void Kurtosis::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    recentered_run_answers<4>(w_.sums, w_.values, x, out.data(), static_cast<double>(w_.period),
                              kurtosis_of, KurtosisLanes{});
}

double jarque_bera_statistic(const FixedRing<double>& values) {
    const double n = static_cast<double>(values.size());
    double sum = -0.0;
    values.for_each([&](double v) { sum += v; });
    const double mean = sum / n;
    double s2 = 0.0, s3 = 0.0, s4 = 0.0;
    values.for_each([&](double v) {
        const double d = v - mean;
        const double d2 = d * d;
        s2 = s2 + d2;
        s3 = s3 + d * d2;
        s4 = s4 + d2 * d2;
    });
    const double m2 = s2 / n;
    if (m2 == 0.0) return 0.0;
    const double k = (s4 / n) / (m2 * m2) - 3.0;
    const double s = (s3 / n) / (std::sqrt(m2) * m2);
    return ((k * k) * 0.25 + s * s) * (n / 6.0);
}

Result<JarqueBera> JarqueBera::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    if (period < 4) return fail(CoreError::invalid_period("Jarque-Bera needs period >= 4"));
    return JarqueBera(period);
}

OptDouble JarqueBera::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (values_.full()) values_.pop_front();
    values_.push_back(x);
    if (!values_.full()) return std::nullopt;
    last_ = jarque_bera_statistic(values_);
    return last_;
}

void JarqueBera::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
