// Spreads of a fast and a slow exponential average of one series: APO (the
// spread), PPO (the spread in percent of the slow average) and PpoHistogram
// (PPO minus its own exponential average); and TRIX, the one-bar percentage
// change of a triple-smoothed exponential average.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <tuple>

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/blocks/equal_run.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class Apo {
public:
    static Result<Apo> create(std::uint64_t fast, std::uint64_t slow);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void reset() {
        fast_ema_.reset();
        slow_ema_.reset();
    }
    const char* name() const { return "APO"; }
    bool is_ready() const { return slow_ema_.seeded; }
    std::uint64_t warmup_period() const { return slow_; }

    std::uint64_t fast() const { return fast_; }
    std::uint64_t slow() const { return slow_; }

private:
    Apo(std::uint64_t f, std::uint64_t s) : fast_(f), slow_(s), fast_ema_(f), slow_ema_(s) {}
    std::uint64_t fast_;
    std::uint64_t slow_;
    EmaState fast_ema_;
    EmaState slow_ema_;
};

// The PPO record, also held by PpoHistogram.
struct PpoState {
    OptDouble last;  // the last PPO value
    EmaState fast_ema;
    EmaState slow_ema;
    std::uint64_t fast;
    std::uint64_t slow;

    PpoState(std::uint64_t f, std::uint64_t s) : fast_ema(f), slow_ema(s), fast(f), slow(s) {}
    void reset() {
        last.reset();
        fast_ema.reset();
        slow_ema.reset();
    }
};

class Ppo {
public:
    static Result<Ppo> create(std::uint64_t fast, std::uint64_t slow);
    // The PPO checks in order: zero fast, zero slow, fast >= slow, slow above MAX_PERIOD.
    static Result<void> check(std::uint64_t fast, std::uint64_t slow);
    static OptDouble step(PpoState& s, double x);

    OptDouble update(double x) { return step(s_, x); }
    void batch(std::span<const double> x, std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "PPO"; }
    bool is_ready() const { return s_.last.has_value(); }
    std::uint64_t warmup_period() const { return s_.slow; }

    OptDouble value() const { return s_.last; }
    std::tuple<std::uint64_t, std::uint64_t> periods() const { return {s_.fast, s_.slow}; }

private:
    explicit Ppo(PpoState s) : s_(s) {}
    PpoState s_;
};

class PpoHistogram {
public:
    static Result<PpoHistogram> create(std::uint64_t fast, std::uint64_t slow,
                                       std::uint64_t signal);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void reset() {
        ppo_.reset();
        last_.reset();
        signal_ema_.reset();
    }
    const char* name() const { return "PpoHistogram"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return ppo_.slow + signal_ - 1; }

    std::uint64_t fast() const { return ppo_.fast; }
    std::uint64_t slow() const { return ppo_.slow; }
    std::uint64_t signal() const { return signal_; }

private:
    PpoHistogram(std::uint64_t f, std::uint64_t s, std::uint64_t g)
        : ppo_(f, s), signal_ema_(g), signal_(g) {}
    PpoState ppo_;
    OptDouble last_;  // the last histogram value
    EmaState signal_ema_;
    std::uint64_t signal_;
};

class Trix {
public:
    static Result<Trix> create(std::uint64_t period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void reset();
    const char* name() const { return "TRIX"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 3 * period_ - 1; }

private:
    explicit Trix(std::uint64_t n) : first_(n), second_(n), third_(n), period_(n) {}
    OptDouble previous_;  // the last triple-smoothed value
    EmaState first_;
    EmaState second_;
    EmaState third_;
    std::uint64_t period_;
    bool ready_ = false;
    // Whether every input since the start has been equal (run_ is followed
    // until one differs): the three averages then hold that value in exact
    // arithmetic, and the answer is exactly 0 whatever ulp the seeds land off.
    bool flat_ = true;
    EqualRun run_;
};

}  // namespace tavelo
