// Positioning and liquidation measures: ratios of the quantities of one reading.
// They keep no history, only whether a reading has been accepted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/derivatives_tick.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// n / d, or 0.0 for a zero divisor (+0 or -0; validated quantities are never negative).
inline double ratio_or_zero(double n, double d) { return d != 0.0 ? n / d : 0.0; }

// Long against short position size.
class LongShortRatio {
public:
    static Result<LongShortRatio> create() { return LongShortRatio(); }
    Result<double> update(double long_size, double short_size) {
        DerivativesTick t;
        t.long_size = long_size;
        t.short_size = short_size;
        if (auto ok = validate_derivatives_tick(t); !ok) return fail(ok.error());
        ready_ = true;
        return ratio_or_zero(long_size, short_size);
    }
    Result<void> batch(std::span<const double> long_size, std::span<const double> short_size,
                       std::span<double> out) {
        return readings_batch(*this, out, long_size, short_size);
    }
    void reset() { ready_ = false; }
    const char* name() const { return "LongShortRatio"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 1; }

private:
    bool ready_ = false;
};

// Taker buying against taker selling.
class TakerBuySellRatio {
public:
    static Result<TakerBuySellRatio> create() { return TakerBuySellRatio(); }
    Result<double> update(double taker_buy_volume, double taker_sell_volume) {
        DerivativesTick t;
        t.taker_buy_volume = taker_buy_volume;
        t.taker_sell_volume = taker_sell_volume;
        if (auto ok = validate_derivatives_tick(t); !ok) return fail(ok.error());
        ready_ = true;
        return ratio_or_zero(taker_buy_volume, taker_sell_volume);
    }
    Result<void> batch(std::span<const double> buy, std::span<const double> sell,
                       std::span<double> out) {
        return readings_batch(*this, out, buy, sell);
    }
    void reset() { ready_ = false; }
    const char* name() const { return "TakerBuySellRatio"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 1; }

private:
    bool ready_ = false;
};

// One reading's liquidations as (long, short, net, total, imbalance), the
// imbalance net / total between -1 (shorts only) and 1 (longs only).
class LiquidationFeatures {
public:
    static Result<LiquidationFeatures> create() { return LiquidationFeatures(); }
    Result<std::array<double, 5>> update(double long_liquidation, double short_liquidation);
    // Row-major, five values per row.
    Result<void> batch(std::span<const double> long_liquidation,
                       std::span<const double> short_liquidation, std::span<double> out);
    void reset() { ready_ = false; }
    const char* name() const { return "LiquidationFeatures"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 1; }

private:
    bool ready_ = false;
};

// Open interest against the exchange reserve. Takes any finite values, checks
// nothing, and skips a reading with a non-finite value.
class EstimatedLeverageRatio {
public:
    static Result<EstimatedLeverageRatio> create() { return EstimatedLeverageRatio(); }
    OptDouble update(double open_interest, double exchange_reserve) {
        if (!(finite(open_interest) && finite(exchange_reserve))) return std::nullopt;
        ready_ = true;
        return exchange_reserve > 0.0 ? open_interest / exchange_reserve : 0.0;
    }
    void batch(std::span<const double> open_interest, std::span<const double> exchange_reserve,
               std::span<double> out);
    void reset() { ready_ = false; }
    const char* name() const { return "EstimatedLeverageRatio"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 1; }

private:
    bool ready_ = false;
};

}  // namespace tavelo
