// The trailing window of the classes that keep only their last n accepted values
// and evaluate the whole window afresh: a finite value evicts the oldest when the
// window is full and is appended; anything else is refused and changes nothing.
// Also the window's range, for the classes that place values within it.
#pragma once

#include <cmath>

#include "tavelo/blocks/fixed_ring.hpp"

namespace tavelo {

// True when x was taken in.
inline bool push_finite(FixedRing<double>& window, double x) {
    if (!std::isfinite(x)) return false;
    if (window.full()) window.pop_front();
    window.push_back(x);
    return true;
}

// Smallest and largest held value, and the scale at which to measure distances
// within that range: 1 (which changes nothing), or 0.5 when hi - lo overflows a
// double, so that (x * scale - lo * scale) / (hi * scale - lo * scale) still
// places every held x in [0, 1]. The window must not be empty.
struct WindowRange {
    double lo;
    double hi;
    double scale;
};

inline WindowRange window_range(const FixedRing<double>& window) {
    double lo = window.front();
    double hi = lo;
    window.for_each([&](double v) {
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    });
    return {lo, hi, std::isfinite(hi - lo) ? 1.0 : 0.5};
}

}  // namespace tavelo
