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

std::optional<double> ChoppinessIndex::update(const Candle& c) {
    const double tr = prev_close_ ? true_range(c.high, c.low, *prev_close_) : c.high - c.low;
    prev_close_ = c.close;
    if (tr_window_.full()) {
        tr_sum_.remove(tr_window_.front());
        tr_window_.pop_front();
    }
    tr_window_.push_back(tr);
    tr_sum_.add(tr);
    // Exactly 0 over zero ranges; rebuilt once an overflowed range has left.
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
        for (std::size_t i = i0; i < i1; ++i) {
            const double tr = has_prev ? true_range(h[i], l[i], prev) : h[i] - l[i];
            prev = c[i];
            has_prev = true;
            double old = 0.0;
            if (ring_push_local(buf, cap, head, len, tr, old)) sum.remove(0, old);
            sum.add(0, tr);
            sum.settle_all([&](std::size_t) {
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

std::optional<double> ChaikinVolatility::step(double high, double low) {
    const double r = high - low;
    if (!finite(r)) return std::nullopt;
    const std::optional<double> e = ema_stage_update(ema_, r);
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

}  // namespace

// Per run of checked bars: the bars before the average is seeded through the
// step, then the seeded average and the window of its values with the state in
// locals (the step's operations in its order: a non-finite range or average
// gives none and leaves the window alone).
Result<void> ChaikinVolatility::batch(std::span<const double> high, std::span<const double> low,
                                      std::span<double> out) {
    const double *h = high.data(), *l = low.data();
    double* const o = out.data();
    return hl_steady_batch(
        high, low, out, [&] { return ema_.seeded; },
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

std::optional<double> MassIndex::step(double high, double low) {
    const double r = high - low;
    if (!finite(r)) return std::nullopt;
    const std::optional<double> e1 = ema_stage_update(ema1_, r);
    if (!e1 || !finite(*e1)) return std::nullopt;
    const std::optional<double> e2 = ema_stage_update(ema2_, *e1);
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

// Per run of checked bars: the bars before the second average is seeded and
// the ratio window full through the step, then both averages, the ratio
// window and its guarded sum with the state in locals, in one loop: the quick
// form first where it may apply (its window slots kept aside), the full loop
// again over the same bars when a ratio says it did not.
Result<void> MassIndex::batch(std::span<const double> high, std::span<const double> low,
                              std::span<double> out) {
    const double *h = high.data(), *l = low.data();
    double* const o = out.data();
    return hl_steady_batch(
        high, low, out, [&] { return ema2_.seeded && ratios_.full(); },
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
