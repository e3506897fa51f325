// Smoothed momentum studies of one series: KST (four averaged rates of change,
// weighted 1 to 4, with a signal line), Coppock (a weighted average of two
// rates of change), PMO (a one-bar rate of change smoothed twice), DPO (the
// input `shift` bars back less the current simple average) and TsfOscillator
// (the input's distance from the least-squares forecast, in percent).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/blocks/equal_run.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/blocks/linreg_window.hpp"
#include "tavelo/blocks/roc_state.hpp"
#include "tavelo/blocks/sma_state.hpp"
#include "tavelo/blocks/wma_state.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class Kst {
public:
    static Result<Kst> create(std::uint64_t roc1, std::uint64_t roc2, std::uint64_t roc3,
                              std::uint64_t roc4, std::uint64_t sma1, std::uint64_t sma2,
                              std::uint64_t sma3, std::uint64_t sma4, std::uint64_t signal);
    // The classic setting, the constructor's defaults.
    static Kst classic();

    // (kst, signal)
    std::optional<std::array<double, 2>> update(double x);
    // Rows (kst, signal), n * 2 values, NaN rows without a pair.
    void batch(std::span<const double> x, std::span<double> out);
    void reset();
    const char* name() const { return "KST"; }
    bool is_ready() const { return last_signal_.has_value(); }
    std::uint64_t warmup_period() const;

private:
    explicit Kst(const std::array<std::uint64_t, 9>& p);
    std::array<RocState, 4> rocs_;
    OptDouble last_kst_;
    OptDouble last_signal_;
    std::array<SmaState, 4> averages_;
    SmaState signal_;
    std::array<std::uint64_t, 9> params_;  // roc1..roc4, sma1..sma4, signal
};

class Coppock {
public:
    static Result<Coppock> create(std::uint64_t roc_long, std::uint64_t roc_short,
                                  std::uint64_t wma_period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void reset() {
        long_.reset();
        short_.reset();
        last_.reset();
        wma_.reset();
    }
    const char* name() const { return "Coppock"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const {
        return (long_.period > short_.period ? long_.period : short_.period) + wma_.period;
    }

    std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> periods() const {
        return {long_.period, short_.period, wma_.period};
    }
    OptDouble value() const { return last_; }

private:
    Coppock(std::uint64_t l, std::uint64_t s, std::uint64_t w) : long_(l), short_(s), wma_(w) {}
    RocState long_;
    RocState short_;
    OptDouble last_;
    WmaState wma_;
};

class Pmo {
public:
    static Result<Pmo> create(std::uint64_t smoothing1, std::uint64_t smoothing2);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void reset() {
        previous_.reset();
        last_.reset();
        first_.reset();
        second_.reset();
    }
    const char* name() const { return "PMO"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 2; }

    std::tuple<std::uint64_t, std::uint64_t> periods() const { return {smoothing1_, smoothing2_}; }
    OptDouble value() const { return last_; }

private:
    Pmo(std::uint64_t s1, std::uint64_t s2);
    OptDouble previous_;
    OptDouble last_;
    EmaState first_;   // seed length 1, alpha 2 / smoothing1
    EmaState second_;  // seed length 1, alpha 2 / smoothing2
    std::uint64_t smoothing1_;
    std::uint64_t smoothing2_;
};

class Dpo {
public:
    static Result<Dpo> create(std::uint64_t period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void reset() {
        last_.reset();
        window_.clear();
        sum_.reset();
        since_resum_ = 0;
        run_.reset();
    }
    const char* name() const { return "DPO"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return span_; }

    std::uint64_t period() const { return period_; }
    std::uint64_t shift() const { return shift_; }
    OptDouble value() const { return last_; }

private:
    explicit Dpo(std::uint64_t n);
    // The newest min(held, n) inputs summed oldest first from -0.0, with
    // their magnitudes.
    GuardedSum::Exact exact() const;
    OptDouble last_;
    FixedRing<double> window_;   // the last h inputs (h + 1 during a step), oldest first
    std::uint64_t period_;       // n
    std::uint64_t shift_;        // n / 2 + 1
    std::uint64_t span_;         // h = max(n, n / 2 + 2)
    GuardedSum sum_;             // the newest n inputs, watched
    std::uint64_t since_resum_ = 0;
    // Once it covers the h inputs an answer reads, the answer is 0.0: the
    // running mean of equal values can land an ulp off them.
    EqualRun run_;
};

class TsfOscillator {
public:
    static Result<TsfOscillator> create(std::uint64_t period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void reset() {
        last_.reset();
        forecast_.reset();
    }
    const char* name() const { return "TsfOscillator"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return forecast_.period; }

    std::uint64_t period() const { return forecast_.period; }

private:
    explicit TsfOscillator(std::uint64_t n) : forecast_(n) {}
    OptDouble last_;
    LinRegWindow forecast_;
};

}  // namespace tavelo
