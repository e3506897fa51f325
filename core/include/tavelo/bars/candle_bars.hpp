// The bar builders driven by whole candles: activity clocks (a bar per
// `ticks` candles, per `volume_per_bar` of volume, per `dollar_per_bar` of
// traded value) and information-driven bars (tick-rule imbalance, runs of
// same-direction closes). A candle completes at most one bar; the whole of the
// closing candle belongs to the bar it closes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/bar_rows.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// The forming bar of the activity clocks with its volume and traded value.
struct ActivityBar {
    FormingBar bar;
    double volume = 0.0;
    double dollar = 0.0;

    // Adds one checked candle.
    void add(double o, double h, double l, double c, double v) {
        if (bar.count == 0) volume = dollar = 0.0;
        bar.extend(o, h, l, c);
        volume = volume + v;
        dollar = dollar + c * v;
    }
    void clear() { *this = ActivityBar{}; }

    // Adds one checked candle; when `closes` holds for the result, emits the
    // bar (open, high, low, close, volume[, dollar]) and starts afresh.
    template <std::size_t W, class Closes>
    void add_and_close(double o, double h, double l, double c, double v, Closes&& closes,
                       BarRows<W>& out) {
        static_assert(W == 5 || W == 6);
        add(o, h, l, c, v);
        if (!closes(*this)) return;
        if constexpr (W == 5)
            out.push({bar.open, bar.high, bar.low, bar.close, volume});
        else
            out.push({bar.open, bar.high, bar.low, bar.close, volume, dollar});
        bar.count = 0;
        volume = dollar = 0.0;
    }
};

// OHLCV candles, checked with the candle checks, then `step(o, h, l, c, v, out)`.
template <std::size_t W, class Step>
Result<void> ohlcv_rows_batch(Step&& step, std::span<const double> open,
                              std::span<const double> high, std::span<const double> low,
                              std::span<const double> close, std::span<const double> volume,
                              BarRows<W>& out) {
    const std::size_t n = close.size();
    check_batch_lengths(open.size(), n);
    check_batch_lengths(high.size(), n);
    check_batch_lengths(low.size(), n);
    check_batch_lengths(volume.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        if (const char* m = candle_check(open[i], high[i], low[i], close[i], volume[i]))
            return fail(CoreError::invalid_candle(m));
        step(open[i], high[i], low[i], close[i], volume[i], out);
    }
    return {};
}

// OHLC candles, checked with the candle checks but the volume ones, then
// `step(o, h, l, c, out)`.
template <std::size_t W, class Step>
Result<void> ohlc_rows_batch(Step&& step, std::span<const double> open,
                             std::span<const double> high, std::span<const double> low,
                             std::span<const double> close, BarRows<W>& out) {
    const std::size_t n = close.size();
    check_batch_lengths(open.size(), n);
    check_batch_lengths(high.size(), n);
    check_batch_lengths(low.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        if (const char* m = candle_check(open[i], high[i], low[i], close[i], 0.0))
            return fail(CoreError::invalid_candle(m));
        step(open[i], high[i], low[i], close[i], out);
    }
    return {};
}

// A bar every `ticks` candles: (open, high, low, close, volume).
class TickBars {
public:
    static constexpr std::size_t WIDTH = 5;
    static constexpr unsigned INT_COLUMNS = 0;
    using Rows = BarRows<WIDTH>;

    static Result<TickBars> create(std::uint64_t ticks);

    Result<void> update(double open, double high, double low, double close, double volume,
                        Rows& out);
    Result<void> batch(std::span<const double> open, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close,
                       std::span<const double> volume, Rows& out);
    void reset() { forming_.clear(); }
    const char* name() const { return "TickBars"; }
    std::uint64_t ticks() const { return ticks_; }

private:
    explicit TickBars(std::uint64_t ticks) : ticks_(ticks) {}
    void step(double o, double h, double l, double c, double v, Rows& out);
    std::uint64_t ticks_;
    ActivityBar forming_;
};

// A bar when the summed volume reaches `volume_per_bar`: (open, high, low, close, volume).
class VolumeBars {
public:
    static constexpr std::size_t WIDTH = 5;
    static constexpr unsigned INT_COLUMNS = 0;
    using Rows = BarRows<WIDTH>;

    static Result<VolumeBars> create(double volume_per_bar);

    Result<void> update(double open, double high, double low, double close, double volume,
                        Rows& out);
    Result<void> batch(std::span<const double> open, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close,
                       std::span<const double> volume, Rows& out);
    void reset() { forming_.clear(); }
    const char* name() const { return "VolumeBars"; }
    double volume_per_bar() const { return threshold_; }

private:
    explicit VolumeBars(double threshold) : threshold_(threshold) {}
    void step(double o, double h, double l, double c, double v, Rows& out);
    double threshold_;
    ActivityBar forming_;
};

// A bar when the summed close x volume reaches `dollar_per_bar`:
// (open, high, low, close, volume, dollar).
class DollarBars {
public:
    static constexpr std::size_t WIDTH = 6;
    static constexpr unsigned INT_COLUMNS = 0;
    using Rows = BarRows<WIDTH>;

    static Result<DollarBars> create(double dollar_per_bar);

    Result<void> update(double open, double high, double low, double close, double volume,
                        Rows& out);
    Result<void> batch(std::span<const double> open, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close,
                       std::span<const double> volume, Rows& out);
    void reset() { forming_.clear(); }
    const char* name() const { return "DollarBars"; }
    double dollar_per_bar() const { return threshold_; }

private:
    explicit DollarBars(double threshold) : threshold_(threshold) {}
    void step(double o, double h, double l, double c, double v, Rows& out);
    double threshold_;
    ActivityBar forming_;
};

// A bar when the running sum of tick-rule signs reaches `threshold` in size:
// (open, high, low, close, imbalance, direction).
class ImbalanceBars {
public:
    static constexpr std::size_t WIDTH = 6;
    static constexpr unsigned INT_COLUMNS = 0b100000;  // direction
    using Rows = BarRows<WIDTH>;

    static Result<ImbalanceBars> create(double threshold);

    Result<void> update(double open, double high, double low, double close, Rows& out);
    Result<void> batch(std::span<const double> open, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close, Rows& out);
    void reset() {
        forming_.clear();
        previous_.reset();
        imbalance_ = 0.0;
        sign_ = 0;
    }
    const char* name() const { return "ImbalanceBars"; }
    double threshold() const { return threshold_; }

private:
    explicit ImbalanceBars(double threshold) : threshold_(threshold) {}
    void step(double o, double h, double l, double c, Rows& out);
    double threshold_;
    FormingBar forming_;
    OptDouble previous_;  // last accepted close, kept across bars
    double imbalance_ = 0.0;          // signs summed over the forming bar
    std::int8_t sign_ = 0;            // last tick-rule sign, kept across bars
};

// A bar when the closes have moved the same way `run_length` times in a row:
// (open, high, low, close, length, direction).
class RunBars {
public:
    static constexpr std::size_t WIDTH = 6;
    static constexpr unsigned INT_COLUMNS = 0b110000;  // length, direction
    using Rows = BarRows<WIDTH>;

    static Result<RunBars> create(std::uint64_t run_length);

    Result<void> update(double open, double high, double low, double close, Rows& out);
    Result<void> batch(std::span<const double> open, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close, Rows& out);
    void reset() {
        forming_.clear();
        previous_.reset();
        run_ = 0;
        run_direction_ = 0;
    }
    const char* name() const { return "RunBars"; }
    std::uint64_t run_length() const { return run_length_; }

private:
    explicit RunBars(std::uint64_t run_length) : run_length_(run_length) {}
    void step(double o, double h, double l, double c, Rows& out);
    std::uint64_t run_length_;
    FormingBar forming_;
    OptDouble previous_;
    std::uint64_t run_ = 0;             // length of the current run
    std::int8_t run_direction_ = 0;     // 0 while no run is under way
};

}  // namespace tavelo
