#include "tavelo/volume/chaikin.hpp"

#include <cmath>
#include <limits>

#include "tavelo/blocks/batch_locals.hpp"
#include "tavelo/blocks/candle_columns.hpp"
#include "tavelo/blocks/money_flow.hpp"
#include "tavelo/fast/candle_exact.hpp"
#include "tavelo/fast/chaikin.hpp"

namespace tavelo {

Result<ChaikinMoneyFlow> ChaikinMoneyFlow::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return ChaikinMoneyFlow(period);
}

std::optional<double> ChaikinMoneyFlow::update(const Candle& c) {
    const double m = money_flow_volume(c.high, c.low, c.close, c.volume);
    if (flows_.full()) {
        flow_sum_.remove(flows_.front());
        volume_sum_.remove_nonnegative(volumes_.front());
        flows_.pop_front();
        volumes_.pop_front();
    }
    flows_.push_back(m);
    volumes_.push_back(c.volume);
    flow_sum_.add(m);
    volume_sum_.add(c.volume);
    // Neither sum is re-summed on a schedule; the guards keep a window of zero
    // terms at exactly 0.0 and rebuild a sum that rounding or an overflow spoilt,
    // both sums of the ratio together.
    const bool rebuild = GuardedSum::any_due(flow_sum_, volume_sum_);
    flow_sum_.settle([&] { return ring_sum(flows_); }, rebuild);
    volume_sum_.settle([&] { return ring_sum(volumes_); }, rebuild);
    if (!flows_.full()) return std::nullopt;
    if (volume_sum_.sum != 0.0) return flow_sum_.sum / volume_sum_.sum;
    return 0.0;
}

// update's steps over each run of checked bars with the two rings' indices
// (they move together) and both sums in locals.
Result<void> ChaikinMoneyFlow::batch(std::span<const double> high, std::span<const double> low,
                                     std::span<const double> close,
                                     std::span<const double> volume, std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data(), *v = volume.data();
    double* const o = out.data();
    return hlcv_runs(high, low, close, volume, [&](std::size_t i0, std::size_t i1) {
        double* const fb = flows_.data();
        double* const vb = volumes_.data();
        const std::size_t cap = flows_.capacity();
        std::size_t head = flows_.head(), len = flows_.size();
        std::array<GuardedSum, 2> held{flow_sum_, volume_sum_};
        GuardedSumsLocal<2> sums(held);
        for (std::size_t i = i0; i < i1; ++i) {
            const double m = money_flow_volume(h[i], l[i], c[i], v[i]);
            std::size_t vh = head, vl = len;
            double old_m = 0.0, old_v = 0.0;
            if (ring_push_local(fb, cap, head, len, m, old_m)) {
                ring_push_local(vb, cap, vh, vl, v[i], old_v);
                sums.remove(0, old_m);
                sums.remove_nonnegative(1, old_v);
            } else {
                ring_push_local(vb, cap, vh, vl, v[i], old_v);
            }
            sums.add(0, m);
            sums.add(1, v[i]);
            sums.settle_all([&](std::size_t k) {
                flows_.set_indices(head, len);
                volumes_.set_indices(head, len);
                return ring_sum(k == 0 ? flows_ : volumes_);
            });
            if (len != cap)
                o[i] = MISSING;
            else
                o[i] = sums.sum[1] != 0.0 ? sums.sum[0] / sums.sum[1] : 0.0;
        }
        flows_.set_indices(head, len);
        volumes_.set_indices(head, len);
        sums.store(held);
        flow_sum_ = held[0];
        volume_sum_ = held[1];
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
std::optional<double> chaikin_step(ChaikinOscillatorState& s, double h, double l, double c,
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

std::optional<double> chaikin_oscillator_update(ChaikinOscillatorState& s, const Candle& c) {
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
// in the steady loop of the processor's level, the checks beside them (the
// columns read once). A bad bar refuses the whole input with its own error,
// nothing fed.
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
        for (; i < n; i += BAR_CHUNK) {
            const std::size_t i1 = n - i > BAR_CHUNK ? i + BAR_CHUNK : n;
            bool ok = false;
            adosc_exact_steady(h, l, c, v, out.data(), i, i1, carry, coef, &ok);
            if (!ok) return first_bad();
        }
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
