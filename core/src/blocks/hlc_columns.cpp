#include "tavelo/blocks/hlc_columns.hpp"

#include <cstddef>

#include "tavelo/error.hpp"

namespace tavelo {

namespace {

// Finite means x * 0 == 0 (NaN and the infinities give NaN); every comparison
// with a NaN is false. Evaluated without branches so blocks vectorise.
inline bool hlc_bar_passes(double h, double l, double c) {
    return (h * 0.0 == 0.0) & (l * 0.0 == 0.0) & (l <= c) & (c <= h);
}

}  // namespace

bool hlc_columns_valid(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close) {
    const std::size_t n = close.size();
    if (high.size() != n || low.size() != n) panic("every column must be equally long");
    bool ok = true;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        bool block = true;
        for (std::size_t k = i; k < i + 8; ++k) block &= hlc_bar_passes(high[k], low[k], close[k]);
        ok &= block;
    }
    for (; i < n; ++i) ok &= hlc_bar_passes(high[i], low[i], close[i]);
    return ok;
}

}  // namespace tavelo
