#include "tavelo/moving_averages/window_midpoints.hpp"

#include <limits>

#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/sorted_window.hpp"

namespace tavelo {

namespace {
constexpr double INF = std::numeric_limits<double>::infinity();
}  // namespace

Result<Midpoint> Midpoint::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Midpoint(period);
}

std::optional<double> Midpoint::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (window_.full()) window_.pop_front();
    window_.push_back(x);
    if (!window_.full()) return std::nullopt;
    double hi = -INF;
    window_.for_each([&](double v) {
        if (v > hi) hi = v;
    });
    double lo = INF;
    window_.for_each([&](double v) {
        if (v < lo) lo = v;
    });
    return safe_midpoint(hi, lo);
}

Result<Midprice> Midprice::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Midprice(period);
}

std::optional<double> Midprice::update(const Candle& c) {
    if (window_.full()) window_.pop_front();
    window_.push_back(c);
    if (!window_.full()) return std::nullopt;
    double hi = -INF;
    window_.for_each([&](const Candle& k) {
        if (k.high > hi) hi = k.high;
    });
    double lo = INF;
    window_.for_each([&](const Candle& k) {
        if (k.low < lo) lo = k.low;
    });
    return safe_midpoint(hi, lo);
}

Result<void> Midprice::batch(std::span<const double> high, std::span<const double> low,
                             std::span<const double> close, std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

}  // namespace tavelo
