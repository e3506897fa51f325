// Opening range and initial balance.
#include "tavelo/profiles/opening_range.hpp"

#include <optional>

#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/price_histogram.hpp"  // midpoint_bar
#include "tavelo/blocks/sorted_window.hpp"    // safe_midpoint

namespace tavelo {

void LockingRange::take(double h, double l) {
    if (locked) return;
    if (h > high) high = h;
    if (l < low) low = l;
    bar_count += 1;
    if (bar_count >= period) locked = true;
}

void LockingRange::reset() {
    bar_count = 0;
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
    const std::size_t n = high.size();
    check_batch_lengths(low.size(), n);
    check_batch_lengths(2 * n, out.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Candle bar = midpoint_bar(high[i], low[i], 0.0);
        if (const char* m = midpoint_bar_check(bar)) return fail(CoreError::invalid_candle(m));
        const std::array<double, 2> r = update(bar);
        out[2 * i] = r[0];
        out[2 * i + 1] = r[1];
    }
    return {};
}

}  // namespace tavelo
