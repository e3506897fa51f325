// The run of equal values at the end of a stream: how many of the latest
// values equal the newest one.
//
// A window of equal values has no spread, but the running sums and recursive
// smoothers that follow a window land a unit in the last place off its level
// at most prices (10.46 * 20 / 20 is not 10.46), and an answer that divides or
// compares that residue with a deviation, a range or an RMS of the same size
// would be decided by rounding, and change with the price level. An indicator
// that keeps an EqualRun beside its window answers its flat value once the run
// covers every window the answer depends on, and computes as before otherwise.
// Equality is exact (`==`, so 0.0 and -0.0 count as one value); a window that
// holds one value a single unit in the last place away is not flat.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "tavelo/blocks/window_lanes.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavelo {

struct EqualRun {
    // The newest value; NaN while count is 0, so that it equals nothing.
    double last = std::numeric_limits<double>::quiet_NaN();
    std::uint64_t count = 0;  // the latest values equal to `last`, saturating

    void reset() {
        count = 0;
        last = std::numeric_limits<double>::quiet_NaN();
    }

    // x enters the stream; answers the run's new length. Without branches:
    // where prices repeat at random, a branch on the comparison would be
    // mispredicted about as often as they do.
    std::uint64_t push(double x) {
        // `last` takes x's bits whatever the comparison says: a run only ever
        // compares with it, and 0.0 and -0.0 count as one value. So no step
        // waits on the comparison before it.
        const auto same = static_cast<std::uint64_t>(x == last);  // never while count is 0
        last = x;
        // count + 1 while the run goes on, else 1; a run at the saturated
        // count wraps to 0 here and is put back.
        count = same * count + 1;  // arithmetic, not a branch
        count -= static_cast<std::uint64_t>(count == 0);
        return count;
    }

    // n >= 1 values equal to x enter the stream: n pushes of x at once.
    std::uint64_t push_run(double x, std::uint64_t n) {
        if (count == 0 || !(x == last)) count = 0;
        last = x;
        const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - count;
        count = n < room ? count + n : std::numeric_limits<std::uint64_t>::max();
        return count;
    }

    // The values p[0 .. n) (n >= 1) enter the stream in order, as n pushes
    // would leave it; only the run at their end and the value before it are
    // read.
    std::uint64_t push_all(const double* p, std::size_t n);

    // Whether the latest n values (n >= 1) are all equal.
    bool covers(std::uint64_t n) const { return count >= n; }
};

namespace detail {

// Runs followed through a column: a value at a time for the first few, then a
// block at a time by their bytes (a block whose bytes equal those one value
// before holds the value the run has, which was equal to itself so far and so
// is not a NaN; a 0.0 beside a -0.0 is followed a value at a time).
inline constexpr std::size_t EQUAL_QUICK = 8;
inline constexpr std::size_t EQUAL_BLOCK = 32;

}  // namespace detail

// The first k of [b, end) with p[k] != p[k - 1], or end (1 <= b <= end): where
// the run of equal values through p[b - 1] ends.
inline std::size_t equal_run_end(const double* p, std::size_t b, std::size_t end) {
    using detail::EQUAL_BLOCK, detail::EQUAL_QUICK;
    const std::size_t quick = end - b > EQUAL_QUICK ? b + EQUAL_QUICK : end;
    while (b < quick && p[b] == p[b - 1]) ++b;
    if (b < quick || b == end) return b;
    while (end - b >= EQUAL_BLOCK &&
           std::memcmp(p + b, p + b - 1, EQUAL_BLOCK * sizeof(double)) == 0)
        b += EQUAL_BLOCK;
    while (b < end && p[b] == p[b - 1]) ++b;
    return b;
}

// The smallest k of [0, e] with p[k .. e] all equal: where the run of equal
// values through p[e] starts.
inline std::size_t equal_run_start(const double* p, std::size_t e) {
    using detail::EQUAL_BLOCK, detail::EQUAL_QUICK;
    std::size_t k = e;
    const std::size_t quick = k > EQUAL_QUICK ? k - EQUAL_QUICK : 0;
    while (k > quick && p[k - 1] == p[e]) --k;
    if (k > quick || k == 0) return k;
    while (k >= EQUAL_BLOCK && std::memcmp(p + k - EQUAL_BLOCK, p + k - EQUAL_BLOCK + 1,
                                           EQUAL_BLOCK * sizeof(double)) == 0)
        k -= EQUAL_BLOCK;
    while (k > 0 && p[k - 1] == p[e]) --k;
    return k;
}

inline std::uint64_t EqualRun::push_all(const double* p, std::size_t n) {
    const std::size_t k = equal_run_start(p, n - 1);
    if (k > 0) push(p[k - 1]);
    push_run(p[k], n - k);
    last = p[n - 1];  // the newest value's bits, as the pushes leave them
    return count;
}

namespace detail {

// o[from .. to) = value, two at a time.
inline void fill_lanes(double* o, std::size_t from, std::size_t to, double value) {
    if (from >= to) return;
    const f64x2 v = {value, value};
    std::size_t k = from;
    for (; to - k >= 2; k += 2) std::memcpy(o + k, &v, sizeof v);
    if (k < to) o[k] = value;
}

// fill_equal_windows for n - 1 = STEP <= EQUAL_LANES_STEP: every bar compared
// with its STEP predecessors, two bars per vector operation where the
// processor has them.
inline constexpr std::size_t EQUAL_LANES_STEP = 3;

template <std::size_t STEP>
inline void fill_equal_lanes(const double* p, double* o, std::size_t k0, std::size_t k1,
                             double value) {
    std::size_t k = k0;
#if defined(__SSE2__)
    // The processor's compare-and-mask operations: GCC's generic vector
    // comparisons would be turned back into one test per lane here.
    const __m128d fill = _mm_set1_pd(value);
    for (; k1 - k >= 2; k += 2) {
        const __m128d v = _mm_loadu_pd(p + k);
        __m128d all = _mm_cmpeq_pd(v, _mm_loadu_pd(p + k - 1));
        for (std::size_t i = 2; i <= STEP; ++i)
            all = _mm_and_pd(all, _mm_cmpeq_pd(v, _mm_loadu_pd(p + k - i)));
        const __m128d w = _mm_loadu_pd(o + k);
        _mm_storeu_pd(o + k, _mm_or_pd(_mm_and_pd(all, fill), _mm_andnot_pd(all, w)));
    }
#endif
    for (; k < k1; ++k) {
        bool all = true;
        for (std::size_t i = 1; i <= STEP; ++i) all &= p[k] == p[k - i];
        if (all) o[k] = value;
    }
}

}  // namespace detail

namespace detail {

// Bit i of the answer: p[b + i] == p[b + i - 1], for i < len <= 64.
inline std::uint64_t equal_bits(const double* p, std::size_t b, std::size_t len) {
    std::uint64_t m = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; len - i >= 2; i += 2) {
        const __m128d eq = _mm_cmpeq_pd(_mm_loadu_pd(p + b + i), _mm_loadu_pd(p + b + i - 1));
        m |= static_cast<std::uint64_t>(_mm_movemask_pd(eq)) << i;
    }
#endif
    for (; i < len; ++i) m |= static_cast<std::uint64_t>(p[b + i] == p[b + i - 1]) << i;
    return m;
}

// One block of len bars (1 to 64), bit i of m set where its bar i equals the
// one before: the bars whose latest step + 1 values are all equal (step >= 1)
// as bits, with carry the run of bars equal to the one before that ends at
// the block's start (at most step), which moves on past the block.
inline std::uint64_t flat_block(std::uint64_t m, std::size_t len, std::size_t step,
                                std::size_t& carry) {
    constexpr std::size_t BLOCK = 64;
    if (m == 0) {  // no bar equals the one before
        carry = 0;
        return 0;
    }
    const std::uint64_t full = len == BLOCK ? ~std::uint64_t{0} : (std::uint64_t{1} << len) - 1;
    // Runs inside the block: bit i where bits i - step + 1 .. i all are.
    std::uint64_t flat = 0;
    if (step <= BLOCK) {
        flat = m;
        for (std::size_t held = 1; held < step;) {
            const std::size_t by = std::min(held, step - held);
            flat &= flat << by;
            held += by;
        }
    }
    // The run from the block's start, after the carried one: bit i of it
    // holds a run of carry + i + 1.
    const std::uint64_t head = ~m & full;
    const std::size_t ones = head == 0 ? len : static_cast<std::size_t>(std::countr_zero(head));
    if (carry + ones >= step) {
        const std::size_t from = step > carry + 1 ? step - carry - 1 : 0;
        const std::uint64_t upto =
            ones == BLOCK ? ~std::uint64_t{0} : (std::uint64_t{1} << ones) - 1;
        flat |= upto & ~((std::uint64_t{1} << from) - 1);
    }
    if (head == 0) {
        carry = std::min(step, carry + len);
    } else {
        const std::uint64_t top = ~(m << (BLOCK - len));  // the block's bits at the top
        carry = std::min(step, static_cast<std::size_t>(std::countl_zero(top)));
    }
    return flat & full;
}

}  // namespace detail

// o[k] = value for each k of [k0, k1) whose latest n values p[k - n + 1 .. k]
// are all equal (n >= 2; p[k0 - n + 1 ..] readable): the answers of the bars
// at which covers(n) would hold after each push of the column, found from the
// column alone. Such a window holds a bar equal to the one before it at each
// of its n - 1 = step later places. The column goes 64 bars at a time: a block
// none of whose windows can be flat is passed over on one bar in step (every
// window's later places hold one of them), and any other is read as a mask of
// its bars equal to the one before, whose runs of step set bits (carried over
// from the block before) mark the flat windows. No branch follows the values
// bar by bar, so prices that repeat at random cost what others do. For short
// windows every bar is compared with its predecessors instead.
inline void fill_equal_windows(const double* p, double* o, std::size_t k0, std::size_t k1,
                               std::size_t n, double value) {
    const std::size_t step = n - 1;
    static_assert(detail::EQUAL_LANES_STEP == 3);
    switch (step) {
        case 1: return detail::fill_equal_lanes<1>(p, o, k0, k1, value);
        case 2: return detail::fill_equal_lanes<2>(p, o, k0, k1, value);
        case 3: return detail::fill_equal_lanes<3>(p, o, k0, k1, value);
        default: break;
    }
    constexpr std::size_t BLOCK = 64;
    // The run of bars equal to the one before that ends at the block's start,
    // at most step; unknown (counted from the column when needed) before the
    // first block read whole.
    std::size_t carry = 0;
    bool carry_known = false;
    for (std::size_t b = k0; b < k1; b += BLOCK) {
        const std::size_t len = std::min(BLOCK, k1 - b);
        const std::size_t last = b + len - 1;
        // The later places of every window ending in the block lie in
        // [b - step + 1, last]; each holds one of last, last - step, ...
        bool any = false;
        for (std::size_t q = last + step;; ) {
            q -= step;
            any |= p[q] == p[q - 1];
            if (q < b + 1) break;
        }
        if (!any) {
            carry = 0;  // p[last] differs from p[last - 1]
            carry_known = true;
            continue;
        }
        const std::uint64_t full = len == BLOCK ? ~std::uint64_t{0} : (std::uint64_t{1} << len) - 1;
        const std::uint64_t m = detail::equal_bits(p, b, len);
        if (!carry_known) {
            carry = 0;
            while (carry + 1 < step && p[b - 1 - carry] == p[b - 2 - carry]) ++carry;
            carry_known = true;
        }
        std::uint64_t flat = detail::flat_block(m, len, step, carry);
        if (flat == full) {
            detail::fill_lanes(o, b, b + len, value);
        } else {
            for (; flat != 0; flat &= flat - 1)
                o[b + static_cast<std::size_t>(std::countr_zero(flat))] = value;
        }
    }
}

}  // namespace tavelo
