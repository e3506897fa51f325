// Volatility estimators.
//
// Range-based (one candle at a time): ParkinsonVolatility (high-low range),
// GarmanKlassVolatility (range and open-to-close move), RogersSatchellVolatility
// (a drift-free range term) and YangZhangVolatility (overnight gap, open-to-close
// move and the Rogers-Satchell term combined); each answers an annualised
// volatility in percent over its last `period` bars.
//
// Close-to-close (one price at a time, on the log returns of accepted prices,
// which are finite and strictly positive): HistoricalVolatility (annualised
// sample deviation, percent), RealizedVolatility (root of the summed squared
// returns), BipowerVariation (pi/2 times the summed |products| of adjacent
// returns) and JumpIndicator (+1 / -1 / 0: the newest return beyond `threshold`
// sample deviations of the returns before it).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <tuple>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/blocks/recentered_sums.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

inline constexpr const char* OHLC_LENGTH_MESSAGE = "open, high, low, close must be equal length";
inline constexpr const char* HL_LENGTH_MESSAGE = "high and low must be equal length";

// ---------------------------------------------------------------- range-based

// The window of per-bar terms behind the Parkinson, Garman-Klass and
// Rogers-Satchell estimators: a running sum, re-summed from the window every
// `period` bars.
struct RangeEstimatorState {
    OptDouble last;  // the last volatility answered
    FixedRing<double> window;    // the last `period` terms, oldest first
    std::uint64_t period;
    std::uint64_t trading_periods;
    GuardedSum sum;                        // sum of the terms held
    std::uint64_t updates_since_resum = 0;  // terms since the last re-sum

    RangeEstimatorState(std::uint64_t n, std::uint64_t tp)
        : window(n), period(n), trading_periods(tp) {}

    void reset() {
        last.reset();
        window.clear();
        sum.reset();
        updates_since_resum = 0;
    }
    // The term t enters; once `period` terms are held, the annualised
    // volatility of variance (sum * scale) / period, else none. A scale of 1
    // leaves the sum as it is.
    OptDouble push(double t, double scale, bool scaled);
};

// Whether every price of a valid candle (low <= open, close <= high) is above
// zero, so that each logarithm of a price ratio is defined. A candle that
// fails it is skipped: no answer, no change (a zero or negative price would
// put an infinite or NaN term in the sums and read as a volatility of 0).
inline bool log_prices_positive(double low) { return low > 0.0; }

// Validated (period, trading_periods): both non-zero, the window within MAX_PERIOD.
Result<void> check_range_estimator(std::uint64_t period, std::uint64_t trading_periods);

// (high, low) -> ln(H / L)^2.
double parkinson_term(double high, double low);
// ((-(2 ln 2 - 1) * c) * c) + ((0.5 * b) * b), b = ln(H / L), c = ln(C / O).
double garman_klass_term(const Candle& c);
// fma(ln(H / C), ln(H / O), ln(L / C) * ln(L / O)).
double rogers_satchell_term(double open, double high, double low, double close);

class ParkinsonVolatility {
public:
    static constexpr const char* LENGTH_MESSAGE = HL_LENGTH_MESSAGE;
    // 1 / (4 ln 2) to 16 significant digits, as the estimator defines it.
    static constexpr double SCALE = 0.3606737602222412;

    static Result<ParkinsonVolatility> create(std::uint64_t period, std::uint64_t trading_periods);

    OptDouble update(const Candle& c) { return step(c.high, c.low); }
    OptDouble step(double high, double low) {
        if (!log_prices_positive(low)) return std::nullopt;
        return s_.push(parkinson_term(high, low), SCALE, true);
    }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "ParkinsonVolatility"; }
    bool is_ready() const { return s_.last.has_value(); }
    std::uint64_t warmup_period() const { return s_.period; }

    std::uint64_t period() const { return s_.period; }
    std::uint64_t trading_periods() const { return s_.trading_periods; }
    std::tuple<std::uint64_t, std::uint64_t> periods() const {
        return {s_.period, s_.trading_periods};
    }

private:
    ParkinsonVolatility(std::uint64_t n, std::uint64_t tp) : s_(n, tp) {}
    RangeEstimatorState s_;
};

class GarmanKlassVolatility {
public:
    static constexpr const char* LENGTH_MESSAGE = OHLC_LENGTH_MESSAGE;

    static Result<GarmanKlassVolatility> create(std::uint64_t period,
                                                std::uint64_t trading_periods);

    OptDouble update(const Candle& c) {
        if (!log_prices_positive(c.low)) return std::nullopt;
        return s_.push(garman_klass_term(c), 1.0, false);
    }
    Result<void> batch(std::span<const double> open, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close,
                       std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "GarmanKlassVolatility"; }
    bool is_ready() const { return s_.last.has_value(); }
    std::uint64_t warmup_period() const { return s_.period; }

    std::uint64_t period() const { return s_.period; }
    std::uint64_t trading_periods() const { return s_.trading_periods; }
    std::tuple<std::uint64_t, std::uint64_t> periods() const {
        return {s_.period, s_.trading_periods};
    }

private:
    GarmanKlassVolatility(std::uint64_t n, std::uint64_t tp) : s_(n, tp) {}
    RangeEstimatorState s_;
};

class RogersSatchellVolatility {
public:
    static constexpr const char* LENGTH_MESSAGE = OHLC_LENGTH_MESSAGE;

    static Result<RogersSatchellVolatility> create(std::uint64_t period,
                                                   std::uint64_t trading_periods);

    OptDouble update(const Candle& c) {
        if (!log_prices_positive(c.low)) return std::nullopt;
        return s_.push(rogers_satchell_term(c.open, c.high, c.low, c.close), 1.0, false);
    }
    Result<void> batch(std::span<const double> open, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close,
                       std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "RogersSatchellVolatility"; }
    bool is_ready() const { return s_.last.has_value(); }
    std::uint64_t warmup_period() const { return s_.period; }

    std::uint64_t period() const { return s_.period; }
    std::uint64_t trading_periods() const { return s_.trading_periods; }
    std::tuple<std::uint64_t, std::uint64_t> periods() const {
        return {s_.period, s_.trading_periods};
    }

private:
    RogersSatchellVolatility(std::uint64_t n, std::uint64_t tp) : s_(n, tp) {}
    RangeEstimatorState s_;
};

class YangZhangVolatility {
public:
    static constexpr const char* LENGTH_MESSAGE = OHLC_LENGTH_MESSAGE;

    static Result<YangZhangVolatility> create(std::uint64_t period, std::uint64_t trading_periods);

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> open, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close,
                       std::span<double> out);
    void reset();
    const char* name() const { return "YangZhangVolatility"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_ + 1; }

    std::uint64_t period() const { return period_; }
    std::uint64_t trading_periods() const { return trading_periods_; }
    std::tuple<std::uint64_t, std::uint64_t> periods() const { return {period_, trading_periods_}; }
    double k() const { return k_; }

private:
    YangZhangVolatility(std::uint64_t n, std::uint64_t tp);

    OptDouble prev_close_;
    OptDouble last_;
    FixedRing<double> overnight_;       // ln(open / previous close)
    FixedRing<double> open_close_;      // ln(close / open)
    FixedRing<double> rs_window_;       // Rogers-Satchell terms
    RecenteredSums overnight_sums_;
    RecenteredSums open_close_sums_;
    std::uint64_t period_;
    std::uint64_t trading_periods_;
    double k_;                          // weight of the open-to-close variance
    GuardedSum rs_sum_;                 // sum of the Rogers-Satchell window
};

// ------------------------------------------------------------ close-to-close

// The previous accepted price and the log-return rule: none for the first
// accepted price, else ln(x / previous); x becomes the previous price.
struct ReturnChain {
    OptDouble prev;

    static bool accepted(double x) { return finite(x) && x > 0.0; }
    OptDouble next(double x);
    void reset() { prev.reset(); }
};

class HistoricalVolatility {
public:
    static Result<HistoricalVolatility> create(std::uint64_t period, std::uint64_t trading_periods);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    // No vectorised form: the exact batch.
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset();
    const char* name() const { return "HistoricalVolatility"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_ + 1; }

    std::tuple<std::uint64_t, std::uint64_t> periods() const { return {period_, trading_periods_}; }
    std::uint64_t period() const { return period_; }
    std::uint64_t trading_periods() const { return trading_periods_; }
    OptDouble value() const { return last_; }

private:
    HistoricalVolatility(std::uint64_t n, std::uint64_t tp)
        : window_(n), period_(n), trading_periods_(tp) {}
    ReturnChain chain_;
    OptDouble last_;
    FixedRing<double> window_;
    RecenteredSums sums_;
    std::uint64_t period_;
    std::uint64_t trading_periods_;
};

class RealizedVolatility {
public:
    static Result<RealizedVolatility> create(std::uint64_t period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    // No vectorised form: the exact batch.
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset();
    const char* name() const { return "RealizedVolatility"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_ + 1; }
    std::uint64_t period() const { return period_; }

private:
    explicit RealizedVolatility(std::uint64_t n) : window_(n), period_(n) {}
    ReturnChain chain_;
    OptDouble last_;
    FixedRing<double> window_;
    std::uint64_t period_;
    GuardedSum sum_;                        // sum of the squared returns held
    std::uint64_t updates_since_resum_ = 0;
};

class BipowerVariation {
public:
    static Result<BipowerVariation> create(std::uint64_t period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    // No vectorised form: the exact batch.
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset();
    const char* name() const { return "BipowerVariation"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_ + 1; }
    std::uint64_t period() const { return period_; }

private:
    // The window appends before it evicts, so it has room for one more return.
    explicit BipowerVariation(std::uint64_t n) : window_(n + 1), period_(n) {}
    ReturnChain chain_;
    OptDouble last_;
    FixedRing<double> window_;
    std::uint64_t period_;
    GuardedSum sum_;                        // sum of |a * b| over adjacent pairs held
    std::uint64_t updates_since_resum_ = 0;  // products added since the last re-sum
};

class JumpIndicator {
public:
    static Result<JumpIndicator> create(std::uint64_t period, double threshold);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    // No vectorised form: the exact batch.
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset();
    const char* name() const { return "JumpIndicator"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_ + 2; }
    std::uint64_t period() const { return period_; }
    double threshold() const { return threshold_; }

private:
    JumpIndicator(std::uint64_t n, double t) : window_(n), period_(n), threshold_(t) {}
    ReturnChain chain_;
    OptDouble last_;
    FixedRing<double> window_;
    RecenteredSums sums_;
    std::uint64_t period_;
    double threshold_;
};

}  // namespace tavelo
