// The running volume lines' chunks (ADL, VolumePriceTrend) in the body of the
// current processor level: each bar's term formed a group of bars at a time
// with the bar checks beside it, and the line's additions one bar at a time in
// update's order, so the level never changes a bit.
#pragma once

#include <cstddef>

namespace tavelo {

// Bars 0 .. m - 1 of the columns h, l, c, v through ADL's update from the line
// *line: out[k] the line after bar k. Answers whether every bar passed the
// test of ADL's chunks (a finite range, low <= close <= high, a finite volume
// that is not negative); *line is the line after the last bar only then.
bool adl_chunk(const double* h, const double* l, const double* c, const double* v, double* out,
               std::size_t m, double* line);

// Bars 0 .. m - 1 of the columns c, v through VolumePriceTrend's update once
// there is a previous close: prev the close before bar 0, *line the line;
// out[k] the line after bar k. Answers whether every bar passed the checks (a
// finite close, a finite volume that is not negative); *line is the line
// after the last bar only then.
bool vpt_chunk(const double* c, const double* v, double* out, std::size_t m, double prev,
               double* line);

}  // namespace tavelo
