// Whole-column check of high/low/close bars, answered once for the input
// before a batch feeds any bar: a bar passes when high and low are finite and
// low <= close <= high (a NaN close fails; high >= low follows). Exactly the
// bars whose high, low and close pass the candle checks with the close in the
// open's place.
#pragma once

#include <span>

namespace tavelo {

// True when every bar passes (an empty input passes). Every bar is examined,
// two at a time, so the cost depends on the length only. Columns of unequal
// length are an internal failure.
bool hlc_columns_valid(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close);

}  // namespace tavelo
