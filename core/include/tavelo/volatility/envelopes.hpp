// ATR and moving-average envelopes: Keltner, StarcBands, AtrBands, MaEnvelope,
// AccelerationBands and HurstChannel. Each answers (upper, middle, lower).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/atr_state.hpp"
#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/sma_state.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

using BandRow = std::array<double, 3>;

// One text for the envelope classes here that take high, low and close spans, so an edit changes
// the LENGTH_MESSAGE of each of them.
inline constexpr const char* BANDS_HLC_LENGTH_MESSAGE = "high, low, close must be equal length";

// An exponential average of the close widened by `multiplier` ATRs.
class Keltner {
public:
    static constexpr const char* LENGTH_MESSAGE = BANDS_HLC_LENGTH_MESSAGE;
    // The constructor is private and checks nothing, so outside callers build through here and
    // must handle a Result that may hold an error instead of a Keltner.
    static Result<Keltner> create(std::uint64_t ema_period, std::uint64_t atr_period,
                                  double multiplier);

    std::optional<BandRow> update(const Candle& c) {
        // Both averages take the candle before either result is tested. Returning early on the
        // first empty one would keep this bar from the other and leave the two out of step.
        const OptDouble ema = ema_stage_update(ema_, c.close);
        const OptDouble atr = atr_.update(c.high, c.low, c.close);
        if (!atr || !ema) return std::nullopt;
        const double w = *atr * multiplier_;
        // With an average of 100, an ATR of 2 and a multiplier of 1.5, w is 3 and the row is 103,
        // 100, 97. The order upper, middle, lower holds while w is not negative.
        return BandRow{*ema + w, *ema, *ema - w};
    }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    // Clears the running averages only; the multiplier and both periods stay, so the same object
    // can start on a new series.
    void reset() {
        atr_.reset();
        ema_.reset();
    }
    const char* name() const { return "KeltnerChannels"; }
    bool is_ready() const { return ema_.seeded && atr_.seeded; }
    // The two averages warm up side by side on the same candles, so the longer period decides, not
    // the sum: 20 and 10 give 20.
    std::uint64_t warmup_period() const {
        return ema_period_ > atr_period_ ? ema_period_ : atr_period_;
    }

private:
    Keltner(std::uint64_t e, std::uint64_t a, double m)
        : atr_(a), ema_(e), multiplier_(m), ema_period_(e), atr_period_(a) {}
    AtrState atr_;
    EmaState ema_;
    double multiplier_;
    std::uint64_t ema_period_;
    std::uint64_t atr_period_;
};

// A simple average of the close widened by `multiplier` ATRs.
class StarcBands {
public:
    static constexpr const char* LENGTH_MESSAGE = BANDS_HLC_LENGTH_MESSAGE;
    static Result<StarcBands> create(std::uint64_t sma_period, std::uint64_t atr_period,
                                     double multiplier);

    std::optional<BandRow> update(const Candle& c) {
        // As in Keltner, both states are fed before the test below, so each sees every candle
        // passed in, also while the other is still warming up.
        const OptDouble m = sma_update(sma_, c.close);
        const OptDouble atr = atr_.update(c.high, c.low, c.close);
        if (!atr || !m) return std::nullopt;
        const double w = *atr * multiplier_;
        return BandRow{*m + w, *m, *m - w};
    }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() {
        atr_.reset();
        sma_.reset();
    }
    const char* name() const { return "StarcBands"; }
    // The simple average counts as ready when its window is full, the ATR when it is seeded; a row
    // needs both.
    bool is_ready() const { return sma_.full() && atr_.seeded; }
    std::uint64_t warmup_period() const {
        return sma_period_ > atr_period_ ? sma_period_ : atr_period_;
    }

private:
    StarcBands(std::uint64_t s, std::uint64_t a, double m)
        : atr_(a), sma_(s), multiplier_(m), sma_period_(s), atr_period_(a) {}
    AtrState atr_;
    SmaState sma_;
    double multiplier_;
    std::uint64_t sma_period_;
    std::uint64_t atr_period_;
};

// The bar's own close widened by `multiplier` ATRs.
class AtrBands {
public:
    static constexpr const char* LENGTH_MESSAGE = BANDS_HLC_LENGTH_MESSAGE;
    static Result<AtrBands> create(std::uint64_t period, double multiplier);

    std::optional<BandRow> update(const Candle& c) {
        const OptDouble atr = atr_.update(c.high, c.low, c.close);
        if (!atr) return std::nullopt;
        const double w = *atr * multiplier_;
        // The middle is the raw close, not an average, so it moves with each bar and only the
        // width is smoothed. A close of 50, an ATR of 2 and a multiplier of 3 give 56, 50, 44.
        return BandRow{c.close + w, c.close, c.close - w};
    }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() { atr_.reset(); }
    const char* name() const { return "AtrBands"; }
    bool is_ready() const { return atr_.seeded; }
    std::uint64_t warmup_period() const { return atr_.period; }

private:
    AtrBands(std::uint64_t n, double m) : atr_(n), multiplier_(m) {}
    AtrState atr_;
    double multiplier_;
};

// A simple average scaled by (1 + percent) and (1 - percent).
class MaEnvelope {
public:
    static Result<MaEnvelope> create(std::uint64_t period, double percent);

    std::optional<BandRow> update(double x) {
        const OptDouble m = sma_update(sma_, x);
        if (!m) return std::nullopt;
        // percent_ is applied as a fraction: 0.025 around an average of 200 gives 205, 200, 195,
        // while 2.5 would put the upper band at 3.5 times the average.
        return BandRow{(percent_ + 1.0) * *m, *m, (1.0 - percent_) * *m};
    }
    // With a single input series there are no input lengths to compare with each other, so this
    // returns void where the candle classes return a Result.
    void batch(std::span<const double> x, std::span<double> out);
    void reset() { sma_.reset(); }
    const char* name() const { return "MaEnvelope"; }
    bool is_ready() const { return sma_.full(); }
    std::uint64_t warmup_period() const { return sma_.period; }

private:
    MaEnvelope(std::uint64_t n, double p) : sma_(n), percent_(p) {}
    SmaState sma_;
    double percent_;
};

// Simple averages of the highs and lows, each scaled by the bar's relative
// range, around a simple average of the close.
class AccelerationBands {
public:
    static constexpr const char* LENGTH_MESSAGE = BANDS_HLC_LENGTH_MESSAGE;
    static Result<AccelerationBands> create(std::uint64_t period, double factor);

    std::optional<BandRow> update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    // All three averages must be cleared together: is_ready looks at middle_ alone and would not
    // show old values left in the other two.
    void reset() {
        upper_.reset();
        middle_.reset();
        lower_.reset();
    }
    const char* name() const { return "AccelerationBands"; }
    // Stands for all three averages, which share one period, as long as each accepted candle feeds
    // them all.
    bool is_ready() const { return middle_.full(); }
    std::uint64_t warmup_period() const { return period_; }

private:
    AccelerationBands(std::uint64_t n, double f)
        : upper_(n), middle_(n), lower_(n), factor_(f), period_(n) {}
    SmaState upper_;
    SmaState middle_;
    SmaState lower_;
    double factor_;
    std::uint64_t period_;
};

// A simple average of the close widened by `multiplier` times the range from
// the lowest low to the highest high of the same window.
class HurstChannel {
public:
    static constexpr const char* LENGTH_MESSAGE = BANDS_HLC_LENGTH_MESSAGE;
    static Result<HurstChannel> create(std::uint64_t period, double multiplier);

    std::optional<BandRow> update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    // The rings and the average describe the same bars, so clearing only some of them would mix
    // the range of one series with the average of another.
    void reset() {
        highs_.clear();
        lows_.clear();
        sma_.reset();
    }
    const char* name() const { return "HurstChannel"; }
    bool is_ready() const { return sma_.full(); }
    std::uint64_t warmup_period() const { return period_; }

private:
    // One period sizes both rings and the average, so the high-low range and the middle can cover
    // the same n bars.
    HurstChannel(std::uint64_t n, double m)
        : highs_(n), lows_(n), sma_(n), period_(n), multiplier_(m) {}
    FixedRing<double> highs_;
    FixedRing<double> lows_;
    SmaState sma_;
    std::uint64_t period_;
    double multiplier_;
};

}  // namespace tavelo
