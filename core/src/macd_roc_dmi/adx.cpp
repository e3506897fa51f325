#include "tavelo/macd_roc_dmi/adx.hpp"

#include "tavelo/blocks/batch_locals.hpp"
#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/sorted_window.hpp"

#include <type_traits>
#include <utility>

namespace tavelo {

namespace {

// The average's step and ADXR's midpoint add two values that can both be NaN
// (once the average holds a NaN and a new DX is NaN too), and the NaN that
// comes out is then the one of the addition's first operand; a compiler may
// give the operands of a plain addition in either order, and in another order
// in each inlined copy. On x86 the additions are written out with the operand
// order fixed, so that update and every batch loop give the same NaN wherever
// the steps are inlined; elsewhere the steps stay out of line.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define TAVELO_ADX_ORDERED_ADD 1
// a + b, a NaN result being a's NaN when both are NaN.
[[gnu::always_inline]] inline double add_in_order(double a, double b) {
#if defined(__AVX__)
    asm("vaddsd %2, %1, %0" : "=x"(a) : "x"(a), "x"(b));
#else
    asm("addsd %1, %0" : "+x"(a) : "x"(b));
#endif
    return a;
}
[[gnu::always_inline]] inline double adx_step(double dx, double adx, double n) {
    return add_in_order(dx, (n - 1.0) * adx) / n;
}
// safe_midpoint with its additions in order.
[[gnu::always_inline]] inline double adxr_midpoint(double adx, double oldest) {
    constexpr double HALF_MAX = 8.988465674311579e307;
    if (std::fabs(adx) <= HALF_MAX && std::fabs(oldest) <= HALF_MAX)
        return add_in_order(adx, oldest) * 0.5;
    return add_in_order(adx * 0.5, oldest * 0.5);
}
#else
[[gnu::noinline]] double adx_step(double dx, double adx, double n) {
    return (dx + (n - 1.0) * adx) / n;
}
[[gnu::noinline]] double adxr_midpoint(double adx, double oldest) {
    return safe_midpoint(adx, oldest);
}
#endif

// The ADX rule for a bar after the first: its movement and true range enter
// the smoothings, then its DX the average (`adx`, meaningful once `seeded`),
// held apart so that a batch can keep them in locals.
[[gnu::always_inline]] inline std::optional<std::array<double, 3>> adx_advance(
    WilderSums<3>& sums, bool& seeded, double& adx, std::vector<double>& dx_seed,
    const DirectionalBar& b) {
    if (!sums.push({b.plus_dm, b.minus_dm, b.tr})) return std::nullopt;
    const DxValues v = dx_values(sums);
    const double n = static_cast<double>(sums.period);
    if (seeded) {
        adx = adx_step(v.dx, adx, n);
    } else {
        dx_seed.push_back(v.dx);
        if (dx_seed.size() < sums.period) return std::nullopt;
        double sum = 0.0;
        for (double d : dx_seed) sum = sum + d;
        adx = sum / n;
        seeded = true;
    }
    return std::array<double, 3>{v.plus_di, v.minus_di, adx};
}

// The bars of a run of checked columns through the ADX rule, the previous bar,
// the smoothings and the average in locals: emit(i, row) for each bar with an
// ADX, missing(i) for the others.
template <class Emit, class Missing>
[[gnu::always_inline]] inline void adx_bars(AdxState& s, const double* h, const double* l,
                                            const double* c, std::size_t i0, std::size_t i1,
                                            Emit&& emit, Missing&& missing) {
    WilderSums<3> sums = s.dx.sums;
    bool seeded = s.adx.has_value();
    double adx = seeded ? *s.adx : 0.0;
    directional_chunk(
        s.dx.prev_candle, h, l, c, i0, i1,
        [&](std::size_t i, const DirectionalBar& b) {
            if (const auto row = adx_advance(sums, seeded, adx, s.dx_seed, b))
                emit(i, *row);
            else
                missing(i);
        },
        missing);
    s.dx.sums = sums;
    if (seeded) s.adx = adx;
}

#if TAVELO_ADX_ORDERED_ADD && TAVELO_FMA_LEVEL
#define TAVELO_ADX_WIDE 1
// The wider lanes below never cross a call boundary of baseline code (the
// level body inlines everything it calls), so the warning about their
// argument passing does not apply (to the end of the file: templates are
// instantiated there).
#pragma GCC diagnostic ignored "-Wpsabi"

using f64x4 = double __attribute__((vector_size(32)));
using m64x4 = long long __attribute__((vector_size(32)));

// a + b lane by lane, a NaN result being a's NaN where both are NaN; this and
// the next are written in the processor's wider encoding, for the level body
// only.
[[gnu::always_inline]] inline f64x4 add_in_order(f64x4 a, f64x4 b) {
    asm("vaddpd %2, %1, %0" : "=x"(a) : "x"(a), "x"(b));
    return a;
}
[[gnu::always_inline]] inline double add_in_order_vex(double a, double b) {
    asm("vaddsd %2, %1, %0" : "=x"(a) : "x"(a), "x"(b));
    return a;
}

// adx_run_unchecked's body at processor level 1 and above (the same bits):
// the three smoothings of a bar and the average's step share one division of
// four lanes, {+DM, -DM, TR, average}; the average runs three pairs of bars
// behind the smoothings, so the DX it takes is ready by then. Bars as in
// dx_run_unchecked (the first bar, and a last one left over, on their own);
// di(i, {+DI, -DI}) and avg(i, adx) for each bar, in bar order each.
template <class Di, class Avg>
[[gnu::target("avx2"), gnu::flatten]] bool adx_run_wide(const Candle& prev, const double* h,
                                                        const double* l, const double* c,
                                                        std::size_t i0, std::size_t i1,
                                                        std::array<double, 3>& smoothed,
                                                        double& average, double n, Di&& di,
                                                        Avg&& avg) {
    using namespace detail;
    const f64x4 nn = {n, n, n, n}, hundred = {100.0, 100.0, 100.0, 100.0};
    const f64x4 scale = {0.0, 0.0, 0.0, n - 1.0};
    const f64x2 hundred2 = {100.0, 100.0};
    f64x4 s = {smoothed[0], smoothed[1], smoothed[2], 0.0};
    double adx = average;
    const auto step_adx = [&](double dx) __attribute__((always_inline)) {
        adx = add_in_order_vex(dx, (n - 1.0) * adx) / n;
        return adx;
    };
    // One bar's smoothings in lanes 0 to 2 (lane 3 left as the caller sets it).
    const auto smooth = [&](f64x4 x) __attribute__((always_inline)) {
        const f64x4 q = s / nn;
        const f64x4 r = (s - q) + x;
        return std::pair<f64x4, f64x4>{q, r};
    };
    // Bar i against the candle p, its average's step at once.
    const auto lone = [&](std::size_t i, const Candle& p) __attribute__((always_inline)) {
        const DirectionalMovement m = directional_movement(p, hlc_candle(h[i], l[i], c[i]));
        s = smooth(f64x4{m.plus, m.minus, true_range(h[i], l[i], p.close), 0.0}).second;
        const f64x2 tt = {s[2], s[2]};
        const f64x2 d = lanes_keep(lanes_ne(tt, 0.0), (f64x2{s[0], s[1]} * hundred2) / tt);
        di(i, d);
        avg(i, step_adx(directional_index(d[0], d[1])));
        return hlc_bar_passes(h[i], l[i], c[i]);
    };
    bool good = lone(i0, prev);
    s[3] = 0.0;
    lane_mask all = lanes_all();
    // Bars i, i + 1: their movements and true ranges (the checks beside them).
    const auto moves = [&](std::size_t i, f64x4& x0, f64x4& x1) __attribute__((always_inline)) {
        const DirectionalPair m = directional_pair(h, l, c, i, all);
        x0 = f64x4{m.plus[0], m.minus[0], m.tr[0], 0.0};
        x1 = f64x4{m.plus[1], m.minus[1], m.tr[1], 0.0};
    };
    // The DIs and DXs of bars i, i + 1 from their smoothings s0, s1.
    const auto finish = [&](std::size_t i, f64x4 s0, f64x4 s1) __attribute__((always_inline)) {
        const f64x4 num = __builtin_shuffle(s0, s1, m64x4{0, 1, 4, 5});
        const f64x4 den = __builtin_shuffle(s0, s1, m64x4{2, 2, 6, 6});
        const f64x4 d = f64x4(m64x4((num * hundred) / den) & (den != f64x4{}));
        const f64x2 d0 = {d[0], d[1]}, d1 = {d[2], d[3]};
        di(i, d0);
        di(i + 1, d1);
        const f64x2 p = {d[0], d[2]}, q = {d[1], d[3]};
        const f64x2 sum = p + q;
        return lanes_keep(lanes_ne(sum, 0.0), (lanes_abs(p - q) * hundred2) / sum);
    };
    std::size_t i = i0 + 1;
    // The first three pairs: smoothings, DIs and DXs (lane 3 idle). q holds
    // the DXs of the pairs not yet averaged, oldest first.
    f64x2 q[3];
    std::size_t pending = 0;
    for (; pending < 3 && i1 - i >= 2; ++pending, i += 2) {
        f64x4 x0, x1;
        moves(i, x0, x1);
        s = smooth(x0).second;
        const f64x4 s0 = s;
        s = smooth(x1).second;
        q[pending] = finish(i, s0, s);
    }
    // The average's bar: the first bar of the pairs not yet averaged.
    std::size_t at = i0 + 1;
    if (pending == 3 && i1 - i >= 2) {
        // Lane 3 takes the average's numerator of bar `at`, three pairs
        // behind the smoothings.
        s[3] = add_in_order_vex(q[0][0], (n - 1.0) * adx);
        // Each pair's DIs and DX are taken in the next round, between its two
        // smoothings: taken at once, their divisions would be ready in the
        // same cycle as the next smoothing's and, being older, go first,
        // holding up the chain; the second smoothing of the round after needs
        // that DX (q[1]), and has it long before. At the start of a round q[0]
        // and q[1] hold the DXs of the pairs three and two back, and the pair
        // before is smoothed (held) but not yet finished.
        std::size_t held_i = 0;
        f64x4 held0{}, held1{};
        const auto round = [&](auto finish_held) __attribute__((always_inline)) {
            f64x4 x0, x1;
            moves(i, x0, x1);
            const auto [q0, r0] = smooth(x0);
            s = __builtin_shuffle(
                r0, add_in_order(f64x4{q[0][1], q[0][1], q[0][1], q[0][1]}, q0 * scale),
                m64x4{0, 1, 2, 7});
            const f64x4 s0 = s;
            if constexpr (finish_held) q[2] = finish(held_i, held0, held1);
            const auto [q1, r1] = smooth(x1);
            s = __builtin_shuffle(
                r1, add_in_order(f64x4{q[1][0], q[1][0], q[1][0], q[1][0]}, q1 * scale),
                m64x4{0, 1, 2, 7});
            avg(at, q0[3]);
            avg(at + 1, q1[3]);
            q[0] = q[1];
            q[1] = q[2];
            held_i = i;
            held0 = s0;
            held1 = s;
            i += 2;
            at += 2;
        };
        // The first round's pair before it was finished above.
        round(std::false_type{});
        while (i1 - i >= 2) round(std::true_type{});
        q[2] = finish(held_i, held0, held1);
        // Bar `at`'s numerator is in lane 3; then its pair's other bar.
        adx = s[3] / n;
        avg(at, adx);
        avg(at + 1, step_adx(q[0][1]));
        at += 2;
        q[0] = q[1];
        q[1] = q[2];
        pending = 2;
    }
    for (std::size_t k = 0; k < pending; ++k, at += 2) {
        avg(at, step_adx(q[k][0]));
        avg(at + 1, step_adx(q[k][1]));
    }
    s[3] = 0.0;
    good &= lanes_pass(all);
    if (i < i1) good &= lone(i, hlc_candle(h[i - 1], l[i - 1], c[i - 1]));
    if (good) {
        smoothed = {s[0], s[1], s[2]};
        average = adx;
    }
    return good;
}
#endif

// The fast road of the ADX batches (hlc_runs_fast): once the average is
// seeded, bars i0 .. i1 - 1 run unchecked through dx_run_unchecked with the
// average's steps beside it (or adx_run_wide), di(i, {+DI, -DI}) and
// avg(i, adx) for each bar; the state moves on only when every bar passed.
template <class Di, class Avg>
[[gnu::always_inline]] inline bool adx_run_unchecked(AdxState& s, const double* h,
                                                     const double* l, const double* c,
                                                     std::size_t i0, std::size_t i1, Di&& di,
                                                     Avg&& avg) {
    using detail::f64x2;
    if (!s.adx) return false;
    const double n = static_cast<double>(s.period());
    std::array<double, 3> smoothed = s.dx.sums.smoothed;
    double adx = *s.adx;
#if TAVELO_ADX_WIDE
    if (cpu_level() >= 1) {
        if (!adx_run_wide(*s.dx.prev_candle, h, l, c, i0, i1, smoothed, adx, n, di, avg))
            return false;
    } else
#endif
    if (!dx_run_unchecked(
            *s.dx.prev_candle, h, l, c, i0, i1, smoothed, s.period(),
            [&](std::size_t i, f64x2 di0, f64x2 di1, f64x2 dx) __attribute__((always_inline)) {
                di(i, di0);
                avg(i, adx = adx_step(dx[0], adx, n));
                di(i + 1, di1);
                avg(i + 1, adx = adx_step(dx[1], adx, n));
            },
            [&](std::size_t i, f64x2 d, double dx) __attribute__((always_inline)) {
                di(i, d);
                avg(i, adx = adx_step(dx, adx, n));
            }))
        return false;
    s.dx.sums.smoothed = smoothed;
    s.adx = adx;
    s.dx.prev_candle = hlc_candle(h[i1 - 1], l[i1 - 1], c[i1 - 1]);
    return true;
}

}  // namespace

std::optional<std::array<double, 3>> adx_update(AdxState& s, const Candle& c) {
    const std::optional<DirectionalBar> b = directional_bar(s.dx.prev_candle, c);
    if (!b) return std::nullopt;
    bool seeded = s.adx.has_value();
    double adx = seeded ? *s.adx : 0.0;
    const std::optional<std::array<double, 3>> row =
        adx_advance(s.dx.sums, seeded, adx, s.dx_seed, *b);
    if (seeded) s.adx = adx;
    return row;
}

Result<Adx> Adx::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Adx(period);
}

// adx_bars over each run of checked bars, the fast road once the average is
// seeded.
Result<void> Adx::batch(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<double> out) {
    check_batch_lengths(3 * close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data();
    double* const o = out.data();
    return hlc_runs_fast(
        high, low, close,
        [&](std::size_t i0, std::size_t i1) {
            return adx_run_unchecked(
                s_, h, l, c, i0, i1,
                [o](std::size_t i, detail::f64x2 di) __attribute__((always_inline)) {
                    detail::lanes_store(o + 3 * i, di);
                },
                [o](std::size_t i, double a) __attribute__((always_inline)) { o[3 * i + 2] = a; });
        },
        [&](std::size_t i0, std::size_t i1) {
            adx_bars(
                s_, h, l, c, i0, i1,
                [&](std::size_t i, const std::array<double, 3>& row) {
                    o[3 * i] = row[0];
                    o[3 * i + 1] = row[1];
                    o[3 * i + 2] = row[2];
                },
                [&](std::size_t i) { o[3 * i] = o[3 * i + 1] = o[3 * i + 2] = MISSING; });
        });
}

Result<Adxr> Adxr::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Adxr(period);
}

// The midpoint of the new ADX and the oldest one held (n - 1 bars earlier),
// once n ADX values are held.
OptDouble Adxr::update(const Candle& c) {
    const std::optional<std::array<double, 3>> v = adx_update(adx_, c);
    if (!v) return std::nullopt;
    const double a = (*v)[2];
    if (adx_window_.full()) adx_window_.pop_front();
    adx_window_.push_back(a);
    if (!adx_window_.full()) return std::nullopt;
    last_value_ = adxr_midpoint(a, adx_window_.front());
    return last_value_;
}

// update's steps over each run of checked bars: adx_bars, the window's
// indices and the last value in locals. Once the average is seeded a chunk
// runs unchecked (adx_run_unchecked) into a chunk of averages; only when
// every bar passed are they turned into the window's midpoints (faster than
// the window's steps beside the average's): with a full window, bar k of the
// chunk meets the value k + 1 places after the window's head while that is
// older than the chunk, else the chunk's own average cap - 1 bars back; the
// window then takes the chunk's last values.
Result<void> Adxr::batch(std::span<const double> high, std::span<const double> low,
                         std::span<const double> close, std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data();
    double* const o = out.data();
    double* const buf = adx_window_.data();
    const std::size_t cap = adx_window_.capacity();
    // Bar i's ADX a into the window and its answer into o[i].
    const auto answer = [o, buf, cap](OptDouble& last, std::size_t& head,
                                      std::size_t& len, std::size_t i, double a)
        __attribute__((always_inline)) {
        double dropped = 0.0;
        ring_push_local(buf, cap, head, len, a, dropped);
        if (len != cap) {
            o[i] = MISSING;
            return;
        }
        last = adxr_midpoint(a, buf[head]);
        o[i] = *last;
    };
    return hlc_runs_fast(
        high, low, close,
        [&](std::size_t i0, std::size_t i1) {
            double a[BAR_CHUNK];
            if (!adx_run_unchecked(
                    adx_, h, l, c, i0, i1,
                    [](std::size_t, detail::f64x2) __attribute__((always_inline)) {},
                    [&a, i0](std::size_t i, double v) __attribute__((always_inline)) {
                        a[i - i0] = v;
                    }))
                return false;
            const std::size_t m = i1 - i0;
            std::size_t head = adx_window_.head(), len = adx_window_.size();
            if (len != cap) {
                OptDouble last = last_value_;
                for (std::size_t k = 0; k < m; ++k) answer(last, head, len, i0 + k, a[k]);
                last_value_ = last;
                adx_window_.set_indices(head, len);
                return true;
            }
            const std::size_t older = m < cap - 1 ? m : cap - 1;
            std::size_t j = head + 1 == cap ? 0 : head + 1;
            for (std::size_t k = 0; k < older; ++k) {
                o[i0 + k] = adxr_midpoint(a[k], buf[j]);
                j = j + 1 == cap ? 0 : j + 1;
            }
            for (std::size_t k = older; k < m; ++k)
                o[i0 + k] = adxr_midpoint(a[k], a[k + 1 - cap]);
            last_value_ = o[i1 - 1];
            // Pushes k = 0 .. m - 1 write slot head + k (mod cap); the last cap count.
            const std::size_t first = m > cap ? m - cap : 0;
            j = (head + first) % cap;
            for (std::size_t k = first; k < m; ++k) {
                buf[j] = a[k];
                j = j + 1 == cap ? 0 : j + 1;
            }
            adx_window_.set_indices((head + m) % cap, cap);
            return true;
        },
        [&](std::size_t i0, std::size_t i1) {
            OptDouble last = last_value_;
            std::size_t head = adx_window_.head(), len = adx_window_.size();
            adx_bars(
                adx_, h, l, c, i0, i1,
                [&](std::size_t i, const std::array<double, 3>& row) {
                    answer(last, head, len, i, row[2]);
                },
                [&](std::size_t i) { o[i] = MISSING; });
            last_value_ = last;
            adx_window_.set_indices(head, len);
        });
}

}  // namespace tavelo
