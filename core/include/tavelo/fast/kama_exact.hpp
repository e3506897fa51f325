// KAMA's exact batch loop once seeded, in the body of the current processor
// level: the same operations in the same order at every level, so the level
// never changes a bit.
#pragma once

#include <cstddef>

namespace tavelo {

// Inputs begin .. end - 1 through KAMA's seeded steps (Kama::update with the
// average set): w holds the last m + 1 finite inputs, oldest first, and
// *value the average, both updated; out[i] gets the average after input i,
// NaN for an input that is not finite. m is 1 .. 1024.
void kama_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,
                       std::size_t m, double* w, double* value, double fast_sc, double slow_sc);

}  // namespace tavelo
