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

// The candle with global index j, which must still be in the window; `first` is
// the index of the oldest candle held.
inline const Candle& candle_at(const StochasticState& s, std::uint64_t first, std::uint64_t j) {
    return s.candles[static_cast<std::size_t>(j - first)];
}

}  // namespace

void stochastic_push(StochasticState& s, const Candle& c) {
    const std::uint64_t i = s.count;
    s.count = i + 1;
    const std::uint64_t start = (i + 1 >= s.k_period) ? i + 1 - s.k_period : 0;
    while (!s.max_queue.empty() && s.max_queue.front() < start) s.max_queue.pop_front();
    while (!s.min_queue.empty() && s.min_queue.front() < start) s.min_queue.pop_front();
    // Indices still refer to the window before this candle enters it.
    const std::uint64_t first = i - s.candles.size();
    // A newer candle with an equal extreme replaces the older one.
    while (!s.max_queue.empty() && c.high >= candle_at(s, first, s.max_queue.back()).high)
        s.max_queue.pop_back();
    s.max_queue.push_back(i);
    while (!s.min_queue.empty() && c.low <= candle_at(s, first, s.min_queue.back()).low)
        s.min_queue.pop_back();
    s.min_queue.push_back(i);
    if (s.candles.full()) s.candles.pop_front();
    s.candles.push_back(c);
}

std::pair<double, double> stochastic_extremes(const StochasticState& s) {
    const std::uint64_t first = s.count - s.candles.size();
    return {candle_at(s, first, s.max_queue.front()).high,
            candle_at(s, first, s.min_queue.front()).low};
}

std::optional<std::array<double, 2>> Stochastic::update(const Candle& c) {
    stochastic_push(s_, c);
    if (!s_.candles.full()) return std::nullopt;
    const auto [hh, ll] = stochastic_extremes(s_);
    const double r = hh - ll;
    const double k = (r == 0.0) ? 50.0 : ((c.close - ll) * 100.0) / r;
    const std::optional<double> d = sma_update(s_.d_sma, k);
    if (!d) return std::nullopt;
    return std::array<double, 2>{k, *d};
}

Result<void> Stochastic::batch(std::span<const double> high, std::span<const double> low,
                               std::span<const double> close, std::span<double> out) {
    return hlc_batch_rows<2>([&](const Candle& c) { return update(c); }, high, low, close, out);
}

void Stochastic::reset() {
    s_.candles.clear();
    s_.max_queue.clear();
    s_.min_queue.clear();
    s_.d_sma.reset();
    s_.count = 0;
}

}  // namespace tavelo
