#include "tavelo/stops/parabolic_sar.hpp"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

namespace {

// The three acceleration settings of one direction: finite, then positive,
// then start <= cap.
Result<void> check_schedule(double init, double step, double cap, const char* order_message) {
    if (!(std::isfinite(init) && std::isfinite(step) && std::isfinite(cap)))
        return fail(CoreError::non_positive_multiplier());
    if (!(init > 0.0 && step > 0.0 && cap > 0.0)) return fail(CoreError::non_positive_multiplier());
    if (!(init <= cap)) return fail(CoreError::invalid_period(order_message));
    return {};
}

}  // namespace

namespace {

// The step itself, inlined into the batches.
[[gnu::always_inline]] inline OptDouble sar_advance(SarState& s, const SarSchedule& k,
                                                               double h, double l) {
    if (!s.has_previous) {
        s.prev_high = h;
        s.prev_low = l;
        s.has_previous = true;
        return std::nullopt;
    }
    double candidate;
    if (!s.started) {
        // The start bar: the direction and the first level, then the start bar
        // itself stands for the previous bar of the reversal and its bookkeeping.
        if (k.extended && k.start_value != 0.0) {
            s.falling = k.start_value < 0.0;
            s.sar = std::fabs(k.start_value);
        } else {
            const double up = h - s.prev_high;
            const double down = s.prev_low - l;
            s.falling = down > 0.0 && up < down;
            s.sar = s.falling ? s.prev_high : s.prev_low;
        }
        s.extreme = s.falling ? l : h;
        if (k.extended) s.af = s.falling ? k.init_short : k.init_long;
        s.prev_high = h;
        s.prev_low = l;
        s.earlier_high = h;
        s.earlier_low = l;
        candidate = s.sar;
    } else {
        candidate = (s.extreme - s.sar) * s.af + s.sar;
        if (s.falling)
            candidate = std::max(std::max(candidate, s.prev_high), s.earlier_high);
        else
            candidate = std::min(std::min(candidate, s.prev_low), s.earlier_low);
    }

    if (!s.falling && l <= candidate) {
        const double level = std::max(std::max(s.extreme, s.prev_high), h);
        s.sar = k.extended ? level + std::fabs(level) * k.offset_on_reverse : level;
        s.extreme = l;
        s.af = k.init_short;
        s.falling = true;
    } else if (s.falling && h >= candidate) {
        const double level = std::min(std::min(s.extreme, s.prev_low), l);
        s.sar = k.extended ? level - std::fabs(level) * k.offset_on_reverse : level;
        s.extreme = h;
        s.af = k.init_long;
        s.falling = false;
    } else {
        s.sar = candidate;
        if (!s.falling && h > s.extreme) {
            s.extreme = h;
            s.af = std::min(s.af + k.step_long, k.max_long);
        } else if (s.falling && l < s.extreme) {
            s.extreme = l;
            s.af = std::min(s.af + k.step_short, k.max_short);
        }
    }

    s.earlier_high = s.prev_high;
    s.earlier_low = s.prev_low;
    s.prev_high = h;
    s.prev_low = l;
    s.started = true;
    if (k.extended && s.falling) return -s.sar;
    return s.sar;
}

// lo < hi ? step : +0.0, without a branch (a new extreme comes at random, so a
// branch on it would often be mispredicted).
inline double step_if_less(double lo, double hi, double step) {
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_and_pd(_mm_cmplt_sd(_mm_set_sd(lo), _mm_set_sd(hi)), _mm_set_sd(step)));
#else
    return lo < hi ? step : 0.0;
#endif
}

// The checks of bars not checked beforehand, gathered without a branch: a bar
// passes when high - low is finite (so both are) and low <= close <= high. A
// pair of finite prices whose difference overflows fails here too; its chunk
// then goes through the full checks (a decline, never a wrong answer).
#if defined(__SSE2__)
using BarChecks = __m128d;
inline BarChecks no_bar_failed() { return _mm_castsi128_pd(_mm_set1_epi32(-1)); }
inline BarChecks add_bar_check(BarChecks acc, const double* h, const double* l, const double* c) {
    const __m128d hi = _mm_load_sd(h), lo = _mm_load_sd(l), cl = _mm_load_sd(c);
    const __m128d zero = _mm_setzero_pd();
    const __m128d finite = _mm_cmpeq_sd(_mm_mul_sd(_mm_sub_sd(hi, lo), zero), zero);
    return _mm_and_pd(acc, _mm_and_pd(finite, _mm_and_pd(_mm_cmple_sd(lo, cl), _mm_cmple_sd(cl, hi))));
}
inline bool all_bars_passed(BarChecks acc) { return (_mm_movemask_pd(acc) & 1) != 0; }
#else
using BarChecks = bool;
inline BarChecks no_bar_failed() { return true; }
inline BarChecks add_bar_check(BarChecks acc, const double* h, const double* l, const double* c) {
    return acc & ((*h - *l) * 0.0 == 0.0) & (*l <= *c) & (*c <= *h);
}
inline bool all_bars_passed(BarChecks acc) { return acc; }
#endif

// The moving values of a started line, held in locals by the batch loop. The
// level and the extreme are kept apart: side by side, GCC's straight-line
// vectoriser may pack the two into one register across the loop, which puts
// a shuffle on the chain of every bar (a quarter slower).
struct SarRegs {
    double sar, prev_high, extreme, prev_low, af, earlier_high, earlier_low;
    bool falling;
};

SarRegs regs_of(const SarState& s) {
    return {s.sar, s.prev_high, s.extreme, s.prev_low, s.af, s.earlier_high, s.earlier_low,
            s.falling};
}

void store_regs(SarState& s, const SarRegs& r) {
    s.sar = r.sar;
    s.extreme = r.extreme;
    s.af = r.af;
    s.prev_high = r.prev_high;
    s.prev_low = r.prev_low;
    s.earlier_high = r.earlier_high;
    s.earlier_low = r.earlier_low;
    s.falling = r.falling;
}

// update's later bars (the line started) over bars i .. i1 - 1, out[i] each
// answer: a loop per direction, the direction fixed inside it, left at a
// reversal, which the code between the loops makes as update does. Two steps
// are written differently with the same values:
// - the candidate meets the two earlier bars' extreme, taken first, off the
//   chain through the level: those bars are finite (every stored bar passed
//   the checks), and of equal values the first is kept and a NaN candidate
//   stays NaN either way;
// - the factor grows by the step or by +0.0, without a branch (a new extreme
//   comes at random): af + 0.0 is af, and the cap keeps it, as af never
//   exceeds the cap of its direction (its start does not, by the schedule's
//   checks, and it grows only up to the cap).
// With Check the bars are not checked beforehand: the answer is whether every
// bar passed (the effects only count then).
template <bool Extended, bool Check>
bool sar_steps(SarRegs& r, const SarSchedule& k, const double* hs, const double* ls,
               const double* cs, double* out, std::size_t i, std::size_t i1) {
    double sar = r.sar, extreme = r.extreme, af = r.af;
    double ph = r.prev_high, pl = r.prev_low, eh = r.earlier_high, el = r.earlier_low;
    bool falling = r.falling;
    BarChecks checks = no_bar_failed();
    const double step_long = k.step_long, max_long = k.max_long;
    const double step_short = k.step_short, max_short = k.max_short;
    while (i < i1) {
        if (!falling) {
            for (; i < i1; ++i) {
                const double h = hs[i], l = ls[i];
                if constexpr (Check) checks = add_bar_check(checks, hs + i, ls + i, cs + i);
                const double candidate = lower_of((extreme - sar) * af + sar, lower_of(pl, el));
                if (l <= candidate) break;
                sar = candidate;
                af = lower_of(af + step_if_less(extreme, h, step_long), max_long);
                extreme = higher_of(extreme, h);
                eh = ph;
                el = pl;
                ph = h;
                pl = l;
                out[i] = sar;
            }
            if (i == i1) break;
            const double h = hs[i], l = ls[i];
            const double level = higher_of(higher_of(extreme, ph), h);
            sar = Extended ? level + std::fabs(level) * k.offset_on_reverse : level;
            extreme = l;
            af = k.init_short;
            falling = true;
            out[i] = Extended ? -sar : sar;
        } else {
            for (; i < i1; ++i) {
                const double h = hs[i], l = ls[i];
                if constexpr (Check) checks = add_bar_check(checks, hs + i, ls + i, cs + i);
                const double candidate = higher_of((extreme - sar) * af + sar, higher_of(ph, eh));
                if (h >= candidate) break;
                sar = candidate;
                af = lower_of(af + step_if_less(l, extreme, step_short), max_short);
                extreme = lower_of(extreme, l);
                eh = ph;
                el = pl;
                ph = h;
                pl = l;
                out[i] = Extended ? -sar : sar;
            }
            if (i == i1) break;
            const double h = hs[i], l = ls[i];
            const double level = lower_of(lower_of(extreme, pl), l);
            sar = Extended ? level - std::fabs(level) * k.offset_on_reverse : level;
            extreme = h;
            af = k.init_long;
            falling = false;
            out[i] = sar;
        }
        eh = ph;
        el = pl;
        ph = hs[i];
        pl = ls[i];
        ++i;
    }
    r = {sar, ph, extreme, pl, af, eh, el, falling};
    return all_bars_passed(checks);
}

template <bool Check>
bool sar_steps_of(SarRegs& r, const SarSchedule& k, const double* hs, const double* ls,
                  const double* cs, double* out, std::size_t i, std::size_t i1) {
    return k.extended ? sar_steps<true, Check>(r, k, hs, ls, cs, out, i, i1)
                      : sar_steps<false, Check>(r, k, hs, ls, cs, out, i, i1);
}

// The batch of either class: once the line has started, a chunk runs unchecked
// with the checks beside the steps (the columns read once), its effects kept
// only when every bar passed; other chunks go through the checks first, bar
// by bar through update's step until the line starts.
Result<void> sar_batch(SarState& state, const SarSchedule& schedule, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close,
                       std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const SarSchedule k = schedule;
    const double *h = high.data(), *l = low.data(), *c = close.data();
    double* const o = out.data();
    return hlc_runs_fast(
        high, low, close,
        [&](std::size_t i0, std::size_t i1) {
            if (!state.started) return false;
            SarRegs r = regs_of(state);
            if (!sar_steps_of<true>(r, k, h, l, c, o, i0, i1)) return false;
            store_regs(state, r);
            return true;
        },
        [&](std::size_t i0, std::size_t i1) {
            std::size_t i = i0;
            for (; i < i1 && !state.started; ++i) {
                const OptDouble v = sar_advance(state, k, h[i], l[i]);
                o[i] = v ? *v : MISSING;
            }
            if (i == i1) return;
            SarRegs r = regs_of(state);
            sar_steps_of<false>(r, k, h, l, c, o, i, i1);
            store_regs(state, r);
        });
}

}  // namespace

OptDouble sar_step(SarState& s, const SarSchedule& k, double h, double l) {
    return sar_advance(s, k, h, l);
}

Result<Psar> Psar::create(double af_start, double af_step, double af_max) {
    if (auto r = check_schedule(af_start, af_step, af_max, "af_start must be <= af_max"); !r)
        return fail(r.error());
    return Psar(SarSchedule{.init_long = af_start, .step_long = af_step, .max_long = af_max,
                            .init_short = af_start, .step_short = af_step, .max_short = af_max});
}

Result<void> Psar::batch(std::span<const double> high, std::span<const double> low,
                         std::span<const double> close, std::span<double> out) {
    return sar_batch(s_, k_, high, low, close, out);
}

Result<Sarext> Sarext::create(double start_value, double offset_on_reverse, double accel_init_long,
                              double accel_long, double accel_max_long, double accel_init_short,
                              double accel_short, double accel_max_short) {
    if (!std::isfinite(start_value) || !std::isfinite(offset_on_reverse) ||
        offset_on_reverse < 0.0)
        return fail(CoreError::non_positive_multiplier());
    constexpr const char* order = "acceleration init must be <= max";
    if (auto r = check_schedule(accel_init_long, accel_long, accel_max_long, order); !r)
        return fail(r.error());
    if (auto r = check_schedule(accel_init_short, accel_short, accel_max_short, order); !r)
        return fail(r.error());
    return Sarext(SarSchedule{.start_value = start_value,
                              .offset_on_reverse = offset_on_reverse,
                              .init_long = accel_init_long,
                              .step_long = accel_long,
                              .max_long = accel_max_long,
                              .init_short = accel_init_short,
                              .step_short = accel_short,
                              .max_short = accel_max_short,
                              .extended = true});
}

Result<void> Sarext::batch(std::span<const double> high, std::span<const double> low,
                           std::span<const double> close, std::span<double> out) {
    return sar_batch(s_, k_, high, low, close, out);
}

}  // namespace tavelo
