/*
 * Checks high, low and close columns together, with hlc_bar_passes as the test.
 */
#include "tavelo/blocks/hlc_columns.hpp"

#include <cstddef>

#include "tavelo/blocks/valid_runs.hpp"
#include "tavelo/error.hpp"

namespace tavelo {

bool hlc_columns_valid(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close) {
    const std::size_t n = close.size();
    // Unequal lengths panic instead of answering false: below, one range 0 .. n indexes all three
    // raw pointers.
    if (high.size() != n || low.size() != n) panic("every column must be equally long");
    const double* h = high.data();
    const double* l = low.data();
    const double* c = close.data();
    return bars_pass(0, n, [&](auto at) {
        return hlc_bar_passes(bar_col(h, at), bar_col(l, at), bar_col(c, at));
    });
}

}  // namespace tavelo
