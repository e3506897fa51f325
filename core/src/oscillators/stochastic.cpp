#include "tavelo/oscillators/stochastic.hpp"

#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/stream_rows.hpp"

#include <cmath>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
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
    if (!d) return std::nullopt;
    return std::array<double, 2>{k, *d};
}

namespace {

// %K and %D of the buffered bars written as rows: %K where %D exists (%D
// is NaN exactly where sma_update answers none), NaN rows elsewhere, through
// the stores S (two values as a vector on a 16-byte boundary when rows is on
// one).
template <class S>
inline void stochastic_rows(const double* ks, const double* ds, std::size_t n, double* rows) {
    std::size_t k = 0;
#if TAVELO_STREAM_ROWS
    const __m128d missing = _mm_set1_pd(MISSING);
    for (; k + 2 <= n; k += 2) {
        const __m128d d = _mm_loadu_pd(ds + k);
        const __m128d has = _mm_cmpord_pd(d, d);
        const __m128d kv =
            _mm_or_pd(_mm_and_pd(has, _mm_loadu_pd(ks + k)), _mm_andnot_pd(has, missing));
        S::put2(rows + 2 * k, _mm_unpacklo_pd(kv, d));
        S::put2(rows + 2 * k + 2, _mm_unpackhi_pd(kv, d));
    }
#endif
    for (; k < n; ++k) S::put2(rows + 2 * k, std::isnan(ds[k]) ? MISSING : ks[k], ds[k]);
}

}  // namespace

// The window's extremes a block of bars at a time (the doubled windows where
// the window is short enough), %K of each block into a buffer, %D over the
// buffer by the SMA's exact batch (its outputs are NaN exactly where
// sma_update answers none: an SMA's sum is never NaN), then the rows.
Result<void> Stochastic::batch(std::span<const double> high, std::span<const double> low,
                               std::span<const double> close, std::span<double> out) {
    check_batch_lengths(2 * close.size(), out.size());
    constexpr std::size_t CHUNK = 2 * DOUBLING_CHUNK;
    double ks[CHUNK];
    double ds[CHUNK];
    std::size_t first = 0;  // bar of ks[0]
    std::size_t held = 0;   // %K values in ks
    double* const o = out.data();
    // A large output's rows are streamed past the caches (fenced before the
    // return); the warm-up's NaN rows are stored as usual.
    const bool stream = streams_rows(o, out.size(), 16);
    const auto flush = [&] {
        sma_batch_exact(s_.d_sma, std::span<const double>(ks, held), std::span<double>(ds, held));
        if (stream)
            stochastic_rows<StreamedRows>(ks, ds, held, o + 2 * first);
        else
            stochastic_rows<CachedRows>(ks, ds, held, o + 2 * first);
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
}

}  // namespace tavelo
