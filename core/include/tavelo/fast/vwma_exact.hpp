// VWMA's stretch road in the body of the current processor level: the same
// operations in the same order at every level, so the level never changes a
// bit.
//
// An entry is one bar's three window terms side by side, (close x volume,
// volume, close), and a fourth double 0.0: e[4 i .. 4 i + 3].
#pragma once

#include <cstddef>

namespace tavelo {

// The stretches between re-sums that vwma_stretch_answers steps side by side.
inline constexpr std::size_t VWMA_STRETCH_GROUP = 8;

// Writes the entries of bars 0 .. len - 1 into e and answers how many bars,
// from the first, have a close and a product in [-1e300, 1e300] and not zero,
// and a volume in (0, 1e300] (such a bar passes the candle checks, and no
// guard of the window's sums can act on its terms). The entries past the
// first failing bar are not all written.
std::size_t vwma_entries(const double* close, const double* volume, std::size_t len, double* e);

// The answers of bars 0 .. len - 1 of a full window of n bars whose running
// sums need no guard: e holds the entries of bars -n .. len - 1 (the window
// before bar 0, oldest first, then the bars), `sums` the three running sums
// before bar 0 (updated to those after bar len - 1), and `first` the bar
// whose push re-sums the window (len or more for none); every n-th bar after
// it re-sums again. Each bar's sums are (sums - leaving entry) + entry,
// term by term, or at a re-sum the window's entries added oldest first from
// -0.0; its answer is the volume-weighted price sum / volume sum when the
// volume sum is above 0, else the price sum / n. `scratch` holds
// 4 VWMA_STRETCH_GROUP n doubles. The next_len bars of the columns at
// next_close and next_volume (the next chunk's, to be read next) are brought
// into the cache meanwhile.
void vwma_stretch_answers(const double* e, std::size_t len, std::size_t n, std::size_t first,
                          double* sums, double* scratch, double* out, const double* next_close,
                          const double* next_volume, std::size_t next_len);

}  // namespace tavelo
