#include "tavelo/volume/vwma.hpp"

#include "tavelo/blocks/candle_columns.hpp"

namespace tavelo {

namespace {

// The answer of a full window from its sums (price x volume, volume, price).
inline double vwma_value(const double* sums, double n) {
    return sums[1] > 0.0 ? sums[0] / sums[1] : sums[2] / n;
}

}  // namespace

std::optional<double> vwma_update(VwmaState& s, double p, double v) {
    s.window.push({p * v, v, p});
    if (!s.window.full()) return std::nullopt;
    const double sums[3] = {s.window.sum(0), s.window.sum(1), s.window.sum(2)};
    const double value = vwma_value(sums, static_cast<double>(s.period));
    s.has_value = true;
    s.last_value = value;
    return value;
}

std::optional<double> evwma_update(EvwmaState& s, double p, double v) {
    if (s.window.full()) {
        const double old = s.window.front()[1];
        s.window.pop_front();
        s.volume_sum.remove_nonnegative(old);
    }
    s.window.push_back({p, v});
    s.volume_sum.add(v);
    // The volume sum is never re-summed on a schedule; the guard keeps it
    // exactly 0.0 for a window without volume and rebuilds it when rounding or
    // an overflow would otherwise stay in it.
    s.volume_sum.settle([&] {
        double t = 0.0;
        s.window.for_each([&](const std::array<double, 2>& e) { t = t + e[1]; });
        return t;
    });
    if (!s.window.full()) return std::nullopt;
    const double vs = s.volume_sum.sum;
    if (vs > 0.0) {
        const double prev = s.has_value ? s.last_value : p;
        const double value = ((p * v) + ((vs - v) * prev)) / vs;
        s.has_value = true;
        s.last_value = value;
        return value;
    }
    if (s.has_value) return s.last_value;
    s.has_value = true;
    s.last_value = p;
    return p;
}

Result<Vwma> Vwma::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Vwma(period);
}

Result<void> Vwma::batch(std::span<const double> close, std::span<const double> volume,
                         std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const double n = static_cast<double>(s_.period);
    const double* c = close.data();
    const double* v = volume.data();
    // Each checked run with the window's state in locals: the step of
    // vwma_update, bar by bar.
    return candle_runs(close.size(), close_volume_bars(close, volume), [&](std::size_t i0,
                                                                           std::size_t i1) {
        ResummedLocal<3> w(s_.window);
        bool has_value = s_.has_value;
        double last = s_.last_value;
        for (std::size_t i = i0; i < i1; ++i) {
            const double p = c[i];
            w.push({p * v[i], v[i], p});
            if (!w.full()) {
                out[i] = MISSING;
                continue;
            }
            const double sums[3] = {w.sum(0), w.sum(1), w.sum(2)};
            last = vwma_value(sums, n);
            has_value = true;
            out[i] = last;
        }
        w.store();
        s_.has_value = has_value;
        s_.last_value = last;
    });
}

Result<Evwma> Evwma::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Evwma(period);
}

Result<void> Evwma::batch(std::span<const double> close, std::span<const double> volume,
                          std::span<double> out) {
    return close_volume_batch_of(*this, close, volume, out);
}

Result<VolumeWeightedMacd> VolumeWeightedMacd::create(std::uint64_t fast, std::uint64_t slow,
                                                      std::uint64_t signal) {
    if (fast == 0 || slow == 0 || signal == 0) return fail(CoreError::period_zero());
    if (fast >= slow) return fail(CoreError::invalid_period(ORDER_MESSAGE));
    for (std::uint64_t n : {fast, slow, signal})
        if (auto ok = check_period(n); !ok) return fail(ok.error());
    return VolumeWeightedMacd(fast, slow, signal);
}

std::optional<std::array<double, 3>> VolumeWeightedMacd::update(const Candle& c) {
    const auto f = vwma_update(fast_line_, c.close, c.volume);
    const auto s = vwma_update(slow_line_, c.close, c.volume);
    if (!f || !s) return std::nullopt;
    const double macd = *f - *s;
    // A non-finite macd leaves the signal line and the last output untouched.
    const auto sig = ema_stage_update(signal_line_, macd);
    if (!sig) return std::nullopt;
    const std::array<double, 3> row{macd, *sig, macd - *sig};
    last_ = row;
    return row;
}

Result<void> VolumeWeightedMacd::batch(std::span<const double> close,
                                       std::span<const double> volume, std::span<double> out) {
    return close_volume_batch<3>([&](const Candle& k) { return update(k); }, close, volume, out);
}

void VolumeWeightedMacd::reset() {
    fast_line_.reset();
    slow_line_.reset();
    last_.reset();
    signal_line_.reset();
}

}  // namespace tavelo
