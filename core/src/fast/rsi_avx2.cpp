// AVX2 bodies of the RSI kernel and of the exact RSI batch's steady loop.
#include "levels.hpp"

#if TAVELO_FAST_X86
#include "lanes_avx2.hpp"

#include <limits>

#include "bodies.hpp"

namespace tavelo::fast::avx2 {

bool rsi_body(const double* x, double* out, std::size_t begin, std::size_t len, double* avg,
              double alpha, double beta) {
    return bodies::rsi_body<Avx2Lanes>(x, out, begin, len, avg, alpha, beta);
}

// The two averages ride in one two-lane register, (gain, loss): one fused
// multiply-add and one multiply a step for both, their terms max(d, 0) and
// max(-d, 0) (maxpd gives its second operand unless the first is larger: d > 0
// ? d : 0 and d < 0 ? -d : 0, as the step's gain and loss). A block's averages
// are kept, then its values and its check are taken four at a time while the
// block is in cache. False when some input is not finite: the outputs and the
// carry are then to be thrown away.
bool rsi_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,
                      double* carry, double period_minus_one, double inv_period) {
    constexpr std::size_t BLOCK = 256;
    alignas(32) double avgs[2 * BLOCK];  // (gain, loss) of each step of the block
    const __m128d zero = _mm_setzero_pd();
    const __m128d flip_loss = _mm_set_pd(-0.0, 0.0);
    const __m128d pm1 = _mm_set1_pd(period_minus_one);
    const __m128d inv = _mm_set1_pd(inv_period);
    const __m256d lim = _mm256_set1_pd(std::numeric_limits<double>::max());
    __m128d avg = _mm_set_pd(carry[2], carry[1]);
    double p = carry[0];
    Avx2Lanes::M ok = Avx2Lanes::ok_start();
    bool ok_rest = true;
    for (std::size_t i = begin; i < end;) {
        const std::size_t m = end - i < BLOCK ? end - i : BLOCK;
        const double* const xb = x + i;
        for (std::size_t k = 0; k < m; ++k) {
            const double d = xb[k] - p;
            p = xb[k];
            const __m128d terms = _mm_max_pd(_mm_xor_pd(_mm_set1_pd(d), flip_loss), zero);
            avg = _mm_mul_pd(_mm_fmadd_pd(avg, pm1, terms), inv);
            _mm_store_pd(avgs + 2 * k, avg);
        }
        double* const ob = out + i;
        std::size_t k = 0;
        for (; m - k >= 4; k += 4) {
            const __m256d a = _mm256_load_pd(avgs + 2 * k);      // g0 l0 g1 l1
            const __m256d b = _mm256_load_pd(avgs + 2 * k + 4);  // g2 l2 g3 l3
            const __m256d r = Avx2Lanes::rsi(_mm256_unpacklo_pd(a, b), _mm256_unpackhi_pd(a, b));
            _mm256_storeu_pd(ob + k, _mm256_permute4x64_pd(r, _MM_SHUFFLE(3, 1, 2, 0)));
            ok = Avx2Lanes::ok_and(ok, Avx2Lanes::load(xb + k), lim);
        }
        for (; k < m; ++k) {
            ob[k] = Avx2Lanes::rsi1(avgs[2 * k], avgs[2 * k + 1]);
            ok_rest = ok_rest & Avx2Lanes::within(xb[k], std::numeric_limits<double>::max());
        }
        i += m;
    }
    carry[0] = p;
    carry[1] = _mm_cvtsd_f64(avg);
    carry[2] = _mm_cvtsd_f64(_mm_unpackhi_pd(avg, avg));
    return Avx2Lanes::ok_all(ok) && ok_rest;
}

}  // namespace tavelo::fast::avx2
#endif
