// The projection-bands step: each of the last n highs (lows) is carried to the
// newest bar along the least-squares slope of the highs (lows); the upper band
// is the highest projected high, the lower band the lowest projected low.
//
// Owned by ProjectionBands; the projection oscillator feeds the same record
// and reads its bands.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/error.hpp"

namespace tavelo {

struct ProjectionBandsState {
    FixedRing<double> highs;  // the last n highs, oldest first
    FixedRing<double> lows;   // the last n lows
    std::uint64_t period;     // n, 2..MAX_PERIOD
    double sum_x;             // S = 0.5 * ((n - 1) * n), the sum of the positions
    double sum_xx;            // Q = (2n - 1) * ((n - 1) * n) / 6, the sum of their squares

    explicit ProjectionBandsState(std::uint64_t n);

    bool full() const { return highs.full(); }
    void reset() {
        highs.clear();
        lows.clear();
    }
};

inline constexpr const char* PROJECTION_BANDS_PERIOD_MESSAGE = "projection bands need period >= 2";

// Period below 2 (0 included) or above MAX_PERIOD is InvalidPeriod; otherwise
// the record with both windows empty.
Result<ProjectionBandsState> projection_bands_new(std::uint64_t period);

// Least-squares slope of one full window against the positions 0 .. n - 1.
double projection_bands_slope(const ProjectionBandsState& s, const FixedRing<double>& w);

// One bar (finite, high >= low: the caller's guarantee): (upper, middle, lower)
// once n bars are held.
std::optional<std::array<double, 3>> projection_bands_update(ProjectionBandsState& s, double high,
                                                             double low);

}  // namespace tavelo
