/*
 * Puts an RSI through two further transforms. StochRsi places the newest RSI value within the
 * range of a window of them, and FisherRsi rescales the RSI to about -1 to 1 and takes its inverse
 * hyperbolic tangent. StochRsi has two paths over the same state: update for single inputs, and a
 * batch loop that works on local copies and writes them back. A change to the steps of one must be
 * made in the other, or their results part.
 */
#include "tavelo/oscillators/stoch_fisher_rsi.hpp"

#include <cmath>
#include <limits>

#include "tavelo/blocks/batch_locals.hpp"
#include "tavelo/blocks/fma_run.hpp"
#include "tavelo/blocks/steady_batch.hpp"

namespace tavelo {

Result<StochRsi> StochRsi::create(std::uint64_t rsi_period, std::uint64_t stoch_period) {
    if (rsi_period == 0 || stoch_period == 0) return fail(CoreError::period_zero());
    auto rsi = rsi_new(rsi_period);
    if (!rsi) return fail(rsi.error());
    // The RSI window is allocated whole here, so it obeys the window bound too.
    if (auto ok = check_period(stoch_period); !ok) return fail(ok.error());
    return StochRsi(std::move(*rsi), rsi_period, stoch_period);
}

OptDouble StochRsi::update(double x) {
    // A non-finite input leaves the run, the RSI and the window as they were.
    if (!finite(x)) return std::nullopt;
    run_.push(x);
    const OptDouble r = rsi_update(rsi_, x);
    if (!r) return std::nullopt;
    if (rsi_window_.full()) rsi_window_.pop_front();
    rsi_window_.push_back(*r);
    if (!rsi_window_.full()) return std::nullopt;
    // A window reported flat answers 50 before the scan. Otherwise, a tiny range left by rounding
    // among its RSI values could be stretched to the full scale.
    if (flat_window(run_, flat_run(), *r)) {
        value_ = 50.0;
        return 50.0;
    }
    // NaN entries are passed over by both scans.
    double hi = -std::numeric_limits<double>::infinity();
    double lo = std::numeric_limits<double>::infinity();
    rsi_window_.for_each([&](double v) {
        if (v > hi) hi = v;
        if (v < lo) lo = v;
    });
    const double range = hi - lo;
    // A window from 40 to 60 with the newest value at 55 gives 75. Equal extremes leave nothing to
    // divide by and answer 50.
    const double v = (range == 0.0) ? 50.0 : ((*r - lo) * 100.0) / range;
    value_ = v;
    return v;
}

void StochRsi::reset() {
    rsi_.reset();
    value_.reset();
    rsi_window_.clear();
}

Result<FisherRsi> FisherRsi::create(std::uint64_t period) {
    auto rsi = rsi_new(period);
    if (!rsi) return fail(rsi.error());
    return FisherRsi(std::move(*rsi), period);
}

OptDouble FisherRsi::update(double x) {
    const OptDouble r = rsi_update(rsi_, x);
    if (!r) return std::nullopt;
    // An RSI of 75 becomes 0.5, and the logarithm below turns that into about 0.549.
    double v = (*r + (-50.0)) / 50.0;
    // Clamp to +-0.999 so the transform never divides by zero; a NaN passes through.
    if (v < -0.999) v = -0.999;
    // An RSI of 100 is cut from 1 to 0.999, which limits the result to about 3.8.
    if (v > 0.999) v = 0.999;
    return 0.5 * std::log((v + 1.0) / (1.0 - v));
}

// Once the RSI line is seeded: update's steps with the line's previous input
// and averages and the window's indices in locals.
void StochRsi::batch(std::span<const double> x, std::span<double> out) {
    // Inputs go through update until the RSI is seeded, because the loop below has only the
    // recursive averaging step and no seeding.
    steady_batch(
        x, out, [&] { return rsi_.seeded; }, [&](double v) { return update(v); },
        [&](std::size_t i, std::size_t len) {
            fma_run([&] {
                const double* const p = x.data();
                double* const o = out.data();
                const double pm1 = rsi_.period_minus_one, inv = rsi_.inv_period;
                double prev = rsi_.prev, g = rsi_.avg_gain, l = rsi_.avg_loss;
                double* const buf = rsi_window_.data();
                const std::size_t cap = rsi_window_.capacity();
                std::size_t head = rsi_window_.head(), held = rsi_window_.size();
                // The run is copied like the other state, so the loop works on locals and stores
                // them once at the end.
                EqualRun run = run_;
                const std::uint64_t need = flat_run();
                bool took = false;                 // a finite input, so a new RSI value
                std::size_t last_value = len;      // none yet
                for (std::size_t k = i; k < len; ++k) {
                    const double v = p[k];
                    if (!finite(v)) {
                        // As in update, the input is skipped whole: prev, the averages and the
                        // ring keep their values.
                        o[k] = MISSING;
                        continue;
                    }
                    run.push(v);
                    const double d = v - prev;
                    prev = v;
                    // This is (g * (n - 1) + gain) / n by way of the stored reciprocal, with
                    // product and sum rounded once.
                    g = std::fma(g, pm1, gain_of(d)) * inv;
                    l = std::fma(l, pm1, loss_of(d)) * inv;
                    const double r = rsi_value(g, l);
                    took = true;
                    double dropped;
                    ring_push_local(buf, cap, head, held, r, dropped);
                    // While the window fills, the averages and the ring advance but no value is
                    // due.
                    if (held != cap) {
                        o[k] = MISSING;
                        continue;
                    }
                    if (flat_window(run, need, r)) {
                        o[k] = 50.0;
                        last_value = k;
                        continue;
                    }
                    // NaN entries are passed over by both scans, oldest first.
                    double hi = -std::numeric_limits<double>::infinity();
                    double lo = std::numeric_limits<double>::infinity();
                    // The ring is full here, so its entries run from head to the end and wrap to
                    // the slots before head. With cap 5 and head 2 the scans visit 2, 3, 4, then
                    // 0, 1.
                    for (std::size_t q = head; q < cap; ++q) {
                        if (buf[q] > hi) hi = buf[q];
                        if (buf[q] < lo) lo = buf[q];
                    }
                    for (std::size_t q = 0; q < head; ++q) {
                        if (buf[q] > hi) hi = buf[q];
                        if (buf[q] < lo) lo = buf[q];
                    }
                    const double range = hi - lo;
                    o[k] = (range == 0.0) ? 50.0 : ((r - lo) * 100.0) / range;
                    last_value = k;
                }
                // The locals go back so that a later update or batch continues where this block
                // ended.
                rsi_.prev = prev;
                rsi_.avg_gain = g;
                rsi_.avg_loss = l;
                // A block with no finite input made no new RSI, so the stored value must stand.
                if (took) rsi_.value = rsi_value(g, l);
                rsi_window_.set_indices(head, held);
                run_ = run;
                // last_value still equals len when the block produced no output, and value_ then
                // keeps its earlier reading.
                if (last_value < len) value_ = o[last_value];
            });
        });
}

void FisherRsi::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
