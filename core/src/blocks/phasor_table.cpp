/*
 * Correlates a window of values with one full sine and cosine cycle and turns the two sums into a
 * phase in degrees. The sines and cosines come from a table built once, on first use, and shared
 * by later calls.
 */
#include "tavelo/blocks/phasor_table.hpp"

#include <array>
#include <cmath>
#include <vector>

#include "tavelo/error.hpp"

namespace tavelo {

namespace {

constexpr std::size_t ROWS = 51;

// Row n holds n (sin, cos) pairs at the angles 2 pi k / n; row 4 covers 0, 90, 180 and 270
// degrees. Row 0 stays empty.
struct PhasorTable {
    std::array<std::vector<std::pair<double, double>>, ROWS> rows;
    PhasorTable() {
        for (std::size_t n = 1; n < ROWS; ++n) {
            rows[n].reserve(n);
            for (std::size_t k = 0; k < n; ++k) {
                const double a = (static_cast<double>(2 * k) * 3.141592653589793) /
                                 static_cast<double>(n);
                rows[n].emplace_back(std::sin(a), std::cos(a));
            }
        }
    }
};

const PhasorTable& build_phasor_table() {
    static const PhasorTable table;  // one-time, thread-safe initialisation
    return table;
}

// Integer part of v as an unsigned count: negative or NaN gives 0, beyond the
// range its maximum.
std::uint64_t saturating_count(double v) {
    if (!(v > 0.0)) return 0;
    // The bound is 2^64: casting a double that large to the 64-bit type would be undefined.
    if (v >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(v);
}

}  // namespace

std::span<const std::pair<double, double>> phasor_table_row(std::size_t n) {
    if (n >= ROWS) panic("phasor table row out of range");
    return build_phasor_table().rows[n];
}

double dc_phase(const RecentWindow<50>& s, double sp, std::size_t* n_out) {
    // Adding 0.5 before truncation rounds to nearest: 20.4 gives 20, 20.5 gives 21.
    std::uint64_t n = saturating_count(sp + 0.5);
    const std::uint64_t len = s.size();
    if (n < 1) n = 1;
    // Capping after the raise to 1 lets an empty window give n = 0, so the loop reads nothing.
    if (n > len) n = len;
    if (n_out) *n_out = static_cast<std::size_t>(n);
    const auto row = phasor_table_row(static_cast<std::size_t>(n));
    double real = 0.0, imag = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        real = real + s[i] * row[i].first;
        imag = imag + s[i] * row[i].second;
    }
    double phase;
    // Keeps the division away from a near-zero imag.
    if (std::fabs(imag) > 0.001) {
        phase = std::atan(real / imag) * 57.29577951308232 + 90.0;
    } else {
        phase = real < 0.0 ? 0.0 : 180.0;
    }
    // Uses the unrounded sp, not the clamped n. With sp = 20, real = 1 and imag = -1, the phase
    // goes from 45 to 63, then to 243 for the negative imag.
    phase = 360.0 / sp + phase;
    if (imag < 0.0) phase = phase + 180.0;
    if (phase > 315.0) phase = phase - 360.0;
    return phase;
}

}  // namespace tavelo
