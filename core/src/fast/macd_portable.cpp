// Portable body of the MACD kernel.
#include "lanes_portable.hpp"

#include "bodies_more.hpp"

namespace tavelo::fast::portable {

void macd_body(const double* x, double* out, std::size_t begin, std::size_t len, double* avg,
               const double* coef) {
    bodies::macd_body<PortableLanes>(x, out, begin, len, avg, coef);
}

}  // namespace tavelo::fast::portable
