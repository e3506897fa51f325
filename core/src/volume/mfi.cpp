// The four-bar vectors of the flows' pass never cross a call boundary of
// baseline code (sum3_tail and sum3_difference inline into it), so the warning
// about their argument passing does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "tavelo/volume/mfi.hpp"

#include <cstdint>
#include <cstring>
#include <tuple>

#if TAVELO_FMA_LEVEL
#include <immintrin.h>
#endif

#include "tavelo/blocks/candle_columns.hpp"
#include "tavelo/blocks/guarded_pair.hpp"
#include "tavelo/moving_averages/price_transforms.hpp"

namespace tavelo {

Result<Mfi> Mfi::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Mfi(period);
}

OptDouble Mfi::update(const Candle& c) {
    const Sum3Key bar = sum3_key(c.high, c.low, c.close);
    if (!prev_) {
        prev_ = bar;
        return std::nullopt;
    }
    const double raw = typical_price(c.high, c.low, c.close) * c.volume;
    const int order = sum3_order(bar, *prev_);
    prev_ = bar;
    return step(order > 0 ? raw : 0.0, order < 0 ? raw : 0.0);
}

// Out of line: update and batch run the same instructions, so that even the
// NaN a sum of two NaNs keeps is the same.
[[gnu::noinline]] OptDouble Mfi::step(double positive, double negative) {
    flows_.push({positive, negative});
    if (!flows_.full()) return std::nullopt;
    const double p = flows_.sum(0);
    const double n = flows_.sum(1);
    if (n == 0.0) return p == 0.0 ? 50.0 : 100.0;
    return 100.0 - 100.0 / (1.0 + p / n);
}

namespace {

using detail::f64x2;
using detail::m64x2;

// The flows of a bar of high hi, sum s and tail r after a bar of high ph, sum
// ps and tail pr (one bar or a vector of them): the positive and the negative
// flow, and the test of mfi_terms. The bar rises or falls where its exact
// difference lies beyond the band of the two bars (sum3_banded), and ties
// within it.
template <class V>
[[gnu::always_inline]] inline auto mfi_flows(V hi, V lo, V cl, V vo, V ph, V s, V r, V ps, V pr) {
    using namespace detail;
    const V raw = (s / 3.0) * vo;  // typical_price's operations
    const V band = sum3_band(lanes_max(hi, ph));
    const V dir = sum3_difference(s, r, ps, pr);
    const auto ok = lanes_and(
        lanes_and(lanes_and(lanes_le(lo, cl), lanes_le(cl, hi)), lanes_le(s * SUM3_LOW_SHARE, lo)),
        lanes_and(lanes_ge(vo, 0.0), lanes_abs_le(raw, GuardedSum::HUGE_TERM)));
    return std::tuple{lanes_keep(lanes_lt(band, dir), raw), lanes_keep(lanes_lt(dir, -band), raw),
                      ok};
}

// The (positive flow, negative flow) pairs of bars i0 .. i1 - 1 into t, two
// bars at a time, `before` the bar before i0 and then the last bar. Beside
// them a test that answers whether every bar (and the one before) passed the
// candle checks and the SUM3_LOW_SHARE test, and every flow is at most
// GuardedSum::HUGE_TERM in magnitude: the candle checks made cheaper by what
// they imply (a finite typical price has a finite high and low, and the close
// between them is finite; a finite volume times it is not huge only if the
// volume is finite or the price is 0), so it may fail a valid bar whose prices
// overflow a sum: its chunk then goes through the full checks. Where the test
// passed, every bar's direction is the exact one (sum3_difference), its flow
// update's: the same bits; where it failed, mfi_terms_exact gives them.
// `before` keeps the high, sum and tail of the last bar.
[[gnu::always_inline]] inline bool mfi_terms(const double* h, const double* l, const double* c,
                                             const double* v, std::size_t i0, std::size_t i1,
                                             Sum3Key& before, f64x2* t) {
    using namespace detail;
    lane_mask pass = before.certain ? lanes_all() : lanes_of(false, false);
    // Lane 1: the high, sum and tail of the bar before the pair.
    f64x2 last_h = {before.hi, before.hi};
    f64x2 last_s = {before.s, before.s}, last_r = {before.r, before.r};
    std::size_t i = i0;
    for (; i1 - i >= 2; i += 2) {
        const BarPair at{i};
        const f64x2 hi = bar_col(h, at), lo = bar_col(l, at), cl = bar_col(c, at);
        const f64x2 a = hi + lo, s = a + cl;
        const f64x2 r = sum3_tail(hi, lo, cl, a, s);
        const f64x2 ph = __builtin_shuffle(last_h, hi, m64x2{1, 2});
        const f64x2 ps = __builtin_shuffle(last_s, s, m64x2{1, 2});
        const f64x2 pr = __builtin_shuffle(last_r, r, m64x2{1, 2});
        const auto [pos, neg, ok] = mfi_flows(hi, lo, cl, bar_col(v, at), ph, s, r, ps, pr);
        pass = lanes_and(pass, ok);
        last_h = hi;
        last_s = s;
        last_r = r;
        t[i - i0] = __builtin_shuffle(pos, neg, m64x2{0, 2});
        t[i - i0 + 1] = __builtin_shuffle(pos, neg, m64x2{1, 3});
    }
    bool good = lanes_pass(pass);
    before.hi = last_h[1];
    before.s = last_s[1];
    before.r = last_r[1];
    if (i < i1) {
        const double a = h[i] + l[i], s = a + c[i];
        const double r = sum3_tail(h[i], l[i], c[i], a, s);
        const auto [pos, neg, ok] =
            mfi_flows(h[i], l[i], c[i], v[i], before.hi, s, r, before.s, before.r);
        good &= static_cast<bool>(ok);
        before.hi = h[i];
        before.s = s;
        before.r = r;
        t[i - i0] = f64x2{pos, neg};
    }
    before.certain = good;
    return good;
}

// The flows of bars i0 .. i1 - 1 into t bar by bar, update's way, `prev` the
// bar before i0: for runs whose bars mfi_terms could not vouch for.
[[gnu::noinline]] void mfi_terms_exact(const double* h, const double* l, const double* c,
                                       const double* v, std::size_t i0, std::size_t i1,
                                       Sum3Key prev, f64x2* t) {
    for (std::size_t i = i0; i < i1; ++i) {
        const Sum3Key bar = sum3_key(h[i], l[i], c[i]);
        const double raw = typical_price(h[i], l[i], c[i]) * v[i];
        const int order = sum3_order(bar, prev);
        t[i - i0] = f64x2{order > 0 ? raw : 0.0, order < 0 ? raw : 0.0};
        prev = bar;
    }
}

// The index from the positive and negative flow sums p and q, lane by lane
// (update's step): 50 or 100 where q is 0.
inline f64x2 mfi_index(f64x2 p, f64x2 q) {
    using namespace detail;
    const f64x2 ratio = 100.0 - 100.0 / (1.0 + p / q);
    const f64x2 none = lanes_pick(lanes_eq(p, 0.0), lanes_const(p, 50.0), lanes_const(p, 100.0));
    return lanes_pick(lanes_eq(q, 0.0), none, ratio);
}
// Of one step's sums (p, q): lane 0.
inline f64x2 mfi_index(f64x2 sums, double q) { return mfi_index(sums, f64x2{q, q}); }

#if defined(__SSE2__) && defined(__x86_64__)
// Bars at .. end - 1 of the columns fetched into the cache a line of each at a
// time, one line a step of the laps: the columns of the next chunk arrive
// while the laps run, for the flows' pass that follows them.
struct ChunkFetch {
    const double *h, *l, *c, *v;
    std::size_t at, end;
    [[gnu::always_inline]] void step() {
        if (at < end) {
            __builtin_prefetch(h + at);
            __builtin_prefetch(l + at);
            __builtin_prefetch(c + at);
            __builtin_prefetch(v + at);
            at += 8;
        }
    }
};

// The index of the steps of guarded_pair_laps into out, two laps' at a time
// (mfi_index lane by lane), with the next chunk fetched beside.
struct LapIndex {
    double* out;
    ChunkFetch next;
    template <std::size_t G>
    [[gnu::always_inline]] void operator()(std::size_t j, std::size_t stride,
                                           const f64x2 (&s)[G]) {
        next.step();
        if constexpr (G != 1) {
            #pragma GCC unroll 2
            for (std::size_t g = 0; g < G; g += 2) {
                const f64x2 r = mfi_index(__builtin_shuffle(s[g], s[g + 1], m64x2{0, 2}),
                                          __builtin_shuffle(s[g], s[g + 1], m64x2{1, 3}));
                out[j + g * stride] = r[0];
                out[j + (g + 1) * stride] = r[1];
            }
        } else {
            out[j] = mfi_index(s[0], s[0][1])[0];
        }
    }
};
#endif

#if TAVELO_FMA_LEVEL
// The processors with AVX2 take the flows four bars at a time (a division by
// 3 a bar) and the index four laps at a time (two a bar): the divisions bound
// them, and four lanes cost what two do. The same operations lane by lane:
// the same bits.
using f64x4 = double __attribute__((vector_size(32)));
using m64x4 = decltype(f64x4{} < f64x4{});

[[gnu::target("avx2"), gnu::always_inline]] inline f64x4 load4(const double* p) {
    f64x4 x;
    std::memcpy(&x, p, sizeof x);
    return x;
}
// v where m is set, +0.0 elsewhere.
[[gnu::target("avx2"), gnu::always_inline]] inline f64x4 keep4(m64x4 m, f64x4 v) {
    return reinterpret_cast<f64x4>(m & reinterpret_cast<m64x4>(v));
}

// mfi_terms four bars at a time, the last few bars through mfi_terms.
[[gnu::target("avx2"), gnu::noinline]] bool mfi_terms_wide(const double* h, const double* l,
                                                           const double* c, const double* v,
                                                           std::size_t i0, std::size_t i1,
                                                           Sum3Key& before, f64x2* t) {
    const m64x4 magnitude = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
    m64x4 pass = before.certain ? m64x4{-1, -1, -1, -1} : m64x4{};
    // Lane 3: the high, sum and tail of the bar before the four.
    f64x4 last_h = {before.hi, before.hi, before.hi, before.hi};
    f64x4 last_s = {before.s, before.s, before.s, before.s};
    f64x4 last_r = {before.r, before.r, before.r, before.r};
    std::size_t i = i0;
    for (; i1 - i >= 4; i += 4) {
        const f64x4 hi = load4(h + i), lo = load4(l + i), cl = load4(c + i), vo = load4(v + i);
        const f64x4 a = hi + lo, s = a + cl;
        const f64x4 r = sum3_tail(hi, lo, cl, a, s);
        const f64x4 ph = __builtin_shuffle(last_h, hi, m64x4{3, 4, 5, 6});
        const f64x4 ps = __builtin_shuffle(last_s, s, m64x4{3, 4, 5, 6});
        const f64x4 pr = __builtin_shuffle(last_r, r, m64x4{3, 4, 5, 6});
        const f64x4 raw = (s / 3.0) * vo;
        const f64x4 band = sum3_band(hi > ph ? hi : ph);
        const f64x4 dir = sum3_difference(s, r, ps, pr);
        const f64x4 size = reinterpret_cast<f64x4>(reinterpret_cast<m64x4>(raw) & magnitude);
        pass &= ((lo <= cl) & (cl <= hi)) & ((s * SUM3_LOW_SHARE <= lo) & (vo >= 0.0)) &
                (size <= GuardedSum::HUGE_TERM);
        const f64x4 pos = keep4(band < dir, raw), neg = keep4(dir < -band, raw);
        last_h = hi;
        last_s = s;
        last_r = r;
        const f64x4 first = __builtin_shuffle(pos, neg, m64x4{0, 4, 1, 5});
        const f64x4 second = __builtin_shuffle(pos, neg, m64x4{2, 6, 3, 7});
        std::memcpy(t + (i - i0), &first, sizeof first);
        std::memcpy(t + (i - i0) + 2, &second, sizeof second);
    }
    bool good = _mm256_movemask_pd(reinterpret_cast<__m256d>(pass)) == 15;
    before.hi = last_h[3];
    before.s = last_s[3];
    before.r = last_r[3];
    before.certain = good;
    if (i < i1) good &= mfi_terms(h, l, c, v, i, i1, before, t + (i - i0));
    return good;
}

// The index of the steps of guarded_pair_laps into out, four laps' at a
// time (mfi_index lane by lane). Inlined into mfi_laps_wide, compiled for
// AVX2 with the laps around it.
struct WideLapIndex {
    LapIndex pairs;
    template <std::size_t G>
    [[gnu::target("avx2")]] void operator()(std::size_t j, std::size_t stride,
                                            const f64x2 (&s)[G]) {
        if constexpr (G == 4) {
            pairs.next.step();
            const f64x4 p = {s[0][0], s[1][0], s[2][0], s[3][0]};
            const f64x4 q = {s[0][1], s[1][1], s[2][1], s[3][1]};
            const f64x4 ratio = 100.0 - 100.0 / (1.0 + p / q);
            const f64x4 none = p == 0.0 ? f64x4{50.0, 50.0, 50.0, 50.0}
                                        : f64x4{100.0, 100.0, 100.0, 100.0};
            const f64x4 r = q == 0.0 ? none : ratio;
            double* const out = pairs.out;
            out[j] = r[0];
            out[j + stride] = r[1];
            out[j + 2 * stride] = r[2];
            out[j + 3 * stride] = r[3];
        } else {
            pairs(j, stride, s);
        }
    }
};

template <bool SETTLE>
[[gnu::target("avx2"), gnu::flatten, gnu::noinline]] bool mfi_laps_wide(
    std::array<double, 2>* ring, std::size_t cap, std::size_t& head, GuardedSumsLocal<2>& g,
    f64x2* w, std::size_t m, std::uint64_t& counter, const LapIndex& index) {
    return guarded_pair_laps<SETTLE>(ring, cap, head, g, w, m, counter, WideLapIndex{index});
}
#endif

[[gnu::noinline]] double mfi_resum(ResummedWindow<2>& w, std::size_t oldest, std::size_t k) {
    w.ring.set_indices(oldest, w.ring.capacity());
    return w.exact(k);
}

}  // namespace

// A chunk of bars in two or three passes: the flows with the checks beside
// them, then the window and the two sums side by side in one vector, and the
// index. That short step needs a full window, no huge flow held and none in
// the chunk; any other chunk of passing bars goes through update's step. A
// window of at most PAIR_LAPS_MAX bars takes the sums a lap at a time,
// several laps side by side, and forms the index of their steps as they come
// (guarded_pair_laps with LapIndex: the divisions overlap the additions); a
// longer one takes the steps one by one (guarded_pair_steps: plain removes,
// both re-summed every `period` pushes) with the index two bars at a time
// beside. With AVX2 the flows run four bars at a time, and so does the index
// of four laps.
Result<void> Mfi::batch(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<const double> volume,
                        std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data(), *v = volume.data();
    double* const o = out.data();
    const std::size_t n = out.size();
    const std::size_t cap = flows_.ring.capacity();
#if TAVELO_FMA_LEVEL
    const bool wide = cpu_level() >= 1;
#endif
#if defined(__SSE2__) && defined(__x86_64__)
    // The flows after room for the ring: guarded_pair_laps' scratch.
    f64x2 buf[PAIR_LAPS_MAX + BAR_CHUNK];
    f64x2* const t = buf + (cap <= PAIR_LAPS_MAX ? cap : 0);
#else
    f64x2 t[BAR_CHUNK];
#endif
    const auto steps = [&](std::size_t i0, std::size_t i1) {
        pair_steps(t, o, i0, i1, [this](double a, double b) { return step(a, b); });
    };
    bool one_sided = false;  // the last laps met a window without a flow of one sign
    const auto short_steps = [&](std::size_t i0, std::size_t i1) {
        std::size_t head = flows_.ring.head();
        GuardedSumsLocal<2> held(flows_.sums);
#if defined(__SSE2__) && defined(__x86_64__)
        if (cap <= PAIR_LAPS_MAX) {
            const LapIndex index{
                o + i0, {h, l, c, v, i1, n - i1 > BAR_CHUNK ? i1 + BAR_CHUNK : n}};
            // A chunk after one with a window without a positive or without
            // a negative flow (a flat or one-sided stretch, likely to go on)
            // settles its sums as it goes; any other tries the plain laps
            // first and runs again settling where such a window turns up.
            const auto laps = [&]<bool SETTLE>() {
#if TAVELO_FMA_LEVEL
                if (wide)
                    return mfi_laps_wide<SETTLE>(flows_.ring.data(), cap, head, held, buf,
                                                 i1 - i0, flows_.counter, index);
#endif
                return guarded_pair_laps<SETTLE>(flows_.ring.data(), cap, head, held, buf,
                                                 i1 - i0, flows_.counter, LapIndex{index});
            };
            if (one_sided || !laps.template operator()<false>())
                one_sided = !laps.template operator()<true>();
            flows_.ring.set_indices(head, cap);
            held.store(flows_.sums);
            return;
        }
#endif
        // The index from the sums (p, n) of each pair of steps as they come
        // (two divisions for two bars). Beside it, the next chunk's columns
        // are fetched for the flows' pass.
        PairAnswers index{o + i0, [](f64x2 p, f64x2 q) { return mfi_index(p, q); }};
        guarded_pair_steps<0>(
            flows_.ring.data(), cap, head, held, t, i1 - i0, flows_.period, flows_.counter,
            [&](std::size_t k, std::size_t oldest) { return mfi_resum(flows_, oldest, k); },
            [&](std::size_t k, f64x2 sums) {
                prefetch_next_chunk(k, i1, n, h, l, c, v);
                index(k, sums);
            });
        index.finish(i1 - i0);
        flows_.ring.set_indices(head, cap);
        held.store(flows_.sums);
    };
    return hlcv_runs_fast(
        high, low, close, volume,
        [&](std::size_t i0, std::size_t i1) {
            if (!prev_) return false;
            Sum3Key before = *prev_;
#if TAVELO_FMA_LEVEL
            const bool passed = wide ? mfi_terms_wide(h, l, c, v, i0, i1, before, t)
                                     : mfi_terms(h, l, c, v, i0, i1, before, t);
#else
            const bool passed = mfi_terms(h, l, c, v, i0, i1, before, t);
#endif
            if (!passed) return false;
            prev_ = sum3_key(h[i1 - 1], l[i1 - 1], c[i1 - 1]);
            if (flows_.full() && flows_.sums[0].huge == 0 && flows_.sums[1].huge == 0)
                short_steps(i0, i1);
            else
                steps(i0, i1);
            return true;
        },
        [&](std::size_t i0, std::size_t i1) {
            if (!prev_) {
                prev_ = sum3_key(h[i0], l[i0], c[i0]);
                o[i0++] = MISSING;
            }
            if (i0 == i1) return;
            Sum3Key before = *prev_;
            if (!mfi_terms(h, l, c, v, i0, i1, before, t))
                mfi_terms_exact(h, l, c, v, i0, i1, *prev_, t);
            prev_ = sum3_key(h[i1 - 1], l[i1 - 1], c[i1 - 1]);
            steps(i0, i1);
        });
}

}  // namespace tavelo
