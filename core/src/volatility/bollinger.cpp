// The 256-bit vectors of StdDev's group batch never cross a call boundary of
// baseline code (its AVX2 body inlines everything it calls), so the warning
// about their argument passing does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "tavelo/volatility/bollinger.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/recentered_groups.hpp"
#include "tavelo/blocks/recentered_run.hpp"
#include "tavelo/blocks/sorted_window.hpp"

namespace tavelo {

namespace {

// The Bollinger classes' checks: period 0, period above MAX_PERIOD, multiplier.
Result<void> check_bands(std::uint64_t period, double multiplier) {
    // The period is checked first, so when both arguments are bad it is the period's error that
    // comes back.
    if (auto r = check_period(period); !r) return r;
    return check_multiplier(multiplier);
}

}  // namespace

Result<BollingerBands> BollingerBands::create(std::uint64_t period, double multiplier) {
    if (auto r = check_bands(period, multiplier); !r) return fail(r.error());
    return BollingerBands(period, multiplier);
}

Result<StdDev> StdDev::create(std::uint64_t period) {
    if (auto r = check_period(period); !r) return fail(r.error());
    return StdDev(period);
}

void StdDev::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    // The lambda gives the answer for one set of sums and DeviationLanes is its counterpart for
    // several lanes. sums_ and window_ are the object's own, so a batch carries on from the inputs
    // taken before it.
    recentered_run_answers<2>(
        sums_, window_, x, out.data(), static_cast<double>(period_),
        [](const RecenteredSums& s, double n, double) { return bollinger_stddev(s, n); },
        DeviationLanes<DeviationOf>{});
    // The answer of the last finite input, once the window is full.
    if (window_.full()) {
        // Searched from the end because trailing non-finite inputs have no answer of their own. If
        // x holds no finite input, last_ keeps its earlier value.
        for (std::size_t i = x.size(); i-- > 0;) {
            if (finite(x[i])) {
                last_ = out[i];
                break;
            }
        }
    }
}

Result<BollingerBandwidth> BollingerBandwidth::create(std::uint64_t period, double multiplier) {
    if (auto r = check_bands(period, multiplier); !r) return fail(r.error());
    return BollingerBandwidth(period, multiplier);
}

Result<PercentB> PercentB::create(std::uint64_t period, double multiplier) {
    if (auto r = check_bands(period, multiplier); !r) return fail(r.error());
    return PercentB(period, multiplier);
}

Result<DoubleBollinger> DoubleBollinger::create(std::uint64_t period, double k_inner,
                                                double k_outer) {
    // Both multipliers are checked before they are compared, and the period comes last: a call
    // with period 0 and multipliers 3 and 2 reports the order, not the period.
    if (!check_multiplier(k_inner) || !check_multiplier(k_outer))
        return fail(CoreError::non_positive_multiplier());
    // Equal multipliers are refused as well, since the inner and outer bands would then coincide.
    if (k_inner >= k_outer) return fail(CoreError::invalid_period(ORDER_MESSAGE));
    if (auto r = check_period(period); !r) return fail(r.error());
    return DoubleBollinger(period, k_inner, k_outer);
}

// The Bollinger step's own batch (batch_bands, its multiplier k_outer) a block
// at a time, each row then widened to update's five columns: the inner bands
// at k_inner around the same middle. A row is missing where the input is not
// finite or the window is not yet full, as in update.
void DoubleBollinger::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(5 * x.size(), out.size());
    constexpr std::size_t BLOCK = 512;
    double bands[4 * BLOCK];
    const std::size_t n = s_.window.capacity();
    // Read before batch_bands runs, because that call advances the window. From here held retraces
    // the fill row by row: with period 3, an empty window and inputs 1, NaN, 2, 3 it goes 1, 1, 2,
    // 3, so only the fourth row gets values.
    std::size_t held = s_.window.size();
    const double k_inner = k_inner_;
    for (std::size_t at = 0; at < x.size(); at += BLOCK) {
        // The last block may be shorter: 1200 inputs run as 512, 512 and 176. s_ carries the
        // window and sums from one block to the next.
        const std::size_t m = std::min(BLOCK, x.size() - at);
        batch_bands(s_, x.subspan(at, m), std::span<double>(bands, 4 * m));
        const double* xs = x.data() + at;
        double* const o = out.data() + 5 * at;
        for (std::size_t i = 0; i < m; ++i) {
            double* row = o + 5 * i;
            if (held < n) held += finite(xs[i]);
            if (!finite(xs[i]) || held < n) {
                row[0] = row[1] = row[2] = row[3] = row[4] = MISSING;
                continue;
            }
            const double* b = bands + 4 * i;
            const double middle = b[1];
            const double sd = b[3];
            // batch_bands leaves upper, middle, lower and deviation in b, with the bands at
            // k_outer. The five columns run from the highest band to the lowest: middle 10,
            // deviation 2 and multipliers 1 and 2 give 14, 12, 10, 8, 6.
            row[0] = b[0];
            row[1] = middle + sd * k_inner;
            row[2] = middle;
            row[3] = middle - sd * k_inner;
            row[4] = b[2];
        }
    }
}

Result<TtmSqueeze> TtmSqueeze::create(std::uint64_t period, double bb_mult, double kc_mult) {
    // The momentum fits a line through the window, which takes two points: with period 1
    // denominator_ would be 0 and the slope a division by it. Period 0 gets this same message.
    if (period < 2) return fail(CoreError::invalid_period(PERIOD_MESSAGE));
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    if (!check_multiplier(bb_mult) || !check_multiplier(kc_mult))
        return fail(CoreError::non_positive_multiplier());
    return TtmSqueeze(period, bb_mult, kc_mult);
}

TtmSqueeze::TtmSqueeze(std::uint64_t n, double bb_mult, double kc_mult)
    : atr_(n), highs_(n), lows_(n), closes_(n), bb_(n, bb_mult), sma_(n), period_(n),
      kc_mult_(kc_mult) {
    // The parts of the least-squares fit that depend on the period alone, computed once. With x
    // running 0 .. n - 1, sum_x_ is the sum of x, and denominator_ is n times the sum of x
    // squared, less sum_x_ squared. For n = 5 that is 10 and 5 * 30 - 100 = 50.
    const double nf = static_cast<double>(n);
    const double n_minus_1 = nf + -1.0;
    const double two_n_minus_1 = (nf + nf) + -1.0;
    sum_x_ = 0.5 * (n_minus_1 * nf);
    denominator_ = (two_n_minus_1 * (n_minus_1 * nf)) / 6.0 * nf - sum_x_ * sum_x_;
}

// sum_x_ and denominator_ are left alone, as they follow from the period and hold no bar data.
void TtmSqueeze::reset() {
    atr_.reset();
    highs_.clear();
    lows_.clear();
    closes_.clear();
    bb_.reset();
    sma_.reset();
    flat_.reset();
}

std::optional<std::array<double, 2>> TtmSqueeze::update(const Candle& c) {
    // The three windows are pushed and popped together, so testing closes_ answers for all of
    // them.
    if (closes_.full()) {
        highs_.pop_front();
        lows_.pop_front();
        closes_.pop_front();
    }
    highs_.push_back(c.high);
    lows_.push_back(c.low);
    closes_.push_back(c.close);
    // Each stage takes the bar before the first return below, so none of them falls behind while
    // others are still warming up.
    const std::optional<BollingerRow> bb = bollinger_update(bb_, c.close);
    const OptDouble sma = sma_update(sma_, c.close);
    const OptDouble atr = atr_.update(c.high, c.low, c.close);
    // A bar with a range ends the run of flat bars.
    if (c.high == c.close && c.low == c.close)
        flat_.push(c.close);
    else
        flat_.reset();
    if (!atr || !bb || !sma) return std::nullopt;
    // Here the window is one repeated price, with no deviation and no slope, so the pair is given
    // outright rather than through sums that could carry rounding.
    if (flat_.covers(period_)) return std::array<double, 2>{1.0, 0.0};

    const double m = *atr * kc_mult_;
    const double kc_lower = *sma - m;
    const double kc_upper = m + *sma;
    // The squeeze is on when the Bollinger bands lie within the channel, touching included. With
    // sma 100, atr 2 and kc_mult_ 1.5 the channel is 97 to 103: bands at 98 and 102 give 1, bands
    // at 96 and 104 give 0.
    const double squeeze = (kc_lower <= (*bb)[2] && (*bb)[0] <= kc_upper) ? 1.0 : 0.0;

    double hh = -std::numeric_limits<double>::infinity();
    double ll = std::numeric_limits<double>::infinity();
    highs_.for_each([&](double v) { hh = v > hh ? v : hh; });
    lows_.for_each([&](double v) { ll = v < ll ? v : ll; });
    // The level the closes are measured from, halfway between their average and the middle of the
    // window's range: hh 12, ll 8 and an average of 11 give 10.5. This bar's level is used for the
    // whole window, so the fit cannot be carried over from the bar before.
    const double e = safe_midpoint(*sma, safe_midpoint(hh, ll));

    const double nf = static_cast<double>(period_);
    double sy = 0.0, sxy = 0.0, x = 0.0;
    closes_.for_each([&](double v) {
        const double d = v - e;
        sy = sy + d;
        sxy = sxy + x * d;
        x = x + 1.0;
    });
    const double slope = (sxy * nf - sy * sum_x_) / denominator_;
    const double intercept = (sy - sum_x_ * slope) / nf;
    // The fitted line's value at the newest bar, x = n - 1. For n = 3 and differences 1, 2, 3: sy
    // = 6, sxy = 8, sum_x_ = 3 and denominator_ = 6, so slope = (24 - 18) / 6 = 1, intercept = 1
    // and momentum = 3.
    const double momentum = (nf + -1.0) * slope + intercept;
    return std::array<double, 2>{squeeze, momentum};
}

Result<void> TtmSqueeze::batch(std::span<const double> high, std::span<const double> low,
                               std::span<const double> close, std::span<double> out) {
    return hlc_batch_rows<2>([&](const Candle& c) { return update(c); }, high, low, close, out);
}

}  // namespace tavelo
