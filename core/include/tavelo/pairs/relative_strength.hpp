// The ratio a / b of a pair, with its simple moving average and Wilder's RSI.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/rsi_state.hpp"
#include "tavelo/blocks/sma_state.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/pairs/pair_batch.hpp"

namespace tavelo {

// Keeps two running states, a moving average and an RSI, that describe the same ratio series, so
// they are reset together and readiness waits for both.
class RelativeStrengthAB {
public:
    static Result<RelativeStrengthAB> create(std::uint64_t ma_period, std::uint64_t rsi_period);
    // (ratio, ratio_ma, ratio_rsi).
    std::optional<std::array<double, 3>> update(double a, double b);
    void batch(std::span<const double> a, std::span<const double> b, std::span<double> out);
    void reset() {
        rsi_.reset();
        ma_.reset();
    }
    const char* name() const { return "RelativeStrengthAB"; }
    bool is_ready() const { return ma_.full() && rsi_.value.has_value(); }
    // The RSI works on changes between ratios, so it needs one ratio more than its period: periods
    // 10 and 14 give max(10, 15) = 15.
    std::uint64_t warmup_period() const { return std::max(ma_.period, rsi_.period + 1); }
    std::uint64_t ma_period() const { return ma_.period; }
    std::uint64_t rsi_period() const { return rsi_.period; }

private:
    // The RSI state arrives already built and is moved in; the average is built here from its
    // period.
    RelativeStrengthAB(RsiState rsi, std::uint64_t ma_period) : rsi_(std::move(rsi)), ma_(ma_period) {}
    RsiState rsi_;
    SmaState ma_;
};

}  // namespace tavelo
