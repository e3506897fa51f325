// The choice of body for the running volume lines' chunks.
#include "tavelo/fast/volume_lines.hpp"

#include "tavelo/fast/framework.hpp"

#include "volume_line_levels.hpp"

namespace tavelo {

// Hands each chunk to the body for cpu_level(), with line carrying the running total between
// chunks. A body writes line back only when every bar passes its checks, so after false it keeps
// the old total though out was overwritten.
bool adl_chunk(const double* h, const double* l, const double* c, const double* v, double* out,
               std::size_t m, double* line) {
    const auto body = fast::body_for_level(cpu_level(), fast::portable::adl_chunk,
                                           fast::avx2::adl_chunk);
    return body(h, l, c, v, out, m, line);
}

// prev is the close before c[0]; a prev of 0.0 gives the first bar a ratio of 0.
bool vpt_chunk(const double* c, const double* v, double* out, std::size_t m, double prev,
               double* line) {
    const auto body = fast::body_for_level(cpu_level(), fast::portable::vpt_chunk,
                                           fast::avx2::vpt_chunk);
    return body(c, v, out, m, prev, line);
}

}  // namespace tavelo
