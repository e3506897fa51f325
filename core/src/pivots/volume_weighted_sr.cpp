/*
 * Computes two levels over the last period bars: the volume-weighted mean of the lows and that of
 * the highs, or the plain means when the summed volume is not positive. Three rings hold the bars
 * in lockstep and five running sums follow them, so most steps need no rescan. A step evicts the
 * oldest bar, adds the new one, settles the sums and only then divides. Batch rows go through the
 * same step and therefore share its state.
 */
#include "tavelo/pivots/volume_weighted_sr.hpp"

#include "tavelo/blocks/candle_columns.hpp"

namespace tavelo {

Result<VolumeWeightedSr> VolumeWeightedSr::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return VolumeWeightedSr(period);
}

namespace {

inline double plain_sum(const FixedRing<double>& w) {
    double s = 0.0;
    w.for_each([&](double v) { s = s + v; });
    return s;
}

}  // namespace

// Pairs highs and volumes by index, which is valid because the three rings are pushed and popped
// together.
double VolumeWeightedSr::resum_high_volume() const {
    double s = 0.0;
    for (std::size_t i = 0; i < highs_.size(); ++i) s = s + highs_[i] * volumes_[i];
    return s;
}

double VolumeWeightedSr::resum_low_volume() const {
    double s = 0.0;
    for (std::size_t i = 0; i < lows_.size(); ++i) s = s + lows_[i] * volumes_[i];
    return s;
}

std::optional<VolumeWeightedSr::Levels> VolumeWeightedSr::step(double h, double l, double v) {
    if (highs_.full()) {
        // The old values are read before the pops, since the sums must lose the same products that
        // they gained when this bar came in.
        const double h_old = highs_.front(), l_old = lows_.front(), v_old = volumes_.front();
        highs_.pop_front();
        lows_.pop_front();
        volumes_.pop_front();
        high_volume_.remove(h_old * v_old);
        low_volume_.remove(l_old * v_old);
        volume_.remove(v_old);
        high_.remove(h_old);
        low_.remove(l_old);
    }
    highs_.push_back(h);
    lows_.push_back(l);
    volumes_.push_back(v);
    high_volume_.add(h * v);
    low_volume_.add(l * v);
    volume_.add(v);
    high_.add(h);
    low_.add(l);
    since_refresh_ += 1;
    // Exactly 0 with no non-zero term held; rebuilt once an overflowing term has
    // left, the three sums of the two volume-weighted ratios together. Other
    // rounding drift waits for the refresh below.
    const bool rebuild = GuardedSum::any_due(high_volume_, low_volume_, volume_);
    // The flag is fixed before the first settle, so settling one sum cannot change the decision
    // for the other two.
    high_volume_.settle([&] { return resum_high_volume(); }, rebuild);
    low_volume_.settle([&] { return resum_low_volume(); }, rebuild);
    volume_.settle([&] { return plain_sum(volumes_); }, rebuild);
    high_.settle([&] { return plain_sum(highs_); });
    low_.settle([&] { return plain_sum(lows_); });
    // Every n steps the drift of adding and subtracting is wiped out.
    if (since_refresh_ == period_) {
        high_volume_.sum = resum_high_volume();
        low_volume_.sum = resum_low_volume();
        volume_.sum = plain_sum(volumes_);
        high_.sum = plain_sum(highs_);
        low_.sum = plain_sum(lows_);
        since_refresh_ = 0;
    }
    if (!highs_.full()) return std::nullopt;
    Levels levels;
    // Lows 10 and 12 with volumes 1 and 3 give (10 + 36) / 4 = 11.5; with both volumes 0 the low
    // level is the plain mean, 11. A NaN volume sum fails this test as well and takes the plain
    // means.
    if (volume_.sum > 0.0) {
        levels = {low_volume_.sum / volume_.sum, high_volume_.sum / volume_.sum};
    } else {
        const double n = static_cast<double>(period_);
        levels = {low_.sum / n, high_.sum / n};
    }
    last_ = levels;
    return levels;
}

Result<void> VolumeWeightedSr::batch(std::span<const double> high, std::span<const double> low,
                                     std::span<const double> volume, std::span<double> out) {
    const std::size_t n = volume.size();
    // The loop below indexes raw pointers without bounds of its own, so it relies on these
    // lengths: n values in each input column and two output cells per bar.
    check_batch_lengths(high.size(), n);
    check_batch_lengths(low.size(), n);
    check_batch_lengths(2 * n, out.size());
    const double *h = high.data(), *l = low.data(), *v = volume.data();
    double* const o = out.data();
    // The candle checks of a bar without open and close: both set to the low.
    const auto bar = [h, l, v](auto at) {
        const auto lo = bar_col(l, at);
        return BarOf{lo, bar_col(h, at), lo, lo, bar_col(v, at)};
    };
    return candle_runs(n, bar, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i) {
            const std::optional<Levels> r = step(h[i], l[i], v[i]);
            // Warm-up bars fill both cells, so bar i keeps its row at 2 * i: the low level first,
            // then the high one.
            o[2 * i] = r ? (*r)[0] : MISSING;
            o[2 * i + 1] = r ? (*r)[1] : MISSING;
        }
    });
}

void VolumeWeightedSr::reset() {
    highs_.clear();
    lows_.clear();
    volumes_.clear();
    high_volume_.reset();
    low_volume_.reset();
    volume_.reset();
    high_.reset();
    low_.reset();
    since_refresh_ = 0;
    last_.reset();
}

}  // namespace tavelo
