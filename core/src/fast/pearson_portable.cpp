// Portable body of the Pearson correlation kernel.
#include "lanes_portable.hpp"

#include "bodies_more.hpp"

namespace tavelo::fast::portable {

bool pearson_body(const double* x, const double* y, std::size_t a, std::size_t n,
                  double* out) {
    return bodies::pearson_body<PortableLanes>(x, y, a, n, out);
}

}  // namespace tavelo::fast::portable
