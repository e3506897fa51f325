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
// A term that dwarfs the window can leave any sum, of either sign, the same
// residue: every addition and subtraction made while it was held rounded to
// its scale. Sums that take their departing terms with remove_watched keep the
// magnitude of the terms held (the sum of their absolute values) beside the
// sum, and the step's settle rebuilds the sum when the largest term that left,
// times the count of non-zero terms held (a bound on the roundings made at its
// scale while it was held), reaches WATCHED_RATIO times that magnitude: the
// residue could then exceed 2^-40 of the terms' magnitude. A both-sign sum near
// 0 is measured against its terms, not against itself, so it is not rebuilt for
// being small; a window of ordinary terms never comes near the ratio.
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
    double magnitude = 0.0;       // the sum of |t| over the held terms, kept as sum is
    bool took_watched = false;    // remove_watched ran during the current step
    double left_watched = 0.0;    // the largest |t| it took

    // A window of up to MAX_PERIOD (2^24) terms below this cannot overflow.
    static constexpr double HUGE_TERM = 1e300;
    static bool is_huge(double t) { return !(std::fabs(t) <= HUGE_TERM); }
    // A term that left a sum of non-negative terms and is more than 2^32 times
    // the sum the step ends with: the rounding it left behind can exceed a
    // millionth of that sum.
    static constexpr double ABSORBED_RATIO = 4294967296.0;
    // A watched term that left, times the non-zero terms held plus one, at
    // least 2^12 times the magnitude held: the roundings made at its scale
    // (two per term at most, each half an ulp of it) can exceed 2^-40 of that
    // magnitude.
    static constexpr double WATCHED_RATIO = 4096.0;

    // The exact sum of a window's terms and the sum of their magnitudes, for a
    // resum of a watched sum whose terms take both signs.
    struct Exact {
        double sum;
        double magnitude;
    };
    // Exact over the terms `each` visits, oldest first from 0.0: each(f) calls
    // f(t) for every held term.
    template <class Each>
    static Exact exact_of(Each&& each) {
        Exact e{0.0, 0.0};
        each([&](double t) {
            e.sum = e.sum + t;
            e.magnitude = e.magnitude + std::fabs(t);
        });
        return e;
    }

    void reset() { *this = GuardedSum{}; }

    // t enters the window: sum + t.
    void add(double t) {
        sum = sum + t;
        magnitude = magnitude + std::fabs(t);
        nonzero += (t != 0.0);
        huge += is_huge(t);
    }
    // t leaves the window: sum - t.
    void remove(double t) {
        sum = sum - t;
        magnitude = magnitude - std::fabs(t);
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
    // t leaves the window (of terms of any sign): sum - t, remembered for the
    // step's settle, which weighs |t| against the magnitude held.
    void remove_watched(double t) {
        remove(t);
        watch(t);
    }
    // t leaves a window of non-negative terms, watched too: both tests apply.
    void remove_nonnegative_watched(double t) {
        remove_nonnegative(t);
        watch(t);
    }
    // After remove(t) of a term t >= 0 and the step's add, for a sum that
    // settles alone: the flags remove_nonnegative_watched(t) would have left,
    // set only where settle can act on them, so an ordinary step pays one
    // test. `terms` is at least the non-zero terms held plus one (the
    // window's length plus one will do): a weight below the magnitude test
    // there is below it at the count held too.
    void weigh_nonnegative(double t, double terms) {
        if (t >= ABSORBED_RATIO * sum || t * terms >= WATCHED_RATIO * magnitude ||
            !std::isfinite(magnitude)) [[unlikely]] {
            took_nonnegative = true;
            if (t > left_nonnegative) left_nonnegative = t;
            watch(t);
        }
    }
    // Whether the sum itself asks for a rebuild from the window: it is
    // non-finite and a huge term has just left or none is held, or a term
    // taken by remove_nonnegative dwarfs the sum (or the sum came out
    // negative, which only rounding can do to non-negative terms).
    bool self_due() const {
        return nonzero != 0 && ((!std::isfinite(sum) && (huge == 0 || huge_left)) ||
                                (took_nonnegative && left_nonnegative >= ABSORBED_RATIO * sum));
    }
    // Whether the terms taken by remove_nonnegative this step, the largest
    // weighed by the roundings it can have made while held (the non-zero terms
    // held plus one), dwarf the sum the step ends with by ABSORBED_RATIO: the
    // residue of a long window can pass a millionth of the sum even where no
    // single term that left is 2^32 times it.
    bool absorbed_weight_due() const {
        return took_nonnegative && nonzero != 0 &&
               left_nonnegative * (static_cast<double>(nonzero) + 1.0) >= ABSORBED_RATIO * sum;
    }
    // The watched terms that left this step, each weighed by the roundings it
    // can have made: its part of the residue, in units of the magnitude test.
    double watched_weight() const {
        return took_watched ? left_watched * (static_cast<double>(nonzero) + 1.0) : 0.0;
    }
    // A watched sum whose magnitude overflowed while its sum did not: rebuilt
    // once the huge terms have gone, as a non-finite sum is.
    bool magnitude_lost() const {
        return took_watched && nonzero != 0 && !std::isfinite(magnitude) &&
               (huge == 0 || huge_left);
    }
    // Whether settle would rebuild the sum alone: any_due of it by itself.
    bool due() const { return any_due(*this); }
    // Whether the sums of a ratio rebuild, all of them together: one is due by
    // itself, or the watched terms that left weigh against the magnitude of all
    // the terms the sums hold (the ratio's scale; one sum may legitimately be
    // far smaller than the others).
    template <class... Sums>
    static bool any_due(const Sums&... sums) {
        if (((sums.self_due() || sums.magnitude_lost()) || ...)) return true;
        if (!(sums.took_watched || ...)) return false;
        const double weight = (0.0 + ... + sums.watched_weight());
        const double scale = (0.0 + ... + (sums.nonzero != 0 ? sums.magnitude : 0.0));
        return watched_trips(weight, scale);
    }
    // The magnitude test: the weight of the watched terms that left against
    // the magnitude of the terms held.
    static bool watched_trips(double weight, double scale) {
        return weight != 0.0 && weight >= WATCHED_RATIO * scale;
    }

    // After the adds and removes of one step. `resum` gives the exact sum of the
    // held terms, oldest first from 0.0 (an Exact, with their magnitude, for a
    // watched sum of both signs; a plain sum stands for its own magnitude); it
    // runs when the sum is due.
    template <class Resum>
    void settle(Resum&& resum) {
        settle(resum, due());
    }
    // The same for a sum of a ratio, `rebuild` what any_due said of them all
    // (a sum due by itself rebuilds in any case).
    template <class Resum>
    void settle(Resum&& resum, bool rebuild) {
        if (nonzero == 0) {
            sum = 0.0;
            magnitude = 0.0;
        } else if (rebuild || self_due()) {
            take(resum());
        }
        huge_left = false;
        took_nonnegative = false;
        left_nonnegative = 0.0;
        took_watched = false;
        left_watched = 0.0;
    }

    // The sum taken afresh from the window (an owner's scheduled re-sum, or a
    // rebuild): a plain sum stands for its own magnitude, an Exact brings the
    // magnitude of terms of both signs.
    void take(double s) {
        sum = s;
        magnitude = std::fabs(s);
    }
    void take(const Exact& e) {
        sum = e.sum;
        magnitude = e.magnitude;
    }

private:
    void watch(double t) {
        took_watched = true;
        const double a = std::fabs(t);
        if (a > left_watched) left_watched = a;
    }
};

}  // namespace tavelo
