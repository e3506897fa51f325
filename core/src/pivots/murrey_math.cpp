/*
 * Keeps the last period highs and lows in two rings and, once these are full, splits the span from
 * the lowest low to the highest high into eight equal parts, giving nine lines from the top down.
 * Batch rows go through the same step as single bars, so they carry on from whatever the rings
 * hold until a reset.
 */
#include "tavelo/pivots/murrey_math.hpp"

#include <cmath>

#include "tavelo/blocks/column_rows.hpp"

namespace tavelo {

Result<MurreyMathLines> MurreyMathLines::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return MurreyMathLines(period);
}

std::optional<MurreyMathLines::Lines> MurreyMathLines::step(double high, double low) {
    if (highs_.full()) {
        highs_.pop_front();
        lows_.pop_front();
    }
    highs_.push_back(high);
    lows_.push_back(low);
    if (!highs_.full()) return std::nullopt;
    // Both extremes are found by a fresh scan of the window, so a step costs time in proportion to
    // the period.
    double hh = highs_.front();
    highs_.for_each([&](double v) {
        if (v > hh) hh = v;
    });
    double ll = lows_.front();
    lows_.for_each([&](double v) {
        if (v < ll) ll = v;
    });
    Lines lines;
    const double octave = (hh - ll) * 0.125;
    if (std::isfinite(octave)) {
        // Index 0 is the top line. With hh = 180 and ll = 100 the octave is 10 and the lines run
        // 180, 170, down to 100.
        for (int k = 8; k >= 0; --k) lines[8 - k] = static_cast<double>(k) * octave + ll;
    } else {
        // A range wider than the largest double: every line is worked out at
        // half scale, where it fits, and doubled back.
        const double half_octave = hh * 0.0625 - ll * 0.0625;
        for (int k = 8; k >= 0; --k)
            lines[8 - k] = (static_cast<double>(k) * half_octave + ll * 0.5) * 2.0;
    }
    last_ = lines;
    return lines;
}

Result<void> MurreyMathLines::batch(std::span<const double> high, std::span<const double> low,
                                    std::span<double> out) {
    return hl_batch_rows<9>([&](double h, double l) { return step(h, l); }, high, low, out);
}

void MurreyMathLines::reset() {
    highs_.clear();
    lows_.clear();
    last_.reset();
}

}  // namespace tavelo
