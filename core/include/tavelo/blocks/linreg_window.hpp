// The rolling least-squares window: an ordinary least-squares line through the last
// n values of a series against their positions (0 the oldest, n - 1 the newest).
//
// The values are held as offsets from a reference K (RecenteredSums, with s1 and
// s2) beside the position-weighted sum of the offsets; all are re-summed exactly
// about the window mean every n accepted values, and at once when a run of equal
// values first fills the window (which makes them exactly zero). The precision
// guard of the sums (recentered_sums.hpp) re-centres them early after a bad
// print or a level move; its rounding estimate counts the terms of s2 alone
// (sum_id's rounding follows s1's offsets, which the same terms bound), and
// while the sums are lost the steps answer none. The four steps
// differ only in the point of the line they report. Besides the regression classes, the forecast
// oscillator, CFO, Inertia and R-squared build a window of their own and run them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/recentered_sums.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct LinRegWindow {
    FixedRing<double> window;  // the last accepted values, oldest first, at most n
    RecenteredSums sums;       // K, s1 = sum d, s2 = sum d^2 over d = value - K
    double sum_id = 0.0;       // sum of i * d over the window, i = 0 for the oldest
    std::uint64_t period;      // n, at least 2 (validated by the owner)
    double sum_x;              // sum of i over 0 .. n - 1
    double x_denominator;      // n * sum i^2 - (sum i)^2 over the positions

    // n must already be validated (2..MAX_PERIOD).
    explicit LinRegWindow(std::uint64_t n = 2);

    bool full() const { return window.full(); }
    // Empty window, initial sums; n, sum_x and x_denominator stay.
    void reset() {
        window.clear();
        sums.reset();
        sum_id = 0.0;
    }
};

// Takes in a finite x by the shared update rule; false (and nothing changed) for
// a NaN or an infinity.
bool linreg_push(LinRegWindow& w, double x);
// linreg_push, then whether the window answers: full, its sums not lost.
bool linreg_answers(LinRegWindow& w, double x);

// The exact re-summation of the update rule: K the window's mean (or its value
// when all are equal), s1, s2 and sum_id re-summed about it oldest first; the
// re-centring count and the lap's budget of early re-centrings restart when `restart`.
void linreg_refresh(LinRegWindow& w, bool restart);

// Slope and intercept offset of the line through a full window.
struct LinRegLine {
    double slope;   // m, per position
    double offset;  // b: the line at position 0 is K + b
};
LinRegLine linreg_line(const LinRegWindow& w);

// The fitted value at the newest position; none while the window fills, while
// its sums are lost, and for a non-finite x (which changes nothing).
OptDouble linreg_update(LinRegWindow& w, double x);
// The fitted value one position past the newest (x = n).
OptDouble tsf_update(LinRegWindow& w, double x);
// The fitted value at the oldest position.
OptDouble linreg_intercept_update(LinRegWindow& w, double x);
// The slope of the line.
OptDouble linreg_slope_update(LinRegWindow& w, double x);

// The point of the line a batch reports: what the matching *_update step answers
// (angle: atan of the slope in degrees, as LinRegAngle gives it).
enum class LinRegPoint { end, forecast, start, slope, angle };
// out[i] = the answer of that step for x[i], or NaN; the window ends exactly where
// the same run of steps leaves it. The sums live in locals between the
// re-summations; where the inputs allow, whole re-summation segments run several
// at a time in vector lanes, each lane with the steps' operations in their order
// (core/src/blocks/linreg_batch.cpp).
void linreg_batch(LinRegWindow& w, LinRegPoint point, std::span<const double> x,
                  std::span<double> out);

}  // namespace tavelo
