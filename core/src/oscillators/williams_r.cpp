/*
 * Places the close within the high-low range of a sliding window, from 0 at the highest high to
 * -100 at the lowest low. The per-bar update and the batch path share one scalar formula, and
 * batch adds a lane form of it for several bars at once.
 */
#include "tavelo/oscillators/williams_r.hpp"

#include <type_traits>

#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

Result<WilliamsR> WilliamsR::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return WilliamsR(period);
}

namespace {

// %R of a full window for the bar's close.
inline double williams_r_value(double hh, double ll, double close) {
    const double r = hh - ll;
    if (r == 0.0) return -50.0;
    // With a high of 110, a low of 100 and a close of 107, this is 3 * -100 / 10 = -30.
    return ((hh - close) * -100.0) / r;
}

}  // namespace

OptDouble williams_r_update(WilliamsRState& s, const Candle& c) {
    // Pushed before the test, so the bar that fills the window already gets a value.
    s.window.push(c.high, c.low);
    if (!s.window.full()) return std::nullopt;
    return williams_r_value(s.window.highest(), s.window.lowest(), c.close);
}

Result<void> WilliamsR::batch(std::span<const double> high, std::span<const double> low,
                              std::span<const double> close, std::span<double> out) {
    double* const o = out.data();
    return hlc_window_blocks(
        s_.window, high, low, close, out,
        [&](std::size_t i, std::size_t m, const double* hh, const double* ll) {
            const double* c = close.data() + i;
            // Here hh and ll count from the block's start, so close and out are shifted by i to
            // match.
            lanes_map(m, o + i, [hh, ll, c](auto at) {
                using namespace detail;
                if constexpr (std::is_same_v<decltype(at), std::size_t>) {
                    return williams_r_value(hh[at], ll[at], c[at]);
                } else {
                    // Both lanes divided; a zero range's lane is replaced.
                    const auto h = bar_col(hh, at);
                    const auto r = h - bar_col(ll, at);
                    const auto v = ((h - bar_col(c, at)) * lanes_const(r, -100.0)) / r;
                    return lanes_pick(lanes_eq(r, 0.0), lanes_const(r, -50.0), v);
                }
            });
        },
        ExtremesMap::williams_r);
}

}  // namespace tavelo
