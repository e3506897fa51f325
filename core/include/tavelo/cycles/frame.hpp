// What every cycle filter shares: a non-finite input answers nothing and
// changes no state; batch is the update rule run over the series in order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "tavelo/blocks/ehlers_sections.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

// Inside a class with `OptDouble step(double)`: update and batch.
#define TAVELO_CYCLE_FRAME                                                        \
    OptDouble update(double x) {                                      \
        if (!::tavelo::finite(x)) return std::nullopt;                            \
        return step(x);                                                           \
    }                                                                             \
    void batch(std::span<const double> x, std::span<double> out) {                \
        ::tavelo::batch_driver(*this, x, out);                                    \
    }

namespace tavelo {

// x limited to [-1, 1]: raised to -1 first, then lowered to 1 (NaN stays NaN).
inline double clamp_unit(double x) {
    if (x < -1.0) x = -1.0;
    if (x > 1.0) x = 1.0;
    return x;
}

}  // namespace tavelo
