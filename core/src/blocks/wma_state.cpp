#include "tavelo/blocks/wma_state.hpp"

#include <algorithm>
#include <cmath>

#include "tavelo/fast/exact.hpp"
#include "tavelo/fast/framework.hpp"
#include "tavelo/blocks/segment_lanes.hpp"

namespace tavelo {

std::uint64_t WmaState::recompute() {
    const std::uint64_t n = period;
    const std::uint64_t held = filled;
    // Oldest first: from head once full, from slot 0 while filling.
    const std::uint64_t start = (held == n) ? head : 0;
    std::uint64_t at = held;  // first position at which either sum overflowed
    double s = -0.0;
    for (std::uint64_t k = 0; k < held; ++k) {
        std::uint64_t j = start + k;
        if (j >= n) j -= n;
        s += window[j];
        if (at == held && !finite(s)) at = k;
    }
    double w = -0.0;
    for (std::uint64_t k = 0; k < held; ++k) {
        std::uint64_t j = start + k;
        if (j >= n) j -= n;
        w += static_cast<double>(k + 1) * window[j];
        if (k < at && !finite(w)) at = k;
    }
    sum = s;
    weighted_sum = w;
    return at;
}

OptDouble wma_update(WmaState& s, double x) {
    if (!finite(x)) return std::nullopt;
    if (s.filled == s.period) return wma_full_step(s, x);
    const std::uint64_t n = s.period;
    s.window[s.head] = x;
    s.head = (s.head + 1 == n) ? 0 : s.head + 1;
    s.sum = x + s.sum;
    s.filled += 1;
    s.nonzero += (x != 0.0);
    if (s.filled == n) {
        // head is 0 now, so slot k holds the (k + 1)-th oldest value.
        double w = -0.0;
        for (std::uint64_t k = 0; k < n; ++k) {
            std::uint64_t j = s.head + k;
            if (j >= n) j -= n;
            w += static_cast<double>(k + 1) * s.window[j];
        }
        s.weighted_sum = w;
        s.settle();
        return s.weighted_sum / s.divisor;
    }
    s.settle();
    return std::nullopt;
}

namespace {

// The longest run of the exact batch's test-free loop.
constexpr std::uint64_t QUICK_RUN = 512;

// Whether the next m values to leave the full window all have |v| <= limit.
bool leaving_within(const WmaState& s, std::size_t m, double limit) {
    const std::uint64_t n = s.period;
    const std::uint64_t leaving = std::min<std::uint64_t>(m, n);
    const std::uint64_t first = std::min<std::uint64_t>(leaving, n - s.head);
    const double* w = s.window.data();
    return input_within({w + s.head, first}, limit) && input_within({w, leaving - first}, limit);
}

// The zeros that end x[.. at), at most n of them: the start of a run of zero
// inputs, which empties the window once it is n long.
std::size_t zeros_before(const double* x, std::size_t at, std::size_t n) {
    std::size_t r = 0;
    while (r < n && x[at - 1 - r] == 0.0) ++r;
    return r;
}

// The stretches a[0..3] of wma_stretches (the first `real` of them; the
// others repeat the last), from the sums (start_s, start_w) before the first
// and es/ew, the re-computations that end each. Answers the lanes (bit g for
// stretch g) whose check failed: a non-finite input or sum, and without Zeros
// a zero input. A window without a non-zero value has sums of exactly 0.0
// after settle(): with Zeros every lane counts the zeros that end its inputs
// so far and, once they fill the window, writes that +0.0 (to the rolled sums
// and to an ending re-computation), and `zeros` tells whether any lane had a
// zero input. Out of line, each loop with registers of its own.
template <bool Zeros>
[[gnu::noinline]] unsigned wma_group(const double* x, double* out, const std::size_t (&a)[4],
                                     std::size_t real, std::size_t n, double divisor,
                                     double start_s, double start_w, double (&es)[4],
                                     double (&ew)[4], bool& zeros) {
    using namespace lanes;
    const std::size_t S = static_cast<std::size_t>(RESUM_LAPS) * n;
    const f64x2 dn2 = splat(static_cast<double>(n));
    const f64x2 div2 = splat(divisor);
    const f64x2 zero = splat(0.0), one = splat(1.0);
    // The re-computations that end each stretch (WmaState::recompute).
    f64x2 es01 = splat(-0.0), es23 = splat(-0.0);
    f64x2 ew01 = splat(-0.0), ew23 = splat(-0.0);
    {
        const double* b0 = x + a[0] + S - n;
        const double* b1 = x + a[1] + S - n;
        const double* b2 = x + a[2] + S - n;
        const double* b3 = x + a[3] + S - n;
        for (std::size_t t = 0; t < n; ++t) {
            es01 = es01 + pair(b0 + t, b1 + t);
            es23 = es23 + pair(b2 + t, b3 + t);
        }
        for (std::size_t t = 0; t < n; ++t) {
            const f64x2 c = splat(static_cast<double>(t + 1));
            ew01 = ew01 + c * pair(b0 + t, b1 + t);
            ew23 = ew23 + c * pair(b2 + t, b3 + t);
        }
    }
    double ss[4] = {start_s, es01[0], es01[1], es23[0]};
    double sw[4] = {start_w, ew01[0], ew01[1], ew23[0]};
    f64x2 z01 = {}, z23 = {};
    f64x2 s01, s23, w01, w23;
    // A lane's window is empty where its zeros reach n.
    mask2 empty01 = no_fail(), empty23 = no_fail();
    mask2 bad01 = no_fail(), bad23 = no_fail();
    f64x2 seen = splat(0.0);  // bits of the zero counts: not 0 once one counted
    const auto check = [&](f64x2 v01, f64x2 v23) __attribute__((always_inline)) {
        if constexpr (Zeros) {
            z01 = masked(equal(v01, zero), z01 + one);
            z23 = masked(equal(v23, zero), z23 + one);
            empty01 = greater_equal(z01, dn2);
            empty23 = greater_equal(z23, dn2);
            seen = operator_or(seen, operator_or(z01, z23));
            fail_if(bad01, not_finite(v01));
            fail_if(bad23, not_finite(v23));
        } else {
            fail_if(bad01, zero_or_not_finite(v01));
            fail_if(bad23, zero_or_not_finite(v23));
        }
    };
    // settle()'s +0.0 for the sums of the lanes whose window is empty.
    const auto clear_empty = [&](f64x2& a01, f64x2& b01, f64x2& a23, f64x2& b23)
                                 __attribute__((always_inline)) {
        a01 = select(empty01, zero, a01);
        b01 = select(empty01, zero, b01);
        a23 = select(empty23, zero, a23);
        b23 = select(empty23, zero, b23);
    };
    // The first sums of lanes 1..3 are the re-computations before them as
    // they are: where that window is empty they are zeros of one sign, which
    // give the first step the same sums as settle()'s +0.0 would.
    if constexpr (Zeros) {
        double zr[4];
        for (std::size_t g = 0; g < 4; ++g) zr[g] = static_cast<double>(zeros_before(x, a[g], n));
        z01 = f64x2{zr[0], zr[1]};
        z23 = f64x2{zr[2], zr[3]};
    }
    for (std::size_t g = real; g < 4; ++g) {
        ss[g] = ss[real - 1];
        sw[g] = sw[real - 1];
    }
    s01 = f64x2{ss[0], ss[1]};
    s23 = f64x2{ss[2], ss[3]};
    w01 = f64x2{sw[0], sw[1]};
    w23 = f64x2{sw[2], sw[3]};
    const double *x0 = x + a[0], *x1 = x + a[1], *x2 = x + a[2], *x3 = x + a[3];
    const double *q0 = x0 - n, *q1 = x1 - n, *q2 = x2 - n, *q3 = x3 - n;
    double *o0 = out + a[0], *o1 = out + a[1], *o2 = out + a[2], *o3 = out + a[3];
    for (std::size_t t = 0; t + 1 < S; ++t) {
        const f64x2 v01 = pair(x0 + t, x1 + t);
        const f64x2 v23 = pair(x2 + t, x3 + t);
        w01 = (dn2 * v01) + (w01 - s01);
        w23 = (dn2 * v23) + (w23 - s23);
        s01 = v01 + (s01 - pair(q0 + t, q1 + t));
        s23 = v23 + (s23 - pair(q2 + t, q3 + t));
        check(v01, v23);
        if constexpr (Zeros) clear_empty(s01, w01, s23, w23);
        store(o0 + t, o1 + t, w01 / div2);
        store(o2 + t, o3 + t, w23 / div2);
    }
    const f64x2 last01 = pair(x0 + S - 1, x1 + S - 1), last23 = pair(x2 + S - 1, x3 + S - 1);
    check(last01, last23);
    if constexpr (Zeros) clear_empty(es01, ew01, es23, ew23);
    fail_if(bad01, operator_or(operator_or(not_finite(s01), not_finite(w01)),
                               operator_or(not_finite(es01), not_finite(ew01))));
    fail_if(bad23, operator_or(operator_or(not_finite(s23), not_finite(w23)),
                               operator_or(not_finite(es23), not_finite(ew23))));
    es[0] = es01[0], es[1] = es01[1], es[2] = es23[0], es[3] = es23[1];
    ew[0] = ew01[0], ew[1] = ew01[1], ew[2] = ew23[0], ew[3] = ew23[1];
    zeros = (seen[0] != 0.0) || (seen[1] != 0.0);
    unsigned failing = 0;
    const mask2 bads[2] = {bad01, bad23};
    for (std::size_t g = 0; g < real; ++g)
        failing |= static_cast<unsigned>(failed(bads[g / 2], static_cast<int>(g % 2))) << g;
    return failing;
}

// Whole stretches between two re-computations, four at a time
// (segment_lanes.hpp). From x[p], with the head at slot 0 and no lap counted
// since the window filled or was last re-computed (window full, nothing
// pending), x[p - n .. p) the ring's values and (sum, weighted) the state's
// sums: stretch k covers the steps p + kS .. p + (k + 1)S - 1 (S = RESUM_LAPS
// n), S - 1 rolling steps, then the step whose re-computation over its last n
// inputs replaces the rolled sums (and starts stretch k + 1). A stretch passes
// when every input is finite and its sums stay finite (a non-finite rolled
// sum stays non-finite, so the last ones tell): then settle() repairs nothing
// but a window without a non-zero value, whose sums it makes +0.0, and each
// output has the bits of wma_update's. Groups take wma_group without the
// count of zeros until one fails at a stretch whose inputs are all finite
// (a zero among them, or an overflowing sum), which runs again with it, and
// so do the groups after it until one without a zero. Answers how many
// stretches, from the first, passed (their outputs written); (sum, weighted)
// become the sums that end the last of them.
std::size_t wma_stretches(const double* x, double* out, std::size_t p, std::size_t count,
                          std::size_t n, double divisor, double& sum, double& weighted) {
    const std::size_t S = static_cast<std::size_t>(RESUM_LAPS) * n;
    double start_s = sum, start_w = weighted;
    std::size_t done = 0;
    bool zeros = false;
    for (std::size_t k = 0; k < count; k += 4) {
        const std::size_t real = std::min<std::size_t>(4, count - k);
        std::size_t a[4];
        for (std::size_t g = 0; g < 4; ++g) a[g] = p + (k + std::min(g, real - 1)) * S;
        double es[4], ew[4];
        unsigned failing = 0;
        if (!zeros) {
            failing = wma_group<false>(x, out, a, real, n, divisor, start_s, start_w, es, ew, zeros);
            const unsigned first = failing & (0u - failing);
            for (std::size_t g = 0; g < real; ++g)
                if (first == (1u << g)) zeros = all_finite({x + a[g], S});
        }
        if (zeros)
            failing = wma_group<true>(x, out, a, real, n, divisor, start_s, start_w, es, ew, zeros);
        for (std::size_t g = 0; g < real; ++g) {
            if ((failing >> g) & 1u) {
                if (g != 0) {
                    start_s = es[g - 1];
                    start_w = ew[g - 1];
                }
                sum = start_s;
                weighted = start_w;
                return done + g;
            }
            out[a[g] + S - 1] = ew[g] / divisor;
        }
        done += real;
        start_s = es[real - 1];
        start_w = ew[real - 1];
    }
    sum = start_s;
    weighted = start_w;
    return done;
}

}  // namespace

void wma_batch_exact(WmaState& s, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t len = x.size();
    std::size_t i = 0;
    for (; i < len && !s.full(); ++i) {
        auto v = wma_update(s, x[i]);
        out[i] = v ? *v : MISSING;
    }
    if (i == len) return;
    // Steady loop: the window stays full. The steps of wma_full_step with the
    // sums in locals, slot by slot to the end of the ring's lap; the state is
    // written back around the rare parts (the lap count at a wrap of the
    // head, non-finite inputs and settle's repairs).
    const std::uint64_t n = s.period;
    const double dn = static_cast<double>(n);
    const double divisor = s.divisor;
    double* w = s.window.data();
    const std::size_t S = static_cast<std::size_t>(RESUM_LAPS) * n;
    // Written in place: one window at a time.
    std::size_t no_stretches_before = lanes::overlap(x.data(), len, out.data(), len) ? len : 0;
    while (i < len) {
        // At the start of a re-computation's lap count, with the ring's values
        // the last n inputs: whole stretches side by side.
        if (s.head == 0 && s.laps == 0 && s.stale == 0 && i >= n && i >= no_stretches_before &&
            len - i >= S && all_finite(x.subspan(i - n, n))) {
            const std::size_t count = (len - i) / S;
            double sum = s.sum, weighted = s.weighted_sum;
            const std::size_t m =
                wma_stretches(x.data(), out.data(), i, count, n, divisor, sum, weighted);
            if (m != 0) {
                i += m * S;
                s.sum = sum;
                s.weighted_sum = weighted;
                std::copy(x.begin() + (i - n), x.begin() + i, w);
                s.nonzero = count_nonzero({w, static_cast<std::size_t>(n)});
            }
            if (m != count) no_stretches_before = i + 1;
            continue;
        }
        // A run of bounded non-zero inputs pushing out bounded values, from
        // sums far from overflow and short of the next re-summation: every
        // step ends with non-zero, finite sums, so the run needs no test.
        const std::uint64_t to_resum = (n - s.head) + (RESUM_LAPS - 1 - s.laps) * n;
        const std::size_t quick = static_cast<std::size_t>(
            std::min<std::uint64_t>({to_resum - 1, len - i, QUICK_RUN}));
        if (quick != 0 && s.stale == 0 && std::fabs(s.sum) <= 1e290 &&
            std::fabs(s.weighted_sum) <= 1e300 && leaving_within(s, quick, 1e280) &&
            nonzero_within(x.subspan(i, quick), 1e280)) {
            const std::size_t leaving = static_cast<std::size_t>(std::min<std::uint64_t>(quick, n));
            const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(leaving, n - s.head));
            const std::size_t held_nonzero =
                count_nonzero({w + s.head, first}) + count_nonzero({w, leaving - first});
            double sum = s.sum;
            double weighted = s.weighted_sum;
            std::size_t j = s.head;
            for (std::size_t left = quick; left != 0;) {
                const std::size_t seg = std::min<std::size_t>(left, n - j);
                for (const std::size_t end = j + seg; j < end; ++j, ++i) {
                    const double v = x[i];
                    const double oldest = w[j];
                    w[j] = v;
                    const double old_sum = sum;
                    weighted = (dn * v) + (weighted - old_sum);
                    sum = v + (old_sum - oldest);
                    out[i] = weighted / divisor;
                }
                if (j == n) {
                    j = 0;
                    s.laps += 1;  // never reaching RESUM_LAPS inside the run
                }
                left -= seg;
            }
            s.sum = sum;
            s.weighted_sum = weighted;
            s.head = j;
            s.nonzero = s.nonzero - held_nonzero + leaving;
            continue;
        }
        const std::uint64_t head = s.head;
        const std::size_t stop = head + static_cast<std::size_t>(
                                            std::min<std::uint64_t>(n - head, len - i));
        double sum = s.sum;
        double weighted = s.weighted_sum;
        std::uint64_t nonzero = s.nonzero;
        const bool quiet = s.stale == 0;
        std::size_t j = head;
        bool rare = false;
        for (; j < stop; ++j, ++i) {
            const double v = x[i];
            if (!finite(v)) break;
            const double oldest = w[j];
            w[j] = v;
            const double old_sum = sum;
            weighted = (dn * v) + (weighted - old_sum);
            sum = v + (old_sum - oldest);
            nonzero = nonzero - (oldest != 0.0) + (v != 0.0);
            if (!quiet || nonzero == 0 || !finite(sum) || !finite(weighted) || j + 1 == n) {
                rare = true;
                ++j;
                break;
            }
            out[i] = weighted / divisor;
        }
        s.sum = sum;
        s.weighted_sum = weighted;
        s.nonzero = nonzero;
        s.head = (j == n) ? 0 : j;
        if (rare) {
            if (j == n && ++s.laps == RESUM_LAPS) {
                s.recompute();
                s.laps = 0;
            }
            s.settle();
            out[i] = s.weighted_sum / divisor;
            ++i;
        } else if (j < stop) {
            out[i] = MISSING;  // a non-finite input changes nothing
            ++i;
        }
    }
}

}  // namespace tavelo
