// Stochastic: the classic stochastic oscillator on candles. %K places the close
// inside the range of the last `k_period` candles (0 to 100); %D is the simple
// average of %K over `d_period` values. Each window extreme is kept with the bar
// holding it (ties to the newest) and the window rescanned only when that bar
// leaves. A %D window of equal %K values (bars with no range give 50 each)
// answers that value itself: the running sum would land a residue of the
// earlier values off it.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <utility>

#include "tavelo/blocks/equal_run.hpp"
#include "tavelo/blocks/high_low_window.hpp"
#include "tavelo/blocks/sma_state.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

struct StochasticState {
    HighLowWindow<Ties::newest, Ties::newest> window;  // the last `k_period` bars
    SmaState d_sma;                                    // %D, fed with every %K
    EqualRun k_run;  // the %K values equal to the newest one at the end of the stream
    std::uint64_t k_period;
    std::uint64_t d_period;

    StochasticState(std::uint64_t k, std::uint64_t d)
        : window(k), d_sma(d), k_period(k), d_period(d) {}
};

class Stochastic {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<Stochastic> create(std::uint64_t k_period, std::uint64_t d_period);

    // (%K, %D) once both exist. The candle is validated by the caller.
    std::optional<std::array<double, 2>> update(const Candle& c);
    // Rows (%K, %D) written row-major into `out` (n * 2 values), NaN rows where
    // there is no pair; the first bad bar ends the call with InvalidCandle after
    // the bars before it were fed and written.
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset();
    const char* name() const { return "Stochastic"; }
    bool is_ready() const { return s_.d_sma.full(); }
    std::uint64_t warmup_period() const { return s_.k_period + s_.d_period - 1; }

    std::pair<std::uint64_t, std::uint64_t> periods() const { return {s_.k_period, s_.d_period}; }
    std::uint64_t k_period() const { return s_.k_period; }
    std::uint64_t d_period() const { return s_.d_period; }

private:
    Stochastic(std::uint64_t k, std::uint64_t d) : s_(k, d) {}
    StochasticState s_;
};

}  // namespace tavelo
