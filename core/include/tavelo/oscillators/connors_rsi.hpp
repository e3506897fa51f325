// ConnorsRSI: the mean of a short RSI of the price, an RSI of the up/down
// streak length and the percent rank of the latest one-bar rate of change.
#pragma once

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/rsi_state.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class ConnorsRsi {
public:
    static Result<ConnorsRsi> create(std::uint64_t period_rsi, std::uint64_t period_streak,
                                     std::uint64_t period_rank);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset();
    const char* name() const { return "ConnorsRSI"; }
    bool is_ready() const { return value_.has_value(); }
    std::uint64_t warmup_period() const;

    std::uint64_t period_rsi() const { return period_rsi_; }
    std::uint64_t period_streak() const { return period_streak_; }
    std::uint64_t period_rank() const { return period_rank_; }

private:
    ConnorsRsi(RsiState price_rsi, RsiState streak_rsi, std::uint64_t period_rsi,
               std::uint64_t period_streak, std::uint64_t period_rank)
        : price_rsi_(std::move(price_rsi)),
          streak_rsi_(std::move(streak_rsi)),
          roc_window_(period_rank),
          period_rsi_(period_rsi),
          period_streak_(period_streak),
          period_rank_(period_rank) {}

    RsiState price_rsi_;
    RsiState streak_rsi_;
    OptDouble prev_;
    OptDouble value_;
    FixedRing<double> roc_window_;  // latest one-bar rates of change, oldest first
    std::uint64_t period_rsi_;
    std::uint64_t period_streak_;
    std::uint64_t period_rank_;
    double streak_ = 0.0;  // +k after k rises in a row, -k after k falls, 0 after no change
};

}  // namespace tavelo
