// Portable body of the input scan.
#include "lanes_portable.hpp"

#include "bodies.hpp"

namespace tavelo::fast::portable {

bool input_within_limit(const double* x, std::size_t len, double limit) {
    return bodies::input_within_limit<PortableLanes>(x, len, limit);
}

}  // namespace tavelo::fast::portable
