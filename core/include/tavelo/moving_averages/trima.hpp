// TRIMA: the triangular moving average, a simple average of a simple average.
#pragma once

#include <span>
#include <utility>

#include "tavelo/blocks/trima_state.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class Trima {
public:
    static Result<Trima> create(std::uint64_t period);

    OptDouble update(double x) { return trima_update(s_, x); }
    void batch(std::span<const double> x, std::span<double> out) { trima_batch_exact(s_, x, out); }
    void batch_fast(std::span<const double> x, std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "TRIMA"; }
    bool is_ready() const { return s_.ready(); }
    std::uint64_t warmup_period() const { return s_.period; }

    std::uint64_t period() const { return s_.period; }
    // The outer window's mean once it is full.
    OptDouble value() const {
        const SmaState& o = s_.second_sma;
        if (!o.full()) return std::nullopt;
        return o.sum / static_cast<double>(o.filled);
    }
    const TrimaState& state() const { return s_; }
    TrimaState& state() { return s_; }

private:
    explicit Trima(TrimaState s) : s_(std::move(s)) {}
    TrimaState s_;
};

}  // namespace tavelo
