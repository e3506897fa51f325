/*
 * Derives chart-style series from candles: the direction of a line-break chart, boxes as wide as
 * their relative volume, signals from streaks of closes, and Heikin-Ashi candles with a smoothed
 * form and an oscillator. State lives in each object and moves forward one candle at a time, so
 * candles must come in time order. The batches feed columns through shared drivers to the same
 * per-candle logic. Equivolume and CandleVolume share one helper and differ only in the height
 * they pass to it.
 */
#include "tavelo/bars/chart_transforms.hpp"

#include <algorithm>

#include "tavelo/blocks/candle_columns.hpp"
#include "tavelo/blocks/column_rows.hpp"
#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/min_period.hpp"

namespace tavelo {

// ------------------------------------------------------------- ThreeLineBreak

Result<ThreeLineBreak> ThreeLineBreak::create(std::uint64_t lines) {
    if (auto r = check_period(lines); !r) return fail(r.error());
    return ThreeLineBreak(lines);
}

// closes_ holds the closes of the latest lines, not of every bar: a bar that draws no line repeats
// the current direction and leaves the deque alone. With three lines at 10, 12 and 14 in a rise,
// 15 adds a line, 11 changes nothing and returns 1, and 9 falls below the lowest and reverses to
// -1.
OptDouble ThreeLineBreak::step(double b) {
    if (closes_.empty()) {
        // The first close is only a reference level; one value has no direction yet.
        closes_.push_back(b);
        return std::nullopt;
    }
    std::int8_t next = 0;
    if (direction_ == -1) {
        if (closes_.back() > b) {
            next = -1;
        } else if (b > *std::max_element(closes_.begin(), closes_.end())) {
            // Carrying on needs to pass only the last line, but turning needs to pass the extreme
            // of all lines kept, so a larger lines_ makes reversals harder.
            next = 1;
        } else {
            last_ = -1.0;
            return -1.0;
        }
    } else {
        // The undecided state shares this branch. It has a single stored close, which is both the
        // last and the lowest, so any move up or down settles the direction.
        if (b > closes_.back()) {
            next = 1;
        } else if (*std::min_element(closes_.begin(), closes_.end()) > b) {
            next = -1;
        } else {
            // Reached while the closes still equal the first one: there is no direction to repeat.
            if (direction_ == 0) return std::nullopt;
            last_ = 1.0;
            return 1.0;
        }
    }
    direction_ = next;
    closes_.push_back(b);
    // Trimming after the push keeps at most lines_ closes, the new one included, and lets the
    // reversal level follow the trend.
    if (closes_.size() > lines_) closes_.pop_front();
    last_ = static_cast<double>(next);
    return last_;
}

Result<void> ThreeLineBreak::batch(std::span<const double> high, std::span<const double> low,
                                   std::span<const double> close, std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

// ----------------------------------------------------- Equivolume, CandleVolume

namespace {

// Width of a candle's volume against the mean volume; 0 when the mean is 0.
inline double volume_width(double v, double mean) { return mean > 0.0 ? v / mean : 0.0; }

// One candle of the volume boxes: (height, width) once the mean volume is
// defined. Inlined into the batches' loops as into update.
[[gnu::always_inline]] inline std::optional<std::array<double, 2>> volume_box(
    SmaState& volume, std::optional<std::array<double, 2>>& last, double height, double v) {
    // The candle's own volume enters the mean before it is compared with it: for a period of 2,
    // volumes of 100 and 300 give a mean of 200 and a width of 1.5, not 3.
    const OptDouble mean = sma_update(volume, v);
    if (!mean) return std::nullopt;
    last = std::array<double, 2>{height, volume_width(v, *mean)};
    return last;
}

}  // namespace

Result<Equivolume> Equivolume::create(std::uint64_t period) {
    if (auto r = check_period(period); !r) return fail(r.error());
    return Equivolume(period);
}

std::optional<std::array<double, 2>> Equivolume::update(const Candle& c) {
    return volume_box(volume_, last_, c.high - c.low, c.volume);
}

Result<void> Equivolume::batch(std::span<const double> high, std::span<const double> low,
                               std::span<const double> volume, std::span<double> out) {
    const std::size_t n = high.size();
    // The lengths are compared before hlv_bars reads the columns, as all three are indexed by the
    // length of high.
    check_batch_lengths(low.size(), n);
    check_batch_lengths(volume.size(), n);
    // The missing open and close are taken as the low: the candle checks then
    // test finite prices, the volume and high >= low, exactly these columns' checks.
    return candle_rows_batch<2>(
        n, hlv_bars(high, low, volume),
        [&](const Candle& c) { return volume_box(volume_, last_, c.high - c.low, c.volume); },
        out);
}

Result<CandleVolume> CandleVolume::create(std::uint64_t period) {
    if (auto r = check_period(period); !r) return fail(r.error());
    return CandleVolume(period);
}

std::optional<std::array<double, 2>> CandleVolume::update(const Candle& c) {
    // The height is signed, negative for a candle that closed below its open, whereas Equivolume's
    // high minus low is not.
    return volume_box(volume_, last_, c.close - c.open, c.volume);
}

Result<void> CandleVolume::batch(std::span<const double> open, std::span<const double> close,
                                 std::span<const double> volume, std::span<double> out) {
    const std::size_t n = open.size();
    check_batch_lengths(close.size(), n);
    check_batch_lengths(volume.size(), n);
    // High and low are the larger and smaller of open and close (std::max and
    // std::min, lane by lane for two bars), so only the finiteness and volume
    // checks can fail.
    return candle_rows_batch<2>(
        n,
        [o = open.data(), c = close.data(), v = volume.data()](auto at) {
            using namespace detail;
            const auto oo = bar_col(o, at), cc = bar_col(c, at);
            // The order is open, high, low, close, volume. On a tie both picks take the open, as
            // std::max(o, c) and std::min(o, c) do. A NaN close loses both comparisons but is
            // still passed on as the close, where the finiteness check meets it.
            return BarOf{oo, lanes_pick(lanes_lt(oo, cc), cc, oo),
                         lanes_pick(lanes_lt(cc, oo), cc, oo), cc, bar_col(v, at)};
        },
        [&](const Candle& c) { return volume_box(volume_, last_, c.close - c.open, c.volume); },
        out);
}

// -------------------------------------------------------------- NewPriceLines

Result<NewPriceLines> NewPriceLines::create(std::uint64_t count) {
    if (auto r = check_min_period(count, 2, "new price lines count must be >= 2"); !r)
        return fail(r.error());
    return NewPriceLines(count);
}

OptDouble NewPriceLines::step(double c) {
    if (!previous_) {
        previous_ = c;
        return std::nullopt;
    }
    const double p = *previous_;
    // At most one counter is non-zero after any bar. An equal close clears both, so a streak needs
    // strictly higher or strictly lower closes throughout.
    if (c > p) {
        ++up_;
        down_ = 0;
    } else if (c < p) {
        ++down_;
        up_ = 0;
    } else {
        up_ = down_ = 0;
    }
    previous_ = c;
    // The sign runs against the streak: with count_ at 3, closes of 10, 11, 12 and 13 give
    // nothing, 0, 0 and -1. The -1 then repeats on each further rise, as the test is >=.
    last_ = up_ >= count_ ? -1.0 : (down_ >= count_ ? 1.0 : 0.0);
    return last_;
}

Result<void> NewPriceLines::batch(std::span<const double> high, std::span<const double> low,
                                  std::span<const double> close, std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

// ---------------------------------------------------------- Heikin-Ashi family

Result<void> HeikinAshi::batch(std::span<const double> open, std::span<const double> high,
                               std::span<const double> low, std::span<const double> close,
                               std::span<double> out) {
    return candle_rows_batch<4>(
        close.size(), ohlc_bars(open, high, low, close),
        [&](const Candle& c) { return std::optional<std::array<double, 4>>(update(c)); }, out);
}

Result<SmoothedHeikinAshi> SmoothedHeikinAshi::create(std::uint64_t period) {
    if (auto r = check_period(period); !r) return fail(r.error());
    return SmoothedHeikinAshi(period);
}

std::optional<std::array<double, 4>> SmoothedHeikinAshi::update(const Candle& c) {
    // All four averages are advanced before any is tested; returning at the first empty one would
    // leave the later ones a candle behind.
    const OptDouble o = ema_stage_update(ema_[0], c.open);
    const OptDouble h = ema_stage_update(ema_[1], c.high);
    const OptDouble l = ema_stage_update(ema_[2], c.low);
    const OptDouble cl = ema_stage_update(ema_[3], c.close);
    if (!(o && h && l && cl)) return std::nullopt;
    // The rule sees only smoothed prices, and its recursion starts at the first candle for which
    // all four averages exist.
    last_ = rule_.step(*o, *h, *l, *cl);
    return last_;
}

// rule_ carries its own recursion from candle to candle, so clearing the averages alone would let
// the old series leak into the new one.
void SmoothedHeikinAshi::reset() {
    rule_.reset();
    for (EmaState& e : ema_) e.reset();
    last_.reset();
}

Result<void> SmoothedHeikinAshi::batch(std::span<const double> open,
                                       std::span<const double> high,
                                       std::span<const double> low,
                                       std::span<const double> close, std::span<double> out) {
    return candle_rows_batch_of<4>(close.size(), ohlc_bars(open, high, low, close), *this, out);
}

Result<HeikinAshiOscillator> HeikinAshiOscillator::create(std::uint64_t period) {
    if (auto r = check_period(period); !r) return fail(r.error());
    return HeikinAshiOscillator(period);
}

OptDouble HeikinAshiOscillator::update(const Candle& c) {
    // The rule advances on each candle, including those whose body is rejected below, because the
    // next Heikin-Ashi candle builds on this one.
    const HaCandle ha = rule_.step(c.open, c.high, c.low, c.close);
    const double body = ha[3] - ha[0];
    // The difference of two huge prices of opposite sign can overflow to infinity. Such a value
    // would stay in the recursive average for good, so the candle is skipped and both ema_ and
    // last_ keep their state.
    if (!finite(body)) return std::nullopt;
    const OptDouble v = ema_stage_update(ema_, body);
    if (v) last_ = v;
    return v;
}

Result<void> HeikinAshiOscillator::batch(std::span<const double> open,
                                         std::span<const double> high,
                                         std::span<const double> low,
                                         std::span<const double> close, std::span<double> out) {
    return ohlc_batch([&](const Candle& c) { return update(c); }, open, high, low, close, out);
}

}  // namespace tavelo
