/*
 * Checks price and volume columns bar by bar and answers with one flag for the whole set; columns
 * of unequal length panic instead.
 */
#include "tavelo/blocks/ohlcv_columns.hpp"

#include <cmath>
#include <cstddef>

#include "tavelo/error.hpp"

namespace tavelo {

bool ohlcv_columns_valid(std::span<const double> open, std::span<const double> high,
                         std::span<const double> low, std::span<const double> close,
                         std::span<const double> volume, double limit) {
    const std::size_t n = close.size();
    if (open.size() != n || high.size() != n || low.size() != n || volume.size() != n)
        panic("every column must be equally long");
    // One running flag over every bar: the cost depends on the length only.
    bool ok = true;
    for (std::size_t i = 0; i < n; ++i) {
        const double o = open[i], h = high[i], l = low[i], c = close[i], v = volume[i];
        // Open and close need no limit test of their own, as they must lie between low and high,
        // which have one. A NaN fails its comparisons and so clears the flag.
        ok &= (l <= o) & (o <= h) & (l <= c) & (c <= h) & (std::fabs(h) <= limit) &
              (std::fabs(l) <= limit) & (0.0 <= v) & (v <= limit);
    }
    return ok;
}

}  // namespace tavelo
