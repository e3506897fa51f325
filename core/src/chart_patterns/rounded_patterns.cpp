#include "tavelo/chart_patterns/rounded_patterns.hpp"

#include <cstddef>
#include <limits>

namespace tavelo {

namespace {

// Whether the position of the window's extreme lies in its middle part:
// q <= pos < period - q with q = period / 4.
bool in_middle(std::size_t pos, std::size_t period) {
    const std::size_t q = period / 4;
    return q <= pos && pos < period - q;
}

}  // namespace

double fry_pan_bottom_step(const FixedRing<double>& window, double x) {
    // The lowest close, earliest position on ties.
    double lowest = std::numeric_limits<double>::infinity();
    std::size_t pos = 0, i = 0;
    window.for_each([&](double v) {
        if (v < lowest) {
            lowest = v;
            pos = i;
        }
        ++i;
    });
    return (x > window.front() && in_middle(pos, window.size())) ? 1.0 : 0.0;
}

double dumpling_top_step(const FixedRing<double>& window, double x) {
    // The highest close, earliest position on ties.
    double highest = -std::numeric_limits<double>::infinity();
    std::size_t pos = 0, i = 0;
    window.for_each([&](double v) {
        if (v > highest) {
            highest = v;
            pos = i;
        }
        ++i;
    });
    return (x < window.front() && in_middle(pos, window.size())) ? -1.0 : 0.0;
}

}  // namespace tavelo
