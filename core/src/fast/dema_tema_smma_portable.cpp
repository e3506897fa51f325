// Portable bodies of the DEMA and TEMA kernels (the SMMA kernel runs the shared
// ema_block_scan of its level).
#include "lanes_portable.hpp"

#include "bodies.hpp"

namespace tavelo::fast::portable {

bool dema_body(const double* x, double* y, std::size_t len, std::size_t n, double a, double b,
               double* e) {
    return bodies::dema_body<PortableLanes>(x, y, len, n, a, b, e);
}

bool tema_body(const double* x, double* y, std::size_t len, std::size_t n, double a, double b,
               double* e) {
    return bodies::tema_body<PortableLanes>(x, y, len, n, a, b, e);
}

}  // namespace tavelo::fast::portable

