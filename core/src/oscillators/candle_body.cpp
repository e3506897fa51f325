#include "tavelo/oscillators/candle_body.hpp"

#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/term_chunks.hpp"

namespace tavelo {

namespace {

inline double balance_of_power(double open, double high, double low, double close) {
    const double r = high - low;
    if (r == 0.0) return 0.0;
    return (close - open) / r;
}

}  // namespace

double BalanceOfPower::update(const Candle& c) {
    seen_ = true;
    return balance_of_power(c.open, c.high, c.low, c.close);
}

Result<void> BalanceOfPower::batch(std::span<const double> open, std::span<const double> high,
                                   std::span<const double> low, std::span<const double> close,
                                   std::span<double> out) {
    return ohlc_batch([&](const Candle& c) { return update(c); }, open, high, low, close, out);
}

Result<Qstick> Qstick::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Qstick(period);
}

Result<void> Qstick::batch(std::span<const double> open, std::span<const double> close,
                           std::span<double> out) {
    check_batch_lengths(open.size(), out.size());
    check_batch_lengths(close.size(), out.size());
    // The synthesised high and low pass the ordering checks by construction.
    const double* o = open.data();
    const double* c = close.data();
    const std::size_t n = out.size();
    // The bodies of the checked bars, gathered across the check's runs, through
    // the average's batch a chunk at a time.
    const auto chunk = [&](std::size_t i, std::span<const double> body) {
        sma_batch_exact(sma_, body, out.subspan(i, body.size()));
    };
    TermGather<decltype(chunk)> gather(GATHER_CHUNK, chunk);
    const std::size_t bad = valid_runs(
        n,
        [&](auto at) {
            const auto oc = bar_col(o, at);
            const auto cc = bar_col(c, at);
            return (oc * 0.0 == 0.0) & (cc * 0.0 == 0.0);
        },
        [&](std::size_t i0, std::size_t i1) {
            gather.run(i0, i1, [&](std::size_t i) { return c[i] - o[i]; });
        });
    gather.flush();
    if (bad < n) return fail(CoreError::invalid_candle(CANDLE_NOT_FINITE));
    return {};
}

}  // namespace tavelo
