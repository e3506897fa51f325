// The table of sine and cosine weights of the dominant-cycle phase, and the
// phase rule that reads it (shared by the DC-phase, sine-wave and trend-mode
// studies).
#pragma once

#include <cstddef>
#include <span>
#include <utility>

#include "tavelo/blocks/hilbert_core.hpp"

namespace tavelo {

// Row n (0..50): n pairs (sin a, cos a), a = ((2k) * pi) / n for k = 0..n-1.
// The table is built once per process, on first use, and only read afterwards.
std::span<const std::pair<double, double>> phasor_table_row(std::size_t n);

// The phase in degrees of the newest smoothed prices over one smoothed period
// sp: the discrete Fourier sums over row N (N = sp rounded down after + 0.5,
// limited to [1, history length]), the arc tangent of their ratio, the 360 / sp
// advance and the quadrant corrections. The history must hold at least one value.
double dc_phase(const RecentWindow<50>& smooth_history, double sp, std::size_t* n_out = nullptr);

}  // namespace tavelo
