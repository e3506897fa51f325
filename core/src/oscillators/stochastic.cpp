#include "tavelo/oscillators/stochastic.hpp"

#include "tavelo/blocks/hlc_batch.hpp"

#include <cmath>

namespace tavelo {

Result<Stochastic> Stochastic::create(std::uint64_t k_period, std::uint64_t d_period) {
    if (k_period == 0 || d_period == 0) return fail(CoreError::period_zero());
    // The candle window and both queues are allocated whole for k_period entries,
    // so the window length obeys the same bound as every other window.
    if (k_period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    if (d_period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return Stochastic(k_period, d_period);
}

namespace {

// %K of a full window for the bar's close.
inline double stochastic_k(double hh, double ll, double close) {
    const double r = hh - ll;
    return (r == 0.0) ? 50.0 : ((close - ll) * 100.0) / r;
}

}  // namespace

std::optional<std::array<double, 2>> Stochastic::update(const Candle& c) {
    s_.window.push(c.high, c.low);
    if (!s_.window.full()) return std::nullopt;
    const double k = stochastic_k(s_.window.highest(), s_.window.lowest(), c.close);
    const std::optional<double> d = sma_update(s_.d_sma, k);
    if (!d) return std::nullopt;
    return std::array<double, 2>{k, *d};
}

// The window's extremes by the blocked scan (extremes_over_runs), %K a chunk
// of bars at a time into a buffer, %D over the chunk by the SMA's exact batch
// (its outputs are NaN exactly where sma_update answers none: %K is finite
// where it is fed, and an SMA's sum is never NaN), then the rows.
Result<void> Stochastic::batch(std::span<const double> high, std::span<const double> low,
                               std::span<const double> close, std::span<double> out) {
    check_batch_lengths(2 * close.size(), out.size());
    constexpr std::size_t CHUNK = 1024;
    double ks[CHUNK];
    double ds[CHUNK];
    std::size_t first = 0;  // bar of ks[0]
    std::size_t held = 0;   // %K values in ks
    double* const o = out.data();
    const auto flush = [&] {
        sma_batch_exact(s_.d_sma, std::span<const double>(ks, held), std::span<double>(ds, held));
        for (std::size_t k = 0; k < held; ++k) {
            double* row = o + 2 * (first + k);
            const bool has = !std::isnan(ds[k]);
            row[0] = has ? ks[k] : MISSING;
            row[1] = ds[k];
        }
        held = 0;
    };
    const double* c = close.data();
    Result<void> r = s_.window.extremes_over_runs(
        high.data(), low.data(),
        [&](auto&& feed) { return hlc_runs(high, low, close, feed); },
        [&](std::size_t i, double hh, double ll) {
            if (held == CHUNK || (held != 0 && first + held != i)) flush();
            if (held == 0) first = i;
            ks[held++] = stochastic_k(hh, ll, c[i]);
        },
        [&](std::size_t i) { o[2 * i] = o[2 * i + 1] = MISSING; });
    if (held != 0) flush();
    return r;
}

void Stochastic::reset() {
    s_.window.reset();
    s_.d_sma.reset();
}

}  // namespace tavelo
