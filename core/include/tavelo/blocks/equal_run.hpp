// The run of equal values at the end of a stream: how many of the latest
// values equal the newest one.
//
// A window of equal values has no spread, but the running sums and recursive
// smoothers that follow a window land a unit in the last place off its level
// at most prices (10.46 * 20 / 20 is not 10.46), and an answer that divides or
// compares that residue with a deviation, a range or an RMS of the same size
// would be decided by rounding, and change with the price level. An indicator
// that keeps an EqualRun beside its window answers its flat value once the run
// covers every window the answer depends on, and computes as before otherwise.
// Equality is exact (`==`, so 0.0 and -0.0 count as one value); a window that
// holds one value a single unit in the last place away is not flat.
#pragma once

#include <cstdint>
#include <limits>

namespace tavelo {

struct EqualRun {
    double last = 0.0;        // the newest value, when count > 0
    std::uint64_t count = 0;  // the latest values equal to `last`, saturating

    void reset() { count = 0; }

    // x enters the stream; answers the run's new length.
    std::uint64_t push(double x) {
        if (count != 0 && x == last) {
            if (count != std::numeric_limits<std::uint64_t>::max()) ++count;
        } else {
            last = x;
            count = 1;
        }
        return count;
    }

    // Whether the latest n values (n >= 1) are all equal.
    bool covers(std::uint64_t n) const { return count >= n; }
};

}  // namespace tavelo
