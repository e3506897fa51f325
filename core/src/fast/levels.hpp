// The kernel bodies of each processor level, and the choice among them.
//
// The bodies of level 0 (portable) are compiled for the baseline instruction
// set, those of level 1 with AVX2 and FMA (core/src/fast/*_avx2.cpp), those
// of level 2 with AVX-512F as well (core/src/fast/*_avx512.cpp); the build
// gives each file its target flags. Only the kernel entry points, compiled
// for the baseline, call them, after cpu_level() has said which may run.
#pragma once

#include <cstddef>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#define TAVELO_FAST_X86 1
#else
#define TAVELO_FAST_X86 0
#endif

namespace tavelo::fast {

// Laps of the sliding sums (the library's RESUM_LAPS) and the block length of
// the stack-buffered kernels (FAST_BLOCK), repeated here because the body
// files include none of the library's headers.
inline constexpr std::size_t LAP_LAPS = 16;
inline constexpr std::size_t BLOCK = 512;
// The largest magnitude of the fast road (the library's FAST_ABS_LIMIT): the
// bodies that scan their input as they go test each block against it.
inline constexpr double ABS_LIMIT = 1e100;

// The entry points of one level's bodies.
#define TAVELO_FAST_LEVEL_BODIES                                                                   \
    bool input_within_limit(const double* x, std::size_t len, double limit);                      \
    void rolling_sum_pass(const double* x, double* out, std::size_t a, std::size_t n, double s);  \
    void weighted_sum_pass(const double* x, double* out, std::size_t a, std::size_t n);           \
    double ema_block_scan(const double* x, double* out, std::size_t k, std::size_t a, double y,   \
                          double alpha, double beta);                                             \
    bool ema_body(const double* x, double* out, std::size_t k, std::size_t a, double* carry,      \
                  double alpha, double beta);                                                     \
    bool sma_body(const double* x, double* out, std::size_t a, std::size_t n, double s);          \
    bool wma_body(const double* x, double* out, std::size_t a, std::size_t n);                    \
    void hma_body(const double* x, double* y, double* r, std::size_t len, std::size_t n,          \
                  std::size_t h, std::size_t s);                                                  \
    bool trima_body(const double* x, double* y, double* r, std::size_t len, std::size_t p1,       \
                    std::size_t p2, std::size_t cap);                                             \
    bool dema_body(const double* x, double* y, std::size_t len, std::size_t n, double a,          \
                   double b, double* e);                                                          \
    bool tema_body(const double* x, double* y, std::size_t len, std::size_t n, double a,          \
                   double b, double* e);                                                          \
    bool rsi_body(const double* x, double* out, std::size_t begin, std::size_t len, double* avg,  \
                  double alpha, double beta);                                                 \
    bool macd_body(const double* x, double* out, std::size_t begin, std::size_t len, double* avg, \
                   const double* coef);                                                           \
    bool chaikin_body(const double* o, const double* h, const double* l, const double* c,         \
                      const double* v, double* out, std::size_t begin, std::size_t len,           \
                      double* carry, const double* coef);                                         \
    bool bollinger_body(const double* x, std::size_t n, double* scratch, double* out,             \
                        std::size_t p, double k);                                                 \
    bool pearson_body(const double* x, const double* y, std::size_t a, std::size_t n,             \
                      double* out);                                                               \
    bool skewness_body(const double* v, std::size_t a, std::size_t n, double* scratch,            \
                       double* out);                                                              \
    bool atr_body(const double* h, const double* l, const double* c, double* out,                 \
                  std::size_t begin, std::size_t len, double* atr, double alpha, double beta);    \
    std::size_t count_nonzero(const double* p, std::size_t m);                                    \
    bool nonzero_within(const double* p, std::size_t m, double limit);                            \
    double ema_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,     \
                            double value, double alpha, double oma);                             \
    void dema_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,      \
                           double* e, double alpha, double oma);                                  \
    void tema_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,      \
                           double* e, double alpha, double oma);                                  \
    std::size_t macd_exact_steady(const double* x, double* out, std::size_t begin,               \
                                  std::size_t end, double* avg, const double* coef, bool stream,  \
                                  double limit);                                                  \
    std::size_t impulse_exact_steady(const double* x, double* out, std::size_t begin,            \
                                     std::size_t end, double* avg, const double* coef,            \
                                     double* prev, double limit);                                 \
    bool t3_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,        \
                         double* e, double alpha, double oma, const double* c, double* last);     \
    std::size_t zlema_exact_steady(const double* x, double* out, std::size_t begin,               \
                                   std::size_t end, double* ring, std::size_t cap,                \
                                   std::size_t head, double* value, double alpha, double oma);

namespace portable {
TAVELO_FAST_LEVEL_BODIES
}

#if TAVELO_FAST_X86
namespace avx2 {
TAVELO_FAST_LEVEL_BODIES
// The exact RSI batch's steady loop with the processor's fused multiply-add;
// false when some input is not finite.
bool rsi_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,
                      double* carry, double period_minus_one, double inv_period);
}
// Level 2 has its own body only where it differs in encoding (the weighted
// average's integer-to-float conversions, the Chaikin money-flow step and the
// skewness outputs); elsewhere it runs the 256-bit one.
namespace avx512 {
bool wma_body(const double* x, double* out, std::size_t a, std::size_t n);
bool chaikin_body(const double* o, const double* h, const double* l, const double* c,
                  const double* v, double* out, std::size_t begin, std::size_t len,
                  double* carry, const double* coef);
bool skewness_body(const double* v, std::size_t a, std::size_t n, double* scratch, double* out);
}
#else
// No wider bodies on this processor family: cpu_level() is always 0, and the
// wider names stand for the portable bodies.
namespace avx2 = portable;
namespace avx512 = portable;
#endif

#undef TAVELO_FAST_LEVEL_BODIES

// The body of the current processor level.
template <class F>
F body_for_level(int level, F portable_body, F avx2_body) {
    return level == 0 ? portable_body : avx2_body;
}
template <class F>
F body_for_level(int level, F portable_body, F avx2_body, F avx512_body) {
    return level == 0 ? portable_body : level == 1 ? avx2_body : avx512_body;
}

}  // namespace tavelo::fast
