/*
 * Four streaming indicators take one value or candle per call and return nothing until their
 * windows or seeds are filled. Their create functions refuse unusable parameters before an object
 * is built. Two of them share push_summed, which keeps a window and its running sum in step, and
 * CCI recomputes its sums from the window instead. Averages, decayed peaks and filter terms carry
 * over from call to call, so inputs must arrive in time order and a new series needs a reset.
 */
#include "tavelo/cycles/adaptive.hpp"

#include <cmath>

#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

namespace {

// The exact sum of a window, oldest first from 0.0: the rebuild of a running sum.
double window_sum(const FixedRing<double>& w) {
    double s = 0.0;
    w.for_each([&](double v) { s = s + v; });
    return s;
}

// A value enters a window with a running sum; the oldest leaves first when full.
void push_summed(FixedRing<double>& w, GuardedSum& g, double v, bool nonnegative) {
    if (w.full()) {
        const double old = w.front();
        w.pop_front();
        // The caller passes nonnegative as true just when values cannot be below zero, as with
        // absolute changes. Band-pass values can have either sign and take the general removal.
        if (nonnegative) g.remove_nonnegative(old); else g.remove(old);
    }
    w.push_back(v);
    g.add(v);
    // Settling comes last so that a rebuild reads a window that already holds v and lacks the old
    // value, matching the sum.
    g.settle([&] { return window_sum(w); });
}

constexpr std::uint64_t ANGLE_TABLE_LIMIT = 65'536;

}  // namespace

// ---- autocorrelation periodogram

Result<AutocorrPeriodogram> AutocorrPeriodogram::create(std::uint64_t lo, std::uint64_t hi) {
    if (lo == 0 || hi == 0) return fail(CoreError::period_zero());
    if (lo < 4 || hi <= lo)
        return fail(CoreError::invalid_period(
            "autocorrelation periodogram needs AvgLength < min_period < max_period"));
    // The second argument given to roof_ is fixed at 10.0, so max_period has to be above it.
    if (hi <= 10)
        return fail(CoreError::invalid_period("lp_period must be strictly less than hp_period"));
    // The history and the power arrays grow with max_period.
    if (hi > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return AutocorrPeriodogram(lo, hi);
}

// The history needs hi + 3 values because step reads X(j + 2) with j as high as hi. The two arrays
// have hi + 1 slots so that a lag or a period can index them directly.
AutocorrPeriodogram::AutocorrPeriodogram(std::uint64_t lo, std::uint64_t hi)
    : min_(lo), max_(hi), roof_(static_cast<double>(hi), 10.0), hist_(hi + 3),
      corr_(hi + 1, 0.0), power_(hi + 1, 0.0) {
    // The table holds one pair for each period and lag. Bounds 10 and 48 need 39 * 46 = 1794 pairs
    // and fit; 10 and 300 need 86718, so the table stays empty and step computes the angles
    // itself.
    if ((hi - lo + 1) * (hi - 2) <= ANGLE_TABLE_LIMIT) {
        angles_.reserve((hi - lo + 1) * (hi - 2));
        // Period outside and lag inside is the order in which step walks the table with a single
        // counter, so both loops must change together.
        for (std::uint64_t t = lo; t <= hi; ++t)
            for (std::uint64_t n = 3; n <= hi; ++n) {
                const double a = (static_cast<double>(n) * 6.283185307179586) / static_cast<double>(t);
                angles_.emplace_back(std::cos(a), std::sin(a));
            }
    }
}

// The angle table is kept because it depends only on the two period bounds, not on the data.
void AutocorrPeriodogram::reset() {
    roof_.reset();
    hist_.clear();
    std::fill(corr_.begin(), corr_.end(), 0.0);
    std::fill(power_.begin(), power_.end(), 0.0);
    max_power_ = 0.0;
    last_.reset();
}

OptDouble AutocorrPeriodogram::step(double x) {
    const auto f = roof_.step(x);
    if (!f) return std::nullopt;
    if (hist_.full()) hist_.pop_front();
    hist_.push_back(*f);
    if (!hist_.full()) return std::nullopt;

    const std::size_t top = hist_.size() - 1;
    auto X = [&](std::uint64_t k) { return hist_[top - k]; };  // X(0) the newest
    const double x0 = X(0), x1 = X(1), x2 = X(2);
    // The newest triple is the same for each lag, so its sums are computed once outside the loop.
    const double sx = (x0 + x1) + x2;
    const double sxx = ((x0 * x0) + x1 * x1) + x2 * x2;
    for (std::uint64_t j = 0; j <= max_; ++j) {
        const double y0 = X(j), y1 = X(j + 1), y2 = X(j + 2);
        const double sy = (y0 + y1) + y2;
        const double syy = ((y0 * y0) + y1 * y1) + y2 * y2;
        const double sxy = ((x0 * y0) + x1 * y1) + x2 * y2;
        const double d = (3.0 * syy - sy * sy) * (3.0 * sxx - sx * sx);
        // This is the correlation of the newest three filtered values with the three values j bars
        // earlier. A flat triple makes d zero, and rounding could push it below; both cases yield
        // 0.0 instead of a bad division or root.
        corr_[j] = d > 0.0 ? (3.0 * sxy - sy * sx) / std::sqrt(d) : 0.0;
    }

    // The peak decays by half a percent per output, so an old burst of power does not hold the
    // scale up for good.
    max_power_ = max_power_ * 0.995;
    std::size_t at = 0;
    for (std::uint64_t t = min_; t <= max_; ++t) {
        double c = 0.0, s = 0.0;
        for (std::uint64_t n = 3; n <= max_; ++n) {
            double cs, sn;
            if (!angles_.empty()) {
                cs = angles_[at].first;
                sn = angles_[at].second;
                ++at;
            } else {
                const double a = (static_cast<double>(n) * 6.283185307179586) / static_cast<double>(t);
                cs = std::cos(a);
                sn = std::sin(a);
            }
            c = c + corr_[n] * cs;
            s = s + corr_[n] * sn;
        }
        const double fp = s * s + c * c;
        // The squared magnitude is squared again and blended in at 20 percent. With an old power
        // of 5 and fp of 2, the result is 4 + 0.8 = 4.8.
        power_[t] = power_[t] * 0.8 + (fp * 0.2) * fp;
        // Raising the peak inside the loop ensures that it is at least as large as each power, so
        // the ratios q below do not exceed 1.
        if (power_[t] > max_power_) max_power_ = power_[t];
    }

    const double lo = static_cast<double>(min_), hi = static_cast<double>(max_);
    double out = lo;
    if (max_power_ > 0.0) {
        double spx = 0.0, sp = 0.0;
        for (std::uint64_t t = min_; t <= max_; ++t) {
            const double q = power_[t] / max_power_;
            // Periods below half the peak are ignored and the rest are averaged by weight. Period
            // 20 at q 1.0 and period 22 at q 0.5 give (20 + 11) / 1.5, about 20.67.
            if (q >= 0.5) {
                spx = spx + static_cast<double>(t) * q;
                sp = sp + q;
            }
        }
        // Powers can fade faster than the peak, by 0.8 against 0.995 per step, so it can happen
        // that no period reaches half. The output is then min_period.
        if (sp > 0.0) {
            out = spx / sp;
            if (out < lo) out = lo;
            if (out > hi) out = hi;
        }
    }
    last_ = out;
    return out;
}

// ---- adaptive RSI

Result<AdaptiveRsi> AdaptiveRsi::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return AdaptiveRsi(period);
}

void AdaptiveRsi::reset() {
    prev_.reset();
    prices_.clear();
    changes_.clear();
    volatility_.reset();
    gain_sum_ = loss_sum_ = 0.0;
    seeded_ = 0;
    avg_gain_.reset();
    avg_loss_.reset();
    last_.reset();
}

OptDouble AdaptiveRsi::step(double x) {
    if (!prev_) {
        prev_ = x;
        prices_.push_back(x);
        return std::nullopt;
    }
    const double chg = x - *prev_;
    prev_ = x;
    if (prices_.full()) prices_.pop_front();
    prices_.push_back(x);
    push_summed(changes_, volatility_, std::fabs(chg), true);
    const double vol = volatility_.sum;

    const double gain = chg > 0.0 ? chg : 0.0;
    const double loss = chg < 0.0 ? -chg : 0.0;
    // Both averages are set together, so testing one is enough to tell seeding from smoothing.
    if (avg_gain_) {
        double sc = ADAPTIVE_SC_SLOW;
        if (vol != 0.0) {
            // The ratio compares the net move with the path travelled. Over prices 10, 12, 11, 13
            // it is 3 / 5 = 0.6. Clamping is needed because a running sum can carry rounding
            // error.
            double e = std::fabs(x - prices_.front()) / vol;
            if (e < 0.0) e = 0.0;
            if (e > 1.0) e = 1.0;
            sc = adaptive_sc(e);
        }
        avg_gain_ = sc * (gain - *avg_gain_) + *avg_gain_;
        avg_loss_ = sc * (loss - *avg_loss_) + *avg_loss_;
    } else {
        gain_sum_ = gain_sum_ + gain;
        loss_sum_ = loss_sum_ + loss;
        ++seeded_;
        // Seeding counts changes, not prices, so the first output comes one price later than the
        // period: the 15th price for a period of 14.
        if (seeded_ != period_) return std::nullopt;
        const double n = static_cast<double>(period_);
        avg_gain_ = gain_sum_ / n;
        avg_loss_ = loss_sum_ / n;
    }
    const double total = *avg_loss_ + *avg_gain_;
    // With neither gains nor losses the quotient would be 0 / 0, so the neutral 50 is returned.
    // Averages of 3 for gains and 1 for losses give 75.
    const double rsi = total == 0.0 ? 50.0 : (*avg_gain_ / total) * 100.0;
    last_ = rsi;
    return rsi;
}

// ---- adaptive CCI

Result<AdaptiveCci> AdaptiveCci::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    // A window of one price has no neighbouring pair, so the path length computed in update would
    // stay zero.
    if (period == 1) return fail(CoreError::invalid_period("adaptive CCI needs period >= 2"));
    return AdaptiveCci(period);
}

OptDouble AdaptiveCci::update(const Candle& c) {
    const double tp = ((c.high + c.low) + c.close) / 3.0;
    // The window and both flatness trackers take the bar before the fullness test, so warm-up bars
    // count in all three.
    if (window_.full()) window_.pop_front();
    window_.push_back(tp);
    tp_run_.push(tp);
    bars_.push(c.high, c.low, c.close);
    if (!window_.full()) return std::nullopt;
    const std::size_t n = window_.size();
    // A window flat as its quotes see it (sum3_flat.hpp), whatever units in
    // the last place its typical prices rounded apart by: where they did, it
    // steps as a window of copies of the newest typical price would.
    const bool equal = tp_run_.covers(period_);
    const bool flat = !equal && bars_.may_be_flat() && bars_.flat();
    double vol = 0.0;
    for (std::size_t k = 1; k < n; ++k) vol = vol + std::fabs(window_[k] - window_[k - 1]);
    double sc = ADAPTIVE_SC_SLOW;
    // In a flat window vol may hold nothing but rounding differences, and a ratio built on them
    // would be noise, so the slow constant stays.
    if (vol > 0.0 && !flat) {
        double e = std::fabs(tp - window_[0]) / vol;
        if (e > 1.0) e = 1.0;
        sc = adaptive_sc(e);
    }
    double mean;
    // After the first full window the mean is recursive and reaches back beyond the bars still
    // held in window_.
    if (mean_) {
        mean = sc * (tp - *mean_) + *mean_;
    } else if (equal | flat) {
        // A first flat window: its own value, where the sum over the period
        // would land a unit in the last place off at most levels.
        mean = tp;
    } else {
        double s = 0.0;
        window_.for_each([&](double v) { s = s + v; });
        mean = s / static_cast<double>(period_);
    }
    mean_ = mean;
    // A mean that lies within the band of a flat window, as one more of its
    // typical prices would, deviates by nothing. Such a mean lies within 16
    // bands of the newest bar's largest price of the newest typical price
    // (for prices of one scale; for prices of no negative value always).
    if ((equal | flat) && mean != tp && bars_.may_be_flat() &&
        std::fabs(tp - mean) <=
            sum3_band(std::fabs(c.high) > std::fabs(c.low) ? c.high : c.low) * 16.0 &&
        bars_.flat(&mean)) {
        last_ = 0.0;
        return 0.0;
    }
    double dev = 0.0;
    if (flat) {
        // The window taken as copies of its newest price, as it is where the
        // typical prices rounded alike.
        for (std::size_t k = 0; k < n; ++k) dev = dev + std::fabs(tp - mean);
    } else {
        // Deviations are taken from the adaptive mean, not from the window's own average, so they
        // need not balance around it.
        window_.for_each([&](double v) { dev = dev + std::fabs(v - mean); });
    }
    const double md = dev / static_cast<double>(period_);
    // A typical price 3 above the mean with a mean deviation of 2 gives 3 / 0.03 = 100. Zero
    // deviation gives 0.0 instead of a division by zero.
    const double cci = md > 0.0 ? (tp - mean) / (md * 0.015) : 0.0;
    last_ = cci;
    return cci;
}

Result<void> AdaptiveCci::batch(std::span<const double> high, std::span<const double> low,
                                std::span<const double> close, std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

// ---- empirical mode decomposition

Result<EmpiricalModeDecomposition> EmpiricalModeDecomposition::create(std::uint64_t period,
                                                                      double fraction) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    if (!(std::isfinite(fraction) && fraction > 0.0 && fraction <= 1.0))
        return fail(CoreError::invalid_period("fraction must be in (0, 1]"));
    return EmpiricalModeDecomposition(period, fraction);
}

// The band-pass average spans two periods. The other windows have a fixed size of 50, which the
// divisor 50.0 in step must match.
EmpiricalModeDecomposition::EmpiricalModeDecomposition(std::uint64_t p, double f)
    : period_(p), fraction_(f), bp_window_(2 * p), peak_window_(50), valley_window_(50) {
    const double pd = static_cast<double>(p);
    beta_ = std::cos(6.283185307179586 / pd);
    const double gamma = 1.0 / std::cos(1.2566370614359172 / pd);
    // This is the smaller root of a * a - 2 * gamma * a + 1 = 0 for positive gamma. It is real
    // because the reciprocal of a cosine is never below 1 in size.
    alpha_ = gamma - std::sqrt(gamma * gamma - 1.0);
}

void EmpiricalModeDecomposition::reset() {
    x1_.reset();
    x2_.reset();
    bp1_ = bp2_ = peak_ = valley_ = 0.0;
    bp_window_.clear();
    peak_window_.clear();
    valley_window_.clear();
    bp_sum_.reset();
    peak_sum_.reset();
    valley_sum_.reset();
    upper_ = lower_ = 0.0;
    last_.reset();
}

OptDouble EmpiricalModeDecomposition::step(double x) {
    double bp = 0.0;
    // The filter needs the price from two bars back, so bp stays 0.0 for the first two inputs, and
    // those zeros still enter the windows.
    if (x2_)
        bp = (((1.0 + alpha_) * beta_) * bp1_ + (x - *x2_) * ((1.0 - alpha_) * 0.5)) -
             alpha_ * bp2_;
    // A turning point is recognised one bar late, when the middle of three values stands out
    // strictly: 1, 3, 2 sets peak_ to 3. Otherwise peak_ and valley_ keep their last value, which
    // is pushed again below.
    if (bp1_ > bp && bp1_ > bp2_) peak_ = bp1_;
    if (bp > bp1_ && bp2_ > bp1_) valley_ = bp1_;
    // Older values must be shifted before newer ones overwrite them, and after the turning-point
    // tests, which still need the old pair.
    bp2_ = bp1_;
    bp1_ = bp;
    x2_ = x1_;
    x1_ = x;
    push_summed(bp_window_, bp_sum_, bp, false);
    push_summed(peak_window_, peak_sum_, peak_, false);
    push_summed(valley_window_, valley_sum_, valley_, false);
    // The valley window fills in step with the peak window, so it needs no test. The first output
    // comes at input 50 for a period of 20, and at input 60 for a period of 30.
    if (!bp_window_.full() || !peak_window_.full()) return std::nullopt;
    upper_ = (fraction_ * peak_sum_.sum) / 50.0;
    lower_ = (fraction_ * valley_sum_.sum) / 50.0;
    const double out = bp_sum_.sum / static_cast<double>(2 * period_);
    last_ = out;
    return out;
}

}  // namespace tavelo
