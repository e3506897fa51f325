// Portable bodies of the SMA, EMA and WMA kernels and their shared passes.
#include "lanes_portable.hpp"

#include "bodies.hpp"

namespace tavelo::fast::portable {

// Instantiates the shared body templates with PortableLanes, giving body_for_level the functions
// the kernels pass it first; length checks and the MISSING warm-up stay with those callers.
void rolling_sum_pass(const double* x, double* out, std::size_t a, std::size_t n, double s) {
    bodies::rolling_sum_pass<PortableLanes>(x, out, a, n, s);
}

void weighted_sum_pass(const double* x, double* out, std::size_t a, std::size_t n) {
    bodies::weighted_sum_pass<PortableLanes>(x, out, a, n);
}

double ema_block_scan(const double* x, double* out, std::size_t k, std::size_t a, double y,
                      double alpha, double beta) {
    return bodies::ema_block_scan<PortableLanes>(x, out, k, a, y, alpha, beta);
}

// carry goes in as the seed average and comes out as the last EMA value; on false ema_batch_fast
// drops it and runs the exact batch.
bool ema_body(const double* x, double* out, std::size_t k, std::size_t a, double* carry,
              double alpha, double beta) {
    return bodies::ema_body<PortableLanes>(x, out, k, a, carry, alpha, beta);
}

bool wma_body(const double* x, double* out, std::size_t a, std::size_t n) {
    return bodies::wma_body<PortableLanes>(x, out, a, n);
}

// s arrives as 1/n, so 0.25 for a period of 4.
bool sma_body(const double* x, double* out, std::size_t a, std::size_t n, double s) {
    return bodies::sma_body<PortableLanes>(x, out, a, n, s);
}

}  // namespace tavelo::fast::portable
