// Portable bodies of the HMA and TRIMA kernels.
#include "lanes_portable.hpp"

#include "bodies.hpp"

namespace tavelo::fast::portable {

// Runs the shared HMA and TRIMA bodies on the portable lanes; r is scratch space the caller lends
// for the call.
void hma_body(const double* x, double* y, double* r, std::size_t len, std::size_t n,
              std::size_t h, std::size_t s) {
    bodies::hma_body<PortableLanes>(x, y, r, len, n, h, s);
}

bool trima_body(const double* x, double* y, double* r, std::size_t len, std::size_t p1,
                std::size_t p2, std::size_t cap) {
    // False means an input failed the scan made during the pass; trima_batch_fast then recomputes
    // every output.
    return bodies::trima_body<PortableLanes>(x, y, r, len, p1, p2, cap);
}

}  // namespace tavelo::fast::portable

