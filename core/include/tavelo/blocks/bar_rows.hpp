// What every bar builder shares of the bar-builder contract: the
// completed rows, the builder parameters that are price amounts, the input
// checks and the bar that is forming in the candle-driven builders.
//
// A builder answers no value per input: an input completes zero, one or
// several bars, and only completed bars leave the builder, as rows of a fixed
// width (integer members such as a direction or a count held as their exact
// float values). `update` and `batch` of a builder both append to a BarRows.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tavelo/candle.hpp"
#include "tavelo/error.hpp"

namespace tavelo {

// Completed bars, row-major, W values a row, in completion order.
template <std::size_t W>
struct BarRows {
    static constexpr std::size_t width = W;
    std::vector<double> values;

    std::size_t count() const { return values.size() / W; }
    void push(const std::array<double, W>& row) {
        values.insert(values.end(), row.begin(), row.end());
    }
    // Drops every row after the first `rows` (an input refused half-way).
    void truncate(std::size_t rows) { values.resize(rows * W); }
    const double* row(std::size_t i) const { return values.data() + i * W; }
};

// The most bars one input may complete. A close so far from the last brick, or
// a box so small against the price, that one input would complete more is
// refused whole: the answer would be unusable and the box might not even move
// the anchor (an endless step).
inline constexpr std::size_t MAX_BARS_PER_INPUT = std::size_t{1} << 20;
inline constexpr const char* TOO_MANY_BARS =
    "close would complete more than 1048576 bars (box size too small for the price)";

// A builder parameter that is a price or volume amount: finite and above zero
// (positive subnormals included), else InvalidPeriod with the class's text.
inline Result<void> check_positive_amount(double v, const char* message) {
    if (!(std::isfinite(v) && v > 0.0)) return fail(CoreError::invalid_period(message));
    return {};
}

// The one check of a close-driven builder's input.
inline Result<void> check_close(double x) {
    if (!std::isfinite(x)) return fail(CoreError::invalid_candle(CANDLE_NOT_FINITE));
    return {};
}

// Every close of a column through `step(x, out)`, in order; the first refused
// close ends the call, the closes before it having been stepped.
template <std::size_t W, class Step>
Result<void> close_rows_batch(Step&& step, std::span<const double> close, BarRows<W>& out) {
    for (const double x : close) {
        const Result<void> r = step(x, out);
        if (!r) return r;
    }
    return {};
}

// The bar that a candle-driven builder is forming: the first candle's open,
// the highest high, the lowest low and the last close; count 0 means none.
struct FormingBar {
    std::uint64_t count = 0;
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;

    void extend(double o, double h, double l, double c) {
        if (count == 0) {
            open = o;
            high = h;
            low = l;
        } else {
            if (h > high) high = h;
            if (l < low) low = l;
        }
        close = c;
        ++count;
    }
    void clear() { *this = FormingBar{}; }
};

}  // namespace tavelo
