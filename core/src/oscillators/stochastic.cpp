#include "tavelo/oscillators/stochastic.hpp"

#include "tavelo/blocks/hlc_batch.hpp"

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

Result<void> Stochastic::batch(std::span<const double> high, std::span<const double> low,
                               std::span<const double> close, std::span<double> out) {
    check_batch_lengths(2 * close.size(), out.size());
    const double* h = high.data();
    const double* l = low.data();
    std::size_t fed = 0;
    Result<void> r = hlc_runs(high, low, close, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i) out[2 * i] = out[2 * i + 1] = MISSING;
        s_.window.push_columns(
            h, l, i0, i1, [&](std::size_t i, double hh, double ll, std::uint64_t, std::uint64_t) {
                const double k = stochastic_k(hh, ll, close[i]);
                if (const std::optional<double> d = sma_update(s_.d_sma, k)) {
                    out[2 * i] = k;
                    out[2 * i + 1] = *d;
                }
            });
        fed = i1;
    });
    s_.window.end_columns(h, l, fed);
    return r;
}

void Stochastic::reset() {
    s_.window.reset();
    s_.d_sma.reset();
}

}  // namespace tavelo
