// Portable bodies of the window-ratio short steps: each window's two sums in
// a two-lane vector, two UltimateOscillator answers to a division, one
// Vortex row.
#include "ratio_levels.hpp"

#include <cstring>

#include "lane_types.hpp"
#include "ratio_bodies.hpp"

namespace tavelo::fast::portable {

namespace {

// Slides window sums over a chunk in two-double vectors, one step at a time, and turns them into
// UltimateOscillator or Vortex answers. Each step adds the entering term, removes the one leaving
// the window and calls the rare callback when a lane needs attention. Sums and counts live in
// local vectors during the loop; carry is brought up to date before a rare call and at the end of
// the chunk. UltimateOscillator answers are read back from scratch two steps at a time, while
// Vortex divides straight from its local sums.
f64x2 load2(const double* p) {
    f64x2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void store2(double* p, f64x2 v) { std::memcpy(p, &v, sizeof v); }
i64x2 load_counts(const long long* p) {
    i64x2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void store_counts(long long* p, i64x2 v) { std::memcpy(p, &v, sizeof v); }

// Whether a lane of the mask has its sign bit set.
bool any_sign(i64x2 r) {
#if defined(__SSE2__)
    return __builtin_ia32_movmskpd(reinterpret_cast<f64x2>(r)) != 0;
#else
    // The OR of two signed integers is negative exactly when at least one of them is.
    return (r[0] | r[1]) < 0;
#endif
}

// One window's sums and counts: t enters and old leaves, (sum + t) - old
// with add_first, (sum - old) + t without; answers the rare lanes' mask.
template <bool AddFirst>
[[gnu::always_inline]] inline i64x2 move(f64x2& sum, i64x2& count, f64x2 t, f64x2 old,
                                         i64x2 enters, f64x2 watch) {
    const f64x2 zero = {0.0, 0.0};
    // The order matters for rounding, so it has to match the AVX2 body of the same indicator. With
    // sum 1e16, t 1 and old 1e16, adding first loses the 1 and gives 0, while subtracting first
    // gives 1.
    sum = AddFirst ? (sum + t) - old : (sum - old) + t;
    // A non-zero term's mask is all ones: -1.
    count = (count + (old != zero)) - enters;
    // A lane is flagged when the leaving term reaches watch times the new sum, or when its count
    // is negative. The count is the number of non-zero terms less one: at 0, a non-zero term
    // leaving while a zero enters gives 0 + (-1) - 0 = -1, so the window holds only zeros.
    return (old >= watch * sum) | count;
}

// UltimateOscillator's answers of steps k and k + 1 from their sums.
[[gnu::always_inline]] inline void ultimate_two(const double* s, double* out) {
    f64x2 b[3], t[3];
    #pragma GCC unroll 3
    for (std::size_t j = 0; j < 3; ++j) {
        const f64x2 x = load2(s + 2 * j), y = load2(s + 6 + 2 * j);
        // Indices 0 and 1 pick from x, 2 and 3 from y, so b gets both steps' first sums and t
        // their second sums, already in step order.
        b[j] = __builtin_shuffle(x, y, i64x2{0, 2});
        t[j] = __builtin_shuffle(x, y, i64x2{1, 3});
    }
    store2(out, ratios::ultimate_lanes(b, t));
}

}  // namespace

void ultimate_steps(const double* pairs, std::size_t m, const RatioLeaving& leaving,
                    RatioCarry& carry, double* scratch, double* out, RatioRare rare,
                    const void* ctx, const RatioAhead& ahead) {
    const f64x2 zero = {0.0, 0.0};
    f64x2 s0 = load2(carry.sum), s1 = load2(carry.sum + 2), s2 = load2(carry.sum + 4);
    i64x2 z0 = load_counts(carry.nonzero_less_one), z1 = load_counts(carry.nonzero_less_one + 2),
       z2 = load_counts(carry.nonzero_less_one + 4);
    const f64x2 w0 = load2(carry.watch), w1 = load2(carry.watch + 2), w2 = load2(carry.watch + 4);
    std::size_t k = 0;
    while (k < m) {
        std::size_t e0, e1, e2;
        const double* q0 = ratios::leaving_at<2>(leaving, pairs, 0, k, m, e0);
        const double* q1 = ratios::leaving_at<2>(leaving, pairs, 1, k, m, e1);
        const double* q2p = ratios::leaving_at<2>(leaving, pairs, 2, k, m, e2);
        // Each pointer may advance by a fixed 2 doubles only until its own source changes. With
        // ends 3, 5 and 8 the inner loop stops at step 3 and all three pointers are looked up
        // again.
        const std::size_t end = ratios::least(ratios::least(e0, e1), e2);
        for (; k < end; ++k, q0 += 2, q1 += 2, q2p += 2) {
            ratios::fetch_ahead(ahead, k);
            const f64x2 t = load2(pairs + 2 * k);
            const i64x2 enters = t != zero;
            const f64x2 o0 = load2(q0), o1 = load2(q1), o2 = load2(q2p);
            const i64x2 r = move<true>(s0, z0, t, o0, enters, w0) |
                         move<true>(s1, z1, t, o1, enters, w1) |
                         move<true>(s2, z2, t, o2, enters, w2);
            if (any_sign(r)) [[unlikely]] {
                // The callback works on carry, so the sums and counts of this step, with the
                // entering term already in and the old one out, must be stored first.
                store2(carry.sum, s0);
                store2(carry.sum + 2, s1);
                store2(carry.sum + 4, s2);
                store_counts(carry.nonzero_less_one, z0);
                store_counts(carry.nonzero_less_one + 2, z1);
                store_counts(carry.nonzero_less_one + 4, z2);
                double old[6];
                store2(old, o0);
                store2(old + 2, o1);
                store2(old + 4, o2);
                rare(ctx, k, carry, old);
                // Only the sums are read back; the counts stay as the local vectors have them, and
                // the final store overwrites those in carry.
                s0 = load2(carry.sum);
                s1 = load2(carry.sum + 2);
                s2 = load2(carry.sum + 4);
            }
            // Scratch needs 6 doubles for each step of the chunk. Because it is indexed by k, a
            // pair of steps may straddle two runs of the inner loop: step 1 reads scratch 0 to 11
            // and writes out[0] and out[1].
            double* const at = scratch + 6 * k;
            store2(at, s0);
            store2(at + 2, s1);
            store2(at + 4, s2);
            // The answers run a pair of steps behind.
            if ((k & 1) == 1) ultimate_two(at - 6, out + k - 1);
        }
    }
    // An odd last step has no partner: with m = 5 the pairs cover steps 0 to 3 and this line
    // answers step 4.
    if (m & 1) out[m - 1] = ratios::ultimate_one(scratch + 6 * (m - 1));
    store2(carry.sum, s0);
    store2(carry.sum + 2, s1);
    store2(carry.sum + 4, s2);
    store_counts(carry.nonzero_less_one, z0);
    store_counts(carry.nonzero_less_one + 2, z1);
    store_counts(carry.nonzero_less_one + 4, z2);
}

namespace {

// Vortex's steps k .. end - 1 with the leaving entries Stride doubles apart
// from q on (three terms; a chunk's fourth is the spare's 0).
template <std::size_t Stride>
[[gnu::always_inline]] inline void vortex_run(const double* terms, std::size_t& k,
                                              std::size_t end, const double* q, f64x2& vm,
                                              f64x2& tr, i64x2& zvm, i64x2& ztr,
                                              RatioCarry& carry, double* out, RatioRare rare,
                                              const void* ctx, const RatioAhead& ahead) {
    const f64x2 zero = {0.0, 0.0};
    const f64x2 wvm = load2(carry.watch), wtr = load2(carry.watch + 2);
    for (; k < end; ++k, q += Stride) {
        ratios::fetch_ahead(ahead, k);
        // The spare lane takes in 0 and gives up 0, so its sum never moves here. Its carry must
        // keep watch times sum from being 0 or less, and its count from being negative, or every
        // step would take the rare path.
        const f64x2 t0 = load2(terms + 4 * k), t1 = {terms[4 * k + 2], 0.0};
        const f64x2 o0 = load2(q), o1 = {q[2], 0.0};
        const i64x2 r = move<false>(vm, zvm, t0, o0, t0 != zero, wvm) |
                     move<false>(tr, ztr, t1, o1, t1 != zero, wtr);
        if (any_sign(r)) [[unlikely]] {
            store2(carry.sum, vm);
            store2(carry.sum + 2, tr);
            store_counts(carry.nonzero_less_one, zvm);
            store_counts(carry.nonzero_less_one + 2, ztr);
            double old[4];
            store2(old, o0);
            store2(old + 2, o1);
            rare(ctx, k, carry, old);
            vm = load2(carry.sum);
            tr = load2(carry.sum + 2);
        }
        const double range = tr[0];
        // Both answers share one divisor, so a single test replaces the division by zero with two
        // zeros, as vortex_one does.
        const f64x2 v = range == 0.0 ? zero : vm / range;
        store2(out + 2 * k, v);
    }
}

}  // namespace

void vortex_steps(const double* terms, std::size_t m, const RatioLeaving& leaving,
                  RatioCarry& carry, double*, double* out, RatioRare rare,
                  const void* ctx, const RatioAhead& ahead) {
    // Each row follows its step: the scratch sums are not needed.
    f64x2 vm = load2(carry.sum), tr = load2(carry.sum + 2);
    i64x2 zvm = load_counts(carry.nonzero_less_one), ztr = load_counts(carry.nonzero_less_one + 2);
    std::size_t k = 0;
    // Both limits are capped at m, and k runs on from one call to the next. With ring_a_n 2,
    // ring_n 5 and m 8, steps 0 and 1 take their leaving terms from ring_a, 2 to 4 from ring_b,
    // and 5 to 7 from the chunk itself.
    const std::size_t a = ratios::least(leaving.ring_a_n[0], m),
                      b = ratios::least(leaving.ring_n[0], m);
    vortex_run<3>(terms, k, a, leaving.ring_a[0], vm, tr, zvm, ztr, carry, out, rare,
                  ctx, ahead);
    vortex_run<3>(terms, k, b, leaving.ring_b[0], vm, tr, zvm, ztr, carry, out, rare,
                  ctx, ahead);
    // When the ring served the whole chunk, lag may exceed k and the unsigned difference would
    // wrap, so the pointer is formed only if steps remain.
    if (k < m)
        vortex_run<4>(terms, k, m, terms + 4 * (k - leaving.lag[0]), vm, tr, zvm, ztr, carry,
                      out, rare, ctx, ahead);
    // The next chunk resumes from these sums and counts.
    store2(carry.sum, vm);
    store2(carry.sum + 2, tr);
    store_counts(carry.nonzero_less_one, zvm);
    store_counts(carry.nonzero_less_one + 2, ztr);
}

}  // namespace tavelo::fast::portable
