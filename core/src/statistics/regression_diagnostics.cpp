#include "tavelo/statistics/regression_diagnostics.hpp"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if TAVELO_FMA_LEVEL
#include <immintrin.h>
#endif

#include "tavelo/blocks/finite_window.hpp"

namespace tavelo {

namespace {

// n * sum(i^2) - (sum i)^2 over the positions 0 .. n - 1, formed exactly as the
// rolling least-squares window forms it, so both agree to the bit.
double position_x_denominator(std::uint64_t n) {
    const double dn = static_cast<double>(n);
    const double t = (dn - 1.0) * dn;
    const double sum_x = t * 0.5;
    return ((((dn + dn) - 1.0) * t) / 6.0) * dn - sum_x * sum_x;
}

// The window rule; true when x was taken in and the window is full.
bool push_full(FixedRing<double>& window, double x) {
    return push_finite(window, x) && window.full();
}

// Sum of the squared residuals about the least-squares line through a full
// window, in three passes over offsets from the oldest value.
double regression_sse(const FixedRing<double>& window, double x_denominator) {
    const double dn = static_cast<double>(window.size());
    const double e = window.front();
    double s = 0.0;
    window.for_each([&](double v) { s += v - e; });
    const double s_mean = s / dn;

    const double x_mean = (dn - 1.0) * 0.5;
    const double q = x_denominator / dn;
    double sxy = 0.0;
    double i = 0.0;
    window.for_each([&](double v) {
        sxy += ((v - e) - s_mean) * (i - x_mean);
        i += 1.0;
    });
    const double m = sxy / q;

    double sse = 0.0;
    i = 0.0;
    window.for_each([&](double v) {
        const double r = ((v - e) - s_mean) - (i - x_mean) * m;
        sse += r * r;
        i += 1.0;
    });
    return sse;
}

}  // namespace

// ---------------------------------------------------------------- RSquared

Result<RSquared> RSquared::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 2, "R² needs period >= 2"); !ok)
        return fail(ok.error());
    return RSquared(period);
}

OptDouble RSquared::update(double x) {
    if (!linreg_answers(w_, x)) return std::nullopt;
    const double dn = static_cast<double>(w_.period);
    const double a = w_.sums.s1 / dn;
    double ssy = w_.sums.s2 - (a * dn) * a;
    if (!(ssy > 0.0)) ssy = 0.0;
    // A flat window is fitted perfectly by the flat line.
    if (ssy == 0.0) return 1.0;
    const double m = linreg_line(w_).slope;
    double r = ((m * m) * (w_.x_denominator / dn)) / ssy;
    if (r < 0.0) r = 0.0;
    if (r > 1.0) r = 1.0;
    return r;
}

void RSquared::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

// ---------------------------------------------------------------- StandardError

Result<StandardError> StandardError::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 3, "standard error needs period >= 3"); !ok)
        return fail(ok.error());
    return StandardError(period);
}

StandardError::StandardError(std::uint64_t n)
    : window_(n), period_(n), x_denominator_(position_x_denominator(n)) {}

OptDouble StandardError::update(double x) {
    if (!push_full(window_, x)) return std::nullopt;
    const double dn = static_cast<double>(period_);
    return std::sqrt(regression_sse(window_, x_denominator_) / (dn - 2.0));
}

void StandardError::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

// ---------------------------------------------------------------- DetrendedStdDev

Result<DetrendedStdDev> DetrendedStdDev::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 2, "detrended stddev needs period >= 2"); !ok)
        return fail(ok.error());
    return DetrendedStdDev(period);
}

DetrendedStdDev::DetrendedStdDev(std::uint64_t n)
    : window_(n), period_(n), x_denominator_(position_x_denominator(n)) {}

OptDouble DetrendedStdDev::update(double x) {
    if (!push_full(window_, x)) return std::nullopt;
    const double dn = static_cast<double>(period_);
    return std::sqrt(regression_sse(window_, x_denominator_) / dn);
}

void DetrendedStdDev::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

// ---------------------------------------------------------------- TrendLabel

Result<TrendLabel> TrendLabel::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 2, "trend label needs period >= 2"); !ok)
        return fail(ok.error());
    return TrendLabel(period);
}

OptDouble TrendLabel::update(double x) {
    if (!push_full(window_, x)) return std::nullopt;
    const double dn = static_cast<double>(period_);
    double sum = 0.0;
    window_.for_each([&](double v) { sum += v; });
    const double mean = sum / dn;
    const double x_mean = (dn - 1.0) * 0.5;
    // S has the sign of the least-squares slope; no dead band.
    double s = 0.0;
    double i = 0.0;
    window_.for_each([&](double v) {
        s += (i - x_mean) * (v - mean);
        i += 1.0;
    });
    if (s > 0.0) return 1.0;
    if (s < 0.0) return -1.0;
    return 0.0;
}

void TrendLabel::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

// ---------------------------------------------------------------- CTI

Result<Cti> Cti::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 2, "CTI needs period >= 2"); !ok)
        return fail(ok.error());
    return Cti(period);
}

namespace {

// CTI's two passes over a window of n values (visit(f) calls f on each value,
// oldest first), in the order that fixes its bits.
template <class Visit>
[[gnu::always_inline]] inline double cti_value(double dn, Visit&& visit) {
    double sum = 0.0;
    visit([&](double v) { sum += v; });
    const double mean = sum / dn;
    double s1 = 0.0, s2 = 0.0, s3 = 0.0;
    double i = 0.0;
    visit([&](double v) {
        const double dev = v - mean;
        s1 += dev;
        s2 += dev * dev;
        s3 += i * dev;
        i += 1.0;
    });
    const double t = (dn - 1.0) * dn;
    const double sx = 0.5 * t;
    const double sxx = (((dn + dn) - 1.0) * t) / 6.0;
    const double h = (dn * s2 - s1 * s1) * (dn * sxx - sx * sx);
    // No spread in the values: no correlation.
    if (h == 0.0) return 0.0;
    double r = (s3 * dn - sx * s1) / std::sqrt(h);
    if (r < -1.0) r = -1.0;
    if (r > 1.0) r = 1.0;
    return r;
}

// ------------------------------------------------------------ windows in lanes
//
// Windows that start one value apart, W of them in the W lanes of a vector: the
// k-th values of neighbouring windows are neighbours in memory, so one unaligned
// load brings a lane's value to every lane. Each lane runs cti_value's
// operations in its order; the constants sx and (n sxx - sx^2) are the same
// values it forms. U vectors (U W windows) make a group, and the first pass of
// the next group runs inside the second pass of this one.

// The 32-byte lanes of the AVX2 body never cross a call boundary of the
// baseline code (everything is inlined into cti_lanes_avx2).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

struct CtiConsts {
    double dn, sx, spread;  // n, sum of positions, n sum i^2 - (sum i)^2 as cti_value forms them
};

CtiConsts cti_consts(std::size_t n) {
    const double dn = static_cast<double>(n);
    const double t = (dn - 1.0) * dn;
    const double sx = 0.5 * t;
    const double sxx = (((dn + dn) - 1.0) * t) / 6.0;
    return {dn, sx, dn * sxx - sx * sx};
}

using f64x2 = double __attribute__((vector_size(16)));

template <class V>
[[gnu::always_inline]] inline V load_lanes(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline f64x2 lanes_sqrt(f64x2 h) {
#if defined(__SSE2__)
    return _mm_sqrt_pd(h);
#else
    return f64x2{std::sqrt(h[0]), std::sqrt(h[1])};
#endif
}

#if TAVELO_FMA_LEVEL
using f64x4 = double __attribute__((vector_size(32)));

using f64x8 = double __attribute__((vector_size(64)));

// Inlined where the caller is compiled for that level (cti_lanes_avx2 and
// cti_lanes_avx512 flatten).
[[gnu::target("avx2")]] inline f64x4 lanes_sqrt(f64x4 h) { return _mm256_sqrt_pd(h); }
[[gnu::target("avx512f")]] inline f64x8 lanes_sqrt(f64x8 h) {
    return _mm512_mask_sqrt_pd(h, static_cast<__mmask8>(0xFF), h);  // every lane
}
#endif

// out[0 .. m): the values of the windows p[j .. j + n), for the whole groups
// of U W windows among the first `count`; answers m.
template <class V, int U>
[[gnu::always_inline]] inline std::size_t cti_lanes(const double* p, std::size_t n,
                                                    std::size_t count, double* out,
                                                    const CtiConsts& c) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    constexpr std::size_t G = W * U;
    const std::size_t m = count / G * G;
    if (m == 0) return 0;
    const V zero = V{} * 0.0;
    const V one = zero + 1.0;
    V sum[U];
#pragma GCC unroll 4
    for (int u = 0; u < U; ++u) sum[u] = zero;
    for (std::size_t k = 0; k < n; ++k)
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u) sum[u] = sum[u] + load_lanes<V>(p + k + u * W);
    // A group's values from its sums; run at the top of the next group, where
    // its divisions and square roots overlap that group's passes.
    V s1[U], s2[U], s3[U];
    const auto finish = [&](std::size_t b) {
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u) {
            const V h = (c.dn * s2[u] - s1[u] * s1[u]) * c.spread;
            V r = (s3[u] * c.dn - c.sx * s1[u]) / lanes_sqrt(h);
            r = r < -1.0 ? -one : r;
            r = r > 1.0 ? one : r;
            r = h == 0.0 ? zero : r;
            std::memcpy(out + b + u * W, &r, sizeof r);
        }
    };
    for (std::size_t b = 0; b < m; b += G) {
        const double* q = p + b;
        V mean[U];
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u) {
            mean[u] = sum[u] / c.dn;
            sum[u] = zero;
        }
        if (b != 0) finish(b - G);
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u) {
            s1[u] = zero;
            s2[u] = zero;
            s3[u] = zero;
        }
        double i = 0.0;
        const auto second = [&](std::size_t k) {
#pragma GCC unroll 4
            for (int u = 0; u < U; ++u) {
                const V dev = load_lanes<V>(q + k + u * W) - mean[u];
                s1[u] = s1[u] + dev;
                s2[u] = s2[u] + dev * dev;
                s3[u] = s3[u] + i * dev;
            }
            i += 1.0;
        };
        if (m - b > G) {
            // The next group's first pass alongside.
            for (std::size_t k = 0; k < n; ++k) {
                second(k);
#pragma GCC unroll 4
                for (int u = 0; u < U; ++u) sum[u] = sum[u] + load_lanes<V>(q + G + k + u * W);
            }
        } else {
            for (std::size_t k = 0; k < n; ++k) second(k);
        }
    }
    finish(m - G);
    return m;
}

#if TAVELO_FMA_LEVEL
[[gnu::target("avx2"), gnu::flatten]] std::size_t cti_lanes_avx2(const double* p, std::size_t n,
                                                                  std::size_t count, double* out,
                                                                  const CtiConsts& c) {
    return cti_lanes<f64x4, 2>(p, n, count, out, c);
}

[[gnu::target("avx512f"), gnu::flatten]] std::size_t cti_lanes_avx512(const double* p,
                                                                     std::size_t n,
                                                                     std::size_t count,
                                                                     double* out,
                                                                     const CtiConsts& c) {
    return cti_lanes<f64x8, 2>(p, n, count, out, c);
}
#endif

#pragma GCC diagnostic pop

// How many of p[0 .. len) are finite before the first that is not.
std::size_t finite_prefix(const double* p, std::size_t len) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // x * 0 is 0 for a finite x, NaN for a NaN or an infinity.
    const __m128d zero = _mm_setzero_pd();
    for (; len - i >= 4; i += 4) {
        const __m128d a = _mm_mul_pd(_mm_loadu_pd(p + i), zero);
        const __m128d b = _mm_mul_pd(_mm_loadu_pd(p + i + 2), zero);
        if (_mm_movemask_pd(_mm_and_pd(_mm_cmpeq_pd(a, zero), _mm_cmpeq_pd(b, zero))) != 3) break;
    }
#endif
    while (i < len && std::isfinite(p[i])) ++i;
    return i;
}

}  // namespace

double cti_window_value(const FixedRing<double>& window) {
    return cti_value(static_cast<double>(window.size()),
                     [&](auto&& f) { window.for_each(f); });
}

void cti_batch_windows(const double* x, std::size_t n, std::size_t count, double* out) {
    const CtiConsts c = cti_consts(n);
    std::size_t done = 0;
#if TAVELO_FMA_LEVEL
    const int level = cpu_level();
    if (level >= 2)
        done = cti_lanes_avx512(x, n, count, out, c);
    else if (level >= 1)
        done = cti_lanes_avx2(x, n, count, out, c);
    else
#endif
        done = cti_lanes<f64x2, 2>(x, n, count, out, c);
    for (; done < count; ++done) {
        const double* w = x + done;
        out[done] = cti_value(c.dn, [&](auto&& f) {
            for (std::size_t k = 0; k < n; ++k) f(w[k]);
        });
    }
}

OptDouble Cti::update(double x) {
    if (!push_full(window_, x)) return std::nullopt;
    last_ = cti_window_value(window_);
    return last_;
}

void Cti::run_batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t n = period_;
    const std::size_t total = x.size();
    // Values looked at ahead of the windows at a time.
    constexpr std::size_t CHUNK = 4096;
    std::size_t streak = 0;   // finite inputs of this batch in a row just before t
    bool ring_behind = false;  // the window lives in x[t - n .. t), not yet in window_
    std::size_t t = 0;
    while (t < total) {
        if (streak + 1 >= n) {
            // Bars whose whole window lies in x: as many finite inputs as follow.
            const std::size_t limit = total - t > CHUNK ? t + CHUNK : total;
            const std::size_t e = t + finite_prefix(x.data() + t, limit - t);
            if (e != t) {
                cti_batch_windows(x.data() + t + 1 - n, n, e - t, out.data() + t);
                last_ = out[e - 1];
                streak += e - t;
                t = e;
                ring_behind = true;
                continue;
            }
        }
        if (ring_behind) {
            window_.clear();
            for (std::size_t j = t - n; j < t; ++j) window_.push_back(x[j]);
            ring_behind = false;
        }
        const OptDouble v = update(x[t]);
        out[t] = v ? *v : MISSING;
        streak = std::isfinite(x[t]) ? streak + 1 : 0;
        ++t;
    }
    if (ring_behind) {
        window_.clear();
        for (std::size_t j = total - n; j < total; ++j) window_.push_back(x[j]);
    }
}

}  // namespace tavelo
