// The short steps of the window-ratio batches (UltimateOscillator, Vortex)
// over a chunk of bars whose terms are known, in the vectors of the current
// processor level: the running sums step one bar at a time, in registers,
// and the divisions of the answers run a few bars behind them, several to an
// instruction, so that the two overlap. Every sum and every answer takes
// exactly the operations of its streaming step, lane by lane, so the level
// never changes a bit.
//
// The sums are those of GuardedLaneSet (guarded_lanes.hpp): non-negative
// terms, every window full, no huge term. A step whose lanes ask for the rare
// end (a window without a non-zero term, or a term that left at least
// RatioCarry::watch times its sum) hands its sums to `rare`, which settles them.
#pragma once

#include <cstddef>

namespace tavelo {

// Running sums in and out of a run: sum[i] with the count of its window's
// non-zero terms less one in nonzero_less_one[i]. A term that left lane i and
// is at least watch[i] times the sum the step ends with asks for the rare end
// (GuardedLaneSet's flag factor for the lane's set; constant through a run).
struct RatioCarry {
    double sum[6];
    long long nonzero_less_one[6];
    double watch[6];
};

// Settles the sums after step k; old holds the terms that left, laid out as
// the sums.
using RatioRare = void (*)(const void* ctx, std::size_t k, RatioCarry& carry,
                           const double* old);

// Where the terms leaving window j come from: the first ring_n[j] steps take
// them from ring_a[j] on and, once ring_a_n[j] of them are taken, from
// ring_b[j] on (the ring's wrap); step k >= ring_n[j] takes the chunk's step
// k - lag[j].
struct RatioLeaving {
    const double* ring_a[3];
    const double* ring_b[3];
    std::size_t ring_a_n[3], ring_n[3], lag[3];
};

// The columns of the next chunk (n bars of each), fetched into the cache a
// line at a time as the steps run, so that its pass over them finds them
// there.
struct RatioAhead {
    const double* col[3];
    std::size_t n;
};

// UltimateOscillator: steps 0 .. m - 1 with pairs[2 k], pairs[2 k + 1] the
// buying pressure and true range of step k entering all three windows
// (sum + new) - old; the ring's pairs are two doubles each. carry.sum =
// (b1, t1, b2, t2, b3, t3). out[k] = (((a_m + a_s) + a_l) * 100) / 7 with
// a_s = (b1 / t1) * 4, a_m = (b2 / t2) * 2, a_l = b3 / t3 (2, 1 and 0.5 where
// that true-range sum is 0). scratch holds 6 m doubles.
void ultimate_steps(const double* pairs, std::size_t m, const RatioLeaving& leaving,
                    RatioCarry& carry, double* scratch, double* out, RatioRare rare,
                    const void* ctx, const RatioAhead& ahead);

// Vortex: steps 0 .. m - 1 of one window, terms[4 k .. 4 k + 3] = (VM+, VM-,
// TR, 0) of step k entering (sum - old) + new; the ring's entries are three
// doubles each (leaving.*[0] only). carry.sum = (VM+ sum, VM- sum, TR sum,
// 1.0), the last lane a spare that never moves. out[2 k], out[2 k + 1] = the
// two movement sums over the TR sum (both 0 where it is 0). scratch holds
// 4 m doubles.
void vortex_steps(const double* terms, std::size_t m, const RatioLeaving& leaving,
                  RatioCarry& carry, double* scratch, double* out, RatioRare rare,
                  const void* ctx, const RatioAhead& ahead);

}  // namespace tavelo

namespace tavelo {

// The terms of a chunk of bars for the short steps, four bars to a vector,
// with the candle checks beside them (hlc_bar_passes_small: low <= close <=
// high, high at most SMALL_INPUT and low at least -SMALL_INPUT): bar 0 of
// the columns against the previous bar's prices, every later one against
// the columns one place back. They answer whether every bar passed (the
// terms are of use only then). Each term is the streaming step's, the same
// operations lane by lane. Null where the processor level has no wider body
// than the batches' own two-lane pass.
//
// UltimateOscillator: pairs[2 k], pairs[2 k + 1] = the buying pressure and
// true range of bar k against the close pc before it.
using UltimateTermsBody = bool (*)(const double* h, const double* l, const double* c,
                                   std::size_t m, double pc, double* pairs);
UltimateTermsBody ultimate_terms_body();
// Vortex: terms[4 k .. 4 k + 3] = (VM+, VM-, TR, 0) of bar k against the bar
// (ph, pl, pc) before it.
using VortexTermsBody = bool (*)(const double* h, const double* l, const double* c,
                                 std::size_t m, double ph, double pl, double pc, double* terms);
VortexTermsBody vortex_terms_body();

}  // namespace tavelo
