/*
 * Finds swing highs and lows in a sliding window of bars and projects a three-line fork from the
 * latest three. A bar is judged once enough later bars have arrived, so pivots are confirmed late.
 * The pivots held alternate between high and low, and from the third one on each bar gives a fork
 * until reset.
 */
#include "tavelo/pivots/andrews_pitchfork.hpp"

#include <cmath>

#include "tavelo/blocks/column_rows.hpp"
#include "tavelo/blocks/sorted_window.hpp"  // safe_midpoint

namespace tavelo {

Result<AndrewsPitchfork> AndrewsPitchfork::create(std::uint64_t strength) {
    if (auto ok = check_period(strength); !ok) return fail(ok.error());
    return AndrewsPitchfork(strength);
}

namespace {

// The larger (or smaller) of two distances; a NaN operand yields the other.
inline double larger(double a, double b) { return std::fmax(a, b); }
inline double smaller(double a, double b) { return std::fmin(a, b); }

}  // namespace

std::optional<AndrewsPitchfork::Fork> AndrewsPitchfork::step(double high, double low) {
    count_ += 1;
    if (window_.full()) window_.pop_front();
    window_.push_back({high, low});
    if (window_.full()) {
        const std::size_t centre = static_cast<std::size_t>(strength_);
        const auto [ch, cl] = window_[centre];
        bool is_high = true, is_low = true;
        for (std::size_t i = 0; i < window_.size(); ++i) {
            if (i == centre) continue;
            // The negated strict test makes an equal neighbour disqualify the centre.
            if (!(ch > window_[i].first)) is_high = false;
            if (!(cl < window_[i].second)) is_low = false;
        }
        // Zero-based number of the centre bar, strength_ bars behind the newest: with strength 2
        // and count 5 it is bar 2.
        const double index = static_cast<double>(count_ - strength_ - 1);
        bool appended = false;
        // A bar that is both a high and a low is ignored, as it would not fit the alternation. A
        // second high in a row replaces the held one only if it is higher; lows mirror this.
        if (is_high && !is_low) {
            if (!pivots_.empty() && pivots_.back().high) {
                if (ch > pivots_.back().price) pivots_.back() = Pivot{index, ch, true};
            } else {
                pivots_.push_back(Pivot{index, ch, true});
                appended = true;
            }
        } else if (is_low && !is_high) {
            if (!pivots_.empty() && !pivots_.back().high) {
                if (cl < pivots_.back().price) pivots_.back() = Pivot{index, cl, false};
            } else {
                pivots_.push_back(Pivot{index, cl, false});
                appended = true;
            }
        }
        if (appended && pivots_.size() == 4) pivots_.erase(pivots_.begin());
    }
    if (pivots_.size() != 3) return std::nullopt;
    const double x0 = pivots_[0].index, y0 = pivots_[0].price;
    const double x1 = pivots_[1].index, y1 = pivots_[1].price;
    const double x2 = pivots_[2].index, y2 = pivots_[2].price;
    const double mx = safe_midpoint(x1, x2);
    const double my = safe_midpoint(y1, y2);
    // Pivot indexes strictly increase, so mx lies beyond x0 and the divisor is positive. Pivots
    // (0, 10), (4, 20), (8, 12) have midpoint (6, 16) and slope 1; at bar 10 the lines are 20, 26
    // and 14.
    const double slope = (my - y0) / (mx - x0);
    const double t = static_cast<double>(count_ - 1);
    const double median = (t - x0) * slope + y0;
    const double d1 = y1 - ((x1 - x0) * slope + y0);
    const double d2 = y2 - ((x2 - x0) * slope + y0);
    const Fork fork{median, median + larger(d1, d2), median + smaller(d1, d2)};
    last_ = fork;
    return fork;
}

Result<void> AndrewsPitchfork::batch(std::span<const double> high, std::span<const double> low,
                                     std::span<double> out) {
    return hl_batch_rows<3>([&](double h, double l) { return step(h, l); }, high, low, out);
}

// Pivot indexes are counted in count_, so both must restart together.
void AndrewsPitchfork::reset() {
    window_.clear();
    pivots_.clear();
    count_ = 0;
    last_.reset();
}

}  // namespace tavelo
