// Absolute deviations of a sorted window from a centre, produced in ascending
// order by merging outward from the centre, so the median absolute deviation is
// read from the middle of the result without a sort.
#pragma once

#include <span>
#include <vector>

namespace tavelo {

// Clears out and fills it with |v - centre| for every v of `sorted` (ascending,
// the caller's guarantee), in non-decreasing order. out keeps its storage between
// calls, so once it has grown to the window length no call allocates.
void sorted_abs_deviations(std::span<const double> sorted, double centre, std::vector<double>& out);

}  // namespace tavelo
