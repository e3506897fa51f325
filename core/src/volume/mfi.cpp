#include "tavelo/volume/mfi.hpp"

#include <tuple>

#include "tavelo/blocks/candle_columns.hpp"
#include "tavelo/blocks/guarded_pair.hpp"
#include "tavelo/moving_averages/price_transforms.hpp"

namespace tavelo {

Result<Mfi> Mfi::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Mfi(period);
}

std::optional<double> Mfi::update(const Candle& c) {
    const double tp = typical_price(c.high, c.low, c.close);
    if (!prev_tp_) {
        prev_tp_ = tp;
        return std::nullopt;
    }
    const double raw = tp * c.volume;
    const double prev = *prev_tp_;
    const double positive = tp > prev ? raw : 0.0;
    const double negative = tp < prev ? raw : 0.0;
    prev_tp_ = tp;
    return step(positive, negative);
}

// Out of line: update and batch run the same instructions, so that even the
// NaN a sum of two NaNs keeps is the same.
[[gnu::noinline]] std::optional<double> Mfi::step(double positive, double negative) {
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

// The (positive flow, negative flow) pairs of bars i0 .. i1 - 1 into t, two
// bars at a time (update's operations lane by lane: the same bits), `prev`
// the typical price before bar i0 and then of the last bar. Beside them a
// test that answers whether every bar passed the candle checks and every flow
// is at most GuardedSum::HUGE_TERM in magnitude: the candle checks made
// cheaper by what they imply (a finite typical price has a finite high and
// low, and the close between them is finite; a finite volume times it is not
// huge only if the volume is finite or the price is 0), so it may fail a
// valid bar whose prices overflow a sum: its chunk then goes through the full
// checks.
[[gnu::always_inline]] inline bool mfi_terms(const double* h, const double* l, const double* c,
                                             const double* v, std::size_t i0, std::size_t i1,
                                             double& prev, f64x2* t) {
    using namespace detail;
    const auto flows = [](auto hi, auto lo, auto cl, auto vo, auto before) {
        const auto tp = typical_price(hi, lo, cl);
        const auto raw = tp * vo;
        const auto ok = lanes_and(lanes_and(lanes_le(lo, cl), lanes_le(cl, hi)),
                                  lanes_and(lanes_ge(vo, 0.0),
                                            lanes_abs_le(raw, GuardedSum::HUGE_TERM)));
        return std::tuple{tp, lanes_keep(lanes_lt(before, tp), raw),
                          lanes_keep(lanes_lt(tp, before), raw), ok};
    };
    lane_mask pass = lanes_all();
    f64x2 last = {prev, prev};  // lane 1: the typical price before the pair
    std::size_t i = i0;
    for (; i1 - i >= 2; i += 2) {
        const BarPair at{i};
        const f64x2 hi = bar_col(h, at), lo = bar_col(l, at), cl = bar_col(c, at);
        const f64x2 tp = typical_price(hi, lo, cl);
        const f64x2 before = __builtin_shuffle(last, tp, m64x2{1, 2});
        const auto [tp2, pos, neg, ok] = flows(hi, lo, cl, bar_col(v, at), before);
        pass = lanes_and(pass, ok);
        last = tp2;
        t[i - i0] = __builtin_shuffle(pos, neg, m64x2{0, 2});
        t[i - i0 + 1] = __builtin_shuffle(pos, neg, m64x2{1, 3});
    }
    bool good = lanes_pass(pass);
    prev = last[1];
    if (i < i1) {
        const auto [tp, pos, neg, ok] = flows(h[i], l[i], c[i], v[i], prev);
        good &= static_cast<bool>(ok);
        prev = tp;
        t[i - i0] = f64x2{pos, neg};
    }
    return good;
}

[[gnu::noinline]] double mfi_resum(ResummedWindow<2>& w, std::size_t oldest, std::size_t k) {
    w.ring.set_indices(oldest, w.ring.capacity());
    return w.exact(k);
}

}  // namespace

// A chunk of bars in three passes: the flows two bars at a time with the
// checks beside them; the window and the two sums side by side in one vector
// (guarded_pair_steps: plain removes, both re-summed every `period` pushes);
// the index two bars at a time. That short step needs a full window, no huge
// flow held and none in the chunk; any other chunk of passing bars goes
// through update's step.
Result<void> Mfi::batch(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<const double> volume,
                        std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data(), *v = volume.data();
    double* const o = out.data();
    const std::size_t n = out.size();
    f64x2 t[BAR_CHUNK];
    const auto steps = [&](std::size_t i0, std::size_t i1) {
        pair_steps(t, o, i0, i1, [this](double a, double b) { return step(a, b); });
    };
    const auto short_steps = [&](std::size_t i0, std::size_t i1) {
        std::size_t head = flows_.ring.head();
        const std::size_t cap = flows_.ring.capacity();
        GuardedSumsLocal<2> held(flows_.sums);
        // The index from the sums (p, n) of each pair of steps as they come
        // (two divisions for two bars), 50 or 100 where n is 0. Beside it, the
        // next chunk's columns are fetched for the flows' pass.
        PairAnswers index{o + i0, [](f64x2 p, f64x2 q) {
                              using namespace detail;
                              const f64x2 ratio = 100.0 - 100.0 / (1.0 + p / q);
                              const f64x2 none = lanes_pick(lanes_eq(p, 0.0), lanes_const(p, 50.0),
                                                            lanes_const(p, 100.0));
                              return lanes_pick(lanes_eq(q, 0.0), none, ratio);
                          }};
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
            if (!prev_tp_) return false;
            double prev = *prev_tp_;
            if (!mfi_terms(h, l, c, v, i0, i1, prev, t)) return false;
            prev_tp_ = prev;
            if (flows_.full() && flows_.sums[0].huge == 0 && flows_.sums[1].huge == 0)
                short_steps(i0, i1);
            else
                steps(i0, i1);
            return true;
        },
        [&](std::size_t i0, std::size_t i1) {
            if (!prev_tp_) {
                prev_tp_ = typical_price(h[i0], l[i0], c[i0]);
                o[i0++] = MISSING;
            }
            if (i0 == i1) return;
            double prev = *prev_tp_;
            mfi_terms(h, l, c, v, i0, i1, prev, t);
            prev_tp_ = prev;
            steps(i0, i1);
        });
}

}  // namespace tavelo
