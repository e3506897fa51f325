// The true range of a bar and Wilder's average true range (ATR): the range
// measure and its smoothing that every range-based study reuses.
//
// True range: h - l on a bar with no previous close, otherwise the largest of
// h - l, |h - p| and |l - p| with p the previous close (a gap counts as range).
//
// ATR rule: the first `period` true ranges are summed (from -0.0) and their
// plain mean is the first value; each later true range TR moves the average
// to fma(atr, period - 1, TR) * (1 / period), one fused multiply-add and one
// product with the stored reciprocal.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// The larger of x and y with every case fixed: a NaN operand gives way to the
// other, and of two equal values (0.0 and -0.0) the second is answered. The C
// library's fmax leaves the zero's sign to the order of its operands, which the
// compiler may swap (it treats fmax as commutative), so a step inlined into two
// loops could answer different zeros; this one cannot.
inline double max_of(double x, double y) {
    if (y != y) return x;
    return x > y ? x : y;
}

// max(max(h - l, |h - p|), |l - p|); a NaN operand of max gives way to the other.
inline double true_range(double high, double low, double prev_close) {
    return max_of(max_of(high - low, std::fabs(high - prev_close)), std::fabs(low - prev_close));
}

struct AtrState {
    OptDouble prev_close;  // close of the last bar fed
    std::uint64_t period;              // 1..MAX_PERIOD, validated by the owner
    double period_minus_one;           // period - 1, formed once
    double inv_period;                 // 1 / period, formed once
    double seed_sum = -0.0;            // sum of the true ranges while warming up
    std::uint64_t seed_count = 0;      // true ranges in seed_sum (stops at period)
    double atr = 0.0;                  // the average; 0.0 until seeded
    bool seeded = false;

    explicit AtrState(std::uint64_t n)
        : period(n),
          period_minus_one(static_cast<double>(n) - 1.0),
          inv_period(1.0 / static_cast<double>(n)) {}

    void reset() {
        prev_close.reset();
        seed_sum = -0.0;
        seed_count = 0;
        atr = 0.0;
        seeded = false;
    }
    // Nothing fed since construction or reset.
    bool fresh() const { return !seeded && seed_count == 0 && !prev_close; }
    OptDouble value() const {
        if (!seeded) return std::nullopt;
        return atr;
    }

    // The bar's true range against the previous close; the close becomes the
    // previous close.
    double next_true_range(double high, double low, double close) {
        const double tr = prev_close ? true_range(high, low, *prev_close) : high - low;
        prev_close = close;
        return tr;
    }
    // The ATR rule for one true range: the average once seeded, else none.
    OptDouble push(double tr) {
        if (seeded) {
            atr = std::fma(atr, period_minus_one, tr) * inv_period;
            return atr;
        }
        seed_sum = tr + seed_sum;
        seed_count += 1;
        if (seed_count < period) return std::nullopt;
        atr = seed_sum / static_cast<double>(seed_count);
        seeded = true;
        return atr;
    }
    // One validated bar: its true range, then the ATR rule.
    OptDouble update(double high, double low, double close) {
        return push(next_true_range(high, low, close));
    }
    OptDouble update(const Candle& c) { return update(c.high, c.low, c.close); }
};

// The exact ATR over columns of valid bars (the caller has checked them):
// out[i] is the average after bar i, NaN while warming up. A fresh state with
// at least `period` bars runs the seed and the recurrence as tight loops;
// anything else runs the rule bar by bar. Values and end state are those of
// the same run of updates, bit for bit. Columns and output of unequal length
// are an internal failure.
void atr_batch(AtrState& s, std::span<const double> high, std::span<const double> low,
               std::span<const double> close, std::span<double> out);

// The warm-up of a batch on a fresh state with at least `period` bars, shared
// by the exact batch and the vectorised one: outputs 0 .. period - 2 NaN, the
// seed sum (h[0] - l[0], then each true range against the previous close,
// added left to right from -0.0) and output period - 1 = sum / period. Stores
// nothing in the state; returns the seed sum.
double atr_batch_seed(const AtrState& s, std::span<const double> high,
                      std::span<const double> low, std::span<const double> close,
                      std::span<double> out);

}  // namespace tavelo
