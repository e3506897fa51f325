#include "tavelo/oscillators/stochastic.hpp"

#include "tavelo/blocks/equal_run.hpp"
#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/stream_rows.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if TAVELO_FMA_LEVEL
#include <immintrin.h>
#endif

namespace tavelo {

Result<Stochastic> Stochastic::create(std::uint64_t k_period, std::uint64_t d_period) {
    if (k_period == 0 || d_period == 0) return fail(CoreError::period_zero());
    // The candle window and both queues are allocated whole for k_period entries,
    // so the window length obeys the same bound as every other window.
    if (k_period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    if (d_period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return Stochastic(k_period, d_period);
}

namespace {

// %K of a full window for the bar's close.
inline double stochastic_k(double hh, double ll, double close) {
    const double r = hh - ll;
    return (r == 0.0) ? 50.0 : ((close - ll) * 100.0) / r;
}

}  // namespace

std::optional<std::array<double, 2>> Stochastic::update(const Candle& c) {
    s_.window.push(c.high, c.low);
    if (!s_.window.full()) return std::nullopt;
    const double k = stochastic_k(s_.window.highest(), s_.window.lowest(), c.close);
    const OptDouble d = sma_update(s_.d_sma, k);
    // A window of equal %K values averages to that value; the running sum
    // can carry a residue of the values before them. Chosen by its bits, not
    // a branch: where %K values repeat at random, a branch would be
    // mispredicted about as often as they do.
    const std::uint64_t flat =
        std::uint64_t{0} - static_cast<std::uint64_t>(s_.k_run.push(k) >= s_.d_period);
    if (!d) return std::nullopt;
    const double mean = std::bit_cast<double>((std::bit_cast<std::uint64_t>(k) & flat) |
                                              (std::bit_cast<std::uint64_t>(*d) & ~flat));
    return std::array<double, 2>{k, mean};
}

namespace {

// A %D window of equal %K values answers that %K (see update). The rows
// below check the windows of up to FUSED_STEP + 1 values (the default 3 among
// them) value by value where they are written, the stream's FUSED_STEP %K
// values before the buffer in front of it; the others (STEP 0 below) come as
// a mask of the bars whose windows are flat (flat_windows), found 64 bars at
// a time, and a buffer with none passes the check by (STEP NO_FLAT).
constexpr std::size_t FUSED_STEP = 3;
constexpr std::size_t NO_FLAT = FUSED_STEP + 1;

// The lanes of bars whose bits are set in the index: all ones in lane i for
// bit i.
struct LaneMasks {
    alignas(32) std::uint64_t lanes[16][4];
};
constexpr LaneMasks LANE_MASKS = [] {
    LaneMasks m{};
    for (std::size_t b = 0; b < 16; ++b)
        for (std::size_t i = 0; i < 4; ++i) m.lanes[b][i] = (b >> i & 1) ? ~std::uint64_t{0} : 0;
    return m;
}();

// The bits of bars k .. k + width - 1 of the mask (k a multiple of width,
// which divides 64).
inline unsigned mask_bits(const std::uint64_t* words, std::size_t k, unsigned width) {
    return static_cast<unsigned>(words[k / 64] >> (k % 64)) & ((1u << width) - 1);
}

// Whether bar k's %D window holds one %K value, so that this %K is its %D:
// for STEP 1 .. FUSED_STEP it and the STEP values before it are equal, for
// STEP 0 its bit of the mask says.
template <std::size_t STEP>
inline bool flat_d(const double* ks, const std::uint64_t* words, std::size_t k) {
    if constexpr (STEP == NO_FLAT) {
        return false;
    } else if constexpr (STEP == 0) {
        return mask_bits(words, k, 1) != 0;
    } else {
        bool flat = true;
        for (std::size_t i = 1; i <= STEP; ++i) flat &= ks[k] == ks[k - i];
        return flat;
    }
}

// %K and %D of the buffered bars from k (even) on, written as rows: %K where
// %D exists (%D is NaN exactly where sma_update answers none), NaN rows
// elsewhere, and %K as the %D of a window of equal %K values (flat_d; for
// STEP 1 .. FUSED_STEP ks[-STEP ..] readable), through the stores S (two
// values as a vector on a 16-byte boundary when rows is on one).
template <class S, std::size_t STEP>
inline void stochastic_rows_from(const double* ks, const double* ds, const std::uint64_t* words,
                                 std::size_t k, std::size_t n, double* rows) {
#if TAVELO_STREAM_ROWS
    const __m128d missing = _mm_set1_pd(MISSING);
    for (; k + 2 <= n; k += 2) {
        const __m128d d = _mm_loadu_pd(ds + k);
        const __m128d has = _mm_cmpord_pd(d, d);
        const __m128d kk = _mm_loadu_pd(ks + k);
        __m128d dv = d;
        if constexpr (STEP != NO_FLAT) {
            __m128d flat = has;
            if constexpr (STEP == 0) {
                flat = _mm_and_pd(flat, _mm_load_pd(reinterpret_cast<const double*>(
                                            LANE_MASKS.lanes[mask_bits(words, k, 2)])));
            } else {
                for (std::size_t i = 1; i <= STEP; ++i)
                    flat = _mm_and_pd(flat, _mm_cmpeq_pd(kk, _mm_loadu_pd(ks + k - i)));
            }
            dv = _mm_or_pd(_mm_and_pd(flat, kk), _mm_andnot_pd(flat, d));
        }
        const __m128d kv = _mm_or_pd(_mm_and_pd(has, kk), _mm_andnot_pd(has, missing));
        S::put2(rows + 2 * k, _mm_unpacklo_pd(kv, dv));
        S::put2(rows + 2 * k + 2, _mm_unpackhi_pd(kv, dv));
    }
#endif
    for (; k < n; ++k) {
        if (std::isnan(ds[k]))
            S::put2(rows + 2 * k, MISSING, ds[k]);
        else
            S::put2(rows + 2 * k, ks[k], flat_d<STEP>(ks, words, k) ? ks[k] : ds[k]);
    }
}

#if TAVELO_FMA_LEVEL
// The processors with AVX2 write the rows four bars at a time, the last few
// through stochastic_rows_from, with the same selects: the same bits. (Two at
// a time, the check for equal %K values would cost more than the stores.)
template <class S, std::size_t STEP>
[[gnu::target("avx2"), gnu::noinline]] void stochastic_rows_wide(const double* ks,
                                                                 const double* ds,
                                                                 const std::uint64_t* words,
                                                                 std::size_t n, double* rows) {
    const __m256d missing = _mm256_set1_pd(MISSING);
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256d d = _mm256_loadu_pd(ds + k);
        const __m256d has = _mm256_cmp_pd(d, d, _CMP_ORD_Q);
        const __m256d kk = _mm256_loadu_pd(ks + k);
        __m256d dv = d;
        if constexpr (STEP != NO_FLAT) {
            __m256d flat = has;
            if constexpr (STEP == 0) {
                flat = _mm256_and_pd(flat, _mm256_load_pd(reinterpret_cast<const double*>(
                                               LANE_MASKS.lanes[mask_bits(words, k, 4)])));
            } else {
                for (std::size_t i = 1; i <= STEP; ++i)
                    flat = _mm256_and_pd(
                        flat, _mm256_cmp_pd(kk, _mm256_loadu_pd(ks + k - i), _CMP_EQ_OQ));
            }
            dv = _mm256_blendv_pd(d, kk, flat);
        }
        const __m256d kv = _mm256_blendv_pd(missing, kk, has);
        const __m256d lo = _mm256_unpacklo_pd(kv, dv);  // bars 0 and 2
        const __m256d hi = _mm256_unpackhi_pd(kv, dv);  // bars 1 and 3
        S::put2(rows + 2 * k, _mm256_castpd256_pd128(lo));
        S::put2(rows + 2 * k + 2, _mm256_castpd256_pd128(hi));
        S::put2(rows + 2 * k + 4, _mm256_extractf128_pd(lo, 1));
        S::put2(rows + 2 * k + 6, _mm256_extractf128_pd(hi, 1));
    }
    stochastic_rows_from<S, STEP>(ks, ds, words, k, n, rows);
}

// detail::equal_bits of each block of 64 %K values (the last one shorter),
// four bars at a time.
[[gnu::target("avx2"), gnu::noinline]] void equal_words_wide(const double* ks, std::size_t n,
                                                             std::uint64_t* words) {
    std::size_t b = 0;
    for (; b + 64 <= n; b += 64) {
        std::uint64_t m = 0;
#pragma GCC unroll 16
        for (std::size_t i = 0; i < 64; i += 4) {
            const __m256d eq = _mm256_cmp_pd(_mm256_loadu_pd(ks + b + i),
                                             _mm256_loadu_pd(ks + b + i - 1), _CMP_EQ_OQ);
            m |= static_cast<std::uint64_t>(_mm256_movemask_pd(eq)) << i;
        }
        words[b / 64] = m;
    }
    if (b < n) words[b / 64] = detail::equal_bits(ks, b, n - b);
}
#endif

// The mask of the buffered bars whose %D windows of step + 1 %K values are
// flat (bit k % 64 of words[k / 64] for bar k), the run standing for the
// values before the buffer (ks[-1] readable); answers whether any is.
inline bool flat_windows(const double* ks, std::size_t n, std::size_t step, const EqualRun& run,
                         std::uint64_t* words) {
    const std::size_t count = (n + 63) / 64;
    if (step == 0) {  // every window of one value is flat
        std::fill(words, words + count, ~std::uint64_t{0});
        return true;
    }
#if TAVELO_FMA_LEVEL
    if (cpu_level() >= 1) {
        equal_words_wide(ks, n, words);
    } else
#endif
    {
        for (std::size_t b = 0; b < n; b += 64)
            words[b / 64] = detail::equal_bits(ks, b, std::min<std::size_t>(64, n - b));
    }
    // The bars equal to the one before that end at ks[-1].
    std::size_t carry = run.count == 0 ? 0
                                       : static_cast<std::size_t>(
                                             std::min<std::uint64_t>(run.count - 1, step));
    std::uint64_t any = 0;
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t len = std::min<std::size_t>(64, n - 64 * j);
        words[j] = detail::flat_block(words[j], len, step, carry);
        any |= words[j];
    }
    return any != 0;
}

template <class S, std::size_t STEP>
inline void stochastic_rows(const double* ks, const double* ds, const std::uint64_t* words,
                            std::size_t n, double* rows) {
#if TAVELO_FMA_LEVEL
    if (cpu_level() >= 1) return stochastic_rows_wide<S, STEP>(ks, ds, words, n, rows);
#endif
    stochastic_rows_from<S, STEP>(ks, ds, words, 0, n, rows);
}

}  // namespace

// The window's extremes a block of bars at a time (the doubled windows where
// the window is short enough), %K of each block into a buffer, %D over the
// buffer by the SMA's exact batch (its outputs are NaN exactly where
// sma_update answers none: an SMA's sum is never NaN) and the run of equal %K
// values, then the rows.
Result<void> Stochastic::batch(std::span<const double> high, std::span<const double> low,
                               std::span<const double> close, std::span<double> out) {
    check_batch_lengths(2 * close.size(), out.size());
    constexpr std::size_t CHUNK = 2 * DOUBLING_CHUNK;
    // The values before the buffer in front of it, a whole vector's worth
    // (the buffer's vectors stay on their boundaries).
    constexpr std::size_t FRONT = 4;
    static_assert(FRONT >= FUSED_STEP);
    alignas(32) double kbuf[FRONT + CHUNK];
    double* const ks = kbuf + FRONT;
    alignas(32) double ds[CHUNK];
    std::size_t first = 0;  // bar of ks[0]
    std::size_t held = 0;   // %K values in ks
    double* const o = out.data();
    // A large output's rows are streamed past the caches (fenced before the
    // return); the warm-up's NaN rows are stored as usual.
    const bool stream = streams_rows(o, out.size(), 16);
    std::uint64_t flat_words[CHUNK / 64];
    const auto rows = [&]<std::size_t STEP>(std::integral_constant<std::size_t, STEP>) {
        if (stream)
            stochastic_rows<StreamedRows, STEP>(ks, ds, flat_words, held, o + 2 * first);
        else
            stochastic_rows<CachedRows, STEP>(ks, ds, flat_words, held, o + 2 * first);
    };
    const auto flush = [&] {
        sma_batch_exact(s_.d_sma, std::span<const double>(ks, held), std::span<double>(ds, held));
        // The run stands for the values before the buffer: its length of
        // them equal to its value, then one equal to none (NaN).
        EqualRun& run = s_.k_run;
        for (std::size_t i = 1; i <= FRONT; ++i)
            ks[-static_cast<std::ptrdiff_t>(i)] = i <= run.count ? run.last : MISSING;
        const std::size_t step = static_cast<std::size_t>(s_.d_period - 1);
        static_assert(FUSED_STEP == 3);
        switch (step) {
            case 1: rows(std::integral_constant<std::size_t, 1>{}); break;
            case 2: rows(std::integral_constant<std::size_t, 2>{}); break;
            case 3: rows(std::integral_constant<std::size_t, 3>{}); break;
            default:
                if (flat_windows(ks, held, step, run, flat_words))
                    rows(std::integral_constant<std::size_t, 0>{});
                else
                    rows(std::integral_constant<std::size_t, NO_FLAT>{});
                break;
        }
        run.push_all(ks, held);
        held = 0;
    };
    const double* c = close.data();
    Result<void> r = s_.window.blocks_over_runs<false>(
        high.data(), low.data(),
        [&](auto&& feed) { return hlc_runs(high, low, close, feed); },
        [&](std::size_t i, std::size_t m, const double* hh, const double* ll, const double*,
            const double*) {
            if (held != 0 && (held + m > CHUNK || first + held != i)) flush();
            if (held == 0) first = i;
            const double* ci = c + i;
            lanes_map(m, ks + held, [hh, ll, ci](auto at) {
                using namespace detail;
                if constexpr (std::is_same_v<decltype(at), std::size_t>) {
                    return stochastic_k(hh[at], ll[at], ci[at]);
                } else {
                    // Both lanes divided; a zero range's lane is replaced.
                    const auto lo = bar_col(ll, at);
                    const auto rg = bar_col(hh, at) - lo;
                    const auto v = ((bar_col(ci, at) - lo) * lanes_const(rg, 100.0)) / rg;
                    return lanes_pick(lanes_eq(rg, 0.0), lanes_const(rg, 50.0), v);
                }
            });
            held += m;
        },
        [&](std::size_t i) { o[2 * i] = o[2 * i + 1] = MISSING; });
    if (held != 0) flush();
    if (stream) stream_rows_fence();
    return r;
}

void Stochastic::reset() {
    s_.window.reset();
    s_.d_sma.reset();
    s_.k_run.reset();
}

}  // namespace tavelo
