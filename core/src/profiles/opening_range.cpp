// Opening range and initial balance.
#include "tavelo/profiles/opening_range.hpp"

#include <optional>

#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/midpoint_runs.hpp"
#include "tavelo/blocks/sorted_window.hpp"    // safe_midpoint

namespace tavelo {

// Widens the range bar by bar until period bars are counted; from then on bars are ignored until a
// reset.
void LockingRange::take(double h, double l) {
    if (locked) return;
    if (h > high) high = h;
    if (l < low) low = l;
    bar_count += 1;
    // The bar that reaches the count still shapes the range: with period 3, bars 1 to 3 are used
    // and bar 4 is the first one ignored.
    if (bar_count >= period) locked = true;
}

void LockingRange::reset() {
    bar_count = 0;
    // The ends start inverted so that the first bar's finite high and low replace both without a
    // special case. The period is left alone.
    high = -std::numeric_limits<double>::infinity();
    low = std::numeric_limits<double>::infinity();
    locked = false;
}

double LockingRange::midpoint() const { return safe_midpoint(low, high); }

Result<OpeningRange> OpeningRange::create(std::uint64_t period) {
    if (auto r = check_period(period); !r) return fail(r.error());
    OpeningRange s;
    s.range_.period = period;
    return s;
}

std::array<double, 3> OpeningRange::update(const Candle& c) {
    range_.take(c.high, c.low);
    // The current bar is taken in first, so before the lock the midpoint may still move. A first
    // bar with high 110, low 100 and close 107 has midpoint 105 and gives 2 as the third value.
    return {range_.high, range_.low, c.close - range_.midpoint()};
}

Result<void> OpeningRange::batch(std::span<const double> high, std::span<const double> low,
                                 std::span<const double> close, std::span<double> out) {
    return hlc_batch_rows<3>(
        [&](const Candle& c) { return std::optional<std::array<double, 3>>(update(c)); }, high,
        low, close, out);
}

Result<InitialBalance> InitialBalance::create(std::uint64_t period) {
    if (auto r = check_period(period); !r) return fail(r.error());
    InitialBalance s;
    s.range_.period = period;
    return s;
}

std::array<double, 2> InitialBalance::update(const Candle& c) {
    range_.take(c.high, c.low);
    return {range_.high, range_.low};
}

Result<void> InitialBalance::batch(std::span<const double> high, std::span<const double> low,
                                   std::span<double> out) {
    check_batch_lengths(2 * high.size(), out.size());
    const double *h = high.data(), *l = low.data();
    double* const o = out.data();
    return hl_midpoint_runs(high, low, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i) {
            // Works on the same range_ as update, so a batch continues from the bars already seen.
            range_.take(h[i], l[i]);
            o[2 * i] = range_.high;
            o[2 * i + 1] = range_.low;
        }
    });
}

}  // namespace tavelo
