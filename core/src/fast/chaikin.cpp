// The Chaikin oscillator kernel: the warm-up and seeds through the per-bar
// step, then the ADL and its two averages in blocks through the body of the
// processor level.
#include "tavelo/fast/chaikin.hpp"

#include <limits>

#include "tavelo/blocks/ohlcv_columns.hpp"
#include "tavelo/error.hpp"
#include "tavelo/fast/framework.hpp"

#include "levels.hpp"

namespace tavelo {

bool chaikin_oscillator_batch_fast(ChaikinOscillatorState& s, std::span<const double> open,
                                   std::span<const double> high, std::span<const double> low,
                                   std::span<const double> close, std::span<const double> volume,
                                   std::span<double> out) {
    const std::size_t n = out.size();
    if (open.size() != n || high.size() != n || low.size() != n || close.size() != n ||
        volume.size() != n) {
        panic("open, high, low, close, volume and the output must be equal length");
    }
    // The exact road: the columns checked as candles first (false refuses
    // them), then the class's exact batch.
    const auto exact_road = [&] {
        if (!ohlcv_columns_valid(open, high, low, close, volume,
                                 std::numeric_limits<double>::max())) {
            return false;
        }
        chaikin_oscillator_batch_exact(s, high, low, close, volume, out);
        return true;
    };
    // The bars of the warm-up are validated and scanned here, the others
    // block by block in the body, right after it used them.
    const auto head = [&](std::span<const double> c) { return c.first(s.slow); };
    const bool fresh = !s.adl_started && s.fast_ema.fresh() && s.slow_ema.fresh();
    if (!(fresh && n >= s.slow && ohlcv_columns_valid(head(open), head(high), head(low),
                                                      head(close), head(volume),
                                                      FAST_ABS_LIMIT))) {
        return exact_road();
    }
    const ChaikinOscillatorState before = s;
    chaikin_oscillator_batch_steps(s, high, low, close, volume, out, s.slow);
    if (!s.adl_started) panic("the ADL emits from its first bar");
    if (!s.fast_ema.seeded) panic("the fast EMA is seeded");
    if (!s.slow_ema.seeded) panic("the slow EMA is seeded");
    if (n == s.slow) return true;

    double carry[3] = {s.adl, s.fast_ema.value, s.slow_ema.value};
    const double af = s.fast_ema.alpha;
    const double as = s.slow_ema.alpha;
    const double coef[4] = {af, 1.0 - af, as, 1.0 - as};
    const auto body = fast::body_for_level(cpu_level(), fast::portable::chaikin_body,
                                           fast::avx2::chaikin_body, fast::avx512::chaikin_body);
    if (!body(open.data(), high.data(), low.data(), close.data(), volume.data(), out.data(),
              s.slow, n, carry, coef)) {
        s = before;
        return exact_road();
    }
    s.adl = carry[0];
    s.fast_ema.value = carry[1];
    s.slow_ema.value = carry[2];
    return true;
}

}  // namespace tavelo
