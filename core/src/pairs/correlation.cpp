// The 256-bit vectors of the group functions never cross a call boundary of
// baseline code (the AVX2 body inlines everything it calls), so the warning
// about their argument passing does not apply (from here to the end of the
// file, the shared group headers included).
#pragma GCC diagnostic ignored "-Wpsabi"

#include "tavelo/pairs/correlation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tavelo/blocks/min_period.hpp"
#include "tavelo/blocks/pair_correlation.hpp"
#include "tavelo/blocks/recentered_groups.hpp"
#include "tavelo/blocks/recentered_run.hpp"
#include "tavelo/blocks/sorted_window.hpp"
#include "tavelo/fast/statistics.hpp"

#if TAVELO_FMA_LEVEL
#include <immintrin.h>
#endif

namespace tavelo {

// ---- PearsonCorrelation

Result<PearsonCorrelation> PearsonCorrelation::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 2, "pearson correlation needs period >= 2"); !ok)
        return fail(ok.error());
    return PearsonCorrelation(period);
}

OptDouble PearsonCorrelation::update(double x, double y) {
    if (!finite(x) || !finite(y)) return std::nullopt;
    recentered_pair_push(sums_, window_, x, y);
    if (!window_.full() || sums_.lost) return std::nullopt;
    return window_pair_correlation(sums_, static_cast<double>(period_), ring_pairs(window_));
}

namespace {

#if TAVELO_FMA_LEVEL
// Four lanes in one 256-bit vector, for the functions compiled for processor
// level 1 that inline these (pearson_groups).
namespace quad {

using i64x4 = std::int64_t __attribute__((vector_size(32)));

[[gnu::target("avx2"), gnu::always_inline]] inline f64x4 splat(double v) {
    return f64x4{v, v, v, v};
}

// Correctly rounded square root of each lane (as std::sqrt).
[[gnu::target("avx2"), gnu::always_inline]] inline f64x4 vsqrt(f64x4 v) {
    return reinterpret_cast<f64x4>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(v)));
}

// Whether every lane of a comparison's mask is set.
[[gnu::target("avx2"), gnu::always_inline]] inline bool all(i64x4 m) {
    return _mm256_movemask_pd(reinterpret_cast<__m256d>(m)) == 15;
}

// a where the mask is set, b elsewhere.
[[gnu::target("avx2"), gnu::always_inline]] inline f64x4 select(i64x4 m, f64x4 a, f64x4 b) {
    return reinterpret_cast<f64x4>((m & reinterpret_cast<i64x4>(a)) |
                                   (~m & reinterpret_cast<i64x4>(b)));
}

// lane_pair_correlation of four lanes: the same operations in each.
[[gnu::target("avx2"), gnu::always_inline]] inline f64x4 pair_correlation(
    const PairLanes<f64x4>& s, f64x4 n, bool& unusual) {
    const f64x4 zero = splat(0.0);
    const f64x4 mu = s.su / n;
    const f64x4 mv = s.sv / n;
    f64x4 vu = s.suu / n - mu * mu;
    f64x4 vv = s.svv / n - mv * mv;
    vu = select(vu >= zero, vu, zero);
    vv = select(vv >= zero, vv, zero);
    unusual = !all((vu >= splat(DBL_MIN)) & (vu <= splat(DBL_MAX)) & (vv >= splat(DBL_MIN)) &
                   (vv <= splat(DBL_MAX)));
    const f64x4 num = s.suv / n - mu * mv;
    // root_of_product, lane by lane.
    const f64x4 p = vu * vv;
    const i64x4 normal = (p >= splat(DBL_MIN)) & (p <= splat(DBL_MAX));
    f64x4 root = vsqrt(p);
    if (!all(normal)) root = select(normal, root, vsqrt(vu) * vsqrt(vv));
    f64x4 r = num / root;
    r = select(r < splat(-1.0), splat(-1.0), r);
    r = select(r > splat(1.0), splat(1.0), r);
    return select((vu > zero) & (vv > zero), r, zero);
}

}  // namespace quad
#endif

// The lanes of a step whose variances fell outside the normal range: each
// output i (lane w of s) as window_pair_correlation answers it from the
// window of the n inputs ending at i (a whole stretch holds only accepted
// pairs).
template <class V>
[[gnu::noinline]] void pearson_rescue_lanes(double* o, const double* x, const double* y,
                                            std::size_t n, const PairLanes<V>& s,
                                            const std::size_t* at) {
    const double dn = static_cast<double>(n);
    for (std::size_t w = 0; w < sizeof(V) / sizeof(double); ++w) {
        const std::size_t i = at[w];
        const RecenteredPairSums t = lane_pair_sums(s, w);
        if (const auto r = pair_correlation_rescue(
                t, dn, pair_moments(t, dn), ContiguousPairs{x + (i + 1 - n), y + (i + 1 - n), n},
                {x[i], y[i]}))
            o[i] = *r;
    }
}

// The inputs, the outputs and the window of the lane batches.
struct PearsonColumns {
    double* o;
    const double* x;
    const double* y;
    std::size_t w;
};

// The correlations of two side-by-side stretches' steps, two lanes at a time.
struct PearsonPairs {
    PearsonColumns c;
    f64x2 n;
    void operator()(std::size_t i0, std::size_t i1, const LanePairSums& s) const {
        bool unusual = false;
        lanes::store(c.o + i0, c.o + i1, lane_pair_correlation(s, n, unusual));
        if (unusual && rescue_may_answer(s, n, f64x2{c.x[i0], c.x[i1]}, f64x2{c.y[i0], c.y[i1]}))
            [[unlikely]] {
            const std::size_t at[2] = {i0, i1};
            pearson_rescue_lanes(c.o, c.x, c.y, c.w, s, at);
        }
    }
};

#if TAVELO_FMA_LEVEL
// The correlations of a step of four stretches: lane w answers input i0 + w n.
struct PearsonFours {
    PearsonColumns c;
    double dn;
    [[gnu::target("avx2")]] void operator()(std::size_t i0, const PairLanes<f64x4>& s) const {
        bool unusual = false;
        const f64x4 r = quad::pair_correlation(s, quad::splat(dn), unusual);
        const std::size_t n = c.w;
        double* const at = c.o + i0;
        at[0] = r[0];
        at[n] = r[1];
        at[2 * n] = r[2];
        at[3 * n] = r[3];
        if (unusual && rescue_may_answer(s, quad::splat(dn),
                                         f64x4{c.x[i0], c.x[i0 + n],
                                               c.x[i0 + 2 * n], c.x[i0 + 3 * n]},
                                         f64x4{c.y[i0], c.y[i0 + n], c.y[i0 + 2 * n],
                                               c.y[i0 + 3 * n]})) [[unlikely]] {
            const std::size_t idx[4] = {i0, i0 + n, i0 + 2 * n, i0 + 3 * n};
            pearson_rescue_lanes(c.o, c.x, c.y, n, s, idx);
        }
    }
};
#endif

// The correlations of a step of two stretches: lane w answers input i0 + w n.
struct PearsonTwos {
    PearsonColumns c;
    f64x2 dn;
    void operator()(std::size_t i0, const LanePairSums& s) const {
        bool unusual = false;
        const std::size_t i1 = i0 + c.w;
        lanes::store(c.o + i0, c.o + i1, lane_pair_correlation(s, dn, unusual));
        if (unusual && rescue_may_answer(s, dn, f64x2{c.x[i0], c.x[i1]}, f64x2{c.y[i0], c.y[i1]}))
            [[unlikely]] {
            const std::size_t at[2] = {i0, i1};
            pearson_rescue_lanes(c.o, c.x, c.y, c.w, s, at);
        }
    }
};

// The correlation of one step from its sums and the window's pairs, as update.
struct PearsonStep {
    double* o;
    double n;
    void operator()(std::size_t i, const RecenteredPairSums& s,
                    const RingView<std::pair<double, double>>& window) const {
        o[i] = window_pair_correlation(s, n, ring_pairs(window));
    }
};

// The steps of update with the window's state in locals, whole stretches
// between re-centrings side by side (recentered_pair_run_groups, groups of
// four stretches in two-lane vectors), the answers written directly.
[[gnu::always_inline]] inline void pearson_run(RecenteredPairSums& sums, PairRing& window,
                                               std::span<const double> x,
                                               std::span<const double> y, double* o) {
    const std::size_t w = window.capacity();
    const double n = static_cast<double>(w);
    const PearsonColumns c{o, x.data(), y.data(), w};
    recentered_pair_run_groups<f64x2, 2>(
        sums, window, x, y, PearsonStep{o, n}, PearsonTwos{c, lanes::splat(n)},
        PearsonPairs{c, lanes::splat(n)}, [&](std::size_t i) { o[i] = MISSING; });
}

#if TAVELO_FMA_LEVEL
// pearson_run with groups of four stretches in one 256-bit vector first
// (recentered_pair_run_groups), the rest as there.
[[gnu::target("avx2"), gnu::flatten, gnu::noinline]] void pearson_groups(
    RecenteredPairSums& sums, PairRing& window, std::span<const double> x,
    std::span<const double> y, double* o) {
    const std::size_t w = window.capacity();
    const double n = static_cast<double>(w);
    const PearsonColumns c{o, x.data(), y.data(), w};
    recentered_pair_run_groups<f64x4, 1>(sums, window, x, y, PearsonStep{o, n}, PearsonFours{c, n},
                                         PearsonPairs{c, lanes::splat(n)},
                                         [&](std::size_t i) { o[i] = MISSING; });
}
#endif

}  // namespace

void PearsonCorrelation::batch(std::span<const double> x, std::span<const double> y,
                               std::span<double> out) {
    check_pair_batch_lengths(x.size(), y.size(), out.size());
#if TAVELO_FMA_LEVEL
    if (cpu_level() >= 1) {
        pearson_groups(sums_, window_, x, y, out.data());
        return;
    }
#endif
    pearson_run(sums_, window_, x, y, out.data());
}

void PearsonCorrelation::batch_fast(std::span<const double> x, std::span<const double> y,
                                    std::span<double> out) {
    check_pair_batch_lengths(x.size(), y.size(), out.size());
    const std::size_t n = period_;
    const bool fresh = window_.empty() && !sums_.reference_set;
    if (!fresh || x.size() < n || !pearson_fast_values(x, y, out, n)) {
        batch(x, y, out);
        return;
    }
    // Left as a fresh object fed the last n pairs.
    reset();
    for (std::size_t i = x.size() - n; i < x.size(); ++i) (void)update(x[i], y[i]);
}

// ---- SpearmanCorrelation

void RankScratch::rank(const PairRing& window, bool second, std::vector<double>& ranks) {
    entries.clear();
    for (std::size_t i = 0; i < window.size(); ++i) {
        const auto& p = window[i];
        entries.emplace_back(second ? p.second : p.first, static_cast<std::uint64_t>(i));
    }
    // Equal values receive equal ranks, so the order among them does not matter.
    std::sort(entries.begin(), entries.end(), [](const auto& l, const auto& r) {
        return total_order_key(l.first) < total_order_key(r.first);
    });
    const std::size_t n = entries.size();
    std::size_t c = 0;
    while (c < n) {
        std::size_t d = c + 1;
        while (d < n && entries[d].first == entries[c].first) ++d;
        const double r = static_cast<double>((c + 1) + d) * 0.5;
        for (std::size_t j = c; j < d; ++j) ranks[entries[j].second] = r;
        c = d;
    }
}

Result<SpearmanCorrelation> SpearmanCorrelation::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 2, "spearman correlation needs period >= 2"); !ok)
        return fail(ok.error());
    return SpearmanCorrelation(period);
}

SpearmanCorrelation::SpearmanCorrelation(std::uint64_t n)
    : window_(n), rank_x_(n, 0.0), rank_y_(n, 0.0), period_(n) {
    scratch_.entries.reserve(n);
}

void SpearmanCorrelation::reset() {
    window_.clear();
    scratch_.entries.clear();
    std::fill(rank_x_.begin(), rank_x_.end(), 0.0);
    std::fill(rank_y_.begin(), rank_y_.end(), 0.0);
}

OptDouble SpearmanCorrelation::update(double x, double y) {
    if (!finite(x) || !finite(y)) return std::nullopt;
    if (window_.full()) window_.pop_front();
    window_.push_back({x, y});
    if (!window_.full()) return std::nullopt;
    scratch_.rank(window_, false, rank_x_);
    scratch_.rank(window_, true, rank_y_);
    RecenteredPairSums s;
    for (std::uint64_t i = 0; i < period_; ++i) {
        const double rx = rank_x_[i];
        const double ry = rank_y_[i];
        s.su = s.su + rx;
        s.sv = s.sv + ry;
        s.suu = s.suu + rx * rx;
        s.svv = s.svv + ry * ry;
        s.suv = s.suv + rx * ry;
    }
    return pair_correlation(s, static_cast<double>(period_));
}

void SpearmanCorrelation::batch(std::span<const double> x, std::span<const double> y,
                                std::span<double> out) {
    pair_driver(*this, x, y, out);
}

// ---- KendallTau

Result<KendallTau> KendallTau::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 2, "Kendall tau needs period >= 2"); !ok)
        return fail(ok.error());
    return KendallTau(period);
}

void KendallTau::reset() {
    last_.reset();
    window_.clear();
    concordant_ = discordant_ = tied_x_ = tied_y_ = 0;
}

void KendallTau::classify(const std::pair<double, double>& p, const std::pair<double, double>& q,
                          std::int64_t sign) {
    if (p.first == q.first) {
        tied_x_ += sign;
        if (p.second == q.second) tied_y_ += sign;
    } else if (p.second == q.second) {
        tied_y_ += sign;
    } else if ((p.first < q.first) == (p.second < q.second)) {
        concordant_ += sign;
    } else {
        discordant_ += sign;
    }
}

OptDouble KendallTau::update(double x, double y) {
    if (!finite(x) || !finite(y)) return std::nullopt;
    if (window_.full()) {
        const auto dropped = window_.front();
        window_.pop_front();
        window_.for_each([&](const std::pair<double, double>& e) { classify(e, dropped, -1); });
    }
    const std::pair<double, double> fresh{x, y};
    window_.for_each([&](const std::pair<double, double>& e) { classify(e, fresh, +1); });
    window_.push_back(fresh);
    if (!window_.full()) return std::nullopt;
    const auto m = static_cast<std::int64_t>(window_.size());
    const std::int64_t pairs = m * (m - 1) / 2;
    const double den = (static_cast<double>(pairs) - static_cast<double>(tied_x_)) *
                       (static_cast<double>(pairs) - static_cast<double>(tied_y_));
    double tau = 0.0;
    if (den != 0.0)
        tau = clamp_unit(static_cast<double>(concordant_ - discordant_) / std::sqrt(den));
    last_ = tau;
    return tau;
}

void KendallTau::batch(std::span<const double> x, std::span<const double> y,
                       std::span<double> out) {
    pair_driver(*this, x, y, out);
}

// ---- RollingCorrelation and RollingCovariance

bool ChangeWindow::push(double a, double b) {
    if (!previous) {
        previous = std::pair<double, double>{a, b};
        return false;
    }
    const double da = a - previous->first;
    const double db = b - previous->second;
    previous = std::pair<double, double>{a, b};
    recentered_pair_push(sums, changes, da, db);
    return changes.full() && !sums.lost;
}

Result<RollingCorrelation> RollingCorrelation::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 2, "rolling correlation needs period >= 2"); !ok)
        return fail(ok.error());
    return RollingCorrelation(period);
}

OptDouble RollingCorrelation::update(double a, double b) {
    if (!finite(a) || !finite(b)) return std::nullopt;
    if (!w_.push(a, b)) return std::nullopt;
    return window_pair_correlation(w_.sums, static_cast<double>(w_.period), ring_pairs(w_.changes));
}

void RollingCorrelation::batch(std::span<const double> a, std::span<const double> b,
                               std::span<double> out) {
    pair_driver(*this, a, b, out);
}

Result<RollingCovariance> RollingCovariance::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 2, "rolling covariance needs period >= 2"); !ok)
        return fail(ok.error());
    return RollingCovariance(period);
}

OptDouble RollingCovariance::update(double a, double b) {
    if (!finite(a) || !finite(b)) return std::nullopt;
    if (!w_.push(a, b)) return std::nullopt;
    const double n = static_cast<double>(w_.period);
    const auto& s = w_.sums;
    return s.suv / n - (s.su / n) * (s.sv / n);
}

void RollingCovariance::batch(std::span<const double> a, std::span<const double> b,
                              std::span<double> out) {
    pair_driver(*this, a, b, out);
}

}  // namespace tavelo
