// Volume-weighted averages of the close: VWMA (the volume-weighted mean of the
// last `period` closes, the plain mean when the window holds no volume), EVWMA
// (an elastic average that moves toward each close by the new bar's share of the
// window's volume) and VolumeWeightedMacd (fast minus slow VWMA with an
// exponential signal line and a histogram).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/blocks/resummed_window.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/volume/cumulative_lines.hpp"

namespace tavelo {

// State of one volume-weighted mean. Closes of 10 and 20 with volumes 1 and 3 give (10 + 60) / 4 =
// 17.5; if both volumes are zero, the plain mean 15 is used.
struct VwmaState {
    bool has_value = false;
    double last_value = 0.0;
    // The price column serves the window without volume, where the weighted mean would be 0 / 0
    // and the sum of prices is needed instead.
    ResummedWindow<3> window;  // (price x volume, volume, price)
    std::uint64_t period;

    explicit VwmaState(std::uint64_t n) : window(n), period(n) {}
    // last_value keeps its old number here; has_value is what marks it as void, so it must be
    // tested before last_value is read.
    void reset() {
        has_value = false;
        window.clear();
    }
};

// Works on the bare state with a price and a volume, so a holder of several states can drive each
// without building a Candle.
OptDouble vwma_update(VwmaState& s, double price, double volume);

// Unlike VwmaState's mean, this average is recursive: last_value is the starting point of the next
// step, not just a stored result. With an average of 10, a close of 14 and a bar holding a quarter
// of the window's volume, it moves a quarter of the way, to 11.
struct EvwmaState {
    bool has_value = false;
    double last_value = 0.0;
    FixedRing<std::array<double, 2>> window;  // (price, volume)
    std::uint64_t period;
    // Total of the window's volume entries; it has to change whenever the ring does, and reset
    // clears the two together.
    GuardedSum volume_sum;

    explicit EvwmaState(std::uint64_t n) : window(n), period(n) {}
    void reset() {
        has_value = false;
        window.clear();
        volume_sum.reset();
    }
};

OptDouble evwma_update(EvwmaState& s, double price, double volume);

class Vwma {
public:
    static constexpr const char* LENGTH_MESSAGE = CLOSE_VOLUME_LENGTH_MESSAGE;
    static Result<Vwma> create(std::uint64_t period);

    OptDouble update(const Candle& c) { return vwma_update(s_, c.close, c.volume); }
    Result<void> batch(std::span<const double> close, std::span<const double> volume,
                       std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "VWMA"; }
    bool is_ready() const { return s_.has_value; }
    std::uint64_t warmup_period() const { return s_.period; }

    std::uint64_t period() const { return s_.period; }
    // Reads the latest average without feeding a bar. It is empty before the first value and again
    // after a reset, even though last_value still holds a number then.
    OptDouble value() const {
        return s_.has_value ? OptDouble(s_.last_value) : std::nullopt;
    }

private:
    explicit Vwma(std::uint64_t n) : s_(n) {}
    VwmaState s_;
};

class Evwma {
public:
    static constexpr const char* LENGTH_MESSAGE = CLOSE_VOLUME_LENGTH_MESSAGE;
    static Result<Evwma> create(std::uint64_t period);

    OptDouble update(const Candle& c) { return evwma_update(s_, c.close, c.volume); }
    Result<void> batch(std::span<const double> close, std::span<const double> volume,
                       std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "EVWMA"; }
    bool is_ready() const { return s_.has_value; }
    std::uint64_t warmup_period() const { return s_.period; }

    std::uint64_t period() const { return s_.period; }

private:
    explicit Evwma(std::uint64_t n) : s_(n) {}
    EvwmaState s_;
};

class VolumeWeightedMacd {
public:
    static constexpr const char* LENGTH_MESSAGE = CLOSE_VOLUME_LENGTH_MESSAGE;
    static constexpr const char* ORDER_MESSAGE = "fast period must be strictly less than slow period";
    static Result<VolumeWeightedMacd> create(std::uint64_t fast, std::uint64_t slow,
                                             std::uint64_t signal);

    // (macd, signal, histogram) once the signal line is seeded.
    std::optional<std::array<double, 3>> update(const Candle& c);
    Result<void> batch(std::span<const double> close, std::span<const double> volume,
                       std::span<double> out);
    void reset();
    const char* name() const { return "VolumeWeightedMacd"; }
    bool is_ready() const { return last_.has_value(); }
    // The bar that completes the slow average also gives the first value for the signal line,
    // hence the minus one: periods 12, 26 and 9 are ready at 26 + 9 - 1 = 34 bars.
    std::uint64_t warmup_period() const { return slow_ + signal_ - 1; }

    std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> periods() const {
        return {fast_, slow_, signal_};
    }
    std::uint64_t fast() const { return fast_; }
    std::uint64_t slow() const { return slow_; }
    std::uint64_t signal() const { return signal_; }

private:
    VolumeWeightedMacd(std::uint64_t f, std::uint64_t s, std::uint64_t g)
        : fast_line_(f), slow_line_(s), signal_line_(g), fast_(f), slow_(s), signal_(g) {}
    // The two lines keep separate windows over the same closes and volumes, because each drops its
    // old bars at a different time.
    VwmaState fast_line_;
    VwmaState slow_line_;
    // Holds the whole triple, so is_ready turns true only when the signal line has a value, not at
    // the first macd.
    std::optional<std::array<double, 3>> last_;
    EmaState signal_line_;
    std::uint64_t fast_, slow_, signal_;
};

}  // namespace tavelo
