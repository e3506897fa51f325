#include "tavelo/stops/parabolic_sar.hpp"

#include <algorithm>
#include <cmath>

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
[[gnu::always_inline]] inline std::optional<double> sar_advance(SarState& s, const SarSchedule& k,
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

// The batch of either class: the state in a local copy, the schedule too.
Result<void> sar_batch(SarState& state, const SarSchedule& schedule, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close,
                       std::span<double> out) {
    const SarSchedule k = schedule;
    return hlc_batch_local(
        state,
        [&](SarState& s, double h, double l, double) __attribute__((always_inline)) {
            return sar_advance(s, k, h, l);
        },
        high, low, close, out);
}

}  // namespace

std::optional<double> sar_step(SarState& s, const SarSchedule& k, double h, double l) {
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
