// The runs of finite values of a price column: the batches whose windows only
// ever hold finite inputs answer NaN for a non-finite value (which changes
// nothing) and take each maximal run of finite values as one piece.
#pragma once

#include <cstddef>
#include <span>

#include "tavelo/indicator.hpp"

namespace tavelo {

// out[i] = NaN for every non-finite x[i]; on_run(i, end) for every maximal run
// x[i .. end) of finite values, in order.
template <class OnRun>
void finite_runs(std::span<const double> x, std::span<double> out, OnRun&& on_run) {
    const std::size_t len = x.size();
    const double* p = x.data();
    std::size_t i = 0;
    while (i < len) {
        if (!finite(p[i])) {
            out[i] = MISSING;
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < len && finite(p[end])) ++end;
        on_run(i, end);
        i = end;
    }
}

}  // namespace tavelo
