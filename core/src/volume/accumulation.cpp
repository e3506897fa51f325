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

// A chunk in two passes: each bar's money-flow volume two bars at a time with
// the checks beside it (the columns read once), then the line's additions bar
// by bar; a chunk with a bad bar goes through the checks first.
Result<void> Adl::batch(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<const double> volume,
                        std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data(), *v = volume.data();
    double* const o = out.data();
    return hlcv_runs_fast(
        high, low, close, volume,
        [&](std::size_t i0, std::size_t i1) {
            double* const d = o + i0;  // the terms, then the line in their place
            // money_flow_volume, lane by lane.
            const auto term = [](auto hi, auto lo, auto cl, auto vo) {
                using namespace detail;
                const auto range = hi - lo;
                const auto a = cl - lo;
                const auto b = hi - cl;
                return std::pair{lanes_keep(lanes_ne(range, 0.0), ((a - b) / range) * vo),
                                 candle_passes(cl, hi, lo, cl, vo)};
            };
            if (!map_bars(i0, i1, o, term, h, l, c, v)) return false;
            double line = line_;
            for (std::size_t k = 0; k < i1 - i0; ++k) {
                line = d[k] + line;
                d[k] = line;
            }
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
