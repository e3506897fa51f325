// Open-interest measures: divergence from the mark price over a window, the
// open-interest-weighted mark price, the change and percentage change of open
// interest, and open interest per unit of taker volume.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "tavelo/blocks/derivatives_tick.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// The relative change of open interest over `window` readings minus that of the
// mark price: positive when open interest grew faster than the price.
class OIPriceDivergence {
public:
    static Result<OIPriceDivergence> create(std::uint64_t window);

    Result<OptDouble> update(double open_interest, double mark_price);
    Result<void> batch(std::span<const double> open_interest, std::span<const double> mark_price,
                       std::span<double> out) {
        return readings_batch(*this, out, open_interest, mark_price);
    }
    void reset() { buf_.clear(); }
    const char* name() const { return "OIPriceDivergence"; }
    bool is_ready() const { return buf_.full(); }
    std::uint64_t warmup_period() const { return window_ + 1; }

    std::uint64_t window() const { return window_; }

private:
    explicit OIPriceDivergence(std::uint64_t w)
        : window_(w), buf_(static_cast<std::size_t>(w) + 1) {}
    std::uint64_t window_;
    FixedRing<std::pair<double, double>> buf_;  // (open interest, mark price), window + 1
};

// The mark price weighted by open interest over every reading since
// construction or reset; the current mark price while the weights sum to 0.
class OIWeighted {
public:
    static Result<OIWeighted> create() { return OIWeighted(); }

    Result<double> update(double mark_price, double open_interest) {
        DerivativesTick t;
        t.mark_price = mark_price;
        t.open_interest = open_interest;
        if (auto ok = validate_derivatives_tick(t); !ok) return fail(ok.error());
        ready_ = true;
        weighted_ = weighted_ + mark_price * open_interest;
        weights_ = weights_ + open_interest;
        return weights_ != 0.0 ? weighted_ / weights_ : mark_price;
    }
    Result<void> batch(std::span<const double> mark_price, std::span<const double> open_interest,
                       std::span<double> out) {
        return readings_batch(*this, out, mark_price, open_interest);
    }
    void reset() {
        ready_ = false;
        weighted_ = 0.0;
        weights_ = 0.0;
    }
    const char* name() const { return "OIWeighted"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 1; }

private:
    bool ready_ = false;
    double weighted_ = 0.0;  // sum of mark_price x open_interest
    double weights_ = 0.0;   // sum of open_interest
};

// The change of open interest from the previous reading.
class OpenInterestDelta {
public:
    static Result<OpenInterestDelta> create() { return OpenInterestDelta(); }

    Result<OptDouble> update(double open_interest) {
        DerivativesTick t;
        t.open_interest = open_interest;
        if (auto ok = validate_derivatives_tick(t); !ok) return fail(ok.error());
        OptDouble out;
        if (previous_) {
            out = open_interest - *previous_;
            ready_ = true;
        }
        previous_ = open_interest;
        return out;
    }
    Result<void> batch(std::span<const double> open_interest, std::span<double> out) {
        return readings_batch(*this, out, open_interest);
    }
    void reset() {
        previous_.reset();
        ready_ = false;
    }
    const char* name() const { return "OpenInterestDelta"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 2; }

private:
    OptDouble previous_;
    bool ready_ = false;  // a delta has been answered
};

// The percentage change of open interest over `period` readings.
class OpenInterestMomentum {
public:
    static Result<OpenInterestMomentum> create(std::uint64_t period);

    Result<OptDouble> update(double open_interest);
    Result<void> batch(std::span<const double> open_interest, std::span<double> out) {
        return readings_batch(*this, out, open_interest);
    }
    void reset() {
        buf_.clear();
        last_.reset();
    }
    const char* name() const { return "OpenInterestMomentum"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_ + 1; }

    std::uint64_t period() const { return period_; }

private:
    explicit OpenInterestMomentum(std::uint64_t p)
        : period_(p), buf_(static_cast<std::size_t>(p) + 1) {}
    std::uint64_t period_;
    FixedRing<double> buf_;  // the last period + 1 readings
    OptDouble last_;
};

// Open interest per unit of taker volume (buy + sell), 0.0 without volume.
class OiToVolumeRatio {
public:
    static Result<OiToVolumeRatio> create() { return OiToVolumeRatio(); }

    Result<double> update(double open_interest, double taker_buy_volume,
                          double taker_sell_volume) {
        DerivativesTick t;
        t.open_interest = open_interest;
        t.taker_buy_volume = taker_buy_volume;
        t.taker_sell_volume = taker_sell_volume;
        if (auto ok = validate_derivatives_tick(t); !ok) return fail(ok.error());
        ready_ = true;
        const double volume = taker_buy_volume + taker_sell_volume;
        return volume > 0.0 ? open_interest / volume : 0.0;
    }
    Result<void> batch(std::span<const double> open_interest, std::span<const double> buy,
                       std::span<const double> sell, std::span<double> out) {
        return readings_batch(*this, out, open_interest, buy, sell);
    }
    void reset() { ready_ = false; }
    const char* name() const { return "OiToVolumeRatio"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 1; }

private:
    bool ready_ = false;
};

}  // namespace tavelo
