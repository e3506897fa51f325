// ADX, the average directional index (answered with the bar's +DI and -DI),
// and ADXR, the mean of the current ADX and the ADX of n - 1 bars earlier.
//
// ADX: the DX values of bars n + 1 to 2n are collected and their plain mean
// seeds the average; each later DX moves it to (DX + (n - 1) * adx) / n.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "tavelo/blocks/directional.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct AdxState {
    DxState dx;                   // previous candle and the three smoothings
    OptDouble adx;    // absent until seeded
    std::vector<double> dx_seed;  // DX values collected until then (room for n)

    explicit AdxState(std::uint64_t n) : dx(n) { dx_seed.reserve(static_cast<std::size_t>(n)); }
    void reset() {
        dx.reset();
        adx.reset();
        dx_seed.clear();
    }
    std::uint64_t period() const { return dx.period(); }
};

// One bar: (+DI, -DI, ADX) once the ADX is seeded (bar 2n on), else none.
std::optional<std::array<double, 3>> adx_update(AdxState& s, const Candle& c);

class Adx {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<Adx> create(std::uint64_t period);

    // The candle is validated by the caller.
    std::optional<std::array<double, 3>> update(const Candle& c) { return adx_update(s_, c); }
    // Rows of (+DI, -DI, ADX), NaN rows while warming up.
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "ADX"; }
    bool is_ready() const { return s_.adx.has_value(); }
    std::uint64_t warmup_period() const { return 2 * s_.period(); }

    std::uint64_t period() const { return s_.period(); }

private:
    explicit Adx(std::uint64_t n) : s_(n) {}
    AdxState s_;
};

class Adxr {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<Adxr> create(std::uint64_t period);

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() {
        adx_.reset();
        last_value_.reset();
        adx_window_.clear();
    }
    const char* name() const { return "ADXR"; }
    bool is_ready() const { return last_value_.has_value(); }
    std::uint64_t warmup_period() const { return 3 * adx_.period() - 1; }

    std::uint64_t period() const { return adx_.period(); }
    OptDouble value() const { return last_value_; }

private:
    explicit Adxr(std::uint64_t n) : adx_(n), adx_window_(static_cast<std::size_t>(n)) {}
    AdxState adx_;
    OptDouble last_value_;
    FixedRing<double> adx_window_;  // the last at most n ADX values, oldest first
};

}  // namespace tavelo
