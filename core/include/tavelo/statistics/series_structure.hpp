// The structure of the last `period` values rather than their level: the Shannon
// entropy of the window's histogram in bits (SHANNONENT), the sample entropy
// (SAMPLEENT), the Hurst exponent by rescaled-range analysis (HurstExponent) and
// the sample autocorrelation at one lag (Autocorrelation). Each keeps the window
// and recomputes its statistic from all of it per ready update; no running sums.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "tavelo/blocks/equal_run.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

#define TAVELO_STRUCTURE_COMMON()                                                        \
public:                                                                                  \
    OptDouble update(double x);                                              \
    void batch(std::span<const double> x, std::span<double> out);                        \
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); } \
    std::uint64_t warmup_period() const { return period_; }                              \
    std::uint64_t period() const { return period_; }

// Shannon entropy, in bits, of a `bins`-bin histogram spanning the window's range.
class ShannonEntropy {
public:
    static Result<ShannonEntropy> create(std::uint64_t period, std::uint64_t bins);
    TAVELO_STRUCTURE_COMMON()
    void reset() {
        window_.clear();
        value_.reset();
    }
    const char* name() const { return "ShannonEntropy"; }
    bool is_ready() const { return value_.has_value(); }
    OptDouble value() const { return value_; }
    std::uint64_t bins() const { return bins_; }
    std::tuple<std::uint64_t, std::uint64_t> params() const { return {period_, bins_}; }

private:
    ShannonEntropy(std::uint64_t period, std::uint64_t bins)
        : window_(period), period_(period), bins_(bins), counts_(bins, 0) {}
    OptDouble value_;
    FixedRing<double> window_;
    std::uint64_t period_;
    std::uint64_t bins_;
    std::vector<std::uint64_t> counts_;  // per-update histogram, allocated once
};

// Sample entropy: -ln(A / B) over the pairs of templates of length m (B) and
// m + 1 (A) that lie within r = r_factor * the window's standard deviation.
class SampleEntropy {
public:
    static Result<SampleEntropy> create(std::uint64_t period, std::uint64_t m, double r_factor);
    TAVELO_STRUCTURE_COMMON()
    void reset() {
        window_.clear();
        scratch_.clear();
        value_.reset();
    }
    const char* name() const { return "SampleEntropy"; }
    bool is_ready() const { return value_.has_value(); }
    OptDouble value() const { return value_; }
    std::tuple<std::uint64_t, std::uint64_t, double> params() const {
        return {period_, m_, r_factor_};
    }
    std::uint64_t m() const { return m_; }
    double r_factor() const { return r_factor_; }

private:
    SampleEntropy(std::uint64_t period, std::uint64_t m, double r_factor);
    double sample_entropy_value();
    OptDouble value_;
    FixedRing<double> window_;
    std::vector<double> scratch_;  // the window copied oldest first, room for period
    std::uint64_t period_;
    std::uint64_t m_;
    double r_factor_;
};

// Hurst exponent: the slope of ln(R/S) against ln(sub-window size) over the
// scales 1 .. chunks, clamped to [0, 1]; 0.5 with fewer than two usable scales.
// A sub-window of equal values has no range and no variance, so it never
// counts, whatever rounding its mean leaves in the deviations.
class HurstExponent {
public:
    static Result<HurstExponent> create(std::uint64_t period, std::uint64_t chunks);
    TAVELO_STRUCTURE_COMMON()
    void reset() {
        window_.clear();
        runs_.clear();
        run_.reset();
        scratch_.clear();
    }
    const char* name() const { return "HurstExponent"; }
    bool is_ready() const { return window_.full(); }
    std::uint64_t chunks() const { return chunks_; }

private:
    HurstExponent(std::uint64_t period, std::uint64_t chunks);
    FixedRing<double> window_;
    // Beside each held value, the run of equal values that ends with it.
    FixedRing<std::uint64_t> runs_;
    EqualRun run_;
    std::vector<double> scratch_;  // the window copied oldest first, room for period
    std::uint64_t period_;
    std::uint64_t chunks_;
};

// Sample autocorrelation of the window at one lag, about the full-window mean
// and over the full-window sum of squares; 0.0 for a window of equal values.
class Autocorrelation {
public:
    static Result<Autocorrelation> create(std::uint64_t period, std::uint64_t lag);
    TAVELO_STRUCTURE_COMMON()
    void reset() {
        window_.clear();
        run_.reset();
    }
    const char* name() const { return "Autocorrelation"; }
    bool is_ready() const { return window_.full(); }
    std::uint64_t lag() const { return lag_; }

private:
    Autocorrelation(std::uint64_t period, std::uint64_t lag)
        : window_(period), period_(period), lag_(lag) {}
    FixedRing<double> window_;
    EqualRun run_;
    std::uint64_t period_;
    std::uint64_t lag_;
};

#undef TAVELO_STRUCTURE_COMMON

}  // namespace tavelo
