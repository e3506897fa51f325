/*
 * Answers the share of open-to-close gains in all open-to-close movement over a window of bars, as
 * a percentage. imi_update keeps the window of gain/loss pairs and a running sum for each side in
 * step, and batch feeds it the open and close of each candle. Batch and streaming calls therefore
 * continue from the same state.
 */
#include "tavelo/oscillators/imi.hpp"

#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

Result<Imi> Imi::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Imi(period);
}

OptDouble imi_update(ImiState& s, double open, double close) {
    // The oldest pair leaves both sums before the new one enters, so sums and window cover the
    // same bars.
    if (s.window.full()) {
        const ImiPair old = s.window.front();
        s.window.pop_front();
        s.sum_gain.remove_nonnegative(old.gain);
        s.sum_loss.remove_nonnegative(old.loss);
    }
    const double d = close - open;
    ImiPair p;
    if (d > 0.0) {
        p.gain = d;
    } else if (d < 0.0) {
        p.loss = -d;
    }
    s.window.push_back(p);
    s.sum_gain.add(p.gain);
    s.sum_loss.add(p.loss);
    const bool rebuild = GuardedSum::any_due(s.sum_gain, s.sum_loss);  // one ratio: together
    s.sum_gain.settle(
        [&] {
            double sum = 0.0;
            s.window.for_each([&](const ImiPair& q) { sum = sum + q.gain; });
            return sum;
        },
        rebuild);
    s.sum_loss.settle(
        [&] {
            double sum = 0.0;
            s.window.for_each([&](const ImiPair& q) { sum = sum + q.loss; });
            return sum;
        },
        rebuild);
    if (!s.window.full()) return std::nullopt;
    const double total = s.sum_loss.sum + s.sum_gain.sum;
    // A window whose bars all close at their open has no ratio and answers the midpoint. Otherwise
    // gains of 3 and losses of 1 give 300 / 4 = 75.
    if (total == 0.0) return 50.0;
    return (s.sum_gain.sum * 100.0) / total;
}

Result<void> Imi::batch(std::span<const double> open, std::span<const double> high,
                        std::span<const double> low, std::span<const double> close,
                        std::span<double> out) {
    return ohlc_batch([&](const Candle& c) { return imi_update(s_, c.open, c.close); }, open, high, low, close, out);
}

void Imi::reset() {
    s_.window.clear();
    s_.sum_gain.reset();
    s_.sum_loss.reset();
}

}  // namespace tavelo
