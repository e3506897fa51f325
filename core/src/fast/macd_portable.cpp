// Portable body of the MACD kernel.
#include "lanes_portable.hpp"

#include "bodies_more.hpp"

namespace tavelo::fast::portable {

bool macd_body(const double* x, double* out, std::size_t begin, std::size_t len, double* avg,
               const double* coef) {
    return bodies::macd_body<PortableLanes>(x, out, begin, len, avg, coef);
}

}  // namespace tavelo::fast::portable
