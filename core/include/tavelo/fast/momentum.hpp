// The steady loops of the rate-of-change family and DPO, in the body of the
// current processor level: the same operations lane by lane at every level, so the
// level never changes a bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavelo {

// The formula of a rate-of-change loop, in RocForm's order.
enum class RocKernelForm : int { Percent, Fraction, Ratio, Ratio100, Difference };

// out[k] = the form's answer for x[k] against x[k - n], k in i0 .. i1 - 1
// (x[i0 - n ..] readable, the values before i0 finite), in one pass that also
// looks at each x[k]: answers whether every x[k] of i0 .. i1 - 1 is finite.
// The values written stand only then.
bool roc_chunk_steady(RocKernelForm form, const double* x, double* out, std::size_t i0,
                      std::size_t i1, std::size_t n);

// DPO's answers for bars k0 .. k1 - 1 of p deep in a run of finite inputs,
// where the running sum of the newest n inputs steps without its guard
// (p[k0 - n ..] readable, k0 - n >= 0, o not overlapping p): each step adds the
// newest value and takes out the one n back, the step that brings *since (the
// steps since the last re-sum) to n re-sums the window oldest first from -0.0
// instead, and the answer is p[k - shift] - sum / dn. *magnitude, the sum
// of the magnitudes of the values held, steps beside the sum (taken afresh
// with it, from 0.0), and a step where the value leaving times n + 1 reaches
// `ratio` times the magnitude after it (GuardedSum's magnitude test, with
// `ratio` its WATCHED_RATIO) would rebuild the sum. Answers whether every one
// of p[k0 - n .. k1) has 0 < |v| <= limit (NaN failing) and no step would
// rebuild; *sum, *magnitude and *since are carried on only then, and the
// outputs stand only then.
bool dpo_piece_steady(const double* p, double* o, std::size_t k0, std::size_t k1, std::size_t n,
                      std::size_t shift, double dn, double limit, double ratio, double* sum,
                      double* magnitude, std::uint64_t* since);

}  // namespace tavelo
