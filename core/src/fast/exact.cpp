// The choice of body for the exact batches' steady loops.
#include "tavelo/fast/exact.hpp"

#include "tavelo/fast/framework.hpp"

#include "levels.hpp"

namespace tavelo {

// An empty span answers true. Zero of either sign and NaN answer false.
bool nonzero_within(std::span<const double> v, double limit) {
    const auto body = fast::body_for_level(cpu_level(), fast::portable::nonzero_within,
                                           fast::avx2::nonzero_within);
    return body(v.data(), v.size(), limit);
}

// NaN differs from 0.0 and so is counted, while -0.0 is not.
std::size_t count_nonzero(std::span<const double> v) {
    const auto body = fast::body_for_level(cpu_level(), fast::portable::count_nonzero,
                                           fast::avx2::count_nonzero);
    return body(v.data(), v.size());
}

// The caller passes a seeded value and carries the returned one into the next call. With alpha and
// oma 0.5 and value 10, inputs 12, NaN, 14 write 11, NaN, 12.5.
double ema_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,
                        double value, double alpha, double oma) {
    const auto body = fast::body_for_level(cpu_level(), fast::portable::ema_exact_steady,
                                           fast::avx2::ema_exact_steady);
    return body(x, out, begin, end, value, alpha, oma);
}

// e holds both stages, already seeded, and is updated in place. From e = (10, 10) with alpha 0.5,
// input 12 gives stages 11 and 10.5, so the row is 11.5.
void dema_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,
                       double* e, double alpha, double oma) {
    const auto body = fast::body_for_level(cpu_level(), fast::portable::dema_exact_steady,
                                           fast::avx2::dema_exact_steady);
    body(x, out, begin, end, e, alpha, oma);
}

// As for DEMA, but e holds three stages: from 10 each with alpha 0.5, input 12 gives 11, 10.5 and
// 10.25, and the row is 11.75.
void tema_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,
                       double* e, double alpha, double oma) {
    const auto body = fast::body_for_level(cpu_level(), fast::portable::tema_exact_steady,
                                           fast::avx2::tema_exact_steady);
    body(x, out, begin, end, e, alpha, oma);
}

// last is written only when the answer is true, so on false it keeps what the caller had there.
bool t3_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end, double* e,
                     double alpha, double oma, const double* c, double* last) {
    const auto body = fast::body_for_level(cpu_level(), fast::portable::t3_exact_steady,
                                           fast::avx2::t3_exact_steady);
    return body(x, out, begin, end, e, alpha, oma, c, last);
}

// The returned head must be kept with the ring, since it marks the oldest input for the next call.
// With cap 3, ring (1, 2, 3) and head 0, input 5 overwrites the 1, head becomes 1 and the average
// steps on 2 * 5 - 2 = 8.
std::size_t zlema_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,
                               double* ring, std::size_t cap, std::size_t head, double* value,
                               double alpha, double oma) {
    const auto body = fast::body_for_level(cpu_level(), fast::portable::zlema_exact_steady,
                                           fast::avx2::zlema_exact_steady);
    return body(x, out, begin, end, ring, cap, head, value, alpha, oma);
}

// out takes three doubles per row, row i at 3 * i. On an early stop avg stands just before the
// returned index, whose row is not written.
std::size_t macd_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,
                              double* avg, const double* coef, bool stream, double limit) {
    const auto body = fast::body_for_level(cpu_level(), fast::portable::macd_exact_steady,
                                           fast::avx2::macd_exact_steady);
    return body(x, out, begin, end, avg, coef, stream, limit);
}

std::size_t impulse_exact_steady(const double* x, double* out, std::size_t begin,
                                 std::size_t end, double* avg, const double* coef, double* prev,
                                 double limit) {
    const auto body = fast::body_for_level(cpu_level(), fast::portable::impulse_exact_steady,
                                           fast::avx2::impulse_exact_steady);
    return body(x, out, begin, end, avg, coef, prev, limit);
}

}  // namespace tavelo
