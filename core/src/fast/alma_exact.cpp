// The choice of body for ALMA's window sums.
#include "tavelo/fast/alma_exact.hpp"

#include "tavelo/fast/framework.hpp"

#include "alma_levels.hpp"

namespace tavelo {

void alma_windows(const double* w, std::size_t n, const double* x, double* out,
                  std::size_t begin, std::size_t end, std::size_t ahead) {
    const auto body = fast::body_for_level(cpu_level(), fast::portable::alma_windows,
                                           fast::avx2::alma_windows);
    body(w, n, x, out, begin, end, ahead);
}

}  // namespace tavelo
