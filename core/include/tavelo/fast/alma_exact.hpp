// ALMA's window sums in the body of the current processor level: the same
// operations in the same order at every level, so the level never changes a
// bit.
#pragma once

#include <cstddef>

namespace tavelo {

// out[j] for j in [begin, end): the weighted sum of x[j - n + 1 .. j], the
// products w[k] * x[j - n + 1 + k] added in the order k = 0 .. n - 1 to a sum
// that starts at 0.0 (Alma::update's sum over a full window). x[begin - n + 1
// .. end) must be readable. x[end .. ahead), to be read next, is brought into
// the cache meanwhile (nothing is read there).
void alma_windows(const double* w, std::size_t n, const double* x, double* out,
                  std::size_t begin, std::size_t end, std::size_t ahead);

}  // namespace tavelo
