#include "tavelo/moving_averages/median_ma.hpp"

namespace tavelo {

Result<MedianMa> MedianMa::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return MedianMa(period);
}

std::optional<double> MedianMa::update(double x) {
    if (!finite(x)) return std::nullopt;
    sorted_window_push(window_, x);
    if (!sorted_window_is_full(window_)) return std::nullopt;
    return sorted_window_median(window_);
}

}  // namespace tavelo
