// FibConfluence: the price where the 0.382, 0.5 and 0.618 retracement levels of
// the legs held crowd together most densely.
#include <cmath>
#include <cstddef>

#include "tavelo/pivots/fib_tools.hpp"

namespace tavelo {

namespace {

// Two levels belong together when they lie within 3 % of the larger magnitude
// (never less than the smallest normal double, so that zeros cluster).
inline bool in_cluster(double x, double centre) {
    double scale = std::fabs(x);
    if (std::fabs(centre) > scale) scale = std::fabs(centre);
    constexpr double SMALLEST_NORMAL = 2.2250738585072014e-308;
    if (SMALLEST_NORMAL > scale) scale = SMALLEST_NORMAL;
    return std::fabs(x - centre) <= 0.03 * scale;
}

}  // namespace

std::array<double, 2> FibConfluenceRule::levels(const SwingTracker& t) {
    // Three levels per leg, oldest leg first: at most 5 legs, 15 levels.
    std::array<double, 3 * (CAPACITY - 1)> list{};
    std::size_t n = 0;
    for (std::size_t k = 0; k + 1 < t.pivots.size(); ++k) {
        const double older = t.pivots[k].price;
        const double newer = t.pivots[k + 1].price;
        const double d = older - newer;
        list[n++] = newer + 0.382 * d;
        list[n++] = newer + 0.5 * d;
        list[n++] = newer + 0.618 * d;
    }
    // The largest cluster wins; a later centre with as many members replaces it.
    std::size_t best_centre = 0, best_count = 0;
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t count = 0;
        for (std::size_t j = 0; j < n; ++j) count += in_cluster(list[j], list[c]);
        if (count >= best_count) {
            best_centre = c;
            best_count = count;
        }
    }
    double sum = 0.0;
    for (std::size_t j = 0; j < n; ++j)
        if (in_cluster(list[j], list[best_centre])) sum = sum + list[j];
    const double count = static_cast<double>(best_count);
    return {sum / count, count};
}

}  // namespace tavelo
