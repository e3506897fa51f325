#include "tavelo/volume/cumulative_lines.hpp"

#include "tavelo/blocks/candle_columns.hpp"

namespace tavelo {

template <bool PriceWeighted>
double VolumeLine<PriceWeighted>::step(double c, double v) {
    if constexpr (PriceWeighted) {
        seen_ = true;
        if (prev_close_) {
            const double p = *prev_close_;
            const double ratio = (p != 0.0) ? (c - p) / p : 0.0;
            line_ = v * ratio + line_;
        }
        prev_close_ = c;
    } else {
        if (prev_close_) {
            const double p = *prev_close_;
            if (c > p)
                line_ = v + line_;
            else if (c < p)
                line_ = line_ - v;
        }
        prev_close_ = c;
        seen_ = true;
    }
    return line_;
}

template <bool PriceWeighted>
Result<void> VolumeLine<PriceWeighted>::batch(std::span<const double> close,
                                              std::span<const double> volume,
                                              std::span<double> out) {
    return close_volume_batch_of(*this, close, volume, out);
}

template class VolumeLine<false>;
template class VolumeLine<true>;

template <bool Positive>
double VolumeIndex<Positive>::step(double c, double v) {
    if (prev_close_ && prev_volume_) {
        const double p = *prev_close_;
        const double q = *prev_volume_;
        const bool moved = Positive ? (v > q) : (v < q);
        if (p != 0.0 && moved) index_ = ((c - p) / p) * index_ + index_;
    }
    prev_close_ = c;
    prev_volume_ = v;
    seen_ = true;
    return index_;
}

template <bool Positive>
Result<void> VolumeIndex<Positive>::batch(std::span<const double> close,
                                          std::span<const double> volume, std::span<double> out) {
    return close_volume_batch_of(*this, close, volume, out);
}

template class VolumeIndex<false>;
template class VolumeIndex<true>;

}  // namespace tavelo
