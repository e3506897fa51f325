// Portable body of the skewness kernel.
#include "lanes_portable.hpp"

#include "bodies_more.hpp"

namespace tavelo::fast::portable {

bool skewness_body(const double* v, std::size_t a, std::size_t n, double* scratch,
                   double* out) {
    return bodies::skewness_body<PortableLanes>(v, a, n, scratch, out);
}

}  // namespace tavelo::fast::portable
