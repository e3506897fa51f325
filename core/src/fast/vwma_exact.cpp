// The choice of body for VWMA's stretch road.
#include "tavelo/fast/vwma_exact.hpp"

#include "tavelo/fast/framework.hpp"

#include "vwma_levels.hpp"

namespace tavelo {

// Both entry points pick between the portable and AVX2 bodies by the processor level on every call
// and pass their arguments on unchanged. The group size is written in two headers, the library's
// and vwma_levels.hpp, so changing only one of them stops the build here.
static_assert(fast::VWMA_GROUP == VWMA_STRETCH_GROUP);

std::size_t vwma_entries(const double* close, const double* volume, std::size_t len, double* e) {
    const auto body = fast::body_for_level(cpu_level(), fast::portable::vwma_entries,
                                           fast::avx2::vwma_entries);
    return body(close, volume, len, e);
}

void vwma_stretch_answers(const double* e, std::size_t len, std::size_t n, std::size_t first,
                          double* sums, double* scratch, double* out, const double* next_close,
                          const double* next_volume, std::size_t next_len) {
    const auto body = fast::body_for_level(cpu_level(), fast::portable::vwma_stretch_answers,
                                           fast::avx2::vwma_stretch_answers);
    body(e, len, n, first, sums, scratch, out, next_close, next_volume, next_len);
}

}  // namespace tavelo
