// A running sum over the terms of a window, kept honest at its two weak points.
//
// Added and subtracted term by term, a sum drifts: once every non-zero term has
// left, it holds the residue of the cancelled additions instead of 0, and once a
// term overflowed it to infinity, subtracting that term gives NaN for good. Two
// counts beside the sum cure both: with no non-zero term held the sum is exactly
// 0.0, and a non-finite sum is rebuilt from the window when a huge term (one
// that could overflow a window sum, or a non-finite one) has just left, or when
// none is held. Rebuilding only then, not on every step while a huge term stays
// in the window, keeps a step cheap.
//
// A sum of non-negative terms has one more weak point: terms added while a
// far larger one was held were rounded away, so once that term leaves, the sum
// is wrong (even negative) for good. Such sums remove their terms with
// remove_nonnegative, and the step's settle rebuilds the sum from the window
// when a term that left dwarfs the sum the step ends with (the rounding it left
// behind would be a visible part of it). A sum whose terms take both signs can
// shrink that far legitimately and keeps plain remove.
//
// Sums that form one ratio are rebuilt together: the owner asks any_due over
// all of them and passes the answer to each settle, so a ratio never pairs a
// rebuilt sum with one still carrying the rounding the same departed terms
// left behind (a sum of both signs cannot tell that by itself).
#pragma once

#include <cmath>
#include <cstdint>

namespace tavelo {

struct GuardedSum {
    double sum = 0.0;
    std::uint64_t nonzero = 0;    // held terms that are not 0
    std::uint64_t huge = 0;       // held terms beyond HUGE_TERM in magnitude, or not finite
    bool huge_left = false;       // a huge term left during the current step
    bool took_nonnegative = false;  // remove_nonnegative ran during the current step
    double left_nonnegative = 0.0;  // the largest term it took

    // A window of up to MAX_PERIOD (2^24) terms below this cannot overflow.
    static constexpr double HUGE_TERM = 1e300;
    static bool is_huge(double t) { return !(std::fabs(t) <= HUGE_TERM); }
    // A term that left a sum of non-negative terms and is more than 2^32 times
    // the sum the step ends with: the rounding it left behind can exceed a
    // millionth of that sum.
    static constexpr double ABSORBED_RATIO = 4294967296.0;

    void reset() { *this = GuardedSum{}; }

    // t enters the window: sum + t.
    void add(double t) {
        sum = sum + t;
        nonzero += (t != 0.0);
        huge += is_huge(t);
    }
    // t leaves the window: sum - t.
    void remove(double t) {
        sum = sum - t;
        nonzero -= (t != 0.0);
        if (is_huge(t)) {
            huge -= 1;
            huge_left = true;
        }
    }
    // t leaves a window whose terms are all non-negative: sum - t, remembered
    // for the step's settle.
    void remove_nonnegative(double t) {
        remove(t);
        took_nonnegative = true;
        if (t > left_nonnegative) left_nonnegative = t;
    }
    // Whether settle would rebuild the sum from the window: it is non-finite
    // and a huge term has just left or none is held, or a term taken by
    // remove_nonnegative dwarfs the sum (or the sum came out negative, which
    // only rounding can do to non-negative terms).
    bool due() const {
        return nonzero != 0 && ((!std::isfinite(sum) && (huge == 0 || huge_left)) ||
                                (took_nonnegative && left_nonnegative >= ABSORBED_RATIO * sum));
    }
    // Whether one of the sums of a ratio is due, so that all of them rebuild.
    template <class... Sums>
    static bool any_due(const Sums&... sums) {
        return (sums.due() || ...);
    }

    // After the adds and removes of one step. `resum` gives the exact sum of the
    // held terms, oldest first from 0.0; it runs when the sum is due, or when
    // `rebuild` says a sum it forms a ratio with is.
    template <class Resum>
    void settle(Resum&& resum, bool rebuild = false) {
        if (nonzero == 0) {
            sum = 0.0;
        } else if (rebuild || due()) {
            sum = resum();
        }
        huge_left = false;
        took_nonnegative = false;
        left_nonnegative = 0.0;
    }
};

}  // namespace tavelo
