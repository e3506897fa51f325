// Portable body of the ATR kernel.
#include "lanes_portable.hpp"

#include "bodies.hpp"

namespace tavelo::fast::portable {

bool atr_body(const double* h, const double* l, const double* c, double* out,
              std::size_t begin, std::size_t len, double* atr, double alpha, double beta) {
    return bodies::atr_body<PortableLanes>(h, l, c, out, begin, len, atr, alpha, beta);
}

}  // namespace tavelo::fast::portable
