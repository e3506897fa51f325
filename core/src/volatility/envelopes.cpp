/*
 * Checks the parameters of several price envelopes and runs them over columns of prices, giving an
 * upper, a middle and a lower value per row. Each create passes its arguments through
 * check_factor_then before constructing, so a rejected argument yields an error and no object. The
 * candle batches go through envelope_hlc_batch, which calls the indicator's own update, so batch
 * and single steps share one calculation and one state. The acceleration and Hurst updates are
 * worked out here from running averages and windows, so candles must arrive in time order.
 */
#include "tavelo/volatility/envelopes.hpp"

#include <cmath>
#include <limits>

#include "tavelo/blocks/bollinger_state.hpp"
#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

// The column batch of the candle envelopes: rows [upper, middle, lower].
template <class Ind>
Result<void> envelope_hlc_batch(Ind& ind, std::span<const double> high,
                                std::span<const double> low, std::span<const double> close,
                                std::span<double> out) {
    // The lambda holds ind by reference: rows advance the caller's own indicator, continuing from
    // whatever earlier candles left in it.
    return hlc_batch_rows<3>([&](const Candle& c) { return ind.update(c); }, high, low, close,
                             out);
}

namespace {

// The envelopes' order: the width factor first, then each period whole.
Result<void> check_factor_then(double factor, std::initializer_list<std::uint64_t> periods) {
    // The order decides which error is reported: a bad factor hides a bad period, and among
    // periods the first bad one in the list wins.
    if (auto r = check_multiplier(factor); !r) return r;
    for (std::uint64_t p : periods)
        if (auto r = check_period(p); !r) return r;
    return {};
}

}  // namespace

Result<Keltner> Keltner::create(std::uint64_t ema_period, std::uint64_t atr_period,
                                double multiplier) {
    if (auto r = check_factor_then(multiplier, {ema_period, atr_period}); !r)
        return fail(r.error());
    return Keltner(ema_period, atr_period, multiplier);
}

Result<void> Keltner::batch(std::span<const double> high, std::span<const double> low,
                            std::span<const double> close, std::span<double> out) {
    return envelope_hlc_batch(*this, high, low, close, out);
}

Result<StarcBands> StarcBands::create(std::uint64_t sma_period, std::uint64_t atr_period,
                                      double multiplier) {
    if (auto r = check_factor_then(multiplier, {sma_period, atr_period}); !r)
        return fail(r.error());
    return StarcBands(sma_period, atr_period, multiplier);
}

Result<void> StarcBands::batch(std::span<const double> high, std::span<const double> low,
                               std::span<const double> close, std::span<double> out) {
    return envelope_hlc_batch(*this, high, low, close, out);
}

Result<AtrBands> AtrBands::create(std::uint64_t period, double multiplier) {
    if (auto r = check_factor_then(multiplier, {period}); !r) return fail(r.error());
    return AtrBands(period, multiplier);
}

Result<void> AtrBands::batch(std::span<const double> high, std::span<const double> low,
                             std::span<const double> close, std::span<double> out) {
    return envelope_hlc_batch(*this, high, low, close, out);
}

Result<MaEnvelope> MaEnvelope::create(std::uint64_t period, double percent) {
    // The percent passes the same check as the other envelopes' multipliers, and is stored as
    // given.
    if (auto r = check_factor_then(percent, {period}); !r) return fail(r.error());
    return MaEnvelope(period, percent);
}

void MaEnvelope::batch(std::span<const double> x, std::span<double> out) {
    step_rows<3>([&](double v) { return update(v); }, x, out);
}

Result<AccelerationBands> AccelerationBands::create(std::uint64_t period, double factor) {
    if (auto r = check_factor_then(factor, {period}); !r) return fail(r.error());
    return AccelerationBands(period, factor);
}

std::optional<BandRow> AccelerationBands::update(const Candle& c) {
    const double h = c.high, l = c.low;
    const double sum = h + l;
    // With high and low both 0 the quotient would be 0/0; a ratio of 0 leaves them unscaled
    // instead. For high 12, low 8 and factor 4 the ratio is 4/20 = 0.2, so up is 1.8 * 12 = 21.6
    // and down is 0.2 * 8 = 1.6.
    const double r = sum == 0.0 ? 0.0 : (h - l) / sum;
    const double up = std::fma(factor_, r, 1.0) * h;
    const double down = std::fma(-factor_, r, 1.0) * l;
    // A scaled high or low that overflows would be refused by its average
    // alone and leave the three averages out of step; such a bar is passed
    // over whole instead, as any non-finite input is.
    if (!finite(up) || !finite(down)) return std::nullopt;
    // All three averages are fed before any result is tested; returning between them would leave
    // their windows covering different bars.
    const OptDouble u = sma_update(upper_, up);
    const OptDouble m = sma_update(middle_, c.close);
    const OptDouble d = sma_update(lower_, down);
    if (!u || !m || !d) return std::nullopt;
    return BandRow{*u, *m, *d};
}

Result<void> AccelerationBands::batch(std::span<const double> high, std::span<const double> low,
                                      std::span<const double> close, std::span<double> out) {
    return envelope_hlc_batch(*this, high, low, close, out);
}

Result<HurstChannel> HurstChannel::create(std::uint64_t period, double multiplier) {
    if (auto r = check_factor_then(multiplier, {period}); !r) return fail(r.error());
    return HurstChannel(period, multiplier);
}

std::optional<BandRow> HurstChannel::update(const Candle& c) {
    // The oldest high and low leave together before the new pair enters, so both windows cover the
    // same bars. This happens before the average is asked, so they also fill during its warm-up.
    if (highs_.full()) {
        highs_.pop_front();
        if (!lows_.empty()) lows_.pop_front();
    }
    highs_.push_back(c.high);
    lows_.push_back(c.low);
    const OptDouble m = sma_update(sma_, c.close);
    if (!m) return std::nullopt;
    // Starting from the infinities lets the first finite value held replace them. The extremes are
    // rescanned over the whole window on each answered bar.
    double hh = -std::numeric_limits<double>::infinity();
    double ll = std::numeric_limits<double>::infinity();
    highs_.for_each([&](double v) { hh = v > hh ? v : hh; });
    lows_.for_each([&](double v) { ll = v < ll ? v : ll; });
    // The width is the full range times the multiplier, applied to each side. With highest 110,
    // lowest 100, multiplier 0.5 and average 104, w is 5 and the row is 109, 104, 99.
    const double w = (hh - ll) * multiplier_;
    return BandRow{*m + w, *m, *m - w};
}

Result<void> HurstChannel::batch(std::span<const double> high, std::span<const double> low,
                                 std::span<const double> close, std::span<double> out) {
    return envelope_hlc_batch(*this, high, low, close, out);
}

}  // namespace tavelo
