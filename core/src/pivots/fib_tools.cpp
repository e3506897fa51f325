/*
 * Turns the swing pivots of a high/low series into price levels or time zones. One batch loop
 * feeds each bar to the tracker and asks the rule for a row once enough pivots are held; the rules
 * themselves keep no state and read only the tracker. Since the tracker belongs to the object, a
 * batch carries on from the bars seen before.
 */
#include "tavelo/pivots/fib_tools.hpp"

#include <cmath>
#include <limits>

#include "tavelo/blocks/midpoint_runs.hpp"
#include "tavelo/blocks/sorted_window.hpp"  // safe_midpoint

namespace tavelo {

template <class Rule>
Result<void> FibTool<Rule>::batch(std::span<const double> high, std::span<const double> low,
                                  std::span<double> out) {
    check_batch_lengths(K * high.size(), out.size());
    const double *h = high.data(), *l = low.data();
    double* const o = out.data();
    return hl_midpoint_runs(high, low, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i) {
            double* const row = o + K * i;
            swing_update(tracker_, h[i], l[i]);
            if (tracker_.pivots.size() < Rule::NEEDED) {
                // Rows before the rule has its pivots are filled with MISSING, so out always has K
                // values per bar.
                for (std::size_t k = 0; k < K; ++k) row[k] = MISSING;
            } else {
                const std::array<double, K> v = Rule::levels(tracker_);
                for (std::size_t k = 0; k < K; ++k) row[k] = v[k];
            }
        }
    });
}

// Measures back from the newer end of the leg, so the factor 0 gives newer and 1 gives older. A
// leg from 100 to 200 has d = -100 and its 0.382 level at 161.8.
std::array<double, 7> retracement_levels(double older, double newer) {
    const double d = older - newer;
    return {newer + 0.0 * d,   newer + 0.236 * d, newer + 0.382 * d, newer + 0.5 * d,
            newer + 0.618 * d, newer + 0.786 * d, newer + 1.0 * d};
}

std::array<double, 7> FibRetracementRule::levels(const SwingTracker& t) {
    return retracement_levels(t.pivots[0].price, t.pivots[1].price);
}

std::array<double, 5> FibExtensionRule::levels(const SwingTracker& t) {
    const double pa = t.pivots[0].price;
    const double e = t.pivots[1].price - pa;
    return {pa + 1.272 * e, pa + 1.414 * e, pa + 1.618 * e, pa + 2.0 * e, pa + 2.618 * e};
}

std::array<double, 3> GoldenPocketRule::levels(const SwingTracker& t) {
    const double pb = t.pivots[1].price;
    const double d = t.pivots[0].price - pb;
    const double a = pb + 0.618 * d;
    const double b = pb + 0.65 * d;
    // The sign of d decides which bound is lower: a leg from 100 to 200 gives 138.2 and 135, a
    // falling leg the reverse order.
    const double lo = b < a ? b : a;
    const double hi = b > a ? b : a;
    return {lo, safe_midpoint(lo, hi), hi};
}

std::array<double, 3> FibFanRule::levels(const SwingTracker& t) {
    const SwingPivot& a = t.pivots[0];
    const SwingPivot& b = t.pivots[1];
    // Elapsed bars in units of the leg's length. With 100 at bar 0 and 200 at bar 10, bar 20 gives
    // m = 2 and lines at 223.6, 200 and 176.4.
    const double m = bar_span(fib_current_bar(t), a.index) / bar_span(b.index, a.index);
    const double e = b.price - a.price;
    return {a.price + m * (0.618 * e), a.price + m * (0.5 * e), a.price + m * (0.382 * e)};
}

std::array<double, 3> FibArcsRule::levels(const SwingTracker& t) {
    const SwingPivot& a = t.pivots[0];
    const SwingPivot& b = t.pivots[1];
    const double x = bar_span(fib_current_bar(t), b.index) / bar_span(b.index, a.index);
    // The arc factor s falls from 1 at the second pivot to 0 one leg length later: 6 bars after a
    // 10-bar leg x is 0.6 and s is 0.8. Beyond that r is negative and is held at 0, so all levels
    // rest at b.price.
    const double r = 1.0 - x * x;
    const double s = std::sqrt(r > 0.0 ? r : 0.0);
    const double d = a.price - b.price;
    return {b.price + 0.382 * d * s, b.price + 0.5 * d * s, b.price + 0.618 * d * s};
}

std::array<double, 2> FibTimeZonesRule::levels(const SwingTracker& t) {
    const std::uint64_t e = fib_current_bar(t) - t.pivots.back().index;
    // Zone numbers 1, 2, 3, 5, 8, ...: walk them while they are <= e. A zone
    // number past 64 bits saturates, which is still above any e.
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t zone = 1, next = 2;
    bool on_zone = false;
    while (zone <= e) {
        if (zone == e) on_zone = true;
        const std::uint64_t after = next > MAX - zone ? MAX : zone + next;
        zone = next;
        next = after;
    }
    // The loop ends on the first zone beyond e, so the second value is the bars left until it. For
    // e = 5 that is 8 - 5 = 3, on a zone; for e = 0 it is 1, off one.
    return {on_zone ? 1.0 : 0.0, static_cast<double>(zone - e)};
}

// Applies the first leg's move to the third pivot: 100, 200, 150 puts the 1.0 level at 250.
std::array<double, 4> FibProjectionRule::levels(const SwingTracker& t) {
    const double pa = t.pivots[0].price;
    const double e = t.pivots[1].price - pa;
    const double pc = t.pivots[2].price;
    return {pc + 0.618 * e, pc + 1.0 * e, pc + 1.618 * e, pc + 2.618 * e};
}

std::array<double, 4> FibChannelRule::levels(const SwingTracker& t) {
    const SwingPivot& a = t.pivots[0];
    const SwingPivot& b = t.pivots[1];
    const SwingPivot& c = t.pivots[2];
    const double slope = (c.price - a.price) / bar_span(c.index, a.index);
    // Signed distance of the middle pivot from the line through the outer two, so the parallels
    // fall on its side.
    const double offset = b.price - (a.price + slope * bar_span(b.index, a.index));
    const double base = a.price + slope * bar_span(fib_current_bar(t), a.index);
    return {base, base + 0.618 * offset, base + offset, base + 1.618 * offset};
}

std::array<double, 7> AutoFibRule::levels(const SwingTracker& t) {
    // The leg with the largest absolute price change; ties go to the newer leg.
    std::size_t best = 0;
    double best_change = std::fabs(t.pivots[0].price - t.pivots[1].price);
    for (std::size_t k = 1; k + 1 < t.pivots.size(); ++k) {
        const double change = std::fabs(t.pivots[k].price - t.pivots[k + 1].price);
        if (change >= best_change) {
            best = k;
            best_change = change;
        }
    }
    return retracement_levels(t.pivots[best].price, t.pivots[best + 1].price);
}

// The template body is visible only here, so a rule must be listed for its batch to link
// elsewhere.
template class FibTool<FibRetracementRule>;
template class FibTool<FibExtensionRule>;
template class FibTool<GoldenPocketRule>;
template class FibTool<FibFanRule>;
template class FibTool<FibArcsRule>;
template class FibTool<FibTimeZonesRule>;
template class FibTool<FibProjectionRule>;
template class FibTool<FibChannelRule>;
template class FibTool<FibConfluenceRule>;
template class FibTool<AutoFibRule>;

}  // namespace tavelo
