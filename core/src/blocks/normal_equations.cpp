/*
 * Solves the k-by-k system a x = r, a stored row by row, through elimination without row swaps and
 * then back-substitution. Both a and r are overwritten, and x stays unwritten when a too small
 * pivot ends the work with false.
 */
#include "tavelo/blocks/normal_equations.hpp"

#include <cmath>

namespace tavelo {

bool solve_normal_equations(std::span<double> a, std::span<double> r, std::span<double> x) {
    const std::size_t k = r.size();
    for (std::size_t j = 0; j < k; ++j) {
        const double p = a[j * k + j];
        if (std::fabs(p) < SINGULAR_PIVOT) return false;
        for (std::size_t i = j + 1; i < k; ++i) {
            const double f = a[i * k + j] / p;
            for (std::size_t c = j; c < k; ++c) a[i * k + c] = a[i * k + c] - a[j * k + c] * f;
            r[i] = r[i] - f * r[j];
        }
    }
    // Bottom-up, because row i needs the x values of higher index; testing before the decrement
    // keeps the unsigned index from wrapping.
    for (std::size_t i = k; i-- > 0;) {
        double s = 0.0;
        for (std::size_t c = i + 1; c < k; ++c) s = s + a[i * k + c] * x[c];
        x[i] = (r[i] - s) / a[i * k + i];
    }
    return true;
}

}  // namespace tavelo
