// The choice of body for the steady loops of the rate-of-change family and DPO.
#include "tavelo/fast/momentum.hpp"

#include "tavelo/fast/framework.hpp"

#include "momentum_levels.hpp"

namespace tavelo {

// Reads x from i0 - n, so i0 must be at least n. False means some x[k] in the range was not
// finite, found only after out has been filled.
bool roc_chunk_steady(RocKernelForm form, const double* x, double* out, std::size_t i0,
                      std::size_t i1, std::size_t n) {
    // With two bodies given, every level above 0 runs the four-lane one.
    const auto body = fast::body_for_level(cpu_level(), fast::portable::roc_chunk_steady,
                                           fast::avx2::roc_chunk_steady);
    return body(static_cast<int>(form), x, out, i0, i1, n);
}

// On false, o already holds overwritten sums while sum, magnitude and since keep their old values,
// so the piece can be redone from them. since must be below n: with n = 5 and since = 3 the first
// re-sum falls at k0 + 1, and four bars leave since at 2.
bool dpo_piece_steady(const double* p, double* o, std::size_t k0, std::size_t k1, std::size_t n,
                      std::size_t shift, double dn, double limit, double ratio, double* sum,
                      double* magnitude, std::uint64_t* since) {
    const auto body = fast::body_for_level(cpu_level(), fast::portable::dpo_piece_steady,
                                           fast::avx2::dpo_piece_steady);
    return body(p, o, k0, k1, n, shift, dn, limit, ratio, sum, magnitude, since);
}

}  // namespace tavelo
