#include "tavelo/macd_roc_dmi/dm.hpp"

#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

namespace {

// The batch of a class made of the previous candle and Wilder sums of K
// series: each run of checked bars with both in locals. entry(bar) gives the
// bar's K values, value(sums) the answer of a bar whose sums are seeded.
template <std::size_t K, class Entry, class Value>
Result<void> wilder_batch(std::optional<Candle>& prev, WilderSums<K>& held,
                          std::span<const double> high, std::span<const double> low,
                          std::span<const double> close, std::span<double> out, Entry&& entry,
                          Value&& value) {
    check_batch_lengths(close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data();
    double* const o = out.data();
    return hlc_runs(high, low, close, [&](std::size_t i0, std::size_t i1) {
        WilderSums<K> sums = held;
        directional_chunk(prev, h, l, c, i0, i1,
                          [&](std::size_t i, const DirectionalBar& b) {
                              o[i] = sums.push(entry(b)) ? value(sums) : MISSING;
                          },
                          [&](std::size_t i) { o[i] = MISSING; });
        held = sums;
    });
}

}  // namespace

template <DmSide S>
Result<void> DirectionalMovementSmoothed<S>::batch(std::span<const double> high,
                                                   std::span<const double> low,
                                                   std::span<const double> close,
                                                   std::span<double> out) {
    return wilder_batch(
        prev_candle_, sums_, high, low, close, out,
        [](const DirectionalBar& b) {
            return std::array<double, 1>{S == DmSide::Plus ? b.plus_dm : b.minus_dm};
        },
        [](const WilderSums<1>& w) { return w.smoothed[0]; });
}

template <DmSide S>
Result<void> DirectionalIndicator<S>::batch(std::span<const double> high,
                                            std::span<const double> low,
                                            std::span<const double> close,
                                            std::span<double> out) {
    return wilder_batch(
        prev_candle_, sums_, high, low, close, out,
        [](const DirectionalBar& b) {
            return std::array<double, 2>{S == DmSide::Plus ? b.plus_dm : b.minus_dm, b.tr};
        },
        [](const WilderSums<2>& w) { return directional_indicator(w.smoothed[0], w.smoothed[1]); });
}

template class DirectionalMovementSmoothed<DmSide::Plus>;
template class DirectionalMovementSmoothed<DmSide::Minus>;
template class DirectionalIndicator<DmSide::Plus>;
template class DirectionalIndicator<DmSide::Minus>;

Result<Dx> Dx::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Dx(period);
}

Result<void> Dx::batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out) {
    return wilder_batch(
        s_.prev_candle, s_.sums, high, low, close, out,
        [](const DirectionalBar& b) { return std::array<double, 3>{b.plus_dm, b.minus_dm, b.tr}; },
        [](const WilderSums<3>& w) { return dx_values(w).dx; });
}

}  // namespace tavelo
