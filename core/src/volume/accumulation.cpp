#include "tavelo/volume/accumulation.hpp"

#include <algorithm>

#include "tavelo/blocks/candle_columns.hpp"
#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/money_flow.hpp"

namespace tavelo {

double Adl::update(const Candle& c) {
    line_ = money_flow_volume(c.high, c.low, c.close, c.volume) + line_;
    seen_ = true;
    return line_;
}

// A chunk in one pass: each pair of bars' money-flow volumes with the checks
// beside them, then the line's two additions, the columns read once (the
// terms' work overlaps the line's chain); a chunk with a bad bar goes through
// the checks first. The test beside the terms is the candle checks made
// cheaper by what they imply (a finite range with the close inside it has
// finite prices), so it may fail a valid bar whose range overflows: its chunk
// then goes through the full checks.
Result<void> Adl::batch(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<const double> volume,
                        std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data(), *v = volume.data();
    double* const o = out.data();
    // money_flow_volume lane by lane, and the test.
    const auto term = [](auto hi, auto lo, auto cl, auto vo) {
        using namespace detail;
        const auto range = hi - lo;
        const auto a = cl - lo;
        const auto b = hi - cl;
        const auto ok = lanes_and(
            lanes_and(lanes_finite(range), lanes_le(lo, cl)),
            lanes_and(lanes_le(cl, hi), lanes_and(lanes_ge(vo, 0.0), lanes_finite(vo))));
        return std::pair{lanes_keep(lanes_ne(range, 0.0), ((a - b) / range) * vo), ok};
    };
    return hlcv_runs_fast(
        high, low, close, volume,
        [&](std::size_t i0, std::size_t i1) {
            using namespace detail;
            lane_mask pass = lanes_all();
            double line = line_;
            std::size_t i = i0;
            for (; i1 - i >= 2; i += 2) {
                const BarPair at{i};
                const auto [m, ok] =
                    term(bar_col(h, at), bar_col(l, at), bar_col(c, at), bar_col(v, at));
                pass = lanes_and(pass, ok);
                const double first = m[0] + line;
                line = m[1] + first;
                lanes_store(o + i, f64x2{first, line});
            }
            bool good = lanes_pass(pass);
            if (i < i1) {
                const auto [m, ok] = term(h[i], l[i], c[i], v[i]);
                good &= static_cast<bool>(ok);
                line = m + line;
                o[i] = line;
            }
            if (!good) return false;
            line_ = line;
            seen_ = seen_ || i1 > i0;
            return true;
        },
        [&](std::size_t i0, std::size_t i1) {
            for (std::size_t i = i0; i < i1; ++i) o[i] = update(Candle{c[i], h[i], l[i], c[i], v[i], 0});
        });
}

double IntradayIntensity::update(const Candle& c) {
    const double range = c.high - c.low;
    const double v = range > 0.0 ? ((((c.close + c.close) - c.high) - c.low) * c.volume) / range
                                 : 0.0;
    last_ = v;
    return v;
}

Result<void> IntradayIntensity::batch(std::span<const double> high, std::span<const double> low,
                                      std::span<const double> close,
                                      std::span<const double> volume, std::span<double> out) {
    return hlcv_batch_of(*this, high, low, close, volume, out);
}

std::optional<double> WadLine::update(double high, double low, double close) {
    if (!prev_close) {
        prev_close = close;
        return std::nullopt;
    }
    const double p = *prev_close;
    double move = 0.0;
    if (close > p)
        move = close - std::min(low, p);
    else if (close < p)
        move = close - std::max(high, p);
    line = move + line;
    prev_close = close;
    return line;
}

std::optional<double> Wad::update(const Candle& c) {
    const auto v = line_.update(c.high, c.low, c.close);
    if (v) last_ = v;
    return v;
}

Result<void> Wad::batch(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

}  // namespace tavelo
