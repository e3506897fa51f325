// Portable body of the Chaikin oscillator kernel.
#include "lanes_portable.hpp"

#include "bodies_more.hpp"

namespace tavelo::fast::portable {

bool chaikin_body(const double* o, const double* h, const double* l, const double* c,
                  const double* v, double* out, std::size_t begin, std::size_t len,
                  double* carry, const double* coef) {
    return bodies::chaikin_body<PortableLanes>(o, h, l, c, v, out, begin, len, carry, coef);
}

}  // namespace tavelo::fast::portable
