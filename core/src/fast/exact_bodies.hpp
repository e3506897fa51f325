// The steady loops of the exact batches, one copy per processor level.
//
// Each loop performs exactly the operations of the streaming step it stands
// for, in the same order, with std::fma where that step has one. The file is
// compiled once for the baseline (std::fma is then a call into the maths
// library) and once with AVX2 and FMA (std::fma is then one instruction): a
// fused multiply-add is correctly rounded either way, so every level gives the
// same bits. Running state lives in locals for the length of a loop.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace tavelo::fast::exact {
namespace {

constexpr double NONE = std::numeric_limits<double>::quiet_NaN();

// One seeded exponential stage over x[begin .. end): a non-finite input
// answers none and leaves the stage alone. Returns the stage's value.
double ema_steady(const double* x, double* out, std::size_t begin, std::size_t end, double value,
                  double alpha, double oma) {
    for (std::size_t i = begin; i < end; ++i) {
        const double v = x[i];
        if (!std::isfinite(v)) {
            out[i] = NONE;
            continue;
        }
        value = std::fma(alpha, v, oma * value);
        out[i] = value;
    }
    return value;
}

// K (2 or 3) seeded stages of the same period over x[begin .. end), e their
// values; a stage sees only finite values of the one before, and the last
// stage's step answers combine(e1, e2, e3) (NaN where a stage refuses). The
// stages stay in registers.
template <int K, class Combine>
void chain_steady(const double* x, double* out, std::size_t begin, std::size_t end, double* e,
                  double alpha, double oma, Combine combine) {
    static_assert(K == 2 || K == 3);
    double e1 = e[0];
    double e2 = e[1];
    double e3 = K == 3 ? e[2] : 0.0;
    for (std::size_t i = begin; i < end; ++i) {
        const double v = x[i];
        double r = NONE;
        if (std::isfinite(v)) {
            e1 = std::fma(alpha, v, oma * e1);
            if (std::isfinite(e1)) {
                e2 = std::fma(alpha, e1, oma * e2);
                if constexpr (K == 2) {
                    r = combine(e1, e2, e3);
                } else if (std::isfinite(e2)) {
                    e3 = std::fma(alpha, e2, oma * e3);
                    r = combine(e1, e2, e3);
                }
            }
        }
        out[i] = r;
    }
    e[0] = e1;
    e[1] = e2;
    if constexpr (K == 3) e[2] = e3;
}

// DEMA: (e1 + e1) - e2.
void dema_steady(const double* x, double* out, std::size_t begin, std::size_t end, double* e,
                 double alpha, double oma) {
    chain_steady<2>(x, out, begin, end, e, alpha, oma,
                    [](double e1, double e2, double) { return (e1 + e1) - e2; });
}

// TEMA: (3 e1 - 3 e2) + e3.
void tema_steady(const double* x, double* out, std::size_t begin, std::size_t end, double* e,
                 double alpha, double oma) {
    chain_steady<3>(x, out, begin, end, e, alpha, oma,
                    [](double e1, double e2, double e3) { return (e1 * 3.0 - e2 * 3.0) + e3; });
}

// The MACD rows of x[begin .. end) once all three averages are seeded, on
// input whose lines stay finite; avg holds (fast, slow, signal), coef the
// three (alpha, 1 - alpha) pairs in that order.
void macd_steady(const double* x, double* out, std::size_t begin, std::size_t end, double* avg,
                 const double* coef) {
    const double af = coef[0], bf = coef[1], as = coef[2], bs = coef[3], ag = coef[4],
                 bg = coef[5];
    double f = avg[0];
    double sl = avg[1];
    double g = avg[2];
    for (std::size_t i = begin; i < end; ++i) {
        const double y = x[i];
        f = std::fma(af, y, bf * f);
        sl = std::fma(as, y, bs * sl);
        const double m = f - sl;
        g = std::fma(ag, m, bg * g);
        out[3 * i] = m;
        out[3 * i + 1] = g;
        out[3 * i + 2] = m - g;
    }
    avg[0] = f;
    avg[1] = sl;
    avg[2] = g;
}

// How many of p[0 .. m) are not 0 (eight at a time, so the level's vector
// unit takes them).
std::size_t count_nonzero(const double* p, std::size_t m) {
    std::size_t c = 0;
    std::size_t i = 0;
    for (; m - i >= 8; i += 8) {
        std::int64_t k[8];
        for (std::size_t t = 0; t < 8; ++t) k[t] = -static_cast<std::int64_t>(p[i + t] != 0.0);
        c -= static_cast<std::size_t>(((k[0] + k[1]) + (k[2] + k[3])) + ((k[4] + k[5]) + (k[6] + k[7])));
    }
    for (; i < m; ++i) c += (p[i] != 0.0);
    return c;
}

}  // namespace
}  // namespace tavelo::fast::exact

// The entry points of one level, defined in the level's file.
#define TAVELO_FAST_EXACT_ENTRIES                                                                 \
    std::size_t count_nonzero(const double* p, std::size_t m) {                                   \
        return exact::count_nonzero(p, m);                                                        \
    }                                                                                             \
    double ema_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,     \
                            double value, double alpha, double oma) {                            \
        return exact::ema_steady(x, out, begin, end, value, alpha, oma);                          \
    }                                                                                             \
    void dema_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,      \
                           double* e, double alpha, double oma) {                                 \
        exact::dema_steady(x, out, begin, end, e, alpha, oma);                                    \
    }                                                                                             \
    void tema_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,      \
                           double* e, double alpha, double oma) {                                 \
        exact::tema_steady(x, out, begin, end, e, alpha, oma);                                    \
    }                                                                                             \
    void macd_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,      \
                           double* avg, const double* coef) {                                     \
        exact::macd_steady(x, out, begin, end, avg, coef);                                        \
    }
