// Stop-and-reverse lines that keep a trend state of +1 or -1 and answer
// (value, direction): Nrtr (a percentage off the trend's extreme close) and
// ModifiedMaStop (the ratcheted smoothed average of the close).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/equal_run.hpp"
#include "tavelo/blocks/smma_state.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/stops/stop_common.hpp"

namespace tavelo {

class Nrtr {
public:
    static constexpr const char* LENGTH_MESSAGE = STOPS_HLC_LENGTH_MESSAGE;
    static Result<Nrtr> create(double pct);

    std::optional<std::array<double, 2>> update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() {
        last_.reset();
        trend_ = 0.0;
        extreme_ = 0.0;
    }
    const char* name() const { return "Nrtr"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 1; }
    double pct() const { return pct_; }

private:
    explicit Nrtr(double pct) : pct_(pct) {}
    std::optional<std::array<double, 2>> last_;
    double pct_;
    double trend_ = 0.0;    // 0 before the first bar, then +1 or -1
    double extreme_ = 0.0;  // highest close of the up trend, lowest of the down trend
};

class ModifiedMaStop {
public:
    static constexpr const char* LENGTH_MESSAGE = STOPS_HLC_LENGTH_MESSAGE;
    static Result<ModifiedMaStop> create(std::uint64_t period);

    std::optional<std::array<double, 2>> update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() {
        average_.reset();
        seed_run_.reset();
        last_.reset();
        trend_ = 0.0;
        extreme_ = 0.0;
    }
    const char* name() const { return "ModifiedMaStop"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_; }
    std::uint64_t period() const { return period_; }

private:
    explicit ModifiedMaStop(std::uint64_t n) : average_(n), period_(n) {}
    SmmaState average_;  // the modified (smoothed) moving average of the close
    EqualRun seed_run_;  // the latest equal closes, counted while seeding
    std::optional<std::array<double, 2>> last_;
    std::uint64_t period_;
    double trend_ = 0.0;
    double extreme_ = 0.0;  // highest average of the up trend, lowest of the down trend
};

}  // namespace tavelo
