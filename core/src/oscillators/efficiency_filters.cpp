#include "tavelo/oscillators/efficiency_filters.hpp"

#include <cmath>

#include "tavelo/blocks/batch_locals.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavelo {

Result<PolarizedFractalEfficiency> PolarizedFractalEfficiency::create(std::uint64_t period,
                                                                      std::uint64_t smoothing) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    if (auto ok = check_period(smoothing); !ok) return fail(ok.error());
    return PolarizedFractalEfficiency(period, smoothing);
}

OptDouble PolarizedFractalEfficiency::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (prev_) {
        const double d = x - *prev_;
        const double s = std::sqrt(std::fma(d, d, 1.0));
        // The new length goes in before the oldest one comes off.
        path_sum_.add(s);
        if (steps_.full()) {
            const double o = steps_.front();
            steps_.pop_front();
            path_sum_.remove_nonnegative(o);
        }
        steps_.push_back(s);
        path_sum_.settle([&] {
            double sum = 0.0;
            steps_.for_each([&](double v) { sum = sum + v; });
            return sum;
        });
    }
    prev_ = x;
    if (window_.full()) window_.pop_front();
    window_.push_back(x);
    if (!window_.full()) return std::nullopt;
    const double delta = x - window_.front();
    const double factor = delta > 0.0 ? 100.0 : (delta < 0.0 ? -100.0 : 0.0);
    const double n = static_cast<double>(period_);
    const double straight = std::sqrt(std::fma(delta, delta, n * n));
    const double raw = (straight * factor) / path_sum_.sum;
    if (!finite(raw)) return std::nullopt;
    return ema_stage_update(ema_, raw);
}

void PolarizedFractalEfficiency::reset() {
    prev_.reset();
    window_.clear();
    steps_.clear();
    ema_.reset();
    path_sum_.reset();
}

Result<VerticalHorizontalFilter> VerticalHorizontalFilter::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return VerticalHorizontalFilter(period);
}

namespace {

// The largest less the smallest of a ring's values held in locals, and +0.0
// where they are equal (a window of one value, which a scan from its oldest
// value answers as that value less itself): the order in which the ring is
// read then does not show, whichever zeros the window holds. Two values a
// vector operation where the processor has them.
inline double ring_spread(const double* buf, std::size_t cap, std::size_t head, std::size_t len) {
    double hi = buf[head], lo = hi;
#if defined(__SSE2__)
    __m128d h = _mm_set1_pd(hi), l = h;
    const auto run = [&](const double* p, std::size_t m) {
        std::size_t i = 0;
        for (; m - i >= 2; i += 2) {
            const __m128d v = _mm_loadu_pd(p + i);
            h = _mm_max_pd(h, v);
            l = _mm_min_pd(l, v);
        }
        if (i < m) {
            const __m128d v = _mm_set1_pd(p[i]);
            h = _mm_max_pd(h, v);
            l = _mm_min_pd(l, v);
        }
    };
#else
    const auto run = [&](const double* p, std::size_t m) {
        for (std::size_t i = 0; i < m; ++i) {
            hi = p[i] > hi ? p[i] : hi;
            lo = p[i] < lo ? p[i] : lo;
        }
    };
#endif
    const std::size_t first = head + len <= cap ? len : cap - head;
    run(buf + head, first);
    run(buf, len - first);
#if defined(__SSE2__)
    const __m128d hs = _mm_max_sd(h, _mm_unpackhi_pd(h, h));
    const __m128d ls = _mm_min_sd(l, _mm_unpackhi_pd(l, l));
    hi = _mm_cvtsd_f64(hs);
    lo = _mm_cvtsd_f64(ls);
#endif
    return hi > lo ? hi - lo : 0.0;
}

}  // namespace

struct VerticalHorizontalFilter::Step {
    VerticalHorizontalFilter& f;
    double* prices;
    double* changes;
    std::size_t cap, price_head, price_len, change_head, change_len;
    GuardedSumsLocal<1> g;
    bool has_prev;
    double prev;
    double c;  // the window's length plus one: at least the changes held plus one

    explicit Step(VerticalHorizontalFilter& v)
        : f(v), prices(v.window_.data()), changes(v.changes_.data()), cap(v.window_.capacity()),
          price_head(v.window_.head()), price_len(v.window_.size()),
          change_head(v.changes_.head()), change_len(v.changes_.size()),
          g(std::array<GuardedSum, 1>{v.change_sum_}), has_prev(v.prev_.has_value()),
          prev(v.prev_.value_or(0.0)), c(static_cast<double>(v.period_) + 1.0) {}
    void store() {
        f.window_.set_indices(price_head, price_len);
        f.changes_.set_indices(change_head, change_len);
        std::array<GuardedSum, 1> held{f.change_sum_};
        g.store(held);
        f.change_sum_ = held[0];
        if (has_prev) f.prev_ = prev;
    }
    // The changes held added oldest first from 0.0.
    [[gnu::noinline]] static double resum(const double* buf, std::size_t cap, std::size_t head,
                                          std::size_t len) {
        double sum = 0.0;
        ring_for_each(buf, cap, head, len, [&](double v) { sum = sum + v; });
        return sum;
    }

    // x finite: whether an answer is out (then in v).
    [[gnu::always_inline]] bool step(double x, double& v) {
        double dropped;
        ring_push_local(prices, cap, price_head, price_len, x, dropped);
        if (has_prev) {
            // The old change comes off before the new one goes in; one that
            // dwarfs the window (a bad print's) is weighed against the
            // changes held by the settle.
            const double a = std::fabs(x - prev);
            double old = 0.0;
            const bool took = ring_push_local(changes, cap, change_head, change_len, a, old);
            if (took) g.remove(0, old);
            g.add(0, a);
            g.settle_left(took, old, c,
                          [&] { return resum(changes, cap, change_head, change_len); });
        }
        has_prev = true;
        prev = x;
        if (price_len != cap || change_len != cap) return false;
        const double sum = g.sum[0];
        v = sum == 0.0 ? 0.0 : ring_spread(prices, cap, price_head, price_len) / sum;
        return true;
    }
};

OptDouble VerticalHorizontalFilter::update(double x) {
    if (!finite(x)) return std::nullopt;
    Step s(*this);
    double v;
    const bool out = s.step(x, v);
    s.store();
    if (!out) return std::nullopt;
    return v;
}

void VerticalHorizontalFilter::reset() {
    prev_.reset();
    window_.clear();
    changes_.clear();
    change_sum_.reset();
}

void PolarizedFractalEfficiency::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

void VerticalHorizontalFilter::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    Step s(*this);
    const double* const p = x.data();
    double* const o = out.data();
    for (std::size_t i = 0; i < x.size(); ++i) {
        double v = MISSING;
        o[i] = (finite(p[i]) && s.step(p[i], v)) ? v : MISSING;
    }
    s.store();
}

}  // namespace tavelo
