// Volume-weighted average prices of the typical price: VWAP (cumulative since
// construction or reset), AnchoredVWAP (cumulative, restarted by set_anchor at
// the next bar) and RollingVWAP (over the last `period` bars).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/resummed_window.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/volume/accumulation.hpp"

namespace tavelo {

// The cumulative sums of VWAP and AnchoredVWAP.
struct CumulativeVwap {
    double pv_sum = 0.0;      // sum of typical price x volume
    double volume_sum = 0.0;  // sum of volume
    bool ready = false;       // a bar left the volume sum non-zero

    OptDouble update(const Candle& c);
};

class Vwap {
public:
    static constexpr const char* LENGTH_MESSAGE = HLCV_LENGTH_MESSAGE;
    static Result<Vwap> create() { return Vwap(); }

    OptDouble update(const Candle& c) { return s_.update(c); }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<const double> volume,
                       std::span<double> out);
    void reset() { s_ = CumulativeVwap(); }
    const char* name() const { return "VWAP"; }
    bool is_ready() const { return s_.ready; }
    std::uint64_t warmup_period() const { return 1; }

private:
    CumulativeVwap s_;
};

class AnchoredVwap {
public:
    static constexpr const char* LENGTH_MESSAGE = HLCV_LENGTH_MESSAGE;
    static Result<AnchoredVwap> create() { return AnchoredVwap(); }

    OptDouble update(const Candle& c);
    // The next bar that arrives starts a new accumulation.
    void set_anchor() { anchor_pending_ = true; }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<const double> volume,
                       std::span<double> out);
    void reset() { *this = AnchoredVwap(); }
    const char* name() const { return "AnchoredVWAP"; }
    bool is_ready() const { return s_.ready; }
    std::uint64_t warmup_period() const { return 1; }

private:
    CumulativeVwap s_;
    bool anchor_pending_ = false;
};

class RollingVwap {
public:
    static constexpr const char* LENGTH_MESSAGE = HLCV_LENGTH_MESSAGE;
    static Result<RollingVwap> create(std::uint64_t period);

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<const double> volume,
                       std::span<double> out);
    void reset() { window_.clear(); }
    const char* name() const { return "RollingVWAP"; }
    bool is_ready() const { return window_.full() && window_.sum(1) > 0.0; }
    std::uint64_t warmup_period() const { return period_; }

    std::uint64_t period() const { return period_; }

private:
    explicit RollingVwap(std::uint64_t n) : window_(n), period_(n) {}
    ResummedWindow<2> window_;  // (typical price x volume, volume)
    std::uint64_t period_;
};

}  // namespace tavelo
