#include "tavelo/moving_averages/median_ma.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#if TAVELO_FMA_LEVEL
#include <immintrin.h>
#endif

namespace tavelo {

Result<MedianMa> MedianMa::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return MedianMa(period);
}

OptDouble MedianMa::update(double x) {
    if (!finite(x)) return std::nullopt;
    sorted_window_push(window_, x);
    if (!sorted_window_is_full(window_)) return std::nullopt;
    return sorted_window_median(window_);
}

namespace {

// The median of the n >= 1 ascending keys, as sorted_median reads it.
inline double median_of_keys(const std::int64_t* k, std::size_t n) {
    if (n % 2 == 1) return from_total_order_key(k[n / 2]);
    return safe_midpoint(from_total_order_key(k[n / 2 - 1]), from_total_order_key(k[n / 2]));
}

// The positions of the leaving and the entering key among the n held keys:
// their lower bounds, each by a branch-free halving.
struct HalvingSearch {
    std::pair<std::size_t, std::size_t> operator()(const std::int64_t* k, std::size_t n,
                                                   std::int64_t leaving,
                                                   std::int64_t entering) const {
        return {sorted_keys_lower_bound(k, n, leaving), sorted_keys_lower_bound(k, n, entering)};
    }
};

// The update loop on local copies: the sorted order as keys in k (room for the
// window), the arrival ring's indices in registers, the doubles and the indices
// written back at the end, as the same updates leave them.
template <class Locate>
inline void median_run(SortedWindow& w, std::int64_t* k, std::span<const double> x,
                       std::span<double> out, Locate locate) {
    const std::size_t n = w.capacity;
    std::size_t len = w.arrival.size();
    for (std::size_t j = 0; j < len; ++j) k[j] = total_order_key(w.sorted[j]);
    double* const ring = w.arrival.data();
    std::size_t head = w.arrival.head();

    std::size_t i = 0;
    for (; i < x.size() && len < n; ++i) {
        const double v = x[i];
        out[i] = MISSING;
        if (!finite(v)) continue;
        sorted_keys_insert(k, len, total_order_key(v));
        const std::size_t slot = head + len;
        ring[slot >= n ? slot - n : slot] = v;
        ++len;
        if (len == n) out[i] = median_of_keys(k, n);
    }
    for (; i < x.size(); ++i) {
        const double v = x[i];
        if (!finite(v)) {
            out[i] = MISSING;
            continue;
        }
        const std::int64_t entering = total_order_key(v);
        const auto [p, q] = locate(k, n, total_order_key(ring[head]), entering);
        sorted_keys_move(k, p, q, entering);
        ring[head] = v;
        head = head + 1 == n ? 0 : head + 1;
        out[i] = median_of_keys(k, n);
    }

    w.arrival.set_indices(head, len);
    w.sorted.resize(len);
    for (std::size_t j = 0; j < len; ++j) w.sorted[j] = from_total_order_key(k[j]);
}

// Windows of one to three values: the keys held oldest first in registers and
// the median read from them directly (the middle key of three by minima and
// maxima), the sorted order rebuilt once at the end.
template <std::size_t N>
inline double median_of_few(const std::int64_t (&k)[N]) {
    if constexpr (N == 1) {
        return from_total_order_key(k[0]);
    } else if constexpr (N == 2) {
        return safe_midpoint(from_total_order_key(std::min(k[0], k[1])),
                             from_total_order_key(std::max(k[0], k[1])));
    } else {
        static_assert(N == 3);
        return from_total_order_key(
            std::max(std::min(k[0], k[1]), std::min(std::max(k[0], k[1]), k[2])));
    }
}

template <std::size_t N>
void median_run_few(SortedWindow& w, std::span<const double> x, std::span<double> out) {
    std::size_t i = 0;
    for (; i < x.size() && !sorted_window_is_full(w); ++i) {
        out[i] = MISSING;
        if (!finite(x[i])) continue;
        sorted_window_push(w, x[i]);
        if (sorted_window_is_full(w)) out[i] = sorted_window_median(w);
    }
    if (i == x.size()) return;
    std::int64_t k[N];
    for (std::size_t j = 0; j < N; ++j) k[j] = total_order_key(w.arrival[j]);
    for (; i < x.size(); ++i) {
        const double v = x[i];
        if (!finite(v)) {
            out[i] = MISSING;
            continue;
        }
        for (std::size_t j = 0; j + 1 < N; ++j) k[j] = k[j + 1];
        k[N - 1] = total_order_key(v);
        out[i] = median_of_few(k);
    }
    // The ring is rewritten whole, oldest first from its head.
    const std::size_t head = w.arrival.head();
    double* const ring = w.arrival.data();
    for (std::size_t j = 0; j < N; ++j) ring[(head + j) % N] = from_total_order_key(k[j]);
    std::sort(k, k + N);
    for (std::size_t j = 0; j < N; ++j) w.sorted[j] = from_total_order_key(k[j]);
}

#if TAVELO_FMA_LEVEL
// Short windows: the keys below the leaving and below the entering key counted
// over the whole window, four keys to a 256-bit compare, no dependent loads.
// The count of keys below a key is its lower bound; the keys beyond the window
// up to `padded` (a multiple of 4) are INT64_MAX, above every finite key.
constexpr std::size_t COUNT_MAX = 256;

struct CountBelowAvx2 {
    std::size_t padded;

    [[gnu::target("avx2")]] std::pair<std::size_t, std::size_t> operator()(
        const std::int64_t* k, std::size_t, std::int64_t leaving, std::int64_t entering) const {
        const __m256i lv = _mm256_set1_epi64x(leaving), ev = _mm256_set1_epi64x(entering);
        __m256i lc = _mm256_setzero_si256(), ec = _mm256_setzero_si256();
        for (std::size_t j = 0; j < padded; j += 4) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + j));
            lc = _mm256_sub_epi64(lc, _mm256_cmpgt_epi64(lv, a));
            ec = _mm256_sub_epi64(ec, _mm256_cmpgt_epi64(ev, a));
        }
        const __m256i s = _mm256_add_epi64(_mm256_unpacklo_epi64(lc, ec),
                                           _mm256_unpackhi_epi64(lc, ec));
        const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
        return {static_cast<std::size_t>(_mm_cvtsi128_si64(t)),
                static_cast<std::size_t>(_mm_extract_epi64(t, 1))};
    }
};

[[gnu::target("avx2"), gnu::flatten, gnu::noinline]] void median_run_counting(
    SortedWindow& w, std::span<const double> x, std::span<double> out) {
    alignas(32) std::int64_t keys[COUNT_MAX];
    const std::size_t padded = (w.capacity + 3) / 4 * 4;
    for (std::size_t j = w.capacity; j < padded; ++j) keys[j] = std::numeric_limits<std::int64_t>::max();
    median_run(w, keys, x, out, CountBelowAvx2{padded});
}
#endif

}  // namespace

void MedianMa::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    SortedWindow& w = window_;
    const std::size_t n = w.capacity;
    // Loading and storing the keys costs two passes over the window: a batch
    // much shorter than the window runs the plain updates.
    if (x.size() < n / 4) {
        batch_driver(*this, x, out);
        return;
    }
    switch (n) {
        case 1: median_run_few<1>(w, x, out); return;
        case 2: median_run_few<2>(w, x, out); return;
        case 3: median_run_few<3>(w, x, out); return;
        default: break;
    }
#if TAVELO_FMA_LEVEL
    // From four keys up to a few hundred, counting beats halving.
    if (n >= 4 && n <= COUNT_MAX && cpu_level() >= 1) {
        median_run_counting(w, x, out);
        return;
    }
#endif
    std::vector<std::int64_t> keys(n);
    median_run(w, keys.data(), x, out, HalvingSearch{});
}

}  // namespace tavelo
