// Portable body of the Chaikin oscillator kernel.
#include "lanes_portable.hpp"

#include "bodies_more.hpp"

namespace tavelo::fast::portable {

void chaikin_body(const double* h, const double* l, const double* c, const double* v,
                  double* out, std::size_t begin, std::size_t len, double* carry,
                  const double* coef) {
    bodies::chaikin_body<PortableLanes>(h, l, c, v, out, begin, len, carry, coef);
}

}  // namespace tavelo::fast::portable
