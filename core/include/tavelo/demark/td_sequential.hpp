// The DeMark countdowns: TDSequential (setup, countdown and side per bar) and
// TDCountdown (the signed countdown alone) over one state machine with a
// qualifier on the last countdown bar, and TDCombo, whose countdown test is
// stricter bar by bar and has no qualifier.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "tavelo/blocks/td_countdown_frame.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class TdSequential {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<TdSequential> create(std::uint64_t setup_lookback, std::uint64_t setup_target,
                                       std::uint64_t countdown_lookback,
                                       std::uint64_t countdown_target);

    // (setup, countdown, direction), or none during the first m bars.
    std::optional<std::array<double, 3>> update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset();
    const char* name() const { return "TDSequential"; }
    bool is_ready() const { return f_.ready; }
    std::uint64_t warmup_period() const { return f_.warmup_period(); }

private:
    explicit TdSequential(TdCountdownFrame f) : f_(std::move(f)) {}

    TdCountdownFrame f_;
    double qualifier_close_ = MISSING;  // close of the bar that took the count to target - 5
};

class TdCountdown {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<TdCountdown> create(std::uint64_t setup_lookback, std::uint64_t setup_target,
                                      std::uint64_t countdown_lookback,
                                      std::uint64_t countdown_target);

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "TDCountdown"; }
    bool is_ready() const { return s_.is_ready(); }
    std::uint64_t warmup_period() const { return s_.warmup_period(); }

private:
    explicit TdCountdown(TdSequential s) : s_(std::move(s)) {}
    TdSequential s_;
};

class TdCombo {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<TdCombo> create(std::uint64_t setup_lookback, std::uint64_t setup_target,
                                  std::uint64_t countdown_lookback,
                                  std::uint64_t countdown_target);

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() { f_.reset(); }
    const char* name() const { return "TDCombo"; }
    bool is_ready() const { return f_.ready; }
    std::uint64_t warmup_period() const { return f_.warmup_period(); }

private:
    explicit TdCombo(TdCountdownFrame f) : f_(std::move(f)) {}
    TdCountdownFrame f_;
};

}  // namespace tavelo
