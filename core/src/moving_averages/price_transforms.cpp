#include "tavelo/moving_averages/price_transforms.hpp"

#include <cmath>

#include "tavelo/blocks/bar_quads.hpp"
#include "tavelo/blocks/hl_batch.hpp"
#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/sorted_window.hpp"


namespace tavelo {

namespace {

// Half the largest float: below it in magnitude, (a + b) * 0.5 is
// safe_midpoint's answer.
constexpr double HALF_MAX = 8.988465674311579e307;

// Of one bar (doubles) or two (vectors, lane by lane the same operations).
template <class V>
inline V weighted_close(V high, V low, V close) {
    return (2.0 * close + (high + low)) * 0.25;
}
template <class V>
inline V avg_price(V open, V high, V low, V close) {
    return (((open + high) + low) + close) * 0.25;
}

// A price of each bar from its high, low and close (price(h, l, c) on
// doubles or on two-bar vectors), two bars at a time with the checks beside
// it; a chunk with a bad bar goes through the checks first.
template <class Price>
Result<void> hlc_price_batch(bool& ready, std::span<const double> high,
                             std::span<const double> low, std::span<const double> close,
                             std::span<double> out, Price price) {
    check_batch_lengths(close.size(), out.size());
    double* const o = out.data();
    const auto map = [&](auto h, auto l, auto c) {
        return std::pair{price(h, l, c), hlc_bar_passes(h, l, c)};
    };
    return hlc_runs_fast(
        high, low, close,
        [&](std::size_t i0, std::size_t i1) {
            if (!map_bars_at_level(i0, i1, o, map, high.data(), low.data(), close.data()))
                return false;
            ready = true;
            return true;
        },
        [&](std::size_t i0, std::size_t i1) {
            map_bars_at_level(i0, i1, o, map, high.data(), low.data(), close.data());
            ready = ready || i1 > i0;
        });
}

}  // namespace

double TypicalPrice::update(const Candle& c) {
    ready_ = true;
    return typical_price(c.high, c.low, c.close);
}

Result<void> TypicalPrice::batch(std::span<const double> high, std::span<const double> low,
                                std::span<const double> close, std::span<double> out) {
    return hlc_price_batch(ready_, high, low, close, out,
                           [](auto h, auto l, auto c) { return typical_price(h, l, c); });
}

double MedianPrice::update(const Candle& c) {
    ready_ = true;
    return safe_midpoint(c.high, c.low);
}

// The midpoint of every bar of a chunk, two bars at a time, while both prices
// are within half the largest float (so (h + l) * 0.5 is the safe midpoint),
// the checks beside it; any other chunk bar by bar after the checks.
Result<void> MedianPrice::batch(std::span<const double> high, std::span<const double> low,
                                std::span<double> out) {
    check_batch_lengths(high.size(), out.size());
    double* const o = out.data();
    const double *h = high.data(), *l = low.data();
    return hl_runs_fast(
        high, low,
        [&](std::size_t i0, std::size_t i1) {
            const bool good = map_bars_at_level(
                i0, i1, o,
                [](auto hi, auto lo) {
                    using namespace detail;
                    const auto within =
                        lanes_and(lanes_abs_le(hi, HALF_MAX), lanes_abs_le(lo, HALF_MAX));
                    return std::pair{(hi + lo) * 0.5, lanes_and(hl_bar_passes(hi, lo), within)};
                },
                h, l);
            if (!good) return false;
            ready_ = true;
            return true;
        },
        [&](std::size_t i0, std::size_t i1) {
            for (std::size_t i = i0; i < i1; ++i) o[i] = safe_midpoint(h[i], l[i]);
            ready_ = ready_ || i1 > i0;
        });
}

double WeightedClose::update(const Candle& c) {
    ready_ = true;
    return weighted_close(c.high, c.low, c.close);
}

Result<void> WeightedClose::batch(std::span<const double> high, std::span<const double> low,
                                 std::span<const double> close, std::span<double> out) {
    return hlc_price_batch(ready_, high, low, close, out,
                           [](auto h, auto l, auto c) { return weighted_close(h, l, c); });
}

double AvgPrice::update(const Candle& c) {
    ready_ = true;
    return avg_price(c.open, c.high, c.low, c.close);
}

Result<void> AvgPrice::batch(std::span<const double> open, std::span<const double> high,
                             std::span<const double> low, std::span<const double> close,
                             std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    double* const o = out.data();
    const auto map = [](auto op, auto h, auto l, auto c) {
        return std::pair{avg_price(op, h, l, c), ohlc_bar_passes(op, h, l, c)};
    };
    const auto cols = [&](std::size_t i0, std::size_t i1) {
        return map_bars_at_level(i0, i1, o, map, open.data(), high.data(), low.data(),
                                 close.data());
    };
    return ohlc_runs_fast(
        open, high, low, close,
        [&](std::size_t i0, std::size_t i1) {
            if (!cols(i0, i1)) return false;
            ready_ = true;
            return true;
        },
        [&](std::size_t i0, std::size_t i1) {
            cols(i0, i1);
            ready_ = ready_ || i1 > i0;
        });
}

}  // namespace tavelo
