// Whole-column check of open/high/low/close/volume bars, answered once before
// a batch that must feed nothing unless every bar is valid.
#pragma once

#include <span>

namespace tavelo {

// True when every bar has low <= open <= high, low <= close <= high,
// |high| <= limit, |low| <= limit and 0 <= volume <= limit (a NaN anywhere
// fails). With the largest finite float as the limit this accepts exactly the
// bars that pass the candle checks. Columns of unequal length are an internal
// failure.
bool ohlcv_columns_valid(std::span<const double> open, std::span<const double> high,
                         std::span<const double> low, std::span<const double> close,
                         std::span<const double> volume, double limit);

}  // namespace tavelo
