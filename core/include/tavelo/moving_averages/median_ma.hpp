// MedianMA: the median of the last `period` finite inputs, read from a sorted
// window (a binary search and a block move per update, never a sort).
#pragma once

#include <optional>
#include <span>

#include "tavelo/blocks/sorted_window.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class MedianMa {
public:
    static Result<MedianMa> create(std::uint64_t period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() { sorted_window_clear(window_); }
    const char* name() const { return "MedianMA"; }
    bool is_ready() const { return sorted_window_is_full(window_); }
    std::uint64_t warmup_period() const { return window_.capacity; }

    std::uint64_t period() const { return window_.capacity; }

private:
    explicit MedianMa(std::uint64_t period) : window_(period) {}

    SortedWindow window_;
};

}  // namespace tavelo
