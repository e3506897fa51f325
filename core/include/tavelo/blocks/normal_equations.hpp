// Least squares through the normal equations: Gaussian elimination without row
// exchanges on a square system, with an absolute singularity tolerance.
//
// Shared by the regressions of the pairs family (the ADF test of the
// cointegration study and both fits of the Granger causality test).
#pragma once

#include <cstddef>
#include <span>

namespace tavelo {

// Pivots whose magnitude is below this are taken as zero: the system is singular.
inline constexpr double SINGULAR_PIVOT = 1e-12;

// Solves A x = r for a k x k row-major A (k = r.size()). A and r are
// overwritten by the elimination. Answers false, leaving x unspecified, when a
// pivot (the last included) is below SINGULAR_PIVOT in magnitude.
bool solve_normal_equations(std::span<double> a, std::span<double> r, std::span<double> x);

}  // namespace tavelo
