// The price histogram of the profile classes: a block of candles, its price
// range from the lowest low to the highest high cut into equal bins, each
// candle adding weight to the bins its high-low range covers. Also the rolling
// candle window that feeds it, the point of control, the value-area expansion
// and the bar a column batch forms from high and low.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/sorted_window.hpp"  // safe_midpoint
#include "tavelo/blocks/valid_runs.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/error.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

// How a candle weighs on the bins it covers.
enum class BinRule : std::uint8_t {
    Volume,  // its volume shared equally among them (volume 0 adds nothing)
    Count,   // 1 in each
};

struct PriceHistogram {
    double price_low = 0.0;
    double price_high = 0.0;
    double width = 0.0;
    std::uint64_t bin_count = 1;
    bool zero_range = true;  // every candle at one price: no width, nothing filled
    // The power of two the frame is worked at: 1, or 0.5 for a range wider
    // than the largest double, or 2^600 for one whose width would fall below
    // the normal floats. width is the width at that scale.
    double scale = 1.0;
    std::vector<double> bins;

    // The bin of a price: floor((price - low) / width) at the frame's scale,
    // kept within the bins. A quotient that is not a number counts as the
    // bottom bin, so no float reaches an integer it cannot fit.
    std::uint64_t bin_index(double price) const {
        const double x = std::floor((price * scale - price_low * scale) / width);
        if (!(x > 0.0)) return 0;
        const double top = static_cast<double>(bin_count - 1);
        if (x >= top) return bin_count - 1;
        return static_cast<std::uint64_t>(x);
    }

    // The price at x bin widths above the low: low + width x x, scaled back.
    double level(double x) const { return (price_low * scale + width * x) / scale; }

    // Centre of bin k: low + width x (k + 0.5).
    double bin_centre(std::uint64_t k) const { return level(static_cast<double>(k) + 0.5); }
};

inline constexpr double MIN_NORMAL_WIDTH = std::numeric_limits<double>::min();

// The range and width of the candles that `each(f)` visits, bins not yet made.
template <class Each>
PriceHistogram histogram_frame(Each&& each, std::uint64_t bin_count) {
    PriceHistogram h;
    h.bin_count = bin_count;
    bool first = true;
    each([&](const Candle& c) {
        if (first) {
            h.price_low = c.low;
            h.price_high = c.high;
            first = false;
            return;
        }
        if (c.low < h.price_low) h.price_low = c.low;
        if (c.high > h.price_high) h.price_high = c.high;
    });
    const double bins = static_cast<double>(bin_count);
    h.width = (h.price_high - h.price_low) / bins;
    h.zero_range = !(h.price_high - h.price_low > 0.0);
    if (h.zero_range) return h;
    // A range beyond the float range, or bins below the normal floats: the
    // frame at a power-of-two scale where the width is an ordinary float.
    if (!std::isfinite(h.width)) h.scale = 0.5;
    if (h.width < MIN_NORMAL_WIDTH) h.scale = 0x1p600;
    if (h.scale != 1.0) h.width = (h.price_high * h.scale - h.price_low * h.scale) / bins;
    return h;
}

// Builds the histogram of the candles that `each(f)` visits oldest first.
template <class Each>
PriceHistogram build_histogram(Each&& each, std::uint64_t bin_count, BinRule rule) {
    PriceHistogram h = histogram_frame(each, bin_count);
    h.bins.assign(bin_count, 0.0);
    if (h.zero_range) return h;
    each([&](const Candle& c) {
        const std::uint64_t lo = h.bin_index(c.low);
        const std::uint64_t hi = h.bin_index(c.high);
        if (rule == BinRule::Count) {
            for (std::uint64_t k = lo; k <= hi; ++k) h.bins[k] = h.bins[k] + 1.0;
            return;
        }
        if (c.volume == 0.0) return;
        const double share = c.volume / static_cast<double>(hi - lo + 1);
        for (std::uint64_t k = lo; k <= hi; ++k) h.bins[k] = h.bins[k] + share;
    });
    return h;
}

// The first bin holding the largest value (bin 0 when all are equal).
inline std::uint64_t point_of_control(const std::vector<double>& bins) {
    std::uint64_t p = 0;
    for (std::uint64_t k = 1; k < bins.size(); ++k)
        if (bins[k] > bins[p]) p = k;
    return p;
}

struct BinSpan {
    std::uint64_t lower;
    std::uint64_t upper;
};

// Grows the value area from the point of control until it holds the share
// `pct` of the total, taking the larger neighbour each time (ties go up).
inline BinSpan expand_value_area(const std::vector<double>& bins, std::uint64_t poc, double pct) {
    const std::uint64_t n = bins.size();
    double total = 0.0;
    for (double v : bins) total = total + v;
    const double target = total * pct;
    constexpr double NONE = -std::numeric_limits<double>::infinity();
    BinSpan s{poc, poc};
    double acc = bins[poc];
    while (target > acc) {
        if (s.lower == 0 && s.upper == n - 1) break;
        const double up = s.upper + 1 < n ? bins[s.upper + 1] : NONE;
        const double down = s.lower > 0 ? bins[s.lower - 1] : NONE;
        if (up >= down) {
            s.upper += 1;
            acc = acc + up;
        } else {
            s.lower -= 1;
            acc = acc + down;
        }
    }
    return s;
}

// The rolling block of the last `period` candles.
struct ProfileWindow {
    FixedRing<Candle> ring;

    explicit ProfileWindow(std::uint64_t period) : ring(static_cast<std::size_t>(period)) {}

    // Adds a candle (the oldest leaves first when full); true once full.
    bool push(const Candle& c) {
        if (ring.full()) ring.pop_front();
        ring.push_back(c);
        return ring.full();
    }
    void clear() { ring.clear(); }
    // Visits the held candles oldest first.
    template <class F>
    void for_each(F&& f) const {
        ring.for_each(f);
    }
    PriceHistogram histogram(std::uint64_t bin_count, BinRule rule) const {
        return build_histogram([&](auto&& f) { ring.for_each(f); }, bin_count, rule);
    }
    PriceHistogram frame(std::uint64_t bin_count) const {
        return histogram_frame([&](auto&& f) { ring.for_each(f); }, bin_count);
    }
};

// The bar a profile column batch forms from high, low and volume: open and
// close at the overflow-safe midpoint of high and low, timestamp 0.
inline Candle midpoint_bar(double high, double low, double volume) {
    const double mid = safe_midpoint(high, low);
    return Candle{mid, high, low, mid, volume, 0};
}

// The checks of such a bar; nullptr when valid, else the failing rule's text.
inline const char* midpoint_bar_check(const Candle& c) {
    return candle_check(c.open, c.high, c.low, c.close, c.volume);
}

// The column batch of the profile classes: bar i is the midpoint bar of
// high[i] and low[i] with volume[i] (or `fixed_volume` when no volume column is
// given), checked by the candle rules, then `step(bar, row)` writes its row of
// `width` values. The first bad bar ends the call with InvalidCandle; the bars
// before it have been fed. Column lengths are compared by the caller. The
// checks run a chunk of bars at a time (valid_runs.hpp).
template <class Step>
Result<void> midpoint_bar_rows(Step&& step, std::span<const double> high,
                               std::span<const double> low, std::span<const double> volume,
                               double fixed_volume, std::size_t width, std::span<double> out) {
    const std::size_t n = high.size();
    check_batch_lengths(low.size(), n);
    if (!volume.empty()) check_batch_lengths(volume.size(), n);
    check_batch_lengths(n * width, out.size());
    const double* h = high.data();
    const double* l = low.data();
    const double* v = volume.empty() ? nullptr : volume.data();
    const auto bar = [&](std::size_t i) {
        return midpoint_bar(h[i], l[i], v ? v[i] : fixed_volume);
    };
    // The midpoint of a finite high and low with high >= low is finite and lies
    // between them (safe_midpoint: the halves are added where the sum could
    // overflow), so the candle checks of the bar come down to the high/low
    // pair's and the volume's: -inf < low <= high < inf and 0 <= volume < inf,
    // every comparison with a NaN being false.
    const std::size_t bad = valid_runs(
        n,
        [&](auto at) {
            using namespace detail;
            const auto hh = bar_col(h, at), ll = bar_col(l, at);
            const auto vv = v ? bar_col(v, at) : lanes_const(hh, fixed_volume);
            const auto inf = lanes_const(hh, std::numeric_limits<double>::infinity());
            return lanes_and(lanes_and(lanes_le(ll, hh), lanes_and(lanes_lt(hh, inf),
                                                                  lanes_lt(-inf, ll))),
                             lanes_and(lanes_ge(vv, 0.0), lanes_lt(vv, inf)));
        },
        [&](std::size_t i0, std::size_t i1) {
            for (std::size_t i = i0; i < i1; ++i) step(bar(i), out.subspan(i * width, width));
        });
    if (bad < n) return fail(CoreError::invalid_candle(midpoint_bar_check(bar(bad))));
    return {};
}

// A window length or bin count of a profile class: 0 is PeriodZero, and above
// MAX_PERIOD InvalidPeriod, since both size an allocation.
inline Result<void> check_profile_sizes(std::uint64_t period, std::uint64_t bin_count) {
    if (period == 0 || bin_count == 0) return fail(CoreError::period_zero());
    if (period > MAX_PERIOD || bin_count > MAX_PERIOD)
        return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return {};
}

}  // namespace tavelo
