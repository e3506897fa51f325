// The batch of a one-series class with a steady loop of its own: the inputs
// while ready() is false through the class's step (out[i] its value or NaN),
// then steady(i, len) for all the rest once it is true. The steady loop
// performs exactly the step's operations with the state in locals.
#pragma once

#include <cstddef>
#include <span>

#include "tavelo/indicator.hpp"

namespace tavelo {

template <class Ready, class Step, class Steady>
void steady_batch(std::span<const double> x, std::span<double> out, Ready&& ready, Step&& step,
                  Steady&& steady) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t len = x.size();
    std::size_t i = 0;
    for (; i < len && !ready(); ++i) {
        const auto v = step(x[i]);
        out[i] = v ? *v : MISSING;
    }
    if (i < len) steady(i, len);
}

}  // namespace tavelo
