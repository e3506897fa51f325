// Portable body of the Bollinger kernel.
#include "lanes_portable.hpp"

#include "bodies_more.hpp"

namespace tavelo::fast::portable {

bool bollinger_body(const double* x, std::size_t n, double* scratch, double* out,
                    std::size_t p, double k) {
    return bodies::bollinger_body<PortableLanes>(x, n, scratch, out, p, k);
}

}  // namespace tavelo::fast::portable
