#include "tavelo/macd_roc_dmi/macd_variants.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tavelo/blocks/impulse_code.hpp"
#include "tavelo/fast/exact.hpp"

namespace tavelo {

// ------------------------------------------------------------ ZeroLagMACD

Result<ZeroLagMacd> ZeroLagMacd::create(std::uint64_t fast, std::uint64_t slow,
                                        std::uint64_t signal) {
    if (fast == 0 || slow == 0 || signal == 0) return fail(CoreError::period_zero());
    if (fast >= slow)
        return fail(CoreError::invalid_period("ZeroLagMACD fast period must be strictly less than slow"));
    if (fast > MAX_PERIOD || slow > MAX_PERIOD || signal > MAX_PERIOD)
        return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return ZeroLagMacd(fast, slow, signal);
}

std::optional<std::array<double, 3>> ZeroLagMacd::update(double x) {
    // Both lines take every input; each refuses a non-finite one itself.
    const auto f = zlema_update(fast_, x);
    const auto s = zlema_update(slow_, x);
    if (!f || !s) return std::nullopt;
    const double m = *f - *s;
    const auto g = zlema_update(signal_, m);
    if (!g) return std::nullopt;
    return std::array<double, 3>{m, *g, m - *g};
}

void ZeroLagMacd::batch(std::span<const double> x, std::span<double> out) {
    rows_driver<3>(*this, x, out);
}

// ------------------------------------------------------------ ElderImpulse

Result<ElderImpulse> ElderImpulse::create(std::uint64_t ema_period, std::uint64_t macd_fast,
                                          std::uint64_t macd_slow, std::uint64_t macd_signal) {
    if (auto ok = check_period(ema_period); !ok) return fail(ok.error());
    if (auto ok = macd_check_periods(macd_fast, macd_slow, macd_signal); !ok)
        return fail(ok.error());
    return ElderImpulse(ema_period, macd_fast, macd_slow, macd_signal);
}

OptDouble ElderImpulse::update(double x) {
    if (!finite(x)) return std::nullopt;
    const auto e = ema_stage_update(ema_, x);
    const auto r = macd_update(macd_, x);
    if (!r) return std::nullopt;
    const double h = (*r)[2];
    if (!e) return std::nullopt;
    if (!prev_ema_) {
        prev_ema_ = *e;
        prev_histogram_ = h;
        return std::nullopt;
    }
    const double pe = *prev_ema_;
    const double ph = *prev_histogram_;
    const double code = impulse_code(*e, pe, h, ph);
    prev_ema_ = *e;
    prev_histogram_ = h;
    last_output_ = code;
    return code;
}

void ElderImpulse::reset() {
    macd_.reset();
    prev_ema_.reset();
    prev_histogram_.reset();
    last_output_.reset();
    ema_.reset();
}

// ------------------------------------------------------------ STC

namespace {

// Where v lies between the lowest and highest entry of w, in percent; 0 when
// every entry is equal. The extremes are those of std::fmax and std::fmin run
// oldest first from -inf and +inf (a NaN entry is skipped).
[[gnu::noinline]] double stochastic_by_fmax(double v, const FixedRing<double>& w) {
    double hi = -std::numeric_limits<double>::infinity();
    double lo = std::numeric_limits<double>::infinity();
    w.for_each([&](double e) {
        hi = std::fmax(e, hi);
        lo = std::fmin(e, lo);
    });
    if (hi > lo) return ((v - lo) * 100.0) / (hi - lo);
    return 0.0;
}

// stochastic_by_fmax's answer from plain comparisons, which skip a NaN entry as
// std::fmax does and pick the same extreme whenever it is not a zero (equal
// non-zero values have one encoding); an extreme of zero, whose sign the ties
// between +0 and -0 decide, is found again through std::fmax and std::fmin.
// Out of line, so that a batch loop around update keeps the two scans apart.
[[gnu::noinline]] double stochastic_of(double v, const FixedRing<double>& w) {
    double hi = -std::numeric_limits<double>::infinity();
    double lo = std::numeric_limits<double>::infinity();
    w.for_each([&](double e) {
        hi = e > hi ? e : hi;
        lo = e < lo ? e : lo;
    });
    if (hi == 0.0 || lo == 0.0) [[unlikely]]
        return stochastic_by_fmax(v, w);
    if (hi > lo) return ((v - lo) * 100.0) / (hi - lo);
    return 0.0;
}

double smooth(double k, double p, double f) { return (k - p) * f + p; }

}  // namespace

Result<Stc> Stc::create(std::uint64_t fast, std::uint64_t slow, std::uint64_t schaff_period,
                        double factor) {
    if (fast == 0 || slow == 0 || schaff_period == 0) return fail(CoreError::period_zero());
    if (fast >= slow)
        return fail(CoreError::invalid_period("STC fast period must be strictly less than slow"));
    if (!(std::isfinite(factor) && factor > 0.0 && factor <= 1.0))
        return fail(CoreError::invalid_period("STC factor must be a finite value in (0, 1]"));
    if (fast > MAX_PERIOD || slow > MAX_PERIOD || schaff_period > MAX_PERIOD)
        return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return Stc(fast, slow, schaff_period, factor);
}

OptDouble Stc::update(double x) {
    if (!finite(x)) return std::nullopt;
    const auto f = ema_stage_update(fast_, x);
    const auto s = ema_stage_update(slow_, x);
    if (!s || !f) return std::nullopt;
    const double m = *f - *s;
    if (macd_window_.full()) macd_window_.pop_front();
    macd_window_.push_back(m);
    if (!macd_window_.full()) return std::nullopt;
    double k = stochastic_of(m, macd_window_);
    if (first_) k = smooth(k, *first_, factor_);
    first_ = k;
    if (first_window_.full()) first_window_.pop_front();
    first_window_.push_back(k);
    if (!first_window_.full()) return std::nullopt;
    double d = stochastic_of(k, first_window_);
    if (second_) d = smooth(d, *second_, factor_);
    second_ = d;
    // Clamped to [0, 100] for the answer only; a NaN passes through.
    double v = d;
    if (v < 0.0) v = 0.0;
    if (v > 100.0) v = 100.0;
    return v;
}

void Stc::reset() {
    first_.reset();
    second_.reset();
    macd_window_.clear();
    first_window_.clear();
    fast_.reset();
    slow_.reset();
}

void ElderImpulse::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    // A block at a time. Once a code has a row before it and the MACD takes
    // its steady loop, one loop steps the four averages and makes the codes,
    // up to the first input beyond the MACD's limit (it tests each input as it
    // reads it). The rest of such a block, and any other block: the MACD batch
    // and the average's batch, then each row's code from the two. A row
    // without a MACD line (its line is NaN: a present line is finite) or
    // without an average (NaN: a present average is a number, maybe infinite)
    // answers none, as in update.
    constexpr std::size_t BLOCK = 1024;
    double rows[3 * BLOCK];
    double avg[BLOCK];
    double hist[BLOCK];
    bool have_prev = prev_ema_.has_value();
    double pe = have_prev ? *prev_ema_ : 0.0;
    double ph = have_prev ? *prev_histogram_ : 0.0;
    bool answered = false;
    double code = 0.0;
    for (std::size_t at = 0, m = 0; at < x.size(); at += m) {
        m = std::min(BLOCK, x.size() - at);
        if (have_prev && macd_steady(macd_)) {
            // Every row the steady loop takes answers: the MACD's steady loop
            // and the average in one loop, each code straight from them.
            double state[4] = {macd_.fast.value, macd_.slow.value, macd_.signal.value,
                               ema_.value};
            const double coef[8] = {macd_.fast.alpha,   macd_.fast.one_minus_alpha,
                                    macd_.slow.alpha,   macd_.slow.one_minus_alpha,
                                    macd_.signal.alpha, macd_.signal.one_minus_alpha,
                                    ema_.alpha,         ema_.one_minus_alpha};
            double prev[2] = {pe, ph};
            const std::size_t stop = impulse_exact_steady(x.data(), out.data(), at, at + m, state,
                                                          coef, prev, MACD_STEADY_INPUT_LIMIT);
            if (stop > at) {
                macd_.take_averages(state);
                ema_.value = state[3];
                pe = prev[0];
                ph = prev[1];
                code = out[stop - 1];
                answered = true;
            }
            if (stop == at + m) continue;
            // From the input beyond the limit on, the rest of the block below.
            m -= stop - at;
            at = stop;
        }
        batch_macd(macd_, x.subspan(at, m), std::span<double>(rows, 3 * m));
        ema_batch_exact(ema_, x.subspan(at, m), std::span<double>(avg, m));
        double* o = out.data() + at;
        std::size_t i = 0;
        if (!have_prev) {
            for (; i < m; ++i) {
                o[i] = MISSING;
                if (std::isnan(rows[3 * i]) || std::isnan(avg[i])) continue;
                pe = avg[i];
                ph = rows[3 * i + 2];
                have_prev = true;
                ++i;
                break;
            }
        }
        if (i == m) continue;
        // The rest of the block: without a gap, each code from its row and the
        // row before, in a loop without a branch.
        bool whole = true;
        for (std::size_t k = i; k < m; ++k) {
            hist[k] = rows[3 * k + 2];
            whole = whole & (rows[3 * k] == rows[3 * k]) & (avg[k] == avg[k]);
        }
        if (whole) {
            o[i] = impulse_code(avg[i], pe, hist[i], ph);
            for (std::size_t k = i + 1; k < m; ++k)
                o[k] = impulse_code(avg[k], avg[k - 1], hist[k], hist[k - 1]);
            pe = avg[m - 1];
            ph = hist[m - 1];
            code = o[m - 1];
            answered = true;
            continue;
        }
        for (; i < m; ++i) {
            const double e = avg[i];
            const double h = hist[i];
            if (std::isnan(rows[3 * i]) || std::isnan(e)) {
                o[i] = MISSING;
                continue;
            }
            code = impulse_code(e, pe, h, ph);
            o[i] = code;
            answered = true;
            pe = e;
            ph = h;
        }
    }
    if (have_prev) {
        prev_ema_ = pe;
        prev_histogram_ = ph;
    }
    if (answered) last_output_ = code;
}

void Stc::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
