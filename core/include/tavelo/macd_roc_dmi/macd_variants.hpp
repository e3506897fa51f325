// Studies built on the MACD line: ZeroLagMACD (every line a zero-lag average),
// ElderImpulse (an average of the price and the MACD histogram, both rising or
// both falling) and STC, the Schaff trend cycle (the MACD line through two
// smoothed stochastic passes).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/macd_state.hpp"
#include "tavelo/blocks/zlema_state.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class ZeroLagMacd {
public:
    static Result<ZeroLagMacd> create(std::uint64_t fast, std::uint64_t slow,
                                      std::uint64_t signal);

    std::optional<std::array<double, 3>> update(double x);
    // Rows (line, signal, histogram), n * 3 values, NaN rows without an output.
    void batch(std::span<const double> x, std::span<double> out);
    void reset() {
        fast_.reset();
        slow_.reset();
        signal_.reset();
    }
    const char* name() const { return "ZeroLagMACD"; }
    bool is_ready() const { return signal_.ready(); }
    std::uint64_t warmup_period() const { return slow_.warmup() + signal_.warmup() - 1; }

    std::uint64_t fast() const { return fast_.period; }
    std::uint64_t slow() const { return slow_.period; }
    std::uint64_t signal() const { return signal_.period; }

private:
    ZeroLagMacd(std::uint64_t f, std::uint64_t s, std::uint64_t g)
        : fast_(f), slow_(s), signal_(g) {}
    ZlemaState fast_;
    ZlemaState slow_;
    ZlemaState signal_;
};

class ElderImpulse {
public:
    static Result<ElderImpulse> create(std::uint64_t ema_period, std::uint64_t macd_fast,
                                       std::uint64_t macd_slow, std::uint64_t macd_signal);

    // 1.0 when the average and the histogram both rose, -1.0 when both fell,
    // 0.0 otherwise.
    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void reset();
    const char* name() const { return "ElderImpulse"; }
    bool is_ready() const { return last_output_.has_value(); }
    std::uint64_t warmup_period() const {
        const std::uint64_t macd = macd_.warmup();
        return (ema_.period > macd ? ema_.period : macd) + 1;
    }

    std::uint64_t ema_period() const { return ema_.period; }
    const MacdState& macd() const { return macd_; }

private:
    ElderImpulse(std::uint64_t e, std::uint64_t f, std::uint64_t s, std::uint64_t g)
        : macd_(f, s, g), ema_(e) {}
    MacdState macd_;
    OptDouble prev_ema_;        // recorded together with prev_histogram_
    OptDouble prev_histogram_;
    OptDouble last_output_;
    EmaState ema_;
};

class Stc {
public:
    static Result<Stc> create(std::uint64_t fast, std::uint64_t slow,
                              std::uint64_t schaff_period, double factor);

    // A value in [0, 100].
    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void reset();
    const char* name() const { return "STC"; }
    bool is_ready() const { return second_.has_value() && first_window_.full(); }
    std::uint64_t warmup_period() const { return slow_.period + 2 * schaff_period_ - 2; }

    std::uint64_t fast() const { return fast_.period; }
    std::uint64_t slow() const { return slow_.period; }
    std::uint64_t schaff_period() const { return schaff_period_; }
    double factor() const { return factor_; }

private:
    Stc(std::uint64_t f, std::uint64_t s, std::uint64_t p, double factor)
        : macd_window_(p), first_window_(p), fast_(f), slow_(s), schaff_period_(p),
          factor_(factor) {}
    OptDouble first_;    // last smoothed stochastic of the MACD line
    OptDouble second_;   // last smoothed stochastic of the first stage, unclamped
    FixedRing<double> macd_window_;  // latest MACD line values
    FixedRing<double> first_window_; // latest first-stage values
    EmaState fast_;
    EmaState slow_;
    std::uint64_t schaff_period_;
    double factor_;
};

}  // namespace tavelo
