// What the stop and trend classes share: the texts of their column batches and
// the larger or smaller of two levels.
#pragma once

namespace tavelo {

inline constexpr const char* STOPS_HLC_LENGTH_MESSAGE = "high, low, close must be equal length";
inline constexpr const char* STOPS_HL_LENGTH_MESSAGE = "high and low must be equal length";


// std::min(a, b) and std::max(a, b) on values: b only when it is strictly
// smaller (larger), so of equal values (+0.0 and -0.0 among them) the first,
// and a NaN first stays. Unlike std::fmin/std::fmax, whose choice between
// equal zeros follows the order the compiler passes the operands in.
inline double lower_of(double a, double b) { return b < a ? b : a; }
inline double higher_of(double a, double b) { return a < b ? b : a; }

}  // namespace tavelo
