// Sorted-window bands: QuartileBands, MedianChannel and BomarBands describe the
// last n inputs by order statistics. Each keeps a SortedWindow (the arrival
// order beside an ascending copy) and answers (upper, middle, lower).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavelo/blocks/sorted_window.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

using SortedBandRow = std::array<double, 3>;

// The upper quartile, median and lower quartile of the window.
class QuartileBands {
public:
    static Result<QuartileBands> create(std::uint64_t period);

    std::optional<SortedBandRow> update(double x) {
        if (!finite(x)) return std::nullopt;
        sorted_window_push(w_, x);
        if (!sorted_window_is_full(w_)) return std::nullopt;
        return SortedBandRow{sorted_window_quantile(w_, 0.75), sorted_window_quantile(w_, 0.5),
                             sorted_window_quantile(w_, 0.25)};
    }
    void batch(std::span<const double> x, std::span<double> out);
    void reset() { sorted_window_clear(w_); }
    const char* name() const { return "QuartileBands"; }
    bool is_ready() const { return sorted_window_is_full(w_); }
    std::uint64_t warmup_period() const { return w_.capacity; }

private:
    explicit QuartileBands(std::uint64_t n) : w_(n) {}
    SortedWindow w_;
};

// The median plus and minus `multiplier` median absolute deviations.
class MedianChannel {
public:
    static Result<MedianChannel> create(std::uint64_t period, double multiplier);

    std::optional<SortedBandRow> update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void reset() {
        sorted_window_clear(w_);
        deviations_.clear();
    }
    const char* name() const { return "MedianChannel"; }
    bool is_ready() const { return sorted_window_is_full(w_); }
    std::uint64_t warmup_period() const { return w_.capacity; }

private:
    MedianChannel(std::uint64_t n, double m) : w_(n), multiplier_(m) { deviations_.reserve(n); }
    SortedWindow w_;
    std::vector<double> deviations_;  // |x - median| of the window, ascending
    double multiplier_;
};

// The mean plus and minus a half-width that holds the share `coverage` of the
// window: the `coverage` quantile of the values' distances from the mean,
// relative to the mean.
class BomarBands {
public:
    static constexpr const char* COVERAGE_MESSAGE =
        "bomar bands coverage must be a finite value in (0.0, 1.0]";
    // Windows up to this length sort their distances; longer ones keep the
    // ascending copy and merge the distances out of it in order.
    static constexpr std::uint64_t SORT_LIMIT = 31;

    static Result<BomarBands> create(std::uint64_t period, double coverage);

    std::optional<SortedBandRow> update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void reset() {
        sorted_window_clear(w_);
        deviations_.clear();
    }
    const char* name() const { return "BomarBands"; }
    bool is_ready() const { return sorted_window_is_full(w_); }
    std::uint64_t warmup_period() const { return w_.capacity; }

private:
    BomarBands(std::uint64_t n, double c) : w_(n), coverage_(c) { deviations_.reserve(n); }
    SortedWindow w_;
    std::vector<double> deviations_;  // relative distances from the mean, ascending
    double coverage_;
};

}  // namespace tavelo
