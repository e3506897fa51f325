/*
 * Answers 100 times the twice-smoothed change between inputs over the twice-smoothed size of that
 * change. Two chains of averages run side by side, one fed the signed change and one its absolute
 * value, each long stage feeding its short stage. Single updates and batches share the same
 * members, so a batch can continue a stream begun by update and the reverse. Until all four
 * averages answer there is no value.
 */
#include "tavelo/oscillators/tsi.hpp"

#include <cmath>
#include <optional>

#include "tavelo/blocks/fma_run.hpp"
#include "tavelo/blocks/quick_chunks.hpp"
#include "tavelo/blocks/steady_batch.hpp"

namespace tavelo {

Result<Tsi> Tsi::create(std::uint64_t long_period, std::uint64_t short_period) {
    if (long_period == 0 || short_period == 0) return fail(CoreError::period_zero());
    if (long_period > MAX_PERIOD || short_period > MAX_PERIOD) {
        return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    }
    return Tsi(long_period, short_period);
}

// The first finite input only sets the reference. Inputs that rise at every step give equal signed
// and absolute changes, so both chains hold the same numbers and the value is about 100; steady
// falls give about -100.
OptDouble Tsi::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (!prev_) {
        prev_ = x;
        return std::nullopt;
    }
    const double m = x - *prev_;
    prev_ = x;
    // Two finite inputs can still differ by more than a double holds, as 1e308 and -1e308 do. Such
    // a change reaches no average, but prev_ has already moved, so the next change is measured
    // from the newer input.
    if (!finite(m)) return std::nullopt;
    OptDouble numerator;
    if (const auto ml = ema_stage_update(mom_long_, m); ml && finite(*ml)) {
        if (const auto ms = ema_stage_update(mom_short_, *ml)) numerator = 100.0 * *ms;
    }
    // The absolute chain is stepped even when the momentum chain has no answer yet. Returning
    // early on a missing numerator would let the two chains fall out of step during warm-up.
    const auto al = ema_stage_update(abs_long_, std::fabs(m));
    if (!al || !finite(*al)) return std::nullopt;
    const auto den = ema_stage_update(abs_short_, *al);
    if (!den) return std::nullopt;
    if (!numerator) return std::nullopt;
    // A zero denominator means no movement is left in the averages, and 0 stands for that.
    const double v = (*den == 0.0) ? 0.0 : *numerator / *den;
    value_ = v;
    return v;
}

void Tsi::reset() {
    prev_.reset();
    value_.reset();
    mom_long_.reset();
    mom_short_.reset();
    abs_long_.reset();
    abs_short_.reset();
}

// Once every average is seeded (a previous input is then held): the step with
// the previous input and the four averages in locals, a chunk at a time
// without a test where the two first-stage averages come out finite (a
// non-finite input or change leaves them non-finite for good, and the full
// step feeds the second stages only finite ones); else the chunk again
// through update.
void Tsi::batch(std::span<const double> x, std::span<double> out) {
    steady_batch(
        x, out,
        [&] {
            return mom_long_.seeded && mom_short_.seeded && abs_long_.seeded &&
                   abs_short_.seeded;
        },
        [&](double v) { return update(v); },
        [&](std::size_t i, std::size_t len) {
            fma_run([&] {
                const double al = mom_long_.alpha, bl = mom_long_.one_minus_alpha;
                const double as = mom_short_.alpha, bs = mom_short_.one_minus_alpha;
                const double* const p = x.data();
                double* const o = out.data();
                struct Lines {
                    double prev, mom_long, mom_short, abs_long, abs_short;
                    OptDouble last;
                };
                const auto load = [&] {
                    return Lines{*prev_,           mom_long_.value, mom_short_.value,
                                 abs_long_.value,  abs_short_.value, std::nullopt};
                };
                Lines st = load();
                quick_chunks(
                    st, i, len,
                    [&](Lines& c, std::size_t k0, std::size_t k1) {
                        double prev = c.prev, ml = c.mom_long, ms = c.mom_short;
                        double aml = c.abs_long, ams = c.abs_short;
                        for (std::size_t k = k0; k < k1; ++k) {
                            const double m = p[k] - prev;
                            prev = p[k];
                            ml = std::fma(al, m, bl * ml);
                            // Each short stage takes the long average computed just above it, so
                            // the order of these lines matters.
                            ms = std::fma(as, ml, bs * ms);
                            aml = std::fma(al, std::fabs(m), bl * aml);
                            ams = std::fma(as, aml, bs * ams);
                            const double numerator = 100.0 * ms;
                            o[k] = (ams == 0.0) ? 0.0 : numerator / ams;
                        }
                        // Reads the last output written, so a chunk must hold at least one bar.
                        c = {prev, ml, ms, aml, ams, o[k1 - 1]};
                    },
                    [](const Lines& c) { return finite(c.mom_long) && finite(c.abs_long); },
                    [&](Lines& c, std::size_t k0, std::size_t k1) {
                        // The members take the state from before the chunk, because update works
                        // on them and not on the locals. Outputs the quick pass wrote for these
                        // bars are overwritten.
                        prev_ = c.prev;
                        mom_long_.value = c.mom_long;
                        mom_short_.value = c.mom_short;
                        abs_long_.value = c.abs_long;
                        abs_short_.value = c.abs_short;
                        value_ = c.last;
                        for (std::size_t k = k0; k < k1; ++k) {
                            const auto v = update(p[k]);
                            o[k] = v ? *v : MISSING;
                        }
                        // The next quick chunk starts from the locals, so they must pick up what
                        // update left in the members.
                        c = load();
                        c.last = value_;
                    });
                prev_ = st.prev;
                mom_long_.value = st.mom_long;
                mom_short_.value = st.mom_short;
                abs_long_.value = st.abs_long;
                abs_short_.value = st.abs_short;
                if (st.last) value_ = st.last;
            });
        });
}

}  // namespace tavelo
