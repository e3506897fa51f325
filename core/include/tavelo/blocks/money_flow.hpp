// The money-flow volume of a bar: its volume weighted by where the close lies
// within the bar's range, from -volume (close at the low) to +volume (close at
// the high). The accumulation/distribution line and the Chaikin studies all
// sum this term.
#pragma once

namespace tavelo {

// ((c - l) - (h - c)) / (h - l) x v, in that order; 0.0 for a bar with h = l.
inline double money_flow_volume(double high, double low, double close, double volume) {
    const double range = high - low;
    if (range == 0.0) return 0.0;
    const double a = close - low;
    const double b = high - close;
    return ((a - b) / range) * volume;
}

}  // namespace tavelo
