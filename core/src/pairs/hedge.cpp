// The 256-bit vectors of Beta's group batch never cross a call boundary of
// baseline code (its AVX2 body inlines everything it calls), so the warning
// about their argument passing does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "tavelo/pairs/hedge.hpp"

#include <cmath>

#include "tavelo/blocks/min_period.hpp"
#include "tavelo/blocks/recentered_groups.hpp"
#include "tavelo/blocks/recentered_run.hpp"
#include "tavelo/blocks/recentered_stretches.hpp"

namespace tavelo {

namespace {

// The slope of u on v of n pairs from their sums.
inline double pair_slope(const RecenteredPairSums& s, double n) {
    const double mb = s.sv / n;
    double vb = s.svv / n - mb * mb;
    if (!(vb >= 0.0)) vb = 0.0;
    if (vb == 0.0) return 0.0;
    return (s.suv / n - mb * (s.su / n)) / vb;
}

// pair_slope of two lanes: the same operations, the branch as a lane selection.
inline f64x2 lane_pair_slope(const LanePairSums& s, f64x2 n) {
    using namespace lanes;
    const f64x2 zero = splat(0.0);
    const f64x2 mb = s.sv / n;
    f64x2 vb = s.svv / n - mb * mb;
    vb = masked(greater_equal(vb, zero), vb);
    return masked(greater(vb, zero), (s.suv / n - mb * (s.su / n)) / vb);
}

// The slopes of a batch: one step (as update), two stretches' steps (two
// lanes, any two inputs), and with AVX2 four stretches' steps in one vector.
struct BetaStep {
    double* o;
    double n;
    void operator()(std::size_t i, const RecenteredPairSums& s) const { o[i] = pair_slope(s, n); }
};

struct BetaPairs {
    double* o;
    f64x2 n;
    void operator()(std::size_t i0, std::size_t i1, const LanePairSums& s) const {
        lanes::store(o + i0, o + i1, lane_pair_slope(s, n));
    }
};

void beta_run(RecenteredPairSums& sums, FixedRing<std::pair<double, double>>& pairs, std::span<const double> asset,
              std::span<const double> benchmark, double* o, double n) {
    recentered_pair_run_stretches(sums, pairs, asset, benchmark, BetaStep{o, n},
                                  BetaPairs{o, lanes::splat(n)},
                                  [&](std::size_t i) { o[i] = MISSING; });
}

#if TAVELO_FMA_LEVEL
// pair_slope of four stretches' steps, lane w answering input i0 + w w_: the
// same operations in each lane, the branches as lane selections.
struct BetaFours {
    double* o;
    double n;
    std::size_t w;
    [[gnu::target("avx2")]] void operator()(std::size_t i0, const PairLanes<f64x4>& s) const {
        using i64x4 = std::int64_t __attribute__((vector_size(32)));
        const f64x4 dn = {n, n, n, n};
        const f64x4 zero = {0.0, 0.0, 0.0, 0.0};
        const f64x4 mb = s.sv / dn;
        f64x4 vb = s.svv / dn - mb * mb;
        vb = reinterpret_cast<f64x4>((vb >= zero) & reinterpret_cast<i64x4>(vb));
        const f64x4 slope = (s.suv / dn - mb * (s.su / dn)) / vb;
        const f64x4 r = reinterpret_cast<f64x4>((vb > zero) & reinterpret_cast<i64x4>(slope));
        double* const at = o + i0;
        at[0] = r[0];
        at[w] = r[1];
        at[2 * w] = r[2];
        at[3 * w] = r[3];
    }
};

// beta_run with groups of four stretches in one 256-bit vector first
// (recentered_pair_run_groups), the rest as there.
[[gnu::target("avx2"), gnu::flatten, gnu::noinline]] void beta_groups(
    RecenteredPairSums& sums, FixedRing<std::pair<double, double>>& pairs, std::span<const double> asset,
    std::span<const double> benchmark, double* o, double n) {
    recentered_pair_run_groups<f64x4, 1>(sums, pairs, asset, benchmark, BetaStep{o, n},
                                         BetaFours{o, n, pairs.capacity()},
                                         BetaPairs{o, lanes::splat(n)},
                                         [&](std::size_t i) { o[i] = MISSING; });
}
#endif

}  // namespace

double PairWindow::slope() const { return pair_slope(sums, static_cast<double>(period)); }

// ---- Beta

Result<Beta> Beta::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 2, "beta needs period >= 2"); !ok)
        return fail(ok.error());
    return Beta(period);
}

void Beta::batch(std::span<const double> asset, std::span<const double> benchmark,
                 std::span<double> out) {
    check_pair_batch_lengths(asset.size(), benchmark.size(), out.size());
    const double n = static_cast<double>(w_.period);
#if TAVELO_FMA_LEVEL
    if (cpu_level() >= 1) {
        beta_groups(w_.sums, w_.pairs, asset, benchmark, out.data(), n);
        return;
    }
#endif
    beta_run(w_.sums, w_.pairs, asset, benchmark, out.data(), n);
}

OptDouble Beta::update(double asset, double benchmark) {
    if (!finite(asset) || !finite(benchmark)) return std::nullopt;
    if (!w_.push(asset, benchmark)) return std::nullopt;
    return w_.slope();
}

// ---- PairwiseBeta

Result<PairwiseBeta> PairwiseBeta::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 2, "pairwise beta needs period >= 2"); !ok)
        return fail(ok.error());
    return PairwiseBeta(period);
}

OptDouble PairwiseBeta::update(double a, double b) {
    // Prices only: finite and above zero.
    if (!(finite(a) && a > 0.0) || !(finite(b) && b > 0.0)) return std::nullopt;
    if (!previous_) {
        previous_ = std::pair<double, double>{a, b};
        return std::nullopt;
    }
    const double ra = std::log(a / previous_->first);
    const double rb = std::log(b / previous_->second);
    previous_ = std::pair<double, double>{a, b};
    if (!w_.push(ra, rb)) return std::nullopt;
    return w_.slope();
}

void PairwiseBeta::batch(std::span<const double> a, std::span<const double> b,
                         std::span<double> out) {
    pair_driver(*this, a, b, out);
}

// ---- BetaNeutralSpread

Result<BetaNeutralSpread> BetaNeutralSpread::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 2, "beta-neutral spread needs period >= 2"); !ok)
        return fail(ok.error());
    return BetaNeutralSpread(period);
}

OptDouble BetaNeutralSpread::update(double a, double b) {
    if (!finite(a) || !finite(b)) return std::nullopt;
    if (!w_.push(a, b)) return std::nullopt;
    const auto& s = w_.sums;
    const double n = static_cast<double>(w_.period);
    const double ma = s.su / n;
    const double mb = s.sv / n;
    double vb = s.svv / n - mb * mb;
    if (!(vb >= 0.0)) vb = 0.0;
    double beta = 0.0;
    double alpha = s.ku + ma;
    if (vb != 0.0) {
        beta = (s.suv / n - ma * mb) / vb;
        alpha = (s.ku + ma) - (s.kv + mb) * beta;
    }
    return a - (b * beta + alpha);
}

void BetaNeutralSpread::batch(std::span<const double> a, std::span<const double> b,
                              std::span<double> out) {
    pair_driver(*this, a, b, out);
}

// ---- KalmanHedgeRatio

Result<KalmanHedgeRatio> KalmanHedgeRatio::create(double delta, double observation_var) {
    if (!(std::isfinite(delta) && delta > 0.0 && delta < 1.0))
        return fail(CoreError::invalid_parameter("kalman hedge ratio needs delta in (0, 1)"));
    if (!(std::isfinite(observation_var) && observation_var > 0.0))
        return fail(CoreError::invalid_parameter("kalman hedge ratio needs observation_var > 0"));
    return KalmanHedgeRatio(delta, observation_var);
}

void KalmanHedgeRatio::reset() {
    p00_ = p01_ = p10_ = p11_ = 0.0;
    hedge_ = intercept_ = 0.0;
    count_ = 0;
}

std::optional<std::array<double, 3>> KalmanHedgeRatio::update(double a, double b) {
    if (!finite(a) || !finite(b)) return std::nullopt;
    // Prior covariance: the random walk adds process_var to each state's variance
    // (not before the first observation, so that one moves neither state).
    double r00 = p00_, r11 = p11_;
    if (count_ > 0) {
        r00 = r00 + process_var_;
        r11 = r11 + process_var_;
    }
    const double r01 = p01_, r10 = p10_;
    const double u0 = r10 + b * r00;
    const double u1 = r11 + b * r01;
    const double q = u1 + b * u0 + observation_var_;
    const double e = a - (b * hedge_ + intercept_);
    const double k0 = (b * r00 + r01) / q;
    const double k1 = (r11 + b * r10) / q;
    hedge_ = hedge_ + k0 * e;
    intercept_ = intercept_ + k1 * e;
    p00_ = r00 - k0 * u0;
    p01_ = r01 - k0 * u1;
    p10_ = r10 - k1 * u0;
    p11_ = r11 - k1 * u1;
    count_ += 1;
    return std::array<double, 3>{hedge_, intercept_, e};
}

void KalmanHedgeRatio::batch(std::span<const double> a, std::span<const double> b,
                             std::span<double> out) {
    pair_rows_driver<3>(*this, a, b, out);
}

}  // namespace tavelo
