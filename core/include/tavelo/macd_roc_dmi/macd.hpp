// MACD, MACDFIX and MacdHistogram: the fast average minus the slow average of
// the closes (the MACD line), its exponential average (the signal line) and
// their difference (the histogram). One MacdState each.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>

#include "tavelo/blocks/macd_state.hpp"
#include "tavelo/fast/macd.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class Macd {
public:
    static Result<Macd> create(std::uint64_t fast, std::uint64_t slow, std::uint64_t signal);

    std::optional<std::array<double, 3>> update(double x) { return macd_update(s_, x); }
    // Rows (line, signal, histogram), n * 3 values.
    void batch(std::span<const double> x, std::span<double> out) { batch_macd(s_, x, out); }
    // The vectorised kernel: rows equal to batch to rounding on a fresh object.
    void batch_fast(std::span<const double> x, std::span<double> out) {
        macd_batch_fast(s_, x, out);
    }
    void reset() { s_.reset(); }
    const char* name() const { return "MACD"; }
    bool is_ready() const { return s_.last_output.has_value(); }
    std::uint64_t warmup_period() const { return s_.warmup(); }

    std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> periods() const {
        return {s_.fast_period, s_.slow_period, s_.signal_period};
    }
    const MacdState& state() const { return s_; }

private:
    explicit Macd(MacdState s) : s_(s) {}
    MacdState s_;
};

// MACD with the classic fixed averages: seed lengths 12 and 26 with the
// smoothing factors 0.15 and 0.075; only the signal period is free.
class MacdFix {
public:
    static constexpr std::uint64_t FAST_PERIOD = 12;
    static constexpr std::uint64_t SLOW_PERIOD = 26;

    static Result<MacdFix> create(std::uint64_t signal);

    std::optional<std::array<double, 3>> update(double x) { return macd_update(s_, x); }
    void batch(std::span<const double> x, std::span<double> out) { batch_macd(s_, x, out); }
    // The vectorised kernel: rows equal to batch to rounding on a fresh object.
    void batch_fast(std::span<const double> x, std::span<double> out) {
        macd_batch_fast(s_, x, out);
    }
    void reset() { s_.reset(); }
    const char* name() const { return "MACDFIX"; }
    bool is_ready() const { return s_.last_output.has_value(); }
    std::uint64_t warmup_period() const { return s_.warmup(); }

    std::uint64_t signal_period() const { return s_.signal_period; }
    const MacdState& state() const { return s_; }

private:
    explicit MacdFix(MacdState s) : s_(s) {}
    MacdState s_;
};

// The MACD computation answering only the histogram.
class MacdHistogram {
public:
    static Result<MacdHistogram> create(std::uint64_t fast, std::uint64_t slow,
                                        std::uint64_t signal);

    OptDouble update(double x) {
        const auto r = macd_update(s_, x);
        if (!r) return std::nullopt;
        return (*r)[2];
    }
    void batch(std::span<const double> x, std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "MacdHistogram"; }
    bool is_ready() const { return s_.last_output.has_value(); }
    std::uint64_t warmup_period() const { return s_.warmup(); }

    std::uint64_t fast() const { return s_.fast_period; }
    std::uint64_t slow() const { return s_.slow_period; }
    std::uint64_t signal() const { return s_.signal_period; }

private:
    explicit MacdHistogram(MacdState s) : s_(s) {}
    MacdState s_;
};

}  // namespace tavelo
