// TrueRange (each bar's true range), ATR (Wilder's average true range) and
// NATR (the ATR as a percentage of the close). The rules live in
// blocks/atr_state.hpp.
#pragma once

#include <optional>
#include <span>

#include "tavelo/blocks/atr_state.hpp"
#include "tavelo/fast/atr.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

inline constexpr const char* HLC_LENGTH_MESSAGE = "high, low, close must be equal length";

class TrueRange {
public:
    static constexpr const char* LENGTH_MESSAGE = HLC_LENGTH_MESSAGE;

    static Result<TrueRange> create() { return TrueRange(); }

    // The candle is validated by the caller; h - l on the first bar.
    double update(const Candle& c) {
        const double tr = prev_close_ ? true_range(c.high, c.low, *prev_close_) : c.high - c.low;
        prev_close_ = c.close;
        has_output_ = true;
        return tr;
    }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() {
        prev_close_.reset();
        has_output_ = false;
    }
    const char* name() const { return "TrueRange"; }
    bool is_ready() const { return has_output_; }
    std::uint64_t warmup_period() const { return 1; }

private:
    TrueRange() = default;
    OptDouble prev_close_;
    bool has_output_ = false;
};

class Atr {
public:
    static constexpr const char* LENGTH_MESSAGE = HLC_LENGTH_MESSAGE;
    // The whole-input check of batch and batch_fast (a plain ValueError text).
    static constexpr const char* COLUMNS_MESSAGE =
        "high, low, close must be finite with low <= close <= high";

    static Result<Atr> create(std::uint64_t period);

    OptDouble update(const Candle& c) { return s_.update(c); }
    // The whole-input check of the columns: every bar has finite high and
    // low and low <= close <= high. A failing input is refused as a whole
    // (COLUMNS_MESSAGE) with no bar fed.
    static bool columns_valid(std::span<const double> high, std::span<const double> low,
                              std::span<const double> close);
    // Columns of equal length; out[i] is the ATR after bar i, NaN while
    // warming up. The bars are checked as columns_valid checks them, a chunk
    // at a time just before the chunk runs: a failing bar refuses the whole
    // input (InputRefused, COLUMNS_MESSAGE) with the object unchanged (out
    // may hold values by then).
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    // The vectorised kernel on a fresh object (values to rounding), else the
    // exact batch; columns of equal length. The columns are checked as the
    // kernel reads them, not before: a failing input is refused as a whole
    // (COLUMNS_MESSAGE, no prefix) with no bar fed.
    Result<void> batch_fast(std::span<const double> high, std::span<const double> low,
                            std::span<const double> close, std::span<double> out) {
        if (!atr_batch_fast(s_, high, low, close, out))
            return fail(CoreError::input_refused(COLUMNS_MESSAGE));
        return {};
    }
    void reset() { s_.reset(); }
    const char* name() const { return "ATR"; }
    bool is_ready() const { return s_.seeded; }
    std::uint64_t warmup_period() const { return s_.period; }

    std::uint64_t period() const { return s_.period; }
    const AtrState& state() const { return s_; }

private:
    explicit Atr(std::uint64_t n) : s_(n) {}
    AtrState s_;
};

class Natr {
public:
    static constexpr const char* LENGTH_MESSAGE = HLC_LENGTH_MESSAGE;

    static Result<Natr> create(std::uint64_t period);

    // (atr * 100) / close, exactly 0.0 for a close of 0.0.
    OptDouble update(const Candle& c) {
        const OptDouble atr = s_.update(c);
        if (!atr) return std::nullopt;
        last_value_ = c.close == 0.0 ? 0.0 : (*atr * 100.0) / c.close;
        return last_value_;
    }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() {
        s_.reset();
        last_value_.reset();
    }
    const char* name() const { return "NATR"; }
    bool is_ready() const { return last_value_.has_value(); }
    std::uint64_t warmup_period() const { return s_.period; }

    std::uint64_t period() const { return s_.period; }
    OptDouble value() const { return last_value_; }

private:
    explicit Natr(std::uint64_t n) : s_(n) {}
    AtrState s_;
    OptDouble last_value_;
};

}  // namespace tavelo
