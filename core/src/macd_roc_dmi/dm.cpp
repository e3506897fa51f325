#include "tavelo/macd_roc_dmi/dm.hpp"

#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

namespace {

// The batch of a class made of the previous candle and Wilder sums of K
// series: each run of checked bars with both in locals. entry(bar) gives the
// bar's K values, value(sums) the answer of a bar whose sums are seeded.
// fast(i0, i1) may run a chunk unchecked first (hlc_runs_fast).
template <std::size_t K, class Entry, class Value, class Fast = std::decay_t<decltype(no_fast_road)>>
Result<void> wilder_batch(std::optional<Candle>& prev, WilderSums<K>& held,
                          std::span<const double> high, std::span<const double> low,
                          std::span<const double> close, std::span<double> out, Entry&& entry,
                          Value&& value, Fast fast = no_fast_road) {
    check_batch_lengths(close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data();
    double* const o = out.data();
    return hlc_runs_fast(high, low, close, fast, [&](std::size_t i0, std::size_t i1) {
        WilderSums<K> sums = held;
        directional_chunk(prev, h, l, c, i0, i1,
                          [&](std::size_t i, const DirectionalBar& b) {
                              o[i] = sums.push(entry(b)) ? value(sums) : MISSING;
                          },
                          [&](std::size_t i) { o[i] = MISSING; });
        held = sums;
    });
}

// One side's movement of bars i0 .. i1 - 1 (the bar before i0 fed: the
// previous candle for bar 0) smoothed from the seeded sum s, the checks beside
// it; o[i] gets each smoothed value. Two bars' movements and checks at a time
// in vector lanes, beside the smoothing's chain. Answers whether every bar
// passed (s and o are the run's only then).
template <DmSide S>
bool dm_run_unchecked(const Candle& prev, const double* h, const double* l, const double* c,
                      double* o, std::size_t i0, std::size_t i1, double n, double& s) {
    using namespace detail;
    const auto side = [](auto up, auto down) {
        const auto zero = lanes_const(up, 0.0);
        return S == DmSide::Plus ? lanes_keep(lanes_and(lanes_lt(down, up), lanes_lt(zero, up)), up)
                                 : lanes_keep(lanes_and(lanes_lt(up, down), lanes_lt(zero, down)), down);
    };
    std::size_t i = i0;
    double v = s;
    bool good = true;
    if (i == 0) {
        good = hlc_bar_passes(h[0], l[0], c[0]);
        v = (v - v / n) + side(h[0] - prev.high, prev.low - l[0]);
        o[0] = v;
        ++i;
    }
    lane_mask all = lanes_all();
    for (; i1 - i >= 2; i += 2) {
        const BarPair at{i};
        const auto hi = bar_col(h, at), lo = bar_col(l, at);
        all = lanes_and(all, hlc_bar_passes(hi, lo, bar_col(c, at)));
        const auto dm = side(hi - bar_col(h - 1, at), bar_col(l - 1, at) - lo);
        v = (v - v / n) + dm[0];
        o[i] = v;
        v = (v - v / n) + dm[1];
        o[i + 1] = v;
    }
    good &= lanes_pass(all);
    for (; i < i1; ++i) {
        good &= hlc_bar_passes(h[i], l[i], c[i]);
        v = (v - v / n) + side(h[i] - h[i - 1], l[i - 1] - l[i]);
        o[i] = v;
    }
    if (good) s = v;
    return good;
}

// One side's DI over bars i0 .. i1 - 1 of unchecked columns once its
// smoothings (`smoothed`: the side's DM, TR; period n) are seeded, `prev` the
// candle before bar i0 (bar i0 - 1 when i0 > 0), the checks beside it; o[i]
// gets each DI. The two chains share one vector division, the DIs of two bars
// another; every lane does the lone step's operations in its order. Answers
// whether every bar passed (the smoothings are then stored back).
template <DmSide S>
bool di_run_unchecked(const Candle& prev, const double* h, const double* l, const double* c,
                      double* o, std::size_t i0, std::size_t i1, std::uint64_t period,
                      std::array<double, 2>& smoothed) {
    using namespace detail;
    const double n = static_cast<double>(period);
    const f64x2 nn = {n, n}, hundred = {100.0, 100.0};
    f64x2 v = {smoothed[0], smoothed[1]};
    // Bar i against the candle p.
    const auto lone = [&](std::size_t i, const Candle& p) {
        const DirectionalMovement m = directional_movement(p, hlc_candle(h[i], l[i], c[i]));
        v = (v - v / nn) + f64x2{S == DmSide::Plus ? m.plus : m.minus,
                                 true_range(h[i], l[i], p.close)};
        o[i] = directional_indicator(v[0], v[1]);
        return hlc_bar_passes(h[i], l[i], c[i]);
    };
    bool good = lone(i0, prev);
    lane_mask all = lanes_all();
    std::size_t i = i0 + 1;
    for (; i1 - i >= 2; i += 2) {
        const DirectionalPair m = directional_pair(h, l, c, i, all);
        const f64x2 dm = S == DmSide::Plus ? m.plus : m.minus;
        const f64x2 tr = m.tr;
        v = (v - v / nn) + f64x2{dm[0], tr[0]};
        const f64x2 v0 = v;
        v = (v - v / nn) + f64x2{dm[1], tr[1]};
        const f64x2 t = {v0[1], v[1]};
        lanes_store(o + i, lanes_keep(lanes_ne(t, 0.0), (f64x2{v0[0], v[0]} * hundred) / t));
    }
    good &= lanes_pass(all);
    if (i < i1) good &= lone(i, hlc_candle(h[i - 1], l[i - 1], c[i - 1]));
    if (good) smoothed = {v[0], v[1]};
    return good;
}

}  // namespace

template <DmSide S>
Result<void> DirectionalMovementSmoothed<S>::batch(std::span<const double> high,
                                                   std::span<const double> low,
                                                   std::span<const double> close,
                                                   std::span<double> out) {
    return wilder_batch(
        prev_candle_, sums_, high, low, close, out,
        [](const DirectionalBar& b) {
            return std::array<double, 1>{S == DmSide::Plus ? b.plus_dm : b.minus_dm};
        },
        [](const WilderSums<1>& w) { return w.smoothed[0]; },
        // Once seeded, a chunk runs unchecked with the checks beside it.
        [&](std::size_t i0, std::size_t i1) {
            if (!sums_.seeded) return false;
            if (!dm_run_unchecked<S>(*prev_candle_, high.data(), low.data(), close.data(),
                                     out.data(), i0, i1, static_cast<double>(sums_.period),
                                     sums_.smoothed[0]))
                return false;
            prev_candle_ = hlc_candle(high[i1 - 1], low[i1 - 1], close[i1 - 1]);
            return true;
        });
}

template <DmSide S>
Result<void> DirectionalIndicator<S>::batch(std::span<const double> high,
                                            std::span<const double> low,
                                            std::span<const double> close,
                                            std::span<double> out) {
    return wilder_batch(
        prev_candle_, sums_, high, low, close, out,
        [](const DirectionalBar& b) {
            return std::array<double, 2>{S == DmSide::Plus ? b.plus_dm : b.minus_dm, b.tr};
        },
        [](const WilderSums<2>& w) { return directional_indicator(w.smoothed[0], w.smoothed[1]); },
        // Once seeded, a chunk runs unchecked with the checks beside it.
        [&](std::size_t i0, std::size_t i1) {
            if (!sums_.seeded) return false;
            if (!di_run_unchecked<S>(*prev_candle_, high.data(), low.data(), close.data(),
                                     out.data(), i0, i1, sums_.period, sums_.smoothed))
                return false;
            prev_candle_ = hlc_candle(high[i1 - 1], low[i1 - 1], close[i1 - 1]);
            return true;
        });
}

template class DirectionalMovementSmoothed<DmSide::Plus>;
template class DirectionalMovementSmoothed<DmSide::Minus>;
template class DirectionalIndicator<DmSide::Plus>;
template class DirectionalIndicator<DmSide::Minus>;

Result<Dx> Dx::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Dx(period);
}

Result<void> Dx::batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out) {
    return wilder_batch(
        s_.prev_candle, s_.sums, high, low, close, out,
        [](const DirectionalBar& b) { return std::array<double, 3>{b.plus_dm, b.minus_dm, b.tr}; },
        [](const WilderSums<3>& w) { return dx_values(w).dx; },
        // Once seeded, a chunk runs unchecked with the checks beside it.
        [&](std::size_t i0, std::size_t i1) {
            if (!s_.sums.seeded) return false;
            double* const o = out.data();
            if (!dx_run_unchecked(
                    *s_.prev_candle, high.data(), low.data(), close.data(), i0, i1,
                    s_.sums.smoothed, s_.sums.period,
                    [o](std::size_t i, detail::f64x2, detail::f64x2, detail::f64x2 dx)
                        __attribute__((always_inline)) { detail::lanes_store(o + i, dx); },
                    [o](std::size_t i, detail::f64x2, double dx)
                        __attribute__((always_inline)) { o[i] = dx; }))
                return false;
            s_.prev_candle = hlc_candle(high[i1 - 1], low[i1 - 1], close[i1 - 1]);
            return true;
        });
}

}  // namespace tavelo
