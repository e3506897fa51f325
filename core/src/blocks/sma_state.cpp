#include "tavelo/blocks/sma_state.hpp"

#include <algorithm>
#include <cmath>

#include "tavelo/fast/exact.hpp"
#include "tavelo/fast/framework.hpp"
#include "tavelo/blocks/segment_lanes.hpp"

#if TAVELO_FMA_LEVEL
#include <immintrin.h>
#endif

namespace tavelo {

std::uint64_t SmaState::resum() {
    double s = -0.0;
    std::uint64_t at = filled;  // position of the value that overflowed the sum
    std::uint64_t k = 0;
    const auto add = [&](double v) {
        s += v;
        if (at == filled && !finite(s)) at = k;
        ++k;
    };
    if (filled < period) {
        // Still filling: the held values are slots 0 .. filled - 1, oldest first.
        for (std::uint64_t i = 0; i < filled; ++i) add(window[i]);
    } else {
        for (std::uint64_t i = head; i < period; ++i) add(window[i]);
        for (std::uint64_t i = 0; i < head; ++i) add(window[i]);
    }
    sum = s;
    since_resum = 0;
    return at;
}

OptDouble sma_step(SmaState& s, double x) {
    if (!finite(x)) return std::nullopt;
    const std::uint64_t n = s.period;
    if (s.filled == n) {
        const double oldest = s.window[s.head];
        s.sum = (s.sum - oldest) + x;
        s.window[s.head] = x;
        s.nonzero -= (oldest != 0.0);
    } else {
        s.window[s.head] = x;
        s.sum = s.sum + x;
        s.filled += 1;
    }
    s.nonzero += (x != 0.0);
    s.head = (s.head + 1 == n) ? 0 : s.head + 1;
    s.since_resum += 1;
    if (s.since_resum >= RESUM_LAPS * n) s.resum();
    s.settle();
    if (s.filled == n) return s.sum / static_cast<double>(n);
    return std::nullopt;
}

namespace {

// The longest run of the exact batch's test-free loop.
constexpr std::uint64_t QUICK_RUN = 512;

// Whether the next run of inputs x may take the test-free loop: a full window
// with nothing pending, every input and every value the run pushes out non-zero
// (the inputs) or merely bounded (the values), and a sum far from overflow.
bool quick_run_ok(const SmaState& s, std::span<const double> x) {
    const std::uint64_t n = s.period;
    const std::uint64_t leaving = std::min<std::uint64_t>(x.size(), n);
    const std::uint64_t first = std::min<std::uint64_t>(leaving, n - s.head);
    const double* w = s.window.data();
    return std::fabs(s.sum) <= 1e306 && nonzero_within(x, 1e300) &&
           input_within({w + s.head, first}, 1e300) && input_within({w, leaving - first}, 1e300);
}

// What the exact batch writes for the mean of step i: the mean, or (Less)
// from[i] less the mean, MISSING where the mean is NaN.
template <bool Less>
inline double emitted(const double* from, std::size_t i, double mean) {
    if constexpr (Less) return std::isnan(mean) ? MISSING : from[i] - mean;
    else return mean;
}

// What the two stretch loops below share about a group of up to four
// stretches from step p + kS: the first step of each (a group short of four
// repeats its last real stretch in the spare lanes), the sum each starts from
// (`start` for the first, the re-sum ending the one before for the others),
// and the group's end.
struct StretchGroup {
    std::size_t real;
    std::size_t a[4];
    double st[4];

    StretchGroup(std::size_t p, std::size_t k, std::size_t count, std::size_t S)
        : real(std::min<std::size_t>(4, count - k)), a{}, st{} {
        for (std::size_t g = 0; g < 4; ++g) a[g] = p + (k + std::min(g, real - 1)) * S;
    }
    void set_starts(double start, const double (&e)[4]) {
        st[0] = start;
        for (std::size_t g = 1; g < 4; ++g) st[g] = e[g - 1];
        for (std::size_t g = real; g < 4; ++g) st[g] = st[real - 1];
    }
    // The stretches' last steps in order (the mean of the re-sum e[g]) up to
    // the first that failed (failed(g)): false there, with `sum` the sum that
    // stretch started from and `done` counting the stretches before it.
    template <bool Less, class Failed>
    bool end(Failed failed, const double (&e)[4], double* out, const double* from,
             std::size_t S, double dn, std::size_t& done, double& sum, double& start) const {
        for (std::size_t g = 0; g < real; ++g) {
            if (failed(g)) {
                sum = st[g];
                done += g;
                return false;
            }
            out[a[g] + S - 1] = emitted<Less>(from, a[g] + S - 1, e[g] / dn);
        }
        done += real;
        start = e[real - 1];
        return true;
    }
};

// Whole stretches between two re-summations, four at a time (segment_lanes.hpp).
// From x[p], right after a re-summation (window full, nothing pending), with
// x[p - n .. p) the ring's values oldest first and `sum` the state's sum:
// stretch k covers the steps p + kS .. p + (k + 1)S - 1 (S = RESUM_LAPS n),
// S - 1 rolling steps, then the step whose re-summation over its last n inputs
// replaces the rolled sum (and starts stretch k + 1). A stretch passes when
// every input is finite and not zero (so no step leaves an all-zero window)
// and its rolled sums and its re-sum are finite (a non-finite rolled sum stays
// non-finite, so the last one tells): then no repair of settle() happens, and
// each output has the bits of sma_update's. Answers how many stretches, from
// the first, passed (their outputs written); `sum` becomes the re-sum that ends
// the last of them. The outputs of later stretches may be written too.
template <bool Less>
std::size_t sma_stretches(const double* x, double* out, std::size_t p, std::size_t count,
                          std::size_t n, double& sum, const double* from) {
    using namespace lanes;
    const std::size_t S = static_cast<std::size_t>(RESUM_LAPS) * n;
    const double dn = static_cast<double>(n);
    const f64x2 dn2 = splat(dn);
    double start = sum;
    std::size_t done = 0;
    for (std::size_t k = 0; k < count; k += 4) {
        StretchGroup grp(p, k, count, S);
        const std::size_t(&a)[4] = grp.a;
        // The re-sums that end each stretch: from -0.0, oldest first.
        f64x2 e01 = splat(-0.0), e23 = splat(-0.0);
        {
            const double* b0 = x + a[0] + S - n;
            const double* b1 = x + a[1] + S - n;
            const double* b2 = x + a[2] + S - n;
            const double* b3 = x + a[3] + S - n;
            for (std::size_t t = 0; t < n; ++t) {
                e01 = e01 + pair(b0 + t, b1 + t);
                e23 = e23 + pair(b2 + t, b3 + t);
            }
        }
        const double e[4] = {e01[0], e01[1], e23[0], e23[1]};
        grp.set_starts(start, e);
        f64x2 s01 = {grp.st[0], grp.st[1]}, s23 = {grp.st[2], grp.st[3]};
        mask2 bad01 = no_fail(), bad23 = no_fail();
        const double *x0 = x + a[0], *x1 = x + a[1], *x2 = x + a[2], *x3 = x + a[3];
        const double *q0 = x0 - n, *q1 = x1 - n, *q2 = x2 - n, *q3 = x3 - n;
        double *o0 = out + a[0], *o1 = out + a[1], *o2 = out + a[2], *o3 = out + a[3];
        const double* f0 = Less ? from + a[0] : nullptr;
        const double* f1 = Less ? from + a[1] : nullptr;
        const double* f2 = Less ? from + a[2] : nullptr;
        const double* f3 = Less ? from + a[3] : nullptr;
        for (std::size_t t = 0; t + 1 < S; ++t) {
            const f64x2 v01 = pair(x0 + t, x1 + t);
            const f64x2 v23 = pair(x2 + t, x3 + t);
            s01 = (s01 - pair(q0 + t, q1 + t)) + v01;
            s23 = (s23 - pair(q2 + t, q3 + t)) + v23;
            fail_if(bad01, zero_or_not_finite(v01));
            fail_if(bad23, zero_or_not_finite(v23));
            if constexpr (Less) {
                store(o0 + t, o1 + t, pair(f0 + t, f1 + t) - s01 / dn2);
                store(o2 + t, o3 + t, pair(f2 + t, f3 + t) - s23 / dn2);
            } else {
                store(o0 + t, o1 + t, s01 / dn2);
                store(o2 + t, o3 + t, s23 / dn2);
            }
        }
        fail_if(bad01, zero_or_not_finite(pair(x0 + S - 1, x1 + S - 1)));
        fail_if(bad01, operator_or(not_finite(s01), not_finite(e01)));
        fail_if(bad23, zero_or_not_finite(pair(x2 + S - 1, x3 + S - 1)));
        fail_if(bad23, operator_or(not_finite(s23), not_finite(e23)));
        const bool bad[4] = {failed(bad01, 0), failed(bad01, 1), failed(bad23, 0), failed(bad23, 1)};
        if (!grp.end<Less>([&](std::size_t g) { return bad[g]; }, e, out, from, S, dn, done, sum,
                           start))
            return done;
    }
    sum = start;
    return done;
}

#if TAVELO_FMA_LEVEL
// sma_stretches with the four stretches of a group in the lanes of one 256-bit
// vector (processor level 1): lane g performs exactly the operations of
// stretch g there, so the outputs and the answer are the same; a step takes
// half the vector instructions, and one division instead of two.
namespace quad {

using f64x4 = double __attribute__((vector_size(32)));

// {*p[0] , *p[1], *p[2], *p[3]} at offset t
[[gnu::target("avx2"), gnu::always_inline]] inline f64x4 gather(const double* const (&p)[4],
                                                                std::size_t t) {
    const __m128d lo = _mm_loadh_pd(_mm_load_sd(p[0] + t), p[1] + t);
    const __m128d hi = _mm_loadh_pd(_mm_load_sd(p[2] + t), p[3] + t);
    return reinterpret_cast<f64x4>(_mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1));
}

// Lane g of v to p[g][t].
[[gnu::target("avx2"), gnu::always_inline]] inline void scatter(double* const (&p)[4],
                                                                std::size_t t, f64x4 v) {
    const __m256d w = reinterpret_cast<__m256d>(v);
    const __m128d lo = _mm256_castpd256_pd128(w);
    const __m128d hi = _mm256_extractf128_pd(w, 1);
    _mm_storel_pd(p[0] + t, lo);
    _mm_storeh_pd(p[1] + t, lo);
    _mm_storel_pd(p[2] + t, hi);
    _mm_storeh_pd(p[3] + t, hi);
}

// All-ones in a lane whose value is not finite (NaN or an infinity).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d not_finite(f64x4 v) {
    const __m256d a = _mm256_andnot_pd(_mm256_set1_pd(-0.0), reinterpret_cast<__m256d>(v));
    return _mm256_cmp_pd(a, _mm256_set1_pd(lanes::HUGE_FINITE), _CMP_NLE_UQ);
}

// All-ones in a lane whose value is 0, NaN or an infinity: v - v is +0.0
// for a finite v, which equals v only where v is a zero, and NaN otherwise,
// which an unordered comparison counts as equal.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d zero_or_not_finite(f64x4 v) {
    const __m256d w = reinterpret_cast<__m256d>(v);
    return _mm256_cmp_pd(_mm256_sub_pd(w, w), w, _CMP_EQ_UQ);
}

}  // namespace quad

// Four stretches a group, in one vector.
template <bool Less>
[[gnu::target("avx2"), gnu::noinline]] std::size_t sma_stretches_wide(
    const double* x, double* out, std::size_t p, std::size_t count, std::size_t n, double& sum,
    const double* from) {
    using quad::f64x4;
    const std::size_t S = static_cast<std::size_t>(RESUM_LAPS) * n;
    const double dn = static_cast<double>(n);
    const f64x4 dn4 = {dn, dn, dn, dn};
    double start = sum;
    std::size_t done = 0;
    for (std::size_t k = 0; k < count; k += 4) {
        StretchGroup grp(p, k, count, S);
        const std::size_t(&a)[4] = grp.a;
        // The re-sums that end each stretch: from -0.0, oldest first.
        f64x4 e4 = {-0.0, -0.0, -0.0, -0.0};
        {
            const double* const b[4] = {x + a[0] + S - n, x + a[1] + S - n, x + a[2] + S - n,
                                        x + a[3] + S - n};
            for (std::size_t t = 0; t < n; ++t) e4 = e4 + quad::gather(b, t);
        }
        const double e[4] = {e4[0], e4[1], e4[2], e4[3]};
        grp.set_starts(start, e);
        f64x4 s4 = {grp.st[0], grp.st[1], grp.st[2], grp.st[3]};
        __m256d bad = _mm256_setzero_pd();
        const double* const xs[4] = {x + a[0], x + a[1], x + a[2], x + a[3]};
        const double* const qs[4] = {x + a[0] - n, x + a[1] - n, x + a[2] - n, x + a[3] - n};
        double* const os[4] = {out + a[0], out + a[1], out + a[2], out + a[3]};
        const double* const fs[4] = {from + a[0], from + a[1], from + a[2], from + a[3]};
        for (std::size_t t = 0; t + 1 < S; ++t) {
            const f64x4 v = quad::gather(xs, t);
            s4 = (s4 - quad::gather(qs, t)) + v;
            bad = _mm256_or_pd(bad, quad::zero_or_not_finite(v));
            if constexpr (Less) quad::scatter(os, t, quad::gather(fs, t) - s4 / dn4);
            else quad::scatter(os, t, s4 / dn4);
        }
        bad = _mm256_or_pd(bad, quad::zero_or_not_finite(quad::gather(xs, S - 1)));
        bad = _mm256_or_pd(bad, _mm256_or_pd(quad::not_finite(s4), quad::not_finite(e4)));
        const int failed = _mm256_movemask_pd(bad);
        if (!grp.end<Less>([failed](std::size_t g) { return (failed >> g) & 1; }, e, out, from, S,
                           dn, done, sum, start))
            return done;
    }
    sum = start;
    return done;
}
#endif

template <bool Wide, bool Less>
void sma_batch_exact_as(SmaState& s, std::span<const double> x, std::span<double> out,
                        const double* from = nullptr) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t len = x.size();
    const std::uint64_t n = s.period;
    const double dn = static_cast<double>(n);
    const std::uint64_t resum_at = RESUM_LAPS * n;
    double* w = s.window.data();
    const std::size_t S = static_cast<std::size_t>(resum_at);
    std::size_t i = 0;
    // Written in place: one window at a time.
    std::size_t no_stretches_before =
        lanes::overlap(x.data(), len, out.data(), len) ||
                (Less && from != out.data() && lanes::overlap(from, len, out.data(), len))
            ? len
            : 0;
    while (i < len) {
        // Right after a re-summation, with the ring's values the last n inputs:
        // whole stretches up to the next re-summations side by side.
        if (s.filled == n && s.stale == 0 && s.since_resum == 0 && i >= n &&
            i >= no_stretches_before && len - i >= S && all_finite(x.subspan(i - n, n))) {
            const std::size_t count = (len - i) / S;
            double sum = s.sum;
#if TAVELO_FMA_LEVEL
            const std::size_t m =
                Wide ? sma_stretches_wide<Less>(x.data(), out.data(), i, count, n, sum, from)
                     : sma_stretches<Less>(x.data(), out.data(), i, count, n, sum, from);
#else
            const std::size_t m =
                sma_stretches<Less>(x.data(), out.data(), i, count, n, sum, from);
#endif
            if (m != 0) {
                i += m * S;
                s.sum = sum;
                // The ring holds the last n inputs; S is a whole number of laps,
                // so the head stays where it was.
                const std::size_t head = s.head;
                for (std::size_t j = 0; j < n; ++j) {
                    const std::size_t slot = head + j < n ? head + j : head + j - n;
                    w[slot] = x[i - n + j];
                }
                s.nonzero = n;
            }
            if (m != count) no_stretches_before = i + 1;
            continue;
        }
        if (s.filled != n || s.stale != 0 || s.since_resum + 1 >= resum_at) {
            // Warming up, a repair pending or a re-summation due: the general step.
            const auto v = sma_update(s, x[i]);
            out[i] = v ? emitted<Less>(from, i, *v) : MISSING;
            ++i;
            continue;
        }
        // A run whose inputs are all non-zero with |v| <= 1e300, whose leaving
        // values are as small, from a sum far from overflow: no step can end
        // with an all-zero window or a non-finite sum, so the run needs
        // neither test (nor the one for non-finite inputs).
        const std::uint64_t room0 = resum_at - 1 - s.since_resum;
        const std::size_t quick = static_cast<std::size_t>(
            std::min<std::uint64_t>({room0, len - i, QUICK_RUN}));
        if (quick_run_ok(s, x.subspan(i, quick))) {
            const std::uint64_t head = s.head;
            const std::size_t leaving = static_cast<std::size_t>(std::min<std::uint64_t>(quick, n));
            const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(leaving, n - head));
            const std::size_t held_nonzero = count_nonzero({w + head, first}) +
                                             count_nonzero({w, leaving - first});
            double sum = s.sum;
            std::size_t j = head;
            for (std::size_t left = quick; left != 0;) {
                const std::size_t seg = std::min<std::size_t>(left, n - j);
                for (const std::size_t end = j + seg; j < end; ++j, ++i) {
                    const double v = x[i];
                    sum = (sum - w[j]) + v;
                    w[j] = v;
                    out[i] = emitted<Less>(from, i, sum / dn);
                }
                if (j == n) j = 0;
                left -= seg;
            }
            s.sum = sum;
            s.head = j;
            s.nonzero = s.nonzero - held_nonzero + leaving;
            s.since_resum += quick;
            continue;
        }
        // The common step of sma_update with the state in locals, slot by slot
        // to the end of the ring's lap, up to the input before the next
        // re-summation, the first non-finite input or the first repair
        // settle() makes.
        const std::uint64_t room = resum_at - 1 - s.since_resum;
        const std::uint64_t head = s.head;
        const std::size_t stop = head + static_cast<std::size_t>(
                                            std::min<std::uint64_t>({n - head, room, len - i}));
        double sum = s.sum;
        std::uint64_t nonzero = s.nonzero;
        std::size_t j = head;
        bool repair = false;
        for (; j < stop; ++j, ++i) {
            const double v = x[i];
            if (!finite(v)) break;
            const double oldest = w[j];
            sum = (sum - oldest) + v;
            w[j] = v;
            nonzero = nonzero - (oldest != 0.0) + (v != 0.0);
            if (nonzero == 0 || !finite(sum)) {
                repair = true;
                ++j;
                break;
            }
            out[i] = emitted<Less>(from, i, sum / dn);
        }
        s.sum = sum;
        s.head = (j == n) ? 0 : j;
        s.nonzero = nonzero;
        s.since_resum += j - head;
        if (repair) {
            s.settle();
            out[i] = emitted<Less>(from, i, s.sum / dn);
            ++i;
        } else if (j < stop) {
            out[i] = MISSING;  // a non-finite input changes nothing
            ++i;
        }
    }
}

}  // namespace

void sma_batch_exact(SmaState& s, std::span<const double> x, std::span<double> out) {
#if TAVELO_FMA_LEVEL
    if (cpu_level() >= 1) return sma_batch_exact_as<true, false>(s, x, out);
#endif
    sma_batch_exact_as<false, false>(s, x, out);
}

void sma_batch_exact_less(SmaState& s, std::span<const double> x, std::span<const double> from,
                          std::span<double> out) {
    check_batch_lengths(from.size(), out.size());
#if TAVELO_FMA_LEVEL
    if (cpu_level() >= 1) return sma_batch_exact_as<true, true>(s, x, out, from.data());
#endif
    sma_batch_exact_as<false, true>(s, x, out, from.data());
}

}  // namespace tavelo
