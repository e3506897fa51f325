/*
 * Turns price bars into rows of band values: the extremes of a sliding window with their midpoint,
 * the latest confirmed local high and low, and a volume-weighted mean with deviation bands around
 * it. Each class takes bars one at a time or as whole columns, and both ways advance the same
 * state, so they can be mixed. The one-bar methods do not check their input; the column methods
 * do, and report a bad bar as an error. A row is missing until its bands have enough data.
 */
#include "tavelo/volatility/channels.hpp"

#include <cmath>

#include "tavelo/blocks/bollinger_state.hpp"
#include "tavelo/blocks/candle_columns.hpp"
#include "tavelo/blocks/sorted_window.hpp"
#include "tavelo/blocks/valid_runs.hpp"

namespace tavelo {

// Returns null for a good bar, else the reason. Finiteness is tested first because a comparison
// with NaN is false and would let the bar through. Equal high and low pass.
const char* high_low_bar_check(double high, double low) {
    if (!finite(high) || !finite(low)) return CANDLE_NOT_FINITE;
    if (high < low) return CANDLE_HIGH_BELOW_LOW;
    return nullptr;
}

namespace {

// Rows of K values over high/low columns, each bar checked before it is fed;
// the first bad bar stops the run with InvalidCandle.
template <std::size_t K, class Step>
Result<void> high_low_batch_rows(Step&& step, std::span<const double> high,
                                 std::span<const double> low, std::span<double> out) {
    const std::size_t n = high.size();
    check_batch_lengths(low.size(), n);
    check_batch_lengths(K * n, out.size());
    // Filled up front, so rows without a value, and those from a bad bar onward, read as missing.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = MISSING;
    for (std::size_t i = 0; i < n; ++i) {
        // Stopping here undoes nothing: the bars before this one stay in the step's state and
        // their rows stay in out.
        if (const char* m = high_low_bar_check(high[i], low[i]))
            return fail(CoreError::invalid_candle(m));
        const auto v = step(high_low_candle(high[i], low[i]));
        if (v)
            for (std::size_t k = 0; k < K; ++k) out[K * i + k] = (*v)[k];
    }
    return {};
}

}  // namespace

Result<Donchian> Donchian::create(std::uint64_t period) {
    if (auto r = check_period(period); !r) return fail(r.error());
    return Donchian(period);
}

std::optional<std::array<double, 3>> Donchian::update(const Candle& c) {
    // The current bar belongs to its own window: with period 2, bars 5/3 and 7/4 give 7, 5, 3.
    window_.push(c.high, c.low);
    if (!window_.full()) return std::nullopt;
    const double upper = window_.highest();
    const double lower = window_.lowest();
    return std::array<double, 3>{upper, safe_midpoint(upper, lower), lower};
}

Result<void> Donchian::batch(std::span<const double> high, std::span<const double> low,
                             std::span<double> out) {
    const std::size_t n = high.size();
    check_batch_lengths(low.size(), n);
    check_batch_lengths(3 * n, out.size());
    const double* h = high.data();
    const double* l = low.data();
    double* o = out.data();
    // feed receives only bars that passed the check. The first callback writes the row of a full
    // window, the second marks a bar that has none yet. The result is below n only when a bar
    // failed.
    const std::size_t bad = window_.extremes_over_runs(
        h, l,
        [&](auto&& feed) {
            return valid_runs(
                n, [&](auto at) { return hl_bar_passes(bar_col(h, at), bar_col(l, at)); }, feed);
        },
        [&](std::size_t i, double upper, double lower) {
            o[3 * i] = upper;
            o[3 * i + 1] = safe_midpoint(upper, lower);
            o[3 * i + 2] = lower;
        },
        [&](std::size_t i) { o[3 * i] = o[3 * i + 1] = o[3 * i + 2] = MISSING; });
    // hl_bar_passes found the bar and high_low_bar_check names the reason, so the two must keep
    // the same rule; otherwise the message here would be null.
    if (bad < n) return fail(CoreError::invalid_candle(high_low_bar_check(h[bad], l[bad])));
    return {};
}

Result<FractalChaosBands> FractalChaosBands::create(std::uint64_t k) {
    // Must come before the length test below, whose 2 * k + 1 could wrap: k = 2^63 would give 1
    // and pass.
    if (auto r = check_period(k); !r) return fail(r.error());
    // The window holds 2k + 1 bars: that length, too, stays within MAX_PERIOD.
    if (2 * k + 1 > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return FractalChaosBands(k);
}

std::optional<std::array<double, 2>> FractalChaosBands::update(const Candle& c) {
    if (window_.full()) window_.pop_front();
    window_.push_back(Bar{c.high, c.low});
    if (!window_.full()) return std::nullopt;
    // The centre bar has k_ bars on either side, so a local high or low is confirmed k_ bars after
    // it happened. With k_ = 2 and highs 1, 2, 5, 3, 4 the fifth bar sets upper_ to 5.
    const Bar& mid = window_[k_];
    bool up = true, down = true;
    for (std::size_t i = 0; i < window_.size() && (up || down); ++i) {
        if (i == k_) continue;
        const Bar& b = window_[i];
        // The comparison is strict: one neighbour with an equal high is enough to reject the
        // centre, and likewise for the lows below.
        if (!(b.high < mid.high)) up = false;
        if (!(mid.low < b.low)) down = false;
    }
    // Each side holds its last level until a new one is confirmed, and no row appears before both
    // sides have had one.
    if (up) upper_ = mid.high;
    if (down) lower_ = mid.low;
    if (!upper_ || !lower_) return std::nullopt;
    return std::array<double, 2>{*upper_, *lower_};
}

Result<void> FractalChaosBands::batch(std::span<const double> high, std::span<const double> low,
                                      std::span<double> out) {
    return high_low_batch_rows<2>([&](const Candle& c) { return update(c); }, high, low, out);
}

Result<VwapStdDevBands> VwapStdDevBands::create(double multiplier) {
    if (auto r = check_multiplier(multiplier); !r) return fail(r.error());
    return VwapStdDevBands(multiplier);
}

std::optional<std::array<double, 4>> VwapStdDevBands::step(double h, double l, double c,
                                                           double v) {
    const double tp = ((h + l) + c) / 3.0;
    // The first typical price becomes the fixed origin of the sums, which keeps the squared terms
    // small when prices are large. It must not move afterwards, as s1_ and s2_ are measured from
    // it.
    if (!shift_set_) {
        shift_ = tp;
        shift_set_ = true;
    }
    const double d = tp - shift_;
    s1_ = s1_ + d * v;
    s2_ = s2_ + (d * d) * v;
    volume_ = v + volume_;
    // Without any volume the mean would be 0 / 0.
    if (volume_ == 0.0) return std::nullopt;
    volume_seen_ = true;
    const double a = s1_ / volume_;
    const double middle = shift_ + a;
    // Mean of squares less square of the mean. Typical prices 100 and 102 with volumes 1 and 3
    // give s1_ = 6, s2_ = 12, a = 1.5, so middle is 101.5 and var is 3 - 2.25 = 0.75.
    const double var = s2_ / volume_ - a * a;
    // Rounding can leave var just below 0 when prices barely differ, and the square root would
    // then be NaN.
    const double stddev = std::sqrt(var > 0.0 ? var : 0.0);
    const double w = multiplier_ * stddev;
    return std::array<double, 4>{middle + w, middle, middle - w, stddev};
}

Result<void> VwapStdDevBands::batch(std::span<const double> high, std::span<const double> low,
                                    std::span<const double> close,
                                    std::span<const double> volume, std::span<double> out) {
    check_batch_lengths(4 * close.size(), out.size());
    // The bars are checked a chunk at a time; each run of valid bars steps a
    // local copy of the sums (plain values), written back at the end of the run.
    return hlcv_runs(high, low, close, volume, [&](std::size_t i0, std::size_t i1) {
        VwapStdDevBands s = *this;
        for (std::size_t i = i0; i < i1; ++i)
            put_row<4>(out.data() + 4 * i, s.step(high[i], low[i], close[i], volume[i]));
        *this = s;
    });
}

}  // namespace tavelo
