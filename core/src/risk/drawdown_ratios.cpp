/*
 * Divides the mean return of a rolling window by a measure of its drawdowns. Every update
 * compounds the window's returns afresh into an equity curve that starts at 1, so the curve
 * depends only on the returns now held. CalmarRatio uses the deepest fall and MartinRatio the root
 * mean square of the percentage falls, both measured at each return. SterlingRatio and BurkeRatio
 * get whole episodes from walk_episodes through a callback, and take their mean depth or the root
 * of their summed squares. Without a drawdown the answer is 0.
 */
#include "tavelo/risk/drawdown_ratios.hpp"

#include <cmath>
#include <limits>

namespace tavelo {

namespace {

// Rejects 0 and 1 with the class's own message before testing the shared upper limit.
Result<void> check_ratio_period(std::uint64_t period, const char* message) {
    if (period < 2) return fail(CoreError::invalid_period(message));
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return {};
}

// Pushes x into the return window; true once it holds `period` returns.
bool push_return(FixedRing<double>& w, double x) {
    if (w.full()) w.pop_front();
    w.push_back(x);
    return w.full();
}

// The drawdown episodes of the compounded window: the sum of the returns and,
// per episode, its depth (P - T) / P, P the peak it began at and T its trough.
// An equity level equal to the peak closes an episode; one still open after the
// newest return counts too.
template <class OnEpisode>
double walk_episodes(const FixedRing<double>& w, OnEpisode&& on_episode) {
    // The peak starts at the opening equity of 1, so a loss in the oldest return already opens an
    // episode.
    double sum = 0.0, equity = 1.0, peak = 1.0;
    double trough = std::numeric_limits<double>::infinity();
    bool open = false;
    // Returns -0.1, 0.25, -0.2 give equity 0.9, 1.125, 0.9. The first episode closes with depth
    // 0.1, and the second is still open at the end with depth 0.225 / 1.125 = 0.2.
    w.for_each([&](double r) {
        sum = sum + r;
        equity = equity * (r + 1.0);
        if (equity >= peak) {
            // The depth must be reported before the peak is replaced, because it is measured from
            // the peak the episode began at.
            if (open) on_episode((peak - trough) / peak);
            peak = equity;
            open = false;
        } else if (!open) {
            open = true;
            trough = equity;
        } else if (equity < trough) {
            trough = equity;
        }
    });
    if (open) on_episode((peak - trough) / peak);
    return sum;
}

}  // namespace

// ---------------------------------------------------------------- CalmarRatio

Result<CalmarRatio> CalmarRatio::create(std::uint64_t period) {
    if (auto r = check_ratio_period(period, "calmar ratio needs period >= 2"); !r)
        return fail(r.error());
    return CalmarRatio(period);
}

// Returns 0.1 and -0.2 take equity to 1.1 and then 0.88, a fall of 0.2 from the peak. The mean
// return is -0.05, so the answer is -0.25.
OptDouble CalmarRatio::update(double x) {
    if (!finite(x)) return std::nullopt;
    double left = 0.0;
    const bool evicts = window_.full();
    if (evicts) {
        // The oldest return has to be read before it is popped, because the running sum needs the
        // value that leaves.
        left = window_.front();
        window_.pop_front();
    }
    window_.push_back(x);
    // The window already holds x here and no longer holds the evicted value. A null pointer tells
    // the sum that nothing left.
    sum_.push(window_, evicts ? &left : nullptr, x, false);
    if (!window_.full()) return std::nullopt;
    double equity = 1.0, peak = 1.0, mdd = 0.0;
    window_.for_each([&](double r) {
        equity = equity * (r + 1.0);
        // Raising the peak first keeps the fall at 0 for a new high. The peak starts at 1 and only
        // rises, so the division below has no zero divisor.
        if (equity > peak) peak = equity;
        const double d = (peak - equity) / peak;
        if (d > mdd) mdd = d;
    });
    const double mean = sum_.value() / static_cast<double>(window_.capacity());
    if (mdd == 0.0) return 0.0;
    return mean / mdd;
}

TAVELO_RISK_SERIES_BATCH(CalmarRatio)

// ---------------------------------------------------------------- MartinRatio

Result<MartinRatio> MartinRatio::create(std::uint64_t period) {
    if (auto r = check_ratio_period(period, "martin ratio needs period >= 2"); !r)
        return fail(r.error());
    return MartinRatio(period);
}

// The drawdown is in percent while the mean return stays a fraction. Returns 0.1 and -0.2 give
// falls of 0 and 20, a mean square of 200 and an answer of about -0.0035.
OptDouble MartinRatio::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (!push_return(window_, x)) return std::nullopt;
    double sum = 0.0, equity = 1.0, peak = 1.0, squares = 0.0;
    window_.for_each([&](double r) {
        sum = sum + r;
        equity = equity * (r + 1.0);
        if (equity > peak) peak = equity;
        // Each return adds a term, so a long stay below the peak weighs more than a short one of
        // the same depth.
        const double u = ((peak - equity) * 100.0) / peak;
        squares = squares + u * u;
    });
    const double n = static_cast<double>(window_.capacity());
    const double q = squares / n;
    if (q > 0.0) return (sum / n) / std::sqrt(q);
    return 0.0;
}

TAVELO_RISK_SERIES_BATCH(MartinRatio)

// ---------------------------------------------------------------- SterlingRatio

Result<SterlingRatio> SterlingRatio::create(std::uint64_t period) {
    if (auto r = check_ratio_period(period, "sterling ratio needs period >= 2"); !r)
        return fail(r.error());
    return SterlingRatio(period);
}

OptDouble SterlingRatio::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (!push_return(window_, x)) return std::nullopt;
    double depths = 0.0;
    std::uint64_t count = 0;
    // One walk delivers both the depths, through the callback, and the sum of returns. For -0.1,
    // 0.25, -0.2 the mean depth is 0.15 and the mean return about -0.0167, so the answer is about
    // -0.111.
    const double sum = walk_episodes(window_, [&](double depth) {
        depths = depths + depth;
        count += 1;
    });
    // Without an episode the mean depth would be 0 / 0.
    if (count == 0) return 0.0;
    const double a = depths / static_cast<double>(count);
    if (a > 0.0) return (sum / static_cast<double>(window_.capacity())) / a;
    return 0.0;
}

TAVELO_RISK_SERIES_BATCH(SterlingRatio)

// ---------------------------------------------------------------- BurkeRatio

Result<BurkeRatio> BurkeRatio::create(std::uint64_t period) {
    if (auto r = check_ratio_period(period, "burke ratio needs period >= 2"); !r)
        return fail(r.error());
    return BurkeRatio(period);
}

OptDouble BurkeRatio::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (!push_return(window_, x)) return std::nullopt;
    double squares = 0.0;
    // The squares are not divided by the number of episodes, so each further one enlarges the
    // divisor. Depths 0.1 and 0.2 give the root of 0.05, about 0.224.
    const double sum = walk_episodes(window_, [&](double depth) {
        squares = squares + depth * depth;
    });
    if (squares > 0.0) return (sum / static_cast<double>(window_.capacity())) / std::sqrt(squares);
    return 0.0;
}

TAVELO_RISK_SERIES_BATCH(BurkeRatio)

}  // namespace tavelo
