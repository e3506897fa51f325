// Portable body of the Pearson correlation kernel.
#include "lanes_portable.hpp"

#include "bodies_more.hpp"

namespace tavelo::fast::portable {

void pearson_body(const double* x, const double* y, std::size_t a, std::size_t n,
                  double* scratch, double* out) {
    bodies::pearson_body<PortableLanes>(x, y, a, n, scratch, out);
}

}  // namespace tavelo::fast::portable
