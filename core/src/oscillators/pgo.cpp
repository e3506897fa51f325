#include "tavelo/oscillators/pgo.hpp"

#include <cmath>

#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

Result<Pgo> Pgo::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Pgo(period);
}

OptDouble pgo_update(PgoState& s, const Candle& c) {
    const OptDouble avg = sma_update(s.close_sma, c.close);
    s.close_run.push(c.close);
    double tr = c.high - c.low;
    if (s.prev_close) {
        const double p = *s.prev_close;
        const double up = std::fabs(c.high - p);
        const double down = std::fabs(c.low - p);
        if (up > tr) tr = up;
        if (down > tr) tr = down;
    }
    s.prev_close = c.close;
    if (!finite(tr)) return std::nullopt;
    const OptDouble a = ema_stage_update(s.atr_ema, tr);
    if (!a) return std::nullopt;
    if (!avg) return std::nullopt;
    // No range to measure by: the last value stands.
    if (*a <= 0.0) return s.last_value;
    // A close whose average window holds only that close stands at its average:
    // 0, not the unit in the last place that the running sum can leave, divided
    // by a range that keeps shrinking while the prices stay put.
    const double v = s.close_run.covers(s.period) ? 0.0 : (c.close - *avg) / *a;
    s.last_value = v;
    return v;
}

Result<void> Pgo::batch(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<double> out) {
    return hlc_batch([&](const Candle& c) { return pgo_update(s_, c); }, high, low, close, out);
}

void Pgo::reset() {
    s_.prev_close.reset();
    s_.last_value.reset();
    s_.atr_ema.reset();
    s_.close_sma.reset();
    s_.close_run.reset();
}

}  // namespace tavelo
