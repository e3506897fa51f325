// Oscillators of the flow of volume: VolumeOscillator (fast against slow simple
// average of volume, in percent), VolumeRsi (Wilder's RSI of the volume), VZO
// (the volume zone oscillator) and TSV (time-segmented volume).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/blocks/sma_state.hpp"
#include "tavelo/blocks/smma_state.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/volume/cumulative_lines.hpp"

namespace tavelo {

// Both averages read the same volume column and differ only in length. The percentage compares
// them, so nothing can come out before the longer one is full.
class VolumeOscillator {
public:
    static constexpr const char* ORDER_MESSAGE = "VolumeOscillator needs fast < slow";
    static Result<VolumeOscillator> create(std::uint64_t fast, std::uint64_t slow);

    OptDouble update(const Candle& c) { return step(c.volume); }
    Result<void> batch(std::span<const double> volume, std::span<double> out);
    void reset() {
        fast_.reset();
        slow_.reset();
    }
    const char* name() const { return "VolumeOscillator"; }
    // Testing slow_ alone is enough because the periods must satisfy fast < slow: with 5 and 10,
    // the fast window has been full for five bars by the time the slow one fills.
    bool is_ready() const { return slow_.full(); }
    std::uint64_t warmup_period() const { return slow_period_; }

    std::pair<std::uint64_t, std::uint64_t> periods() const { return {fast_period_, slow_period_}; }

private:
    VolumeOscillator(std::uint64_t f, std::uint64_t s)
        : fast_(f), slow_(s), fast_period_(f), slow_period_(s) {}
    OptDouble step(double v);
    SmaState fast_;
    SmaState slow_;
    std::uint64_t fast_period_, slow_period_;
};

// An RSI whose input is the bar's volume instead of its close. Each change between neighbouring
// volumes counts as a rise or a fall, and the two are averaged separately in avg_gain_ and
// avg_loss_.
class VolumeRsi {
public:
    static constexpr const char* LENGTH_MESSAGE = CLOSE_VOLUME_LENGTH_MESSAGE;
    static Result<VolumeRsi> create(std::uint64_t period);

    OptDouble update(const Candle& c) { return step(c.volume); }
    // The close column is validated but takes no other part.
    Result<void> batch(std::span<const double> close, std::span<const double> volume,
                       std::span<double> out);
    // Assigning a fresh object also empties prev_volume_, so the first bar after a reset is not
    // compared with a volume from the old series.
    void reset() { *this = VolumeRsi(period_); }
    const char* name() const { return "VolumeRsi"; }
    bool is_ready() const { return last_.has_value(); }
    // `period` changes need one more volume than that: a period of 14 is ready on bar 15.
    std::uint64_t warmup_period() const { return period_ + 1; }

    std::uint64_t period() const { return period_; }

private:
    explicit VolumeRsi(std::uint64_t n) : avg_gain_(n), avg_loss_(n), period_(n) {}
    OptDouble step(double v);
    OptDouble prev_volume_;
    SmmaState avg_gain_;  // Wilder's averages of the volume's rises and falls
    SmmaState avg_loss_;
    OptDouble last_;
    std::uint64_t period_;
};

// Relates two exponential averages of equal length, one of volume signed by the close's direction
// and one of plain volume. When each bar in reach closed higher, both averages saw the same
// inputs; falling bars pull the signed one below the other.
class Vzo {
public:
    static constexpr const char* LENGTH_MESSAGE = CLOSE_VOLUME_LENGTH_MESSAGE;
    static Result<Vzo> create(std::uint64_t period);

    OptDouble update(const Candle& c) { return step(c.close, c.volume); }
    Result<void> batch(std::span<const double> close, std::span<const double> volume,
                       std::span<double> out);
    void reset() {
        prev_close_.reset();
        signed_.reset();
        volume_.reset();
    }
    const char* name() const { return "VZO"; }
    bool is_ready() const { return signed_.seeded && volume_.seeded; }
    // The first bar has no earlier close to take a direction from, which adds one bar to the
    // period.
    std::uint64_t warmup_period() const { return period_ + 1; }

    std::uint64_t period() const { return period_; }

private:
    explicit Vzo(std::uint64_t n) : signed_(n), volume_(n), period_(n) {}
    OptDouble step(double c, double v);
    OptDouble prev_close_;
    EmaState signed_;  // average of +volume, -volume or 0 by the close's direction
    EmaState volume_;  // average of volume
    std::uint64_t period_;
};

// Keeps one value for each change of close in window_ and their running total in sum_, so a bar
// costs one entry added and, once the window is full, one dropped.
class Tsv {
public:
    static constexpr const char* LENGTH_MESSAGE = CLOSE_VOLUME_LENGTH_MESSAGE;
    static Result<Tsv> create(std::uint64_t period);

    OptDouble update(const Candle& c) { return step(c.close, c.volume); }
    Result<void> batch(std::span<const double> close, std::span<const double> volume,
                       std::span<double> out);
    // window_ and sum_ must be emptied together, since the sum stands for exactly what the ring
    // holds. prev_close_ goes too, or the first new bar would be measured against a close of the
    // old series.
    void reset() {
        prev_close_.reset();
        window_.clear();
        sum_.reset();
    }
    const char* name() const { return "TSV"; }
    bool is_ready() const { return window_.full(); }
    std::uint64_t warmup_period() const { return period_ + 1; }

    std::uint64_t period() const { return period_; }

private:
    explicit Tsv(std::uint64_t n) : window_(n), period_(n) {}
    OptDouble step(double c, double v);
    // The window's exact sum and magnitude, for a rebuild of the sum.
    [[gnu::noinline]] GuardedSum::Exact window_exact() const;
    OptDouble prev_close_;
    FixedRing<double> window_;
    std::uint64_t period_;
    // Lives beside the ring, not inside it: code that pushes to or clears window_ has to bring
    // this up to date as well.
    GuardedSum sum_;
};

}  // namespace tavelo
