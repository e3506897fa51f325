// Two smoothed stochastic oscillators on candles, both rescanning a window of
// highs and lows at every answer and smoothing with exponential stages:
//   SMI: the distance of the close from the midpoint of the high-low range,
//        double-smoothed, over half the double-smoothed range, times 100;
//   KasePermissionStochastic: the plain %K smoothed once (fast) and again (slow).
#pragma once

#include <array>
#include <optional>
#include <span>

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct SmiState {
    OptDouble last_value;  // the last SMI computed
    FixedRing<double> highs;           // the last `period` highs
    FixedRing<double> lows;            // the last `period` lows, filled with `highs`
    EmaState distance_ema;             // distance of the close from the midpoint, period d
    EmaState distance_ema2;            // its second smoothing, period d2
    EmaState range_ema;                // the high-low range, period d
    EmaState range_ema2;               // its second smoothing, period d2
    std::uint64_t period;
    std::uint64_t d_period;
    std::uint64_t d2_period;

    SmiState(std::uint64_t n, std::uint64_t d, std::uint64_t d2)
        : highs(n), lows(n), distance_ema(d), distance_ema2(d2), range_ema(d), range_ema2(d2),
          period(n), d_period(d), d2_period(d2) {}
};

OptDouble smi_update(SmiState& s, const Candle& c);

class Smi {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low and close must be equal length";

    static Result<Smi> create(std::uint64_t period, std::uint64_t d_period,
                              std::uint64_t d2_period);

    // The candle is validated by the caller.
    OptDouble update(const Candle& c) { return smi_update(s_, c); }
    // The first bad bar ends the call with InvalidCandle after the bars before it
    // were fed and written.
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset();
    const char* name() const { return "SMI"; }
    bool is_ready() const { return s_.last_value.has_value(); }
    std::uint64_t warmup_period() const { return s_.period + s_.d_period + s_.d2_period - 2; }

    std::uint64_t period() const { return s_.period; }
    std::uint64_t d_period() const { return s_.d_period; }
    std::uint64_t d2_period() const { return s_.d2_period; }

private:
    Smi(std::uint64_t n, std::uint64_t d, std::uint64_t d2) : s_(n, d, d2) {}
    SmiState s_;
};

struct KaseHighLow {
    double high = 0.0;
    double low = 0.0;
};

struct KasePermissionState {
    FixedRing<KaseHighLow> window;  // the last `length` highs and lows
    EmaState fast_ema;              // the fast line: the smoothed raw %K
    EmaState slow_ema;              // the slow line: the smoothed fast line
    std::uint64_t length;
    std::uint64_t smooth;

    KasePermissionState(std::uint64_t len, std::uint64_t sm)
        : window(len), fast_ema(sm), slow_ema(sm), length(len), smooth(sm) {}
};

// (fast, slow) once the slow line exists.
std::optional<std::array<double, 2>> kase_permission_update(KasePermissionState& s,
                                                            const Candle& c);

class KasePermissionStochastic {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<KasePermissionStochastic> create(std::uint64_t length, std::uint64_t smooth);

    // The candle is validated by the caller.
    std::optional<std::array<double, 2>> update(const Candle& c) {
        return kase_permission_update(s_, c);
    }
    // Rows (fast, slow) row-major into `out` (n * 2 values), NaN rows where there
    // is no pair; the first bad bar ends the call with InvalidCandle.
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset();
    const char* name() const { return "KasePermissionStochastic"; }
    bool is_ready() const { return s_.slow_ema.seeded; }
    std::uint64_t warmup_period() const { return s_.length + 2 * s_.smooth - 2; }

    std::uint64_t length() const { return s_.length; }
    std::uint64_t smooth() const { return s_.smooth; }

private:
    KasePermissionStochastic(std::uint64_t len, std::uint64_t sm) : s_(len, sm) {}
    KasePermissionState s_;
};

}  // namespace tavelo
