/*
 * Smooths an RSI and trails it with a stop line that switches sides when the smoothed value
 * crosses it. Each input passes through the RSI, its average, the absolute change of that average
 * and two more smoothing stages, whose result times factor_ sets the distance of the lines. Each
 * stage must answer before the next is fed, so the warm-ups follow one another.
 */
#include "tavelo/oscillators/qqe.hpp"

#include <cmath>

namespace tavelo {

Result<Qqe> Qqe::create(std::uint64_t rsi_period, std::uint64_t smoothing, double factor) {
    if (rsi_period == 0) return fail(CoreError::period_zero());
    if (smoothing == 0) return fail(CoreError::period_zero());
    if (!finite(factor) || factor <= 0.0) {
        return fail(CoreError::invalid_period("QQE factor must be a finite positive value"));
    }
    auto rsi = rsi_new(rsi_period);
    if (!rsi) return fail(rsi.error());
    if (smoothing > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    // rsi_period <= MAX_PERIOD here, so 2n - 1 cannot wrap.
    if (2 * rsi_period - 1 > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return Qqe(std::move(*rsi), rsi_period, smoothing, factor);
}

std::optional<std::array<double, 2>> Qqe::update(double x) {
    const OptDouble r = rsi_update(rsi_, x);
    // A non-finite RSI stops here, before it can enter the averages behind it.
    if (!r || !finite(*r)) return std::nullopt;
    const OptDouble smoothed = ema_stage_update(rsi_ema_, *r);
    if (!smoothed) return std::nullopt;
    const double e = *smoothed;
    // The first smoothed value has no predecessor to differ from, so it is only stored.
    if (!prev_rsi_ma_) {
        prev_rsi_ma_ = e;
        return std::nullopt;
    }
    const double p = *prev_rsi_ma_;
    prev_rsi_ma_ = e;
    const double d = e - p;
    if (!finite(d)) return std::nullopt;
    const OptDouble t = ema_stage_update(atr_rsi_, std::fabs(d));
    if (!t || !finite(*t)) return std::nullopt;
    const OptDouble tw = ema_stage_update(atr_rsi_ma_, *t);
    if (!tw) return std::nullopt;
    const double w = *tw * factor_;
    const double nl = e - w;
    const double nu = e + w;
    double line;
    if (!lines_) {
        lines_ = Lines{nl, nu};
        trend_dir_ = 1;
        line = nl;
    } else {
        const double L = lines_->long_line;
        const double U = lines_->short_line;
        // fmax/fmin: a NaN never wins.
        const double long_line = (p > L && e > L) ? std::fmax(L, nl) : nl;
        // While the previous and current values both stay below the short line, it can only fall;
        // otherwise it restarts at e + w. With U = 60 and nu = 62 it stays at 60.
        const double short_line = (p < U && e < U) ? std::fmin(U, nu) : nu;
        lines_ = Lines{long_line, short_line};
        // Crossings are tested against the lines of the bar before, not the ones just computed.
        if (p <= U && e > U) {
            trend_dir_ = 1;
            line = long_line;
        } else if (p >= L && e < L) {
            trend_dir_ = -1;
            line = short_line;
        } else {
            // Without a crossing the trend holds, and its side picks the line.
            line = (trend_dir_ == 1) ? long_line : short_line;
        }
    }
    const std::array<double, 2> v{e, line};
    value_ = v;
    return v;
}

void Qqe::batch(std::span<const double> x, std::span<double> out) {
    rows_driver<2>(*this, x, out);
}

void Qqe::reset() {
    rsi_.reset();
    prev_rsi_ma_.reset();
    lines_.reset();
    trend_dir_ = 1;
    value_.reset();
    rsi_ema_.reset();
    atr_rsi_.reset();
    atr_rsi_ma_.reset();
}

}  // namespace tavelo
