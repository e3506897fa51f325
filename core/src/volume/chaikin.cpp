#include "tavelo/volume/chaikin.hpp"

#include <cmath>
#include <limits>

#include "tavelo/blocks/batch_locals.hpp"
#include "tavelo/blocks/candle_columns.hpp"
#include "tavelo/blocks/guarded_pair.hpp"
#include "tavelo/blocks/money_flow.hpp"
#include "tavelo/fast/candle_exact.hpp"
#include "tavelo/fast/chaikin.hpp"

namespace tavelo {

Result<ChaikinMoneyFlow> ChaikinMoneyFlow::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return ChaikinMoneyFlow(period);
}

OptDouble ChaikinMoneyFlow::update(const Candle& c) {
    return step(money_flow_volume(c.high, c.low, c.close, c.volume), c.volume);
}

// Out of line: update and batch run the same instructions, so that even the
// NaN a sum of two NaNs keeps is the same.
[[gnu::noinline]] OptDouble ChaikinMoneyFlow::step(double flow, double volume) {
    if (terms_.full()) {
        const Terms old = terms_.front();
        sums_[0].remove(old[0]);
        sums_[1].remove_nonnegative(old[1]);
        terms_.pop_front();
    }
    terms_.push_back(Terms{flow, volume});
    sums_[0].add(flow);
    sums_[1].add(volume);
    // Neither sum is re-summed on a schedule; the guards keep a window of zero
    // terms at exactly 0.0 and rebuild a sum that rounding or an overflow spoilt,
    // both sums of the ratio together.
    const bool rebuild = GuardedSum::any_due(sums_[0], sums_[1]);
    sums_[0].settle([&] { return term_sum(0); }, rebuild);
    sums_[1].settle([&] { return term_sum(1); }, rebuild);
    if (!terms_.full()) return std::nullopt;
    if (sums_[1].sum != 0.0) return sums_[0].sum / sums_[1].sum;
    return 0.0;
}

double ChaikinMoneyFlow::term_sum(std::size_t k) const {
    double s = -0.0;
    terms_.for_each([&](const Terms& t) { s = s + t[k]; });
    return s;
}

namespace {

using detail::f64x2;
using detail::m64x2;

// The (money-flow volume, volume) pairs of bars i0 .. i1 - 1 into t, two bars
// at a time (money_flow_volume lane by lane: the same bits), with a test
// beside them that answers whether every bar passed the candle checks and
// every term is at most GuardedSum::HUGE_TERM in magnitude. The test is the
// candle checks made cheaper by what they imply (a finite range with the close
// inside it has finite prices), so it may fail a valid bar whose range
// overflows: its chunk then goes through the full checks.
[[gnu::always_inline]] inline bool cmf_terms(const double* h, const double* l, const double* c,
                                             const double* v, std::size_t i0, std::size_t i1,
                                             f64x2* t) {
    using namespace detail;
    const auto term = [](auto hi, auto lo, auto cl, auto vo) {
        const auto range = hi - lo;
        const auto a = cl - lo;
        const auto b = hi - cl;
        const auto m = lanes_keep(lanes_ne(range, 0.0), ((a - b) / range) * vo);
        const auto ok = lanes_and(
            lanes_and(lanes_and(lanes_finite(range), lanes_le(lo, cl)),
                      lanes_and(lanes_le(cl, hi), lanes_ge(vo, 0.0))),
            lanes_and(lanes_abs_le(vo, GuardedSum::HUGE_TERM),
                      lanes_abs_le(m, GuardedSum::HUGE_TERM)));
        return std::pair{m, ok};
    };
    lane_mask pass = lanes_all();
    std::size_t i = i0;
    for (; i1 - i >= 2; i += 2) {
        const BarPair at{i};
        const f64x2 vo = bar_col(v, at);
        const auto [m, ok] = term(bar_col(h, at), bar_col(l, at), bar_col(c, at), vo);
        pass = lanes_and(pass, ok);
        t[i - i0] = __builtin_shuffle(m, vo, m64x2{0, 2});
        t[i - i0 + 1] = __builtin_shuffle(m, vo, m64x2{1, 3});
    }
    bool good = lanes_pass(pass);
    if (i < i1) {
        const auto [m, ok] = term(h[i], l[i], c[i], v[i]);
        good &= static_cast<bool>(ok);
        t[i - i0] = f64x2{m, v[i]};
    }
    return good;
}

}  // namespace

// A chunk of bars in three passes: the terms two bars at a time with the
// checks beside them; the window and the two sums side by side in one vector
// (guarded_pair_steps: the flow sum, of both signs, with plain removes, the
// volume sum rebuilt when a volume that left dwarfs it); the ratios two bars
// at a time. That short step needs a full window, no huge term held and none
// in the chunk; any other chunk of passing bars goes through update's step.
Result<void> ChaikinMoneyFlow::batch(std::span<const double> high, std::span<const double> low,
                                     std::span<const double> close,
                                     std::span<const double> volume, std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data(), *v = volume.data();
    double* const o = out.data();
    const std::size_t n = out.size();
    f64x2 t[BAR_CHUNK];
    const auto steps = [&](std::size_t i0, std::size_t i1) {
        pair_steps(t, o, i0, i1, [this](double a, double b) { return step(a, b); });
    };
    const auto short_steps = [&](std::size_t i0, std::size_t i1) {
        std::size_t head = terms_.head();
        const std::size_t cap = terms_.capacity();
        GuardedSumsLocal<2> held(sums_);
        std::uint64_t no_schedule = 0;
        // flow sum / volume sum as they come, 0.0 for a volume sum of 0.
        // Beside it, the next chunk's columns are fetched for the terms' pass.
        double* const oo = o + i0;
        guarded_pair_steps<2>(
            terms_.data(), cap, head, held, t, i1 - i0, 0, no_schedule,
            [&](std::size_t k, std::size_t oldest) {
                terms_.set_indices(oldest, cap);
                return term_sum(k);
            },
            [&](std::size_t k, f64x2 sums) {
                prefetch_next_chunk(k, i1, n, h, l, c, v);
                oo[k] = sums[1] != 0.0 ? sums[0] / sums[1] : 0.0;
            });
        terms_.set_indices(head, cap);
        held.store(sums_);
    };
    return hlcv_runs_fast(
        high, low, close, volume,
        [&](std::size_t i0, std::size_t i1) {
            if (!cmf_terms(h, l, c, v, i0, i1, t)) return false;
            if (terms_.full() && sums_[0].huge == 0 && sums_[1].huge == 0)
                short_steps(i0, i1);
            else
                steps(i0, i1);
            return true;
        },
        [&](std::size_t i0, std::size_t i1) {
            cmf_terms(h, l, c, v, i0, i1, t);
            steps(i0, i1);
        });
}

Result<ChaikinOscillator> ChaikinOscillator::create(std::uint64_t fast, std::uint64_t slow) {
    if (fast == 0 || slow == 0) return fail(CoreError::period_zero());
    if (fast >= slow) return fail(CoreError::invalid_period(ORDER_MESSAGE));
    if (slow > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return ChaikinOscillator(fast, slow);
}

namespace {

// One bar through the line and both averages.
OptDouble chaikin_step(ChaikinOscillatorState& s, double h, double l, double c,
                                   double v) {
    s.adl = money_flow_volume(h, l, c, v) + s.adl;
    s.adl_started = true;
    // A non-finite line answers none and leaves both averages as they were.
    if (!std::isfinite(s.adl)) return std::nullopt;
    const auto f = ema_stage_update(s.fast_ema, s.adl);
    const auto sl = ema_stage_update(s.slow_ema, s.adl);
    if (f && sl) return *f - *sl;
    return std::nullopt;
}

}  // namespace

OptDouble chaikin_oscillator_update(ChaikinOscillatorState& s, const Candle& c) {
    return chaikin_step(s, c.high, c.low, c.close, c.volume);
}

std::size_t chaikin_oscillator_batch_steps(ChaikinOscillatorState& s,
                                           std::span<const double> high,
                                           std::span<const double> low,
                                           std::span<const double> close,
                                           std::span<const double> volume,
                                           std::span<double> out, std::size_t count) {
    std::size_t i = 0;
    for (; i < count && !(s.fast_ema.seeded && s.slow_ema.seeded); ++i)
    {
        const auto v = chaikin_step(s, high[i], low[i], close[i], volume[i]);
        out[i] = v ? *v : MISSING;
    }
    return i;
}

void chaikin_oscillator_batch_exact(ChaikinOscillatorState& s, std::span<const double> high,
                                    std::span<const double> low, std::span<const double> close,
                                    std::span<const double> volume, std::span<double> out) {
    const std::size_t n = out.size();
    if (high.size() != n || low.size() != n || close.size() != n || volume.size() != n)
        panic("high, low, close, volume and the output must be equal length");
    std::size_t i = chaikin_oscillator_batch_steps(s, high, low, close, volume, out, n);
    if (i == n) return;
    if (!s.adl_started) panic("the ADL emits from its first bar");
    if (!s.fast_ema.seeded) panic("the fast EMA is seeded");
    if (!s.slow_ema.seeded) panic("the slow EMA is seeded");
    double adl = s.adl;
    double fast = s.fast_ema.value;
    double slow = s.slow_ema.value;
    const double af = s.fast_ema.alpha, bf = s.fast_ema.one_minus_alpha;
    const double as = s.slow_ema.alpha, bs = s.slow_ema.one_minus_alpha;
    for (; i < n; ++i) {
        adl = money_flow_volume(high[i], low[i], close[i], volume[i]) + adl;
        if (!std::isfinite(adl)) {
            out[i] = MISSING;
            continue;
        }
        fast = std::fma(af, adl, bf * fast);
        slow = std::fma(as, adl, bs * slow);
        out[i] = fast - slow;
    }
    s.adl = adl;
    s.adl_started = true;
    s.fast_ema.value = fast;
    s.fast_ema.seeded = true;
    s.slow_ema.value = slow;
    s.slow_ema.seeded = true;
}

// On a copy of the state, kept only when every bar passed: the warm-up bars
// a chunk at a time, checked first, through the step; then the seeded steps
// of the rest in one run of the steady loop of the processor's level, the
// checks beside them (the columns read once). A bad bar refuses the whole
// input with its own error, nothing fed.
Result<void> ChaikinOscillator::batch(std::span<const double> high, std::span<const double> low,
                                      std::span<const double> close,
                                      std::span<const double> volume, std::span<double> out) {
    const std::size_t n = out.size();
    if (high.size() != n || low.size() != n || close.size() != n || volume.size() != n)
        panic("high, low, close, volume and the output must be equal length");
    const double *h = high.data(), *l = low.data(), *c = close.data(), *v = volume.data();
    const auto first_bad = [&]() -> Result<void> {
        for (std::size_t i = 0; i < n; ++i)
            if (const char* m = candle_check(c[i], h[i], l[i], c[i], v[i]))
                return fail(CoreError::invalid_candle(m));
        panic("a batch rejects its columns only for an invalid bar");
    };
    ChaikinOscillatorState s = s_;
    std::size_t i = 0;
    while (i < n && !(s.fast_ema.seeded && s.slow_ema.seeded)) {
        const std::size_t i1 = n - i > BAR_CHUNK ? i + BAR_CHUNK : n;
        if (!bars_pass(i, i1, [&](auto at) {
                const auto cc = bar_col(c, at);
                return candle_passes(cc, bar_col(h, at), bar_col(l, at), cc, bar_col(v, at));
            }))
            return first_bad();
        const std::size_t used = chaikin_oscillator_batch_steps(
            s, high.subspan(i), low.subspan(i), close.subspan(i), volume.subspan(i),
            out.subspan(i), i1 - i);
        if (i + used < i1) {
            // Seeded within the chunk: its rest is checked already.
            double carry[3] = {s.adl, s.fast_ema.value, s.slow_ema.value};
            const double coef[4] = {s.fast_ema.alpha, s.fast_ema.one_minus_alpha,
                                    s.slow_ema.alpha, s.slow_ema.one_minus_alpha};
            adosc_exact_steady(h, l, c, v, out.data(), i + used, i1, carry, coef);
            s.adl = carry[0];
            s.fast_ema.value = carry[1];
            s.slow_ema.value = carry[2];
        }
        i = i1;
    }
    if (i < n) {
        double carry[3] = {s.adl, s.fast_ema.value, s.slow_ema.value};
        const double coef[4] = {s.fast_ema.alpha, s.fast_ema.one_minus_alpha, s.slow_ema.alpha,
                                s.slow_ema.one_minus_alpha};
        bool ok = false;
        adosc_exact_steady(h, l, c, v, out.data(), i, n, carry, coef, &ok);
        if (!ok) return first_bad();
        s.adl = carry[0];
        s.adl_started = true;
        s.fast_ema.value = carry[1];
        s.slow_ema.value = carry[2];
    }
    s_ = s;
    return {};
}

Result<void> ChaikinOscillator::batch_fast(std::span<const double> high,
                                           std::span<const double> low,
                                           std::span<const double> close,
                                           std::span<const double> volume, std::span<double> out) {
    // No open column: the close stands in for it.
    if (chaikin_oscillator_batch_fast(s_, close, high, low, close, volume, out)) return {};
    for (std::size_t i = 0; i < close.size(); ++i)
        if (const char* m = candle_check(close[i], high[i], low[i], close[i], volume[i]))
            return fail(CoreError::invalid_candle(m));
    panic("a batch rejects its columns only for an invalid bar");
}

}  // namespace tavelo
