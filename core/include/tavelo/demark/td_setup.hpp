// The TD setup studies over closes `lookback` bars apart: the signed setup
// count (TDSetup) and the price levels of completed setups (TDLines: the run's
// highest high / lowest low; TDRiskLevel: the run's extreme pushed out by the
// true range of the bar that made it).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/td_setup_count.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

inline constexpr const char* TD_HLC_LENGTH_MESSAGE = "high, low, close must be equal length";

// The window of the setup studies: the last `lookback` + 1 closes. `lookback`
// 0 or `target` 0 is PeriodZero; a `lookback` above MAX_PERIOD would allocate
// beyond every other window and is InvalidPeriod.
Result<void> td_setup_check(std::uint64_t lookback, std::uint64_t target);

// The close `lookback` bars before the close `c`, or none during the first
// `lookback` bars; `c` enters the ring either way.
OptDouble td_earlier_close(FixedRing<double>& closes, std::uint64_t lookback,
                                       double c);

class TdSetup {
public:
    static constexpr const char* LENGTH_MESSAGE = TD_HLC_LENGTH_MESSAGE;

    static Result<TdSetup> create(std::uint64_t lookback, std::uint64_t target);

    OptDouble update(const Candle& c) { return step(c.close); }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset();
    const char* name() const { return "TDSetup"; }
    bool is_ready() const { return value_.has_value(); }
    std::uint64_t warmup_period() const { return lookback_ + 1; }

    std::uint64_t lookback() const { return lookback_; }
    std::uint64_t target() const { return target_; }
    OptDouble value() const { return value_; }

    OptDouble step(double close);

private:
    TdSetup(std::uint64_t lookback, std::uint64_t target)
        : closes_(static_cast<std::size_t>(lookback) + 1), lookback_(lookback), target_(target) {}

    OptDouble value_;
    FixedRing<double> closes_;
    std::uint64_t lookback_;
    std::uint64_t target_;
    TdSetupCount counts_;
};

class TdLines {
public:
    static constexpr const char* LENGTH_MESSAGE = TD_HLC_LENGTH_MESSAGE;

    static Result<TdLines> create(std::uint64_t lookback, std::uint64_t target);

    // (resistance, support), NaN for a level not set yet; none until one is set.
    std::optional<std::array<double, 2>> update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset();
    const char* name() const { return "TDLines"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return lookback_ + 1; }

private:
    TdLines(std::uint64_t lookback, std::uint64_t target)
        : closes_(static_cast<std::size_t>(lookback) + 1), lookback_(lookback), target_(target) {}

    OptDouble resistance_;
    OptDouble support_;
    FixedRing<double> closes_;
    std::uint64_t lookback_;
    std::uint64_t target_;
    TdSetupCount counts_;
    double setup_high_ = -INFINITY;
    double setup_low_ = INFINITY;
    bool ready_ = false;
};

class TdRiskLevel {
public:
    static constexpr const char* LENGTH_MESSAGE = TD_HLC_LENGTH_MESSAGE;

    static Result<TdRiskLevel> create(std::uint64_t lookback, std::uint64_t target);

    // (buy_risk, sell_risk), NaN for a level not set yet; none until one is set.
    std::optional<std::array<double, 2>> update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset();
    const char* name() const { return "TDRiskLevel"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return lookback_ + 1; }

private:
    // A run's extreme price and the true range of the bar that made it.
    struct Extreme {
        double price;
        double true_range;
    };

    TdRiskLevel(std::uint64_t lookback, std::uint64_t target)
        : closes_(static_cast<std::size_t>(lookback) + 1), lookback_(lookback), target_(target) {}

    OptDouble prev_close_;
    std::optional<Extreme> buy_extreme_;
    std::optional<Extreme> sell_extreme_;
    OptDouble buy_risk_;
    OptDouble sell_risk_;
    FixedRing<double> closes_;
    std::uint64_t lookback_;
    std::uint64_t target_;
    TdSetupCount counts_;
    bool ready_ = false;
};

}  // namespace tavelo
