#include "tavelo/blocks/sorted_abs_deviations.hpp"

#include <algorithm>
#include <cmath>

#include "tavelo/blocks/sorted_window.hpp"

namespace tavelo {

void sorted_abs_deviations(std::span<const double> sorted, double centre, std::vector<double>& out) {
    out.clear();
    const std::size_t n = sorted.size();
    // p values lie strictly below the centre (ordinary comparison).
    const std::size_t p = static_cast<std::size_t>(
        std::lower_bound(sorted.begin(), sorted.end(), centre) - sorted.begin());
    // The lower side runs from p - 1 down to 0, the upper side from p up to n - 1;
    // deviations grow as either cursor moves outward.
    std::size_t lower = p;  // one past the next lower index
    std::size_t upper = p;  // the next upper index
    double lo_dev = 0.0, up_dev = 0.0;
    if (lower > 0) lo_dev = std::fabs(sorted[lower - 1] - centre);
    if (upper < n) up_dev = std::fabs(sorted[upper] - centre);
    while (lower > 0 && upper < n) {
        if (total_order_key(up_dev) < total_order_key(lo_dev)) {
            out.push_back(up_dev);
            ++upper;
            if (upper < n) up_dev = std::fabs(sorted[upper] - centre);
        } else {
            // On a tie the lower side goes first.
            out.push_back(lo_dev);
            --lower;
            if (lower > 0) lo_dev = std::fabs(sorted[lower - 1] - centre);
        }
    }
    // Whatever remains of one side, in its cursor's direction.
    for (; lower > 0; --lower) out.push_back(std::fabs(sorted[lower - 1] - centre));
    for (; upper < n; ++upper) out.push_back(std::fabs(sorted[upper] - centre));
}

}  // namespace tavelo
