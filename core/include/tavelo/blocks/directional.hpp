// Wilder's directional movement: the rules the directional studies share.
//
// Directional movement of a bar against the previous one: up = high - previous
// high, down = previous low - low; +DM = up when up > down and up > 0, -DM =
// down when down > up and down > 0, each 0.0 otherwise (at most one is
// non-zero). The true range is the rule of atr_state.hpp with the previous
// close, but the first bar has none: it only becomes the previous candle.
//
// Wilder sum smoothing of period n, one value x per bar from the second bar:
// the first n values are summed and that plain sum (not their mean) is the
// first smoothed value; then s = (s - s / n) + x. Series smoothed together
// share one count and are seeded at the same bar.
//
// DI = (smoothed DM * 100) / smoothed TR, 0.0 when the smoothed TR is 0;
// DX = (|+DI - -DI| * 100) / (+DI + -DI), 0.0 when the sum is 0.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tavelo/blocks/atr_state.hpp"
#include "tavelo/blocks/valid_runs.hpp"
#include "tavelo/candle.hpp"

namespace tavelo {

struct DirectionalMovement {
    double plus;
    double minus;
};

inline DirectionalMovement directional_movement(const Candle& prev, const Candle& cur) {
    const double up = cur.high - prev.high;
    const double down = prev.low - cur.low;
    return {(up > down && up > 0.0) ? up : 0.0, (down > up && down > 0.0) ? down : 0.0};
}

// What one bar brings to the directional studies.
struct DirectionalBar {
    double plus_dm;
    double minus_dm;
    double tr;
};

// The first bar after construction or reset only becomes `prev` (none);
// every later one gives its movement and true range and then replaces `prev`.
inline std::optional<DirectionalBar> directional_bar(std::optional<Candle>& prev,
                                                     const Candle& c) {
    if (!prev) {
        prev = c;
        return std::nullopt;
    }
    const DirectionalMovement dm = directional_movement(*prev, c);
    const double tr = true_range(c.high, c.low, prev->close);
    prev = c;
    return DirectionalBar{dm.plus, dm.minus, tr};
}

// directional_bar over bars i0 .. i1 - 1 of checked columns, a batch's form
// of the same steps: first(i) for the first bar after construction or reset,
// bar(i, DirectionalBar) for every later one; the previous candle stored back
// at the end. A block of up to BAR_CHUNK bars at a time in two passes: every
// bar's movement and true range two bars at a time, without a branch on the
// data (the checked prices give no NaN, so max_of is the plain larger-of
// there), then bar() bar by bar.
template <class Bar, class First>
[[gnu::always_inline]] inline void directional_chunk(std::optional<Candle>& prev,
                                                     const double* h, const double* l,
                                                     const double* c, std::size_t i0,
                                                     std::size_t i1, Bar&& bar, First&& first) {
    std::size_t i = i0;
    if (!prev && i < i1) {
        prev = hlc_candle(h[i], l[i], c[i]);
        first(i++);
    }
    double plus[BAR_CHUNK], minus[BAR_CHUNK], tr[BAR_CHUNK];
    while (i < i1) {
        const std::size_t m = i1 - i > BAR_CHUNK ? BAR_CHUNK : i1 - i;
        // Bar i against the previous candle, every later bar against the
        // column one place back.
        const DirectionalMovement dm0 =
            directional_movement(*prev, hlc_candle(h[i], l[i], c[i]));
        plus[0] = dm0.plus;
        minus[0] = dm0.minus;
        tr[0] = true_range(h[i], l[i], prev->close);
        const double *hh = h + i + 1, *ll = l + i + 1, *ph = h + i, *pl = l + i, *pc = c + i;
        each_bar_pair(m - 1, [&](auto k) {
            using namespace detail;
            const auto hi = bar_col(hh, k), lo = bar_col(ll, k);
            const auto up = hi - bar_col(ph, k);
            const auto down = bar_col(pl, k) - lo;
            const auto zero = lanes_const(up, 0.0);
            const auto p = bar_col(pc, k);
            const std::size_t at = 1 + index_of(k);
            lanes_store(plus + at,
                        lanes_keep(lanes_and(lanes_lt(down, up), lanes_lt(zero, up)), up));
            lanes_store(minus + at,
                        lanes_keep(lanes_and(lanes_lt(up, down), lanes_lt(zero, down)), down));
            lanes_store(tr + at,
                        lanes_max(lanes_max(hi - lo, lanes_abs(hi - p)), lanes_abs(lo - p)));
        });
        for (std::size_t k = 0; k < m; ++k) bar(i + k, DirectionalBar{plus[k], minus[k], tr[k]});
        i += m;
        prev = hlc_candle(h[i - 1], l[i - 1], c[i - 1]);
    }
}

// K series under Wilder sum smoothing with one shared seed count.
template <std::size_t K>
struct WilderSums {
    std::uint64_t period;           // n, 1..MAX_PERIOD, validated by the owner
    std::array<double, K> seed_sum{};  // 0.0 until fed
    std::array<double, K> smoothed{};  // meaningful once seeded
    std::uint64_t seed_count = 0;   // values summed per series (stops at n)
    bool seeded = false;

    explicit WilderSums(std::uint64_t n) : period(n) {}

    void reset() {
        seed_sum = {};
        smoothed = {};
        seed_count = 0;
        seeded = false;
    }
    // One value per series; true when the smoothed values are present.
    bool push(const std::array<double, K>& x) {
        if (seeded) {
            const double n = static_cast<double>(period);
            for (std::size_t k = 0; k < K; ++k) smoothed[k] = (smoothed[k] - smoothed[k] / n) + x[k];
            return true;
        }
        for (std::size_t k = 0; k < K; ++k) seed_sum[k] = seed_sum[k] + x[k];
        seed_count += 1;
        if (seed_count < period) return false;
        smoothed = seed_sum;
        seeded = true;
        return true;
    }
};

inline double directional_indicator(double smoothed_dm, double smoothed_tr) {
    if (smoothed_tr == 0.0) return 0.0;
    return (smoothed_dm * 100.0) / smoothed_tr;
}

inline double directional_index(double plus_di, double minus_di) {
    const double sum = plus_di + minus_di;
    if (sum == 0.0) return 0.0;
    return (std::fabs(plus_di - minus_di) * 100.0) / sum;
}

// The bar's two directional indicators and its directional movement index.
struct DxValues {
    double plus_di;
    double minus_di;
    double dx;
};

// The DX record: the previous candle and the smoothings of +DM, -DM and TR.
struct DxState {
    std::optional<Candle> prev_candle;
    WilderSums<3> sums;  // +DM, -DM, TR

    explicit DxState(std::uint64_t n) : sums(n) {}
    void reset() {
        prev_candle.reset();
        sums.reset();
    }
    std::uint64_t period() const { return sums.period; }
};

// +DI, -DI (from the same smoothed TR) and DX of seeded smoothings of +DM,
// -DM and TR.
inline DxValues dx_values(const WilderSums<3>& sums) {
    const double plus_di = directional_indicator(sums.smoothed[0], sums.smoothed[2]);
    const double minus_di = directional_indicator(sums.smoothed[1], sums.smoothed[2]);
    return DxValues{plus_di, minus_di, directional_index(plus_di, minus_di)};
}

// One bar: none for the first bar and while the smoothings seed (bars 2 to
// n), then +DI, -DI (from the same smoothed TR) and DX.
inline std::optional<DxValues> dx_update(DxState& s, const Candle& c) {
    const std::optional<DirectionalBar> b = directional_bar(s.prev_candle, c);
    if (!b) return std::nullopt;
    if (!s.sums.push({b->plus_dm, b->minus_dm, b->tr})) return std::nullopt;
    return dx_values(s.sums);
}

// Bars i and i + 1 of unchecked columns (i >= 1) as two lanes: their +DM,
// -DM and true range against the bar before each, the steps of
// directional_movement and true_range lane by lane; `all` loses the lane of a
// bar that fails hlc_bar_passes.
struct DirectionalPair {
    detail::f64x2 plus, minus, tr;
};
[[gnu::always_inline]] inline DirectionalPair directional_pair(const double* h, const double* l,
                                                               const double* c, std::size_t i,
                                                               detail::lane_mask& all) {
    using namespace detail;
    const BarPair at{i}, before{i - 1};
    const auto hi = bar_col(h, at), lo = bar_col(l, at);
    all = lanes_and(all, hlc_bar_passes(hi, lo, bar_col(c, at)));
    const auto up = hi - bar_col(h, before);
    const auto down = bar_col(l, before) - lo;
    const auto zero = lanes_const(up, 0.0);
    const auto pc = bar_col(c, before);
    return {lanes_keep(lanes_and(lanes_lt(down, up), lanes_lt(zero, up)), up),
            lanes_keep(lanes_and(lanes_lt(up, down), lanes_lt(zero, down)), down),
            lanes_max(lanes_max(hi - lo, lanes_abs(hi - pc)), lanes_abs(lo - pc))};
}

// The DX rule over bars i0 .. i1 - 1 of unchecked columns once the
// smoothings of +DM, -DM and TR (`smoothed`, of period n) are seeded, `prev`
// the candle before bar i0 (bar i0 - 1 when i0 > 0): the bar checks
// (hlc_bar_passes) beside the work, for a fast road (hlc_runs_fast). Per bar
// the steps of dx_update (the movement and true range, push, dx_values);
// pair(i, di0, di1, dx) for bars i and i + 1 (di = {+DI, -DI} of the bar,
// dx = {DX of bar i, DX of bar i + 1}), one(i, di, dx) for a bar on its own
// (the first, and a last one left over). The +DM and -DM chains share one
// vector division, the two DIs of a bar another, the DXs of two bars a third;
// every lane does the operations of the lone step in its order. The only
// additions whose operands can both be NaN (s - s / n, +DI + -DI) give the
// same NaN either way round: with finite prices every NaN here comes from an
// invalid operation, the default NaN. Answers whether every bar passed; the
// smoothings are then stored back (the values are the run's only then).
template <class Pair, class One>
[[gnu::always_inline]] inline bool dx_run_unchecked(const Candle& prev, const double* h,
                                                    const double* l, const double* c,
                                                    std::size_t i0, std::size_t i1,
                                                    std::array<double, 3>& smoothed,
                                                    std::uint64_t period, Pair&& pair,
                                                    One&& one) {
    using namespace detail;
    const double n = static_cast<double>(period);
    const f64x2 nn = {n, n}, hundred = {100.0, 100.0};
    f64x2 dm = {smoothed[0], smoothed[1]};
    double t = smoothed[2];
    // One bar's smoothings: x = {+DM, -DM}, tr its true range.
    struct Smoothed {
        f64x2 dm;
        double tr;
    };
    const auto smooth = [&](f64x2 x, double tr) __attribute__((always_inline)) {
        dm = (dm - dm / nn) + x;
        t = (t - t / n) + tr;
        return Smoothed{dm, t};
    };
    // A bar's {+DI, -DI} from its smoothings.
    const auto indicators = [&](Smoothed s) __attribute__((always_inline)) {
        const f64x2 tt = {s.tr, s.tr};
        return lanes_keep(lanes_ne(tt, 0.0), (s.dm * hundred) / tt);
    };
    // Bar i against the candle p.
    const auto lone = [&](std::size_t i, const Candle& p) __attribute__((always_inline)) {
        const DirectionalMovement m = directional_movement(p, hlc_candle(h[i], l[i], c[i]));
        const f64x2 d = indicators(smooth(f64x2{m.plus, m.minus}, true_range(h[i], l[i], p.close)));
        one(i, d, directional_index(d[0], d[1]));
        return hlc_bar_passes(h[i], l[i], c[i]);
    };
    lane_mask all = lanes_all();
    // The smoothings of bars i and i + 1, the checks beside them.
    const auto smooth_pair = [&](std::size_t i, Smoothed& s0, Smoothed& s1)
        __attribute__((always_inline)) {
        const DirectionalPair m = directional_pair(h, l, c, i, all);
        s0 = smooth(f64x2{m.plus[0], m.minus[0]}, m.tr[0]);
        s1 = smooth(f64x2{m.plus[1], m.minus[1]}, m.tr[1]);
    };
    // The DIs and DXs of bars i and i + 1 from their smoothings.
    const auto finish_pair = [&](std::size_t i, Smoothed s0, Smoothed s1)
        __attribute__((always_inline)) {
        const f64x2 d0 = indicators(s0), d1 = indicators(s1);
        const f64x2 p = {d0[0], d1[0]}, q = {d0[1], d1[1]};
        const f64x2 sum = p + q;
        pair(i, d0, d1, lanes_keep(lanes_ne(sum, 0.0), (lanes_abs(p - q) * hundred) / sum));
    };
    bool good = lone(i0, prev);
    std::size_t i = i0 + 1;
    // The smoothings run a pair of bars ahead of the DIs and DXs, so that
    // their divisions come first when the divider is contended.
    if (i1 - i >= 2) {
        Smoothed s0, s1;
        smooth_pair(i, s0, s1);
        for (; i1 - i >= 4; i += 2) {
            Smoothed n0, n1;
            smooth_pair(i + 2, n0, n1);
            finish_pair(i, s0, s1);
            s0 = n0;
            s1 = n1;
        }
        finish_pair(i, s0, s1);
        i += 2;
    }
    good &= lanes_pass(all);
    if (i < i1) good &= lone(i, hlc_candle(h[i - 1], l[i - 1], c[i - 1]));
    if (good) smoothed = {dm[0], dm[1], t};
    return good;
}


}  // namespace tavelo
