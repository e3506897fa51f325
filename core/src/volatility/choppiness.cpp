#include "tavelo/volatility/choppiness.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tavelo/blocks/atr_state.hpp"
#include "tavelo/blocks/batch_locals.hpp"
#include "tavelo/blocks/fma_run.hpp"
#include "tavelo/blocks/hl_batch.hpp"
#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/term_chunks.hpp"
#include "tavelo/fast/exact.hpp"

namespace tavelo {

Result<ChoppinessIndex> ChoppinessIndex::create(std::uint64_t period) {
    if (period < 2) return fail(CoreError::invalid_period("choppiness index needs period >= 2"));
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return ChoppinessIndex(period);
}

ChoppinessIndex::ChoppinessIndex(std::uint64_t n)
    : period_(n),
      period_log_(std::log10(static_cast<double>(n))),
      tr_window_(n),
      extremes_(n) {}

void ChoppinessIndex::reset() {
    prev_close_.reset();
    tr_window_.clear();
    extremes_.reset();
    tr_sum_.reset();
}

namespace {

// The index of a full window from its true-range sum and extremes.
inline double choppiness_value(double tr_sum, double hi, double lo, double period_log) {
    const double range = hi - lo;
    if (range == 0.0) return 100.0;
    return (std::log10(tr_sum / range) * 100.0) / period_log;
}

}  // namespace

OptDouble ChoppinessIndex::update(const Candle& c) {
    const double tr = prev_close_ ? true_range(c.high, c.low, *prev_close_) : c.high - c.low;
    prev_close_ = c.close;
    if (tr_window_.full()) {
        tr_sum_.remove_nonnegative_watched(tr_window_.front());
        tr_window_.pop_front();
    }
    tr_window_.push_back(tr);
    tr_sum_.add(tr);
    // Exactly 0 over zero ranges; rebuilt once an overflowed range has left, or
    // one that dwarfed the ranges held (its rounding would show in the sum).
    tr_sum_.settle([&] { return ring_sum(tr_window_); });
    extremes_.push(c.high, c.low);
    if (!tr_window_.full()) return std::nullopt;
    return choppiness_value(tr_sum_.sum, extremes_.highest(), extremes_.lowest(), period_log_);
}

// Per run of checked bars: the true ranges and their sums (ring indices,
// previous close and sum in locals) into `out`; the window extremes over the
// same bars (a block of windows at a time, the doubled windows where the
// window is short enough) then turn them into the index.
Result<void> ChoppinessIndex::batch(std::span<const double> high, std::span<const double> low,
                                    std::span<const double> close, std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data();
    double* const o = out.data();
    const auto sums = [&](std::size_t i0, std::size_t i1) {
        double* const buf = tr_window_.data();
        const std::size_t cap = tr_window_.capacity();
        std::size_t head = tr_window_.head(), len = tr_window_.size();
        bool has_prev = prev_close_.has_value();
        double prev = has_prev ? *prev_close_ : 0.0;
        std::array<GuardedSum, 1> held{tr_sum_};
        GuardedSumsLocal<1> sum(held);
        // The window's length plus one: at least the non-zero ranges held plus one.
        const double terms = static_cast<double>(cap) + 1.0;
        for (std::size_t i = i0; i < i1; ++i) {
            const double tr = has_prev ? true_range(h[i], l[i], prev) : h[i] - l[i];
            prev = c[i];
            has_prev = true;
            double old = 0.0;
            const bool took = ring_push_local(buf, cap, head, len, tr, old);
            if (took) sum.remove(0, old);
            sum.add(0, tr);
            sum.settle_weighing_nonnegative(took, old, terms, [&](std::size_t) {
                tr_window_.set_indices(head, len);
                return ring_sum(tr_window_);
            });
            o[i] = len == cap ? sum.sum[0] : MISSING;
        }
        tr_window_.set_indices(head, len);
        if (has_prev) prev_close_ = prev;
        sum.store(held);
        tr_sum_ = held[0];
    };
    const double period_log = period_log_;
    return extremes_.blocks_over_runs<false>(
        h, l,
        [&](auto&& feed) {
            return hlc_runs(high, low, close, [&](std::size_t i0, std::size_t i1) {
                sums(i0, i1);
                feed(i0, i1);
            });
        },
        [&](std::size_t i, std::size_t m, const double* hi, const double* lo, const double*,
            const double*) {
            double* const oi = o + i;
            for (std::size_t k = 0; k < m; ++k)
                oi[k] = choppiness_value(oi[k], hi[k], lo[k], period_log);
        },
        [&](std::size_t i) { o[i] = MISSING; });
}

Result<ChaikinVolatility> ChaikinVolatility::create(std::uint64_t ema_period,
                                                    std::uint64_t roc_period) {
    if (auto ok = check_period(ema_period); !ok) return fail(ok.error());
    if (auto ok = check_period(roc_period); !ok) return fail(ok.error());
    return ChaikinVolatility(ema_period, roc_period);
}

OptDouble ChaikinVolatility::step(double high, double low) {
    const double r = high - low;
    if (!finite(r)) return std::nullopt;
    const OptDouble e = ema_stage_update(ema_, r);
    if (!e || !finite(*e)) return std::nullopt;
    return roc_update(roc_, *e);
}

namespace {

// The slots of a full ring that the next `count` (at most TERM_CHUNK) pushes
// overwrite, oldest first, kept aside so that a quick form can be undone.
struct KeptSlots {
    double v[TERM_CHUNK];
    std::size_t head, first, count;

    KeptSlots(const double* buf, std::size_t cap, std::size_t h, std::size_t pushes)
        : head(h), first(std::min(std::min(pushes, cap), cap - h)), count(std::min(pushes, cap)) {
        std::copy_n(buf + head, first, v);
        std::copy_n(buf, count - first, v + first);
    }
    void restore(double* buf) const {
        std::copy_n(v, first, buf + head);
        std::copy_n(v + first, count - first, buf);
    }
};

// The `count` (at most cap) slots of a ring of capacity cap from slot pos
// (below cap) on, wrapping: read into dst, or written from src.
void ring_read(const double* buf, std::size_t cap, std::size_t pos, double* dst,
               std::size_t count) {
    const std::size_t first = std::min(count, cap - pos);
    std::copy_n(buf + pos, first, dst);
    std::copy_n(buf, count - first, dst + first);
}
void ring_write(double* buf, std::size_t cap, std::size_t pos, const double* src,
                std::size_t count) {
    const std::size_t first = std::min(count, cap - pos);
    std::copy_n(src, first, buf + pos);
    std::copy_n(src + first, count - first, buf);
}

// hl_steady_batch with a fast road (hl_runs_fast): fast(i0, i1) runs a chunk
// of unchecked bars and answers whether every bar passed, keeping its effects
// only then; the other chunks go through the checks, then the step while
// ready() is false and steady(i, i1) for the rest of each run.
template <class Fast, class Ready, class Step, class Steady>
Result<void> hl_steady_batch_fast(std::span<const double> high, std::span<const double> low,
                                  std::span<double> out, Fast&& fast, Ready&& ready,
                                  Step&& step, Steady&& steady) {
    check_batch_lengths(high.size(), out.size());
    check_batch_lengths(low.size(), out.size());
    return hl_runs_fast(high, low, fast, [&](std::size_t i0, std::size_t i1) {
        std::size_t i = i0;
        for (; i < i1 && !ready(); ++i) {
            const OptDouble v = step(high[i], low[i]);
            out[i] = v ? *v : MISSING;
        }
        if (i < i1) steady(i, i1);
    });
}

}  // namespace

// Once the average is seeded and its window full, a chunk of bars in one pass
// (the fast road, the checks two bars at a time beside the average's chain):
// the window's values that the chunk's changes are taken from in a line on
// the stack (the ring's oldest but one on, then the chunk's averages), so that
// no ring index is stepped per bar. A non-finite range or average leaves the
// average non-finite for good, so a finite one at the end means the step took
// every bar as this did; the ring and the state change only then. Other
// chunks, per run of checked bars: the bars before the average is seeded
// through the step, then the seeded average and the window of its values with
// the state in locals (the step's operations in its order: a non-finite range
// or average gives none and leaves the window alone).
Result<void> ChaikinVolatility::batch(std::span<const double> high, std::span<const double> low,
                                      std::span<double> out) {
    const double *h = high.data(), *l = low.data();
    double* const o = out.data();
    const std::size_t n = out.size();
    const auto fast = [&](std::size_t i0, std::size_t i1) {
        if (!ema_.seeded || !roc_.window.full() || i1 - i0 > BAR_CHUNK) return false;
        return fma_run([&] {
            using namespace detail;
            const double a = ema_.alpha, b = ema_.one_minus_alpha;
            double* const buf = roc_.window.data();
            const std::size_t cap = roc_.window.capacity(), head = roc_.window.head();
            const std::size_t len = i1 - i0;
            // old[k]: the window's front once bar i0 + k's average is in.
            const std::size_t held = std::min(len, cap - 1);
            double old[2 * BAR_CHUNK];
            ring_read(buf, cap, head + 1 == cap ? 0 : head + 1, old, held);
            double* const av = old + held;  // the chunk's averages
            const double *hh = h + i0, *ll = l + i0;
            double* const oo = o + i0;
            double e = ema_.value;
            lane_mask pass = lanes_all();
            std::size_t k = 0;
            for (; len - k >= 2; k += 2) {
                prefetch_next_chunk(k, i1, n, h, l);
                const f64x2 hi = bar_col(hh, BarPair{k}), lo = bar_col(ll, BarPair{k});
                pass = lanes_and(pass, hl_bar_passes(hi, lo));
                const f64x2 r = hi - lo;
                const double e0 = std::fma(a, r[0], b * e);
                e = std::fma(a, r[1], b * e0);
                const f64x2 x{e0, e};
                lanes_store(av + k, x);
                const f64x2 w = bar_col(old, BarPair{k});
                lanes_store(oo + k, lanes_keep(lanes_ne(w, 0.0), (x - w) / w * 100.0));
            }
            bool good = lanes_pass(pass);
            if (k < len) {
                good &= static_cast<bool>(hl_bar_passes(hh[k], ll[k]));
                e = std::fma(a, hh[k] - ll[k], b * e);
                av[k] = e;
                oo[k] = roc_percent(e, old[k]);
            }
            if (!good || !finite(e)) return false;
            const std::size_t kept = std::min(len, cap);
            ring_write(buf, cap, (head + (len - kept)) % cap, av + (len - kept), kept);
            roc_.window.set_indices((head + len) % cap, cap);
            ema_.value = e;
            roc_.last = oo[len - 1];
            return true;
        });
    };
    return hl_steady_batch_fast(
        high, low, out, fast, [&] { return ema_.seeded; },
        [&](double hi, double lo) { return step(hi, lo); },
        [&](std::size_t i, std::size_t i1) {
            fma_run([&] {
                const double a = ema_.alpha, b = ema_.one_minus_alpha;
                double e = ema_.value;
                double* const buf = roc_.window.data();
                const std::size_t cap = roc_.window.capacity();
                std::size_t head = roc_.window.head(), len = roc_.window.size();
                bool any = false;
                double last = 0.0;
                std::size_t k = i;
                if (len == cap && i1 - i <= TERM_CHUNK) {
                    // The quick form: no tests. A non-finite range or average
                    // leaves the average non-finite for good, so a finite one
                    // afterwards means the step took every bar as this did.
                    const KeptSlots kept(buf, cap, head, i1 - i);
                    double eq = e;
                    std::size_t hq = head;
                    for (; k < i1; ++k) {
                        eq = std::fma(a, h[k] - l[k], b * eq);
                        buf[hq] = eq;
                        hq = hq + 1 == cap ? 0 : hq + 1;
                        o[k] = roc_percent(eq, buf[hq]);
                    }
                    if (finite(eq)) {
                        e = eq;
                        head = hq;
                        last = o[i1 - 1];
                        any = true;
                    } else {
                        kept.restore(buf);
                        k = i;
                    }
                }
                for (; k < i1; ++k) {
                    const double r = h[k] - l[k];
                    if (!finite(r)) {
                        o[k] = MISSING;
                        continue;
                    }
                    e = std::fma(a, r, b * e);
                    if (!finite(e)) {
                        o[k] = MISSING;
                        continue;
                    }
                    // roc_push: the oldest leaves once the window is full; the
                    // value is the front afterwards.
                    if (len == cap) {
                        buf[head] = e;
                        head = head + 1 == cap ? 0 : head + 1;
                    } else {
                        buf[head + len >= cap ? head + len - cap : head + len] = e;
                        ++len;
                        if (len != cap) {
                            o[k] = MISSING;
                            continue;
                        }
                    }
                    last = roc_percent(e, buf[head]);
                    any = true;
                    o[k] = last;
                }
                ema_.value = e;
                roc_.window.set_indices(head, len);
                if (any) roc_.last = last;
            });
        });
}

Result<MassIndex> MassIndex::create(std::uint64_t ema_period, std::uint64_t sum_period) {
    if (ema_period == 0 || sum_period == 0) return fail(CoreError::period_zero());
    if (ema_period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    // The ratio window is allocated whole: bounded like every other window.
    if (sum_period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return MassIndex(ema_period, sum_period);
}

void MassIndex::reset() {
    ema1_.reset();
    ema2_.reset();
    ratios_.clear();
    ratio_sum_.reset();
    last_.reset();
}

OptDouble MassIndex::step(double high, double low) {
    const double r = high - low;
    if (!finite(r)) return std::nullopt;
    const OptDouble e1 = ema_stage_update(ema1_, r);
    if (!e1 || !finite(*e1)) return std::nullopt;
    const OptDouble e2 = ema_stage_update(ema2_, *e1);
    if (!e2) return std::nullopt;
    const double ratio = *e2 == 0.0 ? 1.0 : *e1 / *e2;
    if (ratios_.full()) {
        ratio_sum_.remove(ratios_.front());
        ratios_.pop_front();
    }
    ratios_.push_back(ratio);
    ratio_sum_.add(ratio);
    ratio_sum_.settle([&] { return ring_sum(ratios_); });
    if (!ratios_.full()) return std::nullopt;
    last_ = ratio_sum_.sum;
    return ratio_sum_.sum;
}

namespace {

// The steady Mass Index loop over bars k0 .. k1 - 1 once the second average is
// seeded and the ratio window full: the step's operations in its order, with
// the averages, the window's head and its guarded sum in locals. `rebuild`
// gives the window's exact sum (the guarded sum's settle, head written back).
struct MassSteady {
    double a1, b1, a2, b2;
    double e1, e2;
    double sum;
    std::uint64_t nonzero, huge;
    std::size_t head;
    bool any;
    double last;
};

template <class Rebuild>
[[gnu::always_inline]] inline void mass_steady(MassSteady& m, const double* h, const double* l,
                                               double* o, std::size_t k0, std::size_t k1,
                                               double* buf, std::size_t cap, Rebuild&& rebuild) {
    const double a1 = m.a1, b1 = m.b1, a2 = m.a2, b2 = m.b2;
    double e1 = m.e1, e2 = m.e2, sum = m.sum;
    std::uint64_t nonzero = m.nonzero, huge = m.huge;
    std::size_t head = m.head;
    bool any = m.any;
    double last = m.last;
    for (std::size_t k = k0; k < k1; ++k) {
        const double r = h[k] - l[k];
        if (!finite(r)) [[unlikely]] {
            o[k] = MISSING;
            continue;
        }
        e1 = std::fma(a1, r, b1 * e1);
        if (!finite(e1)) [[unlikely]] {
            o[k] = MISSING;
            continue;
        }
        e2 = std::fma(a2, e1, b2 * e2);
        const double ratio = e2 == 0.0 ? 1.0 : e1 / e2;
        const double old = buf[head];
        buf[head] = ratio;
        head = head + 1 == cap ? 0 : head + 1;
        // GuardedSum: remove(old), add(ratio), settle.
        sum = sum - old;
        sum = sum + ratio;
        nonzero = nonzero - (old != 0.0) + (ratio != 0.0);
        const bool old_huge = GuardedSum::is_huge(old);
        huge = huge - old_huge + GuardedSum::is_huge(ratio);
        if (nonzero == 0) [[unlikely]] {
            sum = 0.0;
        } else if (!finite(sum) && (huge == 0 || old_huge)) [[unlikely]] {
            sum = rebuild(head);
        }
        last = sum;
        any = true;
        o[k] = sum;
    }
    m.e1 = e1;
    m.e2 = e2;
    m.sum = sum;
    m.nonzero = nonzero;
    m.huge = huge;
    m.head = head;
    m.any = any;
    m.last = last;
}

// The quick form of mass_steady over bars k0 .. k1 - 1 (at most TERM_CHUNK):
// no tests, each ratio also written to t[k - k0]. It is mass_steady exactly
// when every ratio it forms has 0 < |ratio| <= GuardedSum::HUGE_TERM, the
// window holds no huge term and |sum| <= 1e306 at the start: then every range
// and first average was finite, the second average non-zero, and the guarded
// sum's settle does nothing (a non-zero term is held, the sum stays finite).
// The caller checks the ratios afterwards.
[[gnu::always_inline]] inline void mass_quick(MassSteady& m, const double* h, const double* l,
                                              double* o, std::size_t k0, std::size_t k1,
                                              double* buf, std::size_t cap, double* t) {
    const double a1 = m.a1, b1 = m.b1, a2 = m.a2, b2 = m.b2;
    double e1 = m.e1, e2 = m.e2, sum = m.sum;
    std::size_t head = m.head;
    for (std::size_t k = k0; k < k1; ++k) {
        const double r = h[k] - l[k];
        e1 = std::fma(a1, r, b1 * e1);
        e2 = std::fma(a2, e1, b2 * e2);
        const double ratio = e1 / e2;
        t[k - k0] = ratio;
        const double old = buf[head];
        buf[head] = ratio;
        head = head + 1 == cap ? 0 : head + 1;
        sum = sum - old;
        sum = sum + ratio;
        o[k] = sum;
    }
    m.e1 = e1;
    m.e2 = e2;
    m.sum = sum;
    m.head = head;
}

}  // namespace

// Once the second average is seeded and the ratio window full, with no huge
// ratio held and |sum| <= 1e306, a chunk of bars in one pass (the fast road):
// mass_quick's operations with the bar checks two bars at a time beside the
// averages' chain, and the leaving ratios in a line on the stack (the ring's
// slots the chunk overwrites, oldest first, then the chunk's own ratios), so
// that no ring index is stepped per bar. It is the step exactly when every
// bar passed and every ratio has 0 < |ratio| <= GuardedSum::HUGE_TERM (see
// mass_quick); the ring and the state change only then. Other chunks, per run
// of checked bars: the bars before the second average is seeded and the ratio
// window full through the step, then both averages, the ratio window and its
// guarded sum with the state in locals, in one loop: the quick form first
// where it may apply (its window slots kept aside), the full loop again over
// the same bars when a ratio says it did not.
Result<void> MassIndex::batch(std::span<const double> high, std::span<const double> low,
                              std::span<double> out) {
    const double *h = high.data(), *l = low.data();
    double* const o = out.data();
    const std::size_t n = out.size();
    const auto fast = [&](std::size_t i0, std::size_t i1) {
        if (!ema2_.seeded || !ratios_.full() || ratio_sum_.huge != 0 ||
            !(std::fabs(ratio_sum_.sum) <= 1e306) || i1 - i0 > BAR_CHUNK)
            return false;
        return fma_run([&] {
            using namespace detail;
            const double a1 = ema1_.alpha, b1 = ema1_.one_minus_alpha;
            const double a2 = ema2_.alpha, b2 = ema2_.one_minus_alpha;
            constexpr double huge = GuardedSum::HUGE_TERM;
            double* const buf = ratios_.data();
            const std::size_t cap = ratios_.capacity(), head = ratios_.head();
            const std::size_t len = i1 - i0;
            // old[k]: the ratio that leaves the window with bar i0 + k.
            const std::size_t leaving = std::min(len, cap);
            double old[2 * BAR_CHUNK];
            ring_read(buf, cap, head, old, leaving);
            double* const q = old + leaving;  // the chunk's ratios
            const double *hh = h + i0, *ll = l + i0;
            double* const oo = o + i0;
            double e1 = ema1_.value, e2 = ema2_.value, sum = ratio_sum_.sum;
            lane_mask pass = lanes_all();
            std::size_t k = 0;
            for (; len - k >= 2; k += 2) {
                prefetch_next_chunk(k, i1, n, h, l);
                const f64x2 hi = bar_col(hh, BarPair{k}), lo = bar_col(ll, BarPair{k});
                pass = lanes_and(pass, hl_bar_passes(hi, lo));
                const f64x2 r = hi - lo;
                e1 = std::fma(a1, r[0], b1 * e1);
                e2 = std::fma(a2, e1, b2 * e2);
                const double q0 = e1 / e2;
                e1 = std::fma(a1, r[1], b1 * e1);
                e2 = std::fma(a2, e1, b2 * e2);
                const f64x2 x{q0, e1 / e2};
                pass = lanes_and(pass, lanes_and(lanes_abs_le(x, huge), lanes_ne(x, 0.0)));
                lanes_store(q + k, x);
                sum = sum - old[k];
                sum = sum + x[0];
                const double s0 = sum;
                sum = sum - old[k + 1];
                sum = sum + x[1];
                lanes_store(oo + k, f64x2{s0, sum});
            }
            bool good = lanes_pass(pass);
            if (k < len) {
                good &= static_cast<bool>(hl_bar_passes(hh[k], ll[k]));
                e1 = std::fma(a1, hh[k] - ll[k], b1 * e1);
                e2 = std::fma(a2, e1, b2 * e2);
                const double x = e1 / e2;
                good &= lanes_abs_le(x, huge) & lanes_ne(x, 0.0);
                q[k] = x;
                sum = sum - old[k];
                sum = sum + x;
                oo[k] = sum;
            }
            if (!good) return false;
            // Every ratio of the chunk is non-zero, none huge.
            ratio_sum_.nonzero = ratio_sum_.nonzero - count_nonzero({old, leaving}) + leaving;
            ring_write(buf, cap, (head + (len - leaving)) % cap, q + (len - leaving), leaving);
            ratios_.set_indices((head + len) % cap, cap);
            ema1_.value = e1;
            ema2_.value = e2;
            ratio_sum_.sum = sum;
            last_ = sum;
            return true;
        });
    };
    return hl_steady_batch_fast(
        high, low, out, fast, [&] { return ema2_.seeded && ratios_.full(); },
        [&](double hi, double lo) { return step(hi, lo); },
        [&](std::size_t i, std::size_t i1) {
            MassSteady m{ema1_.alpha, ema1_.one_minus_alpha, ema2_.alpha, ema2_.one_minus_alpha,
                         ema1_.value, ema2_.value, ratio_sum_.sum, ratio_sum_.nonzero,
                         ratio_sum_.huge, ratios_.head(), false, 0.0};
            double* const buf = ratios_.data();
            const std::size_t cap = ratios_.capacity();
            fma_run([&] {
                for (std::size_t k0 = i; k0 < i1;) {
                    const std::size_t k1 = std::min(i1, k0 + TERM_CHUNK);
                    if (m.huge == 0 && std::fabs(m.sum) <= 1e306) {
                        // The slots the quick form overwrites (the leaving terms).
                        const KeptSlots kept(buf, cap, m.head, k1 - k0);
                        const MassSteady start = m;
                        double t[TERM_CHUNK];
                        mass_quick(m, h, l, o, k0, k1, buf, cap, t);
                        if (nonzero_within({t, k1 - k0}, GuardedSum::HUGE_TERM)) {
                            m.nonzero = m.nonzero - count_nonzero({kept.v, kept.count}) +
                                        kept.count;
                            m.any = true;
                            m.last = m.sum;
                            k0 = k1;
                            continue;
                        }
                        m = start;
                        kept.restore(buf);
                    }
                    mass_steady(m, h, l, o, k0, k1, buf, cap, [&](std::size_t head) {
                        ratios_.set_indices(head, cap);
                        return ring_sum(ratios_);
                    });
                    k0 = k1;
                }
            });
            ema1_.value = m.e1;
            ema2_.value = m.e2;
            ratios_.set_indices(m.head, cap);
            ratio_sum_.sum = m.sum;
            ratio_sum_.nonzero = m.nonzero;
            ratio_sum_.huge = m.huge;
            if (m.any) last_ = m.last;
        });
}

}  // namespace tavelo
