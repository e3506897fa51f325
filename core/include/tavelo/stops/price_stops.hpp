// Trailing stops over a single price series, sharing one direction rule: the
// stop starts long, below the first price, and never falls while long; a price
// strictly below it turns short with the stop above that price, where it never
// rises until a price strictly above it turns long again.
//   PercentageTrailingStop: the stop a percentage of the price away.
//   StepTrailingStop: the stop on a grid of fixed steps.
//   RenkoTrailingStop: the stop one brick from an anchor that moves in whole bricks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class PercentageTrailingStop {
public:
    static Result<PercentageTrailingStop> create(double percent);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() {
        stop_.reset();
        long_ = true;
    }
    const char* name() const { return "PercentageTrailingStop"; }
    bool is_ready() const { return stop_.has_value(); }
    std::uint64_t warmup_period() const { return 1; }
    double percent() const { return percent_; }

private:
    explicit PercentageTrailingStop(double p) : percent_(p) {}
    OptDouble stop_;
    double percent_;
    bool long_ = true;
};

class StepTrailingStop {
public:
    static Result<StepTrailingStop> create(double step_size);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() {
        stop_.reset();
        long_ = true;
    }
    const char* name() const { return "StepTrailingStop"; }
    bool is_ready() const { return stop_.has_value(); }
    std::uint64_t warmup_period() const { return 1; }
    double step_size() const { return step_size_; }

private:
    explicit StepTrailingStop(double s) : step_size_(s) {}
    OptDouble stop_;
    double step_size_;
    bool long_ = true;
};

class RenkoTrailingStop {
public:
    static Result<RenkoTrailingStop> create(double block_size);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() {
        anchor_.reset();
        long_ = true;
    }
    const char* name() const { return "RenkoTrailingStop"; }
    bool is_ready() const { return anchor_.has_value(); }
    std::uint64_t warmup_period() const { return 1; }
    double block_size() const { return block_size_; }

private:
    explicit RenkoTrailingStop(double b) : block_size_(b) {}
    OptDouble anchor_;  // the brick anchor; the stop is one block from it
    double block_size_;
    bool long_ = true;
};

}  // namespace tavelo
