#include "tavelo/volume/accumulation.hpp"

#include <algorithm>

#include "tavelo/blocks/candle_columns.hpp"
#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/money_flow.hpp"
#include "tavelo/fast/volume_lines.hpp"

namespace tavelo {

double Adl::update(const Candle& c) {
    line_ = money_flow_volume(c.high, c.low, c.close, c.volume) + line_;
    seen_ = true;
    return line_;
}

// A chunk in one pass (adl_chunk, in the body of the processor level): each
// group of bars' money-flow volumes with the checks beside them, then the
// line's additions, the columns read once (the terms' work overlaps the
// line's chain); a chunk with a bad bar goes through the checks first. The
// test beside the terms is the candle checks made cheaper by what they imply
// (a finite range with the close inside it has finite prices), so it may fail
// a valid bar whose range overflows: its chunk then goes through the full
// checks.
Result<void> Adl::batch(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<const double> volume,
                        std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data(), *v = volume.data();
    double* const o = out.data();
    return hlcv_runs_fast(
        high, low, close, volume,
        [&](std::size_t i0, std::size_t i1) {
            if (!adl_chunk(h + i0, l + i0, c + i0, v + i0, o + i0, i1 - i0, &line_)) return false;
            seen_ = true;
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

OptDouble WadLine::update(double high, double low, double close) {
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

OptDouble Wad::update(const Candle& c) {
    const auto v = line_.update(c.high, c.low, c.close);
    if (v) last_ = v;
    return v;
}

Result<void> Wad::batch(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

}  // namespace tavelo
