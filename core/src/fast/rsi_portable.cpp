// Portable body of the RSI kernel.
#include "lanes_portable.hpp"

#include "bodies.hpp"

namespace tavelo::fast::portable {

bool rsi_body(const double* x, double* out, std::size_t begin, std::size_t len, double* avg,
              double alpha, double beta) {
    return bodies::rsi_body<PortableLanes>(x, out, begin, len, avg, alpha, beta);
}

}  // namespace tavelo::fast::portable
