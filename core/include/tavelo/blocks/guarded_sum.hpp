// A running sum over the terms of a window, kept honest at its two weak points.
//
// Added and subtracted term by term, a sum drifts: once every non-zero term has
// left, it holds the residue of the cancelled additions instead of 0, and once a
// term overflowed it to infinity, subtracting that term gives NaN for good. Two
// counts beside the sum cure both: with no non-zero term held the sum is exactly
// 0.0, and a non-finite sum is rebuilt from the window once no non-finite term is
// held any more.
#pragma once

#include <cmath>
#include <cstdint>

namespace tavelo {

struct GuardedSum {
    double sum = 0.0;
    std::uint64_t nonzero = 0;    // held terms that are not 0
    std::uint64_t nonfinite = 0;  // held terms that are infinite or NaN

    void reset() { *this = GuardedSum{}; }

    // t enters the window: sum + t.
    void add(double t) {
        sum = sum + t;
        nonzero += (t != 0.0);
        nonfinite += !std::isfinite(t);
    }
    // t leaves the window: sum - t.
    void remove(double t) {
        sum = sum - t;
        nonzero -= (t != 0.0);
        nonfinite -= !std::isfinite(t);
    }
    // After the adds and removes of one step. `resum` gives the exact sum of the
    // held terms, oldest first from 0.0; it runs only while the sum is non-finite
    // with every held term finite.
    template <class Resum>
    void settle(Resum&& resum) {
        if (nonzero == 0) {
            sum = 0.0;
        } else if (!std::isfinite(sum) && nonfinite == 0) {
            sum = resum();
        }
    }
};

}  // namespace tavelo
