#include "tavelo/oscillators/stochastic_momentum.hpp"

#include <cmath>
#include <limits>

#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/sorted_window.hpp"

namespace tavelo {

Result<Smi> Smi::create(std::uint64_t period, std::uint64_t d_period, std::uint64_t d2_period) {
    if (period == 0 || d_period == 0 || d2_period == 0) return fail(CoreError::period_zero());
    // The high and low rings are allocated whole for `period` values, so the
    // window length obeys the same bound as the smoothing periods.
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    if (d_period > MAX_PERIOD || d2_period > MAX_PERIOD)
        return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return Smi(period, d_period, d2_period);
}

OptDouble smi_update(SmiState& s, const Candle& c) {
    if (s.highs.full()) {
        s.highs.pop_front();
        s.lows.pop_front();
    }
    s.highs.push_back(c.high);
    s.lows.push_back(c.low);
    if (!s.highs.full()) return std::nullopt;
    double hh = -std::numeric_limits<double>::infinity();
    s.highs.for_each([&](double v) {
        if (v > hh) hh = v;
    });
    double ll = std::numeric_limits<double>::infinity();
    s.lows.for_each([&](double v) {
        if (v < ll) ll = v;
    });
    const double mid = safe_midpoint(hh, ll);
    double d = c.close - mid;
    const double r = hh - ll;
    // The close lies within the range, so it is at most half the range from
    // the midpoint; rounding the midpoint of a range a unit or two in the last
    // place wide can put it a whole unit away (a distance of the full range).
    // The distance is then half the range, the exact value where the close is
    // at an end of it.
    const double half = r * 0.5;
    if (std::fabs(d) > half) d = std::copysign(half, d);
    const OptDouble e1 = ema_stage_update(s.distance_ema, d);
    const OptDouble e3 = ema_stage_update(s.range_ema, r);
    if (e1) {
        const OptDouble e2 = ema_stage_update(s.distance_ema2, *e1);
        OptDouble e4;
        if (e3 && finite(*e3)) e4 = ema_stage_update(s.range_ema2, *e3);
        if (!e4 || !e2) return std::nullopt;
        // A flat stretch (no smoothed range) repeats the last value.
        if (*e4 <= 0.0) return s.last_value;
        double smi = (*e2 * 100.0) / (*e4 * 0.5);
        // Every distance is within half its range, and the smoothing keeps
        // that (its steps round monotonically, and halving is exact), so
        // |e2| <= e4 / 2 and the quotient is at most 100 in size; only its
        // rounding (e2 * 100 rounded up, then divided) can take it a unit
        // past, where the bound is the nearest value.
        if (smi > 100.0) smi = 100.0;
        if (smi < -100.0) smi = -100.0;
        s.last_value = smi;
        return smi;
    }
    if (e3 && finite(*e3)) ema_stage_update(s.range_ema2, *e3);
    return std::nullopt;
}

Result<void> Smi::batch(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<double> out) {
    return hlc_batch([&](const Candle& c) { return smi_update(s_, c); }, high, low, close, out);
}

void Smi::reset() {
    s_.last_value.reset();
    s_.highs.clear();
    s_.lows.clear();
    s_.distance_ema.reset();
    s_.distance_ema2.reset();
    s_.range_ema.reset();
    s_.range_ema2.reset();
}

Result<KasePermissionStochastic> KasePermissionStochastic::create(std::uint64_t length,
                                                                  std::uint64_t smooth) {
    if (auto ok = check_period(length); !ok) return fail(ok.error());
    if (auto ok = check_period(smooth); !ok) return fail(ok.error());
    return KasePermissionStochastic(length, smooth);
}

std::optional<std::array<double, 2>> kase_permission_update(KasePermissionState& s,
                                                            const Candle& c) {
    if (s.window.full()) s.window.pop_front();
    s.window.push_back(KaseHighLow{c.high, c.low});
    if (!s.window.full()) return std::nullopt;
    constexpr double BIG = std::numeric_limits<double>::max();
    double hh = -BIG;
    double ll = BIG;
    s.window.for_each([&](const KaseHighLow& b) {
        if (b.high > hh) hh = b.high;
    });
    s.window.for_each([&](const KaseHighLow& b) {
        if (b.low < ll) ll = b.low;
    });
    const double raw = (hh > ll) ? ((c.close - ll) * 100.0) / (hh - ll) : 50.0;
    if (!finite(raw)) return std::nullopt;
    const OptDouble fast = ema_stage_update(s.fast_ema, raw);
    if (!fast) return std::nullopt;
    const OptDouble slow = ema_stage_update(s.slow_ema, *fast);
    if (!slow) return std::nullopt;
    return std::array<double, 2>{*fast, *slow};
}

Result<void> KasePermissionStochastic::batch(std::span<const double> high,
                                             std::span<const double> low,
                                             std::span<const double> close,
                                             std::span<double> out) {
    return hlc_batch_rows<2>([&](const Candle& c) { return kase_permission_update(s_, c); }, high,
                             low, close, out);
}

void KasePermissionStochastic::reset() {
    s_.window.clear();
    s_.fast_ema.reset();
    s_.slow_ema.reset();
}

}  // namespace tavelo
